// zandoro.views.namestash: export of the current frame to a notebook variable.
//
//   ExportToVariableView   a header, the variable-name field, a warning area
//                          and "Execute"; the request runs behind the outlet's
//                          loader and binds a copy of the current frame
//
// The name is read once per request.  It becomes a variable of the notebook,
// so it must be a name Python code can use: an identifier that is no keyword
// and no name with two underscores at both ends, the name Python reads
// (its NFKC form: "ｄｆ２" is df2) is the name as typed, and no name that the
// code of the steps or the notebook uses (pd, len, Out).  Any other text (empty,
// blanks, two words, a leading digit, "class", "__builtins__") is refused in
// the warning area, nothing is bound and the view stays open.  So is a module the
// notebook holds under the name (any alias) and any of Python's built-ins; anything else
// of the user's there (a frame, a function) is named in the warning area as the name is
// typed ("other holds a DataFrame of 3 × 1 in the notebook; Execute replaces it."), and
// Execute then replaces it (a name whose value changed since is named first).  The bound frame
// is a deep copy, so later steps and changes in the notebook stay apart.  It is
// the frame the view was shown on: once a step, an undo or a redo changed the
// window, Execute binds nothing and says so (helper.transformation.WindowBoundView).

#include "zdo/glue.hpp"
#include "zdo/html.hpp"

#include <string>

namespace {

namespace py = pybind11;
using zdo::p;

constexpr const char* kModule = "zandoro.views.namestash";
constexpr const char* kEmptyName = "The variable name cannot be empty";

zdo::ClassRef ExportToVariableView_cls;

using zdo::module_attr;

std::string invalid_name_message(py::handle name) {
    py::object shown = zdo::lookup("zandoro.helper.names", "shown_name")(py::str(name));
    py::object other = zdo::lookup("zandoro.helper.names", "read_as_other_name")(name);
    if (!other.is_none())
        return "'" + std::string(py::str(shown)) + "' cannot be used as a variable name. " + std::string(py::str(other));
    return "'" + std::string(py::str(shown)) +
           "' cannot be used as a variable name. Please enter a valid Python variable name: letters, digits and "
           "underscores, not starting with a digit, not a Python keyword and not starting and ending with two "
           "underscores.";
}

// The message that refuses `name`, or an empty text for a name that can be bound.  A name the
// code of the steps or the notebook uses (pd, len, Out) is refused with one that works, which is
// not among the names bound in `symbols`.
std::string refusal(py::handle name, py::handle symbols) {
    if (PyUnicode_Check(name.ptr()) && PyUnicode_GetLength(name.ptr()) == 0) return kEmptyName;
    if (!zdo::truthy(zdo::lookup("zandoro.helper", "is_valid_variable_name")(name))) return invalid_name_message(name);
    py::object in_use = zdo::lookup("zandoro.helper.names", "result_name_refusal")(
        name, symbols, py::arg("what") = "variable name");
    if (!in_use.is_none()) return zdo::text_of(in_use);
    return {};
}

void ExportToVariableView_init(py::handle self, py::dict kwargs) {
    zdo::super(ExportToVariableView_cls, self).attr("__init__")(**kwargs);
    self.attr("symbols") = self.attr("framekeeper").attr("symbols");
}

// What binding the copy under `name` replaces of the user's in the notebook, in words
// (zandoro.helper.names.replaced_value_note), or None.
py::object replaced_by(py::handle self, py::handle name) {
    return zdo::lookup("zandoro.helper.names", "replaced_value_note")(name, self.attr("symbols"),
                                                                      self.attr("framekeeper"),
                                                                      py::arg("undone") = false);
}

// Shows `note` (None: nothing) in the warning area, and remembers it as said.
void say_replaced(py::handle self, py::handle note) {
    self.attr("_name_note_said") = note;
    py::object shown = self.attr("_name_note");
    py::object warning = self.attr("warning");
    if (note.is_none()) {
        py::object children = warning.attr("children");
        if (py::len(children) == 1 && zdo::get_item(children, py::int_(0)).is(shown))
            warning.attr("children") = py::tuple();
        return;
    }
    shown.attr("value") = zdo::concat(
        zdo::concat(py::str("<div class=\"zandoro-notification zandoro-notification-warning\">"), note),
        py::str("</div>"));
    warning.attr("children") = py::make_tuple(shown);
}

// The change callback of the name field: as the name is typed, what it holds of the user's.
// bound: (view,)
void name_typed(py::handle view, py::handle field) { say_replaced(view, replaced_by(view, field.attr("value"))); }

// The click callback of "Execute".  bound: (view,); the button is ignored.
void execute_clicked(py::handle view, py::handle /*button*/) { view.attr("execute")(); }

void ExportToVariableView_render(py::handle self) {
    py::object widgets = module_attr("widgets");
    py::object header = widgets.attr("HTML")("Export copy of current dataframe to variable");
    self.attr("variable_input") = module_attr("Text")(py::arg("value") = "", py::arg("placeholder") = "Variable name",
                                                      py::arg("execute") = self);
    self.attr("warning") = widgets.attr("VBox")();
    // What the typed name holds of the user's, shown in the warning area as it is typed.
    py::object note = widgets.attr("HTML")("");
    note.attr("add_class")("zandoro-notification-box");
    self.attr("_name_note") = note;
    self.attr("_name_note_said") = py::none();
    self.attr("variable_input").attr("on_change")(
        zdo::closure(kModule, "ExportToVariableView.render.<locals>.name_typed", {p("field")},
                     zdo::body<name_typed>, py::make_tuple(self)));
    py::object on_click = zdo::closure(kModule, "ExportToVariableView.render.<locals>.<lambda>", {p("button")},
                                       zdo::body<execute_clicked>, py::make_tuple(self));
    self.attr("execute_button") = module_attr("Button")(py::arg("description") = "Execute",
                                                        py::arg("style") = "primary", py::arg("on_click") = on_click);
    self.attr("set_title")("Export to variable");
    self.attr("set_content")(header, self.attr("variable_input"), self.attr("warning"), widgets.attr("HTML")("<br>"),
                             self.attr("execute_button"));
}

py::object ExportToVariableView_execute(py::handle self) {
    // A click that reaches the view after a step, an undo or a redo would bind another frame.
    if (zdo::truthy(self.attr("refused_for_changed_window")())) return py::bool_(false);
    py::object name = self.attr("variable_input").attr("value");
    const std::string message = refusal(name, self.attr("symbols"));
    if (!message.empty()) {
        py::list children;
        children.append(module_attr("notification")(message, py::arg("type") = "error"));
        self.attr("warning").attr("children") = children;
        return py::bool_(false);
    }
    // What the name holds of the user's is replaced only once the view said so: a name whose
    // value changed since it was typed is named first, and the next Execute replaces it.
    py::object note = replaced_by(self, name);
    if (!note.is_none() && !note.equal(py::getattr(self, "_name_note_said", py::none()))) {
        say_replaced(self, note);
        return py::bool_(false);
    }
    self.attr("_assign_to_variable")(name);
    say_replaced(self, py::none());
    return py::bool_(true);
}

void ExportToVariableView_assign_to_variable(py::handle self, py::handle variable_name) {
    py::object name = variable_name.is_none() ? self.attr("variable_input").attr("value") : zdo::borrow(variable_name);
    const std::string message = refusal(name, self.attr("symbols"));
    if (!message.empty()) zdo::raise_zandoro_error(message);
    py::object copy = self.attr("framekeeper").attr("get_current_df")().attr("copy")();
    zdo::set_item(self.attr("symbols"), name, copy);
    module_attr("log_action")("export", self, "export to variable");
}

}  // namespace

