// zandoro.views.texthints: suggestions for a piece of text of a text column.
//
//   SuggestStringManipulation   three shortcuts into transformation forms, each
//                               preset with the text: split the column at it,
//                               replace it, keep the rows that contain it
//
// Each suggestion is a block of a button and one line of HTML.  The column
// name and the text are data, so both are escaped in those lines.  A click
// builds a new form with the column and the presets and shows it in the side
// window; when the suggestions are shown in another outlet, that outlet is
// hidden a second later.  They act on the window as it was when they were shown:
// after a step, an undo or a redo a click opens nothing and says so
// (helper.transformation.WindowBoundView).  The forms write the text into their code as a
// Python literal themselves.

#include "zdo/glue.hpp"
#include "zdo/html.hpp"

#include <string>

namespace {

namespace py = pybind11;
using zdo::p;

constexpr const char* kModule = "zandoro.views.texthints";

zdo::ClassRef SuggestStringManipulation_cls;

// A name of this module, read at each call (tests replace them).
using zdo::module_attr;

// The plain text form of a value (format(value, "")), escaped
// for HTML text content.
std::string shown(py::handle value) {
    py::object text = zdo::lookup("builtins", "format")(value, "");
    return zdo::html_text(std::string(py::str(text)));
}

py::object html_widget(const std::string& value) {
    return module_attr("widgets").attr("HTML")(py::arg("value") = py::str(value));
}

py::object block(py::handle button, const std::string& text) {
    py::list children;
    children.append(button);
    children.append(html_widget(text));
    return module_attr("widgets").attr("VBox")(children);
}

py::dict one_entry(const char* key, py::handle value) {
    py::dict options;
    options[key] = value;
    return options;
}

void SuggestStringManipulation_init(py::handle self, py::handle side_window_outlet, py::handle column,
                                    py::handle string_, py::dict kwargs) {
    zdo::super(SuggestStringManipulation_cls, self).attr("__init__")(**kwargs);
    self.attr("side_window_outlet") = side_window_outlet;
    self.attr("column") = column;

    const std::string name = shown(column);
    const std::string text = shown(string_);
    py::object make_button = self.attr("_make_button");

    py::object split = make_button("Split string", module_attr("StringTransformer"),
                                   py::arg("default_manipulation") = module_attr("SPLIT_STRING"),
                                   py::arg("default_manipulation_options") = one_entry("pattern", string_));
    self.attr("split_string") =
        block(split, "Split string in '" + name + "' based on the separator '" + text + "'");

    py::object replace = make_button("Replace substring", module_attr("StringTransformer"),
                                     py::arg("default_manipulation") = module_attr("FIND_AND_REPLACE_SUBSTRING"),
                                     py::arg("default_manipulation_options") = one_entry("find", string_));
    self.attr("replace") = block(replace, "Replace substring '" + text + "' in '" + name + "'");

    py::object contains = make_button("Filter rows", module_attr("FilterTransformer"),
                                      py::arg("default_filter") = module_attr("CONTAINS"),
                                      py::arg("default_filter_kwargs") = one_entry("value", string_));
    self.attr("contains") = block(contains, "Filter rows that contain '" + text + "' in '" + name + "'");
}

void SuggestStringManipulation_render(py::handle self) {
    self.attr("set_title")("Suggestions");
    self.attr("set_content")(html_widget("<br>"), self.attr("replace"), html_widget("<br>"),
                             self.attr("split_string"), html_widget("<br>"), self.attr("contains"),
                             html_widget("<br>"));
}

// The click handler of a suggestion.  bound: (view, transformer, new_outlet, presets).
void render_transformation_and_close_current_view(py::handle view, py::handle transformer, py::handle new_outlet,
                                                  py::handle presets, py::handle /*button*/) {
    // A click that reaches the suggestions after a step, an undo or a redo would open a form on a
    // column that may be gone.
    if (zdo::truthy(view.attr("refused_for_changed_window")())) return;
    py::dict options;
    options["framekeeper"] = view.attr("framekeeper");
    options["column"] = view.attr("column");
    for (auto item : py::reinterpret_borrow<py::dict>(presets)) {
        if (zdo::contains(options, item.first))
            zdo::raise(PyExc_TypeError, "render_transformation_and_close_current_view() got multiple values for "
                                        "keyword argument " + zdo::repr(item.first));
        options[item.first] = item.second;
    }
    py::object form = zdo::borrow(transformer)(**options);
    form.attr("add_to")(new_outlet);

    py::object outlet = view.attr("outlet");
    if (zdo::truthy(zdo::steal(PyObject_RichCompare(outlet.ptr(), new_outlet.ptr(), Py_EQ)))) return;
    module_attr("time").attr("sleep")(1);
    view.attr("outlet").attr("hide")();
}

py::object SuggestStringManipulation_make_button(py::handle self, py::handle description, py::handle transformer,
                                                 py::handle new_outlet, py::dict kwargs) {
    py::object outlet = new_outlet.is_none() ? self.attr("side_window_outlet") : zdo::borrow(new_outlet);
    py::object handler = zdo::closure(
        kModule, "SuggestStringManipulation._make_button.<locals>.render_transformation_and_close_current_view",
        {p("button")}, zdo::body<render_transformation_and_close_current_view>,
        py::make_tuple(self, transformer, outlet, kwargs));
    return module_attr("Button")(py::arg("description") = description, py::arg("on_click") = handler);
}

}  // namespace

ZDO_MODULE(m) {
    m.attr("__doc__") = "Suggestions of string transformations for a piece of text of a text column.";
    m.attr("widgets") = zdo::import("ipywidgets");
    m.attr("time") = zdo::import("time");
    m.attr("Viewable") = zdo::lookup("zandoro.helper", "Viewable");
    m.attr("WindowBoundView") = zdo::lookup("zandoro.helper.transformation", "WindowBoundView");
    m.attr("Button") = zdo::lookup("zandoro.widgets", "Button");
    zdo::import_names(m, "zandoro.transformations.textsmith",
                      {"StringTransformer", "SPLIT_STRING", "FIND_AND_REPLACE_SUBSTRING"});
    zdo::import_names(m, "zandoro.transformations.sievework", {"FilterTransformer", "CONTAINS"});

    zdo::ClassBuilder view(m, "SuggestStringManipulation", py::make_tuple(m.attr("WindowBoundView")));
    view.method("__init__", {p("side_window_outlet"), p("column"), p("string_"), zdo::varkw()},
                zdo::body<SuggestStringManipulation_init>);
    view.method("render", {}, zdo::body<SuggestStringManipulation_render>);
    view.method("_make_button", {p("description"), p("transformer"), p("new_outlet", py::none()), zdo::varkw()},
                zdo::body<SuggestStringManipulation_make_button>);
    view.finish(&SuggestStringManipulation_cls);
}