ZDO_MODULE(m) {
    m.attr("__doc__") = "Export of a copy of the current data frame to a variable of the notebook.";
    m.attr("widgets") = zdo::import("ipywidgets");
    zdo::import_names(m, "zandoro.helper",
                      {"Viewable", "show_loader_and_maybe_error_modal", "log_action", "notification"});
    zdo::import_names(m, "zandoro.widgets", {"Text", "Button"});

    m.attr("WindowBoundView") = zdo::lookup("zandoro.helper.transformation", "WindowBoundView");
    zdo::ClassBuilder view(m, "ExportToVariableView", py::make_tuple(m.attr("WindowBoundView")));
    view.method("__init__", {zdo::varkw()}, zdo::body<ExportToVariableView_init>);
    view.method("render", {}, zdo::body<ExportToVariableView_render>);
    py::object execute = view.make_method("execute", {}, zdo::body<ExportToVariableView_execute>,
                                          "Bind a copy of the current frame to the typed name, behind the loader; "
                                          "a name that cannot be a variable is refused in the warning area.");
    view.attr("execute", m.attr("show_loader_and_maybe_error_modal")(execute));
    view.method("_assign_to_variable", {p("variable_name", py::none())},
                zdo::body<ExportToVariableView_assign_to_variable>);
    view.finish(&ExportToVariableView_cls);
}
