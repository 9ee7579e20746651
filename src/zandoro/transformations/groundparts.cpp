// zandoro.transformations.groundparts: parts the transformation forms share.
//
//   SelectorMixin         makes a box one row of a growable list: it remembers
//                         its group and has a delete button (or an empty
//                         placeholder for the first row)
//   SelectorGroupMixin    makes a box the list itself: a box of rows and an
//                         "add" button; the form says how a row is built
//                         (create_selector)
//   ValueSelector         a "Value type" dropdown and the input for that type;
//                         renders the value as pandas code and as HTML for the
//                         step's description
//   SingleColumnSelector  a single-choice box of column names
//
// Values enter the code as Python literals (repr): a typed text, a category, a
// column name.  A "non-string value" is the user's own expression and must
// parse as exactly one.  Descriptions are HTML, with the user's text escaped.

#include "zdo/glue.hpp"
#include "zdo/html.hpp"

#include <string>

namespace {

namespace py = pybind11;
using zdo::p;

// Handed to zdo::closure with a qualified Python name for each of the three widget handlers below
// (delete, add, type change).
constexpr const char* kModule = "zandoro.transformations.groundparts";

// Set by the finish() calls in the module setup at the end and read by zdo::super in the __init__
// bodies, which continue from that class along the instance's base order. No instance can be
// initialised before its class is finished.
zdo::ClassRef SelectorMixin_cls;
zdo::ClassRef SelectorGroupMixin_cls;
zdo::ClassRef ValueSelector_cls;
zdo::ClassRef SingleColumnSelector_cls;

using zdo::module_attr;

// The Python error has to be set before the throw, because error_already_set takes over whatever
// exception is pending at that moment.
[[noreturn]] void not_implemented() {
    PyErr_SetNone(PyExc_NotImplementedError);
    throw py::error_already_set();
}

// str() comes first, so a value that is no text can be shown too: the number 3 gives "3". The
// escaping then works on that text.
py::object html(py::handle text) { return py::str(zdo::html_text(std::string(py::str(text)))); }

// ------------------------------------------------------------------ rows and groups

// The click handler of a row's delete button; the group is read from the row at click time.
void remove_row(py::handle row, py::handle /*button*/) { row.attr("selector_group").attr("remove_selector")(row); }

// The two keyword-only arguments stay here; the other arguments go on to the next base, normally
// the box, which would not know these two.
void SelectorMixin_init(py::handle self, py::tuple args, py::handle selector_group, py::handle show_delete_button,
                        py::dict kwargs) {
    // A delete button needs a group, because remove_row calls remove_selector on it. The check
    // runs before the base is initialised, so a refused row builds no widget.
    if (show_delete_button.ptr() == Py_True && selector_group.is_none()) not_implemented();
    zdo::super(SelectorMixin_cls, self).attr("__init__")(*args, **kwargs);
    self.attr("selector_group") = selector_group;
    if (zdo::truthy(show_delete_button)) {
        // The handler is bound to this row: the tuple supplies the first argument of remove_row
        // and the click supplies the button.
        py::object on_click = zdo::closure(kModule, "SelectorMixin.__init__.<locals>.remove", {p("button")},
                                           zdo::body<remove_row>, py::make_tuple(self));
        self.attr("delete_selector_button") =
            module_attr("CloseButton")(py::arg("on_click") = on_click, py::arg("tooltip") = "Remove");
    } else {
        // The attribute exists in both cases, so a form can place it among the row's children
        // without asking whether the row can be deleted.
        self.attr("delete_selector_button") = zdo::lookup("ipywidgets", "HTML")("");
    }
}

// Stands in for the form's own method. The two functions below call it through the instance, so an
// override in the form's class is the one that runs.
void SelectorGroupMixin_create_selector(py::handle /*self*/, py::tuple /*args*/, py::handle /*show_delete_button*/,
                                        py::dict /*kwargs*/) {
    not_implemented();
}

// Asks for a row without a delete button. A form can override this to build its first row
// differently without touching the rows added later.
py::object SelectorGroupMixin_get_initial_selector(py::handle self) {
    return self.attr("create_selector")(py::arg("show_delete_button") = false);
}

py::object SelectorGroupMixin_get_new_selector(py::handle self) {
    return self.attr("create_selector")(py::arg("show_delete_button") = true);
}

// Builds no rows: the form calls init_selector_group itself, once whatever its create_selector
// needs is in place. Until then the box that get_selectors, add_selector and remove_selector work
// on has not been set.
void SelectorGroupMixin_init(py::handle self, py::tuple args, py::dict kwargs) {
    zdo::super(SelectorGroupMixin_cls, self).attr("__init__")(*args, **kwargs);
}

// The click handler of the add button; `add_selector` is read at click time.
void add_row(py::handle group, py::handle /*button*/) { group.attr("add_selector")(); }

// On a group, `selector_group` is the VBox that holds the rows; on a row, the attribute of the
// same name is the group object. Keep the two apart when following the delete and add handlers.
void SelectorGroupMixin_init_selector_group(py::handle self, py::handle add_button_text,
                                            py::handle add_first_selector) {
    py::list rows;
    // The first row is created before the VBox and the add button are assigned, so create_selector
    // cannot rely on either of them during this call. With a false add_first_selector the list
    // starts empty.
    if (zdo::truthy(add_first_selector)) rows.append(self.attr("get_initial_selector")());
    self.attr("selector_group") = zdo::lookup("ipywidgets", "VBox")(rows);
    py::object on_click = zdo::closure(kModule, "SelectorGroupMixin.init_selector_group.<locals>.add", {p("button")},
                                       zdo::body<add_row>, py::make_tuple(self));
    self.attr("add_selector_button") =
        module_attr("Button")(py::arg("description") = add_button_text, py::arg("on_click") = on_click);
}

// Gives the row widgets in display order. ipywidgets keeps children as a tuple, so the result does
// not change when rows are added or removed later; ask again after a change.
py::object SelectorGroupMixin_get_selectors(py::handle self) {
    return self.attr("selector_group").attr("children");
}

// Works on a list copy and assigns it back, since the children tuple cannot be edited and the
// assignment is what makes ipywidgets update the display. Removing B from (A, B, C) leaves (A, C).
// A selector that is not among the rows raises Python's ValueError, and the box stays as it was.
void SelectorGroupMixin_remove_selector(py::handle self, py::handle selector) {
    py::object box = self.attr("selector_group");
    py::list rows(box.attr("children"));
    rows.attr("remove")(selector);
    box.attr("children") = rows;
}

void SelectorGroupMixin_add_selector(py::handle self) {
    py::object box = self.attr("selector_group");
    py::list rows(box.attr("children"));
    // The new row goes to the end. If building it raises, the assignment below is not reached and
    // the shown rows stay unchanged.
    rows.append(self.attr("get_new_selector")());
    box.attr("children") = rows;
}

// ------------------------------------------------------------------ value selector

void type_changed(py::handle selector, py::handle /*dropdown*/) {
    // The user has just picked a type, so the new input is asked to take the focus; the first
    // call, from __init__, asks for none.
    selector.attr("_update_value_type")(py::arg("focus_after_init") = true);
}

void ValueSelector_init(py::handle self, py::handle transformation, py::handle series, py::handle columns,
                        py::handle show_column, py::handle show_missing_value) {
    zdo::super(ValueSelector_cls, self).attr("__init__")();
    self.attr("transformation") = transformation;
    // Only the column's type (and categories) is read: an empty column of that type
    // stands for it, so the selector never keeps the frame's data alive.
    self.attr("series") = series.is_none() ? py::object(py::none()) : series.attr("head")(0).attr("copy")();
    self.attr("columns") = columns;

    // The order here is the order in the dropdown. A categorical column with both flags true and
    // some columns offers "value", "missing value", "value of column". Free text is left out for
    // it, because pandas refuses to set a value that is not one of the categories.
    py::list types;
    if (!series.is_none() && py::str(series.attr("dtype")).equal(py::str("category"))) {
        types.append(module_attr("VALUE_FROM_CATEGORICAL_SERIES"));
    } else {
        types.append(module_attr("STRING_VALUE"));
        types.append(module_attr("NON_STRING_VALUE"));
    }
    if (zdo::truthy(show_missing_value)) types.append(module_attr("MISSING_VALUE"));
    // The length is read only when show_column is truthy, so `columns` need not have a length
    // otherwise. An empty list drops the entry, as there would be nothing to choose.
    if (zdo::truthy(show_column) && py::len(columns) > 0) types.append(module_attr("COLUMN_VALUE"));

    py::object on_change = zdo::closure(kModule, "ValueSelector.__init__.<locals>.on_type_change", {p("dropdown")},
                                        zdo::body<type_changed>, py::make_tuple(self));
    self.attr("type_dropdown") =
        module_attr("Singleselect")(py::arg("placeholder") = "Value type", py::arg("options") = types,
                                    py::arg("width") = "sm", py::arg("set_soft_value") = true,
                                    py::arg("on_change") = on_change);
    // Starts empty and is the only part that changes with the type; the dropdown beside it stays
    // the same widget.
    self.attr("detail_outlet") = zdo::lookup("ipywidgets", "VBox")();
    py::list children;
    children.append(self.attr("type_dropdown"));
    children.append(self.attr("detail_outlet"));
    self.attr("children") = children;
    // Has to come last: the call reads the dropdown's value and fills the outlet, so both must
    // exist by now.
    self.attr("_update_value_type")(py::arg("focus_after_init") = false);
}

// Compares by value with the module constant of that name, so the labels in the dropdown double as
// the type keys. A dropdown without a value matches no type.
bool type_is(py::handle self, const char* constant) {
    py::object chosen = self.attr("type_dropdown").attr("value");
    return chosen.equal(module_attr(constant));
}

// Builds a new input on each call, so what was typed or chosen before is dropped, even when
// switching between the two text types, which share the last branch.
void ValueSelector_update_value_type(py::handle self, py::handle focus_after_init) {
    py::object input;
    if (type_is(self, "MISSING_VALUE")) {
        // An empty widget keeps `value_input` set for this type as well; the code and the
        // description of a missing value return before reading it.
        input = zdo::lookup("ipywidgets", "HTML")();
    } else if (type_is(self, "VALUE_FROM_CATEGORICAL_SERIES")) {
        // Each option pairs a label with the category itself, so the choice keeps its type: the
        // integer 3 is shown as "3" but enters the code as 3, not as '3'.
        py::list options;
        for (py::handle category : py::iter(self.attr("series").attr("cat").attr("categories")))
            options.append(py::make_tuple(py::str(category), category));
        // A categorical without categories (that of a column of missing values only)
        // offers nothing to choose: the box stays empty, and the value says why.
        input = module_attr("Singleselect")(py::arg("placeholder") = "Choose value", py::arg("options") = options,
                                            py::arg("focus_after_init") = focus_after_init,
                                            py::arg("set_soft_value") = py::bool_(py::len(options) > 0),
                                            py::arg("width") = "md");
    } else if (type_is(self, "COLUMN_VALUE")) {
        // No soft value is asked for here, unlike for categories, and chosen_column handles the
        // case that nothing is chosen.
        input = module_attr("SingleColumnSelector")(
            py::arg("placeholder") = "Choose column", py::arg("options") = self.attr("columns"),
            py::arg("focus_after_init") = focus_after_init, py::arg("width") = "md");
    } else {
        input = module_attr("Text")(py::arg("value") = "", py::arg("placeholder") = "",
                                    py::arg("focus_after_init") = focus_after_init,
                                    py::arg("execute") = self.attr("transformation"));
    }
    // The code and description methods read `value_input`, not the outlet, so the attribute and
    // the outlet's child must be replaced together.
    self.attr("value_input") = input;
    py::list children;
    children.append(input);
    self.attr("detail_outlet").attr("children") = children;
}

// For a category the answer depends on the chosen value: 'a' gives true, 3 gives false, and so
// does no choice. get_value_code does not ask this method; it leaves quoting to code_literal.
py::object ValueSelector_should_quote_value(py::handle self) {
    if (type_is(self, "STRING_VALUE")) return py::bool_(true);
    if (type_is(self, "VALUE_FROM_CATEGORICAL_SERIES"))
        return py::bool_(PyUnicode_Check(self.attr("value_input").attr("value").ptr()));
    return py::bool_(false);
}

// The chosen column of "value of column"; a missing choice is an error, not a column named None.
py::object chosen_column(py::handle self) {
    py::object column = self.attr("value_input").attr("value");
    if (column.is_none()) zdo::raise_zandoro_error("No column is selected for the value.<br>Please choose a column");
    return column;
}

// Returns one Python expression for the generated step or raises an error for the user. The
// missing value is written as np.nan, so the generated code needs numpy under the name np.
py::object ValueSelector_get_value_code(py::handle self) {
    if (type_is(self, "MISSING_VALUE")) return py::str("np.nan");
    if (type_is(self, "COLUMN_VALUE")) {
        std::string frame = py::str(module_attr("DF_OLD"));
        // With `df` as the old frame's name and a column called a, this gives df['a'].
        return py::str(frame + "[" + zdo::code_literal(chosen_column(self)) + "]");
    }
    py::object value = self.attr("value_input").attr("value");
    // This text goes into the code unquoted, unlike a string value, so it is checked first as an
    // expression and then for an unknown name.
    if (type_is(self, "NON_STRING_VALUE")) {
        std::string typed = py::str(value);
        zdo::check_expression(typed,
                              "The non-string value is not a valid Python expression.<br>Please type a single "
                              "value such as 42, 3.5, True or pd.Timestamp('2021-01-31'), or choose "
                              "'string value' for a text");
        // A plain word would stop the step with Python's NameError: a text is a "string value".
        py::object word = zdo::lookup("zandoro.transformations.exprforge", "unknown_name")(value);
        if (!word.is_none())
            zdo::raise_zandoro_error("The non-string value <b>" + zdo::html_text(zdo::text_of(word)) +
                                     "</b> is no value Python knows.<br>Please choose 'string value' to set it as "
                                     "a text, or type a value such as 42, 3.5, True or pd.Timestamp('2021-01-31')");
        // Only the surrounding whitespace goes: " 42 " becomes 42.
        return value.attr("strip")();
    }
    // Without this check a missing choice would be written as the literal None. The two errors
    // differ because a column without categories leaves the user nothing to pick.
    if (type_is(self, "VALUE_FROM_CATEGORICAL_SERIES") && value.is_none()) {
        // Works on the empty copy from __init__, since a categorical keeps its categories in its
        // dtype even without rows.
        if (py::len(self.attr("series").attr("cat").attr("categories")) == 0)
            zdo::raise_zandoro_error("The column has no categories, so no value can be chosen for it.<br>Please "
                                     "choose 'missing value', or change the column's type first (\"Change column "
                                     "type\", for example to String/Text or Object) to set a new value");
        zdo::raise_zandoro_error("No category is chosen for the value.<br>Please choose one");
    }
    // A text, or a category of any type, as the literal that evaluates to it.
    return py::str(zdo::code_literal(value));
}

// Runs none of the expression checks of get_value_code, so a typed text is described as it stands.
// The text 42 reads the same as a string value and as a non-string value.
py::object ValueSelector_get_value_description(py::handle self) {
    if (type_is(self, "MISSING_VALUE")) return py::str("missing value");
    if (type_is(self, "COLUMN_VALUE")) return zdo::concat(zdo::concat("value of column '", html(chosen_column(self))), py::str("'"));
    // A category of another type than text (bytes, a number) is escaped as its text form is.
    return html(self.attr("value_input").attr("value"));
}

// ------------------------------------------------------------------ column dropdown

void SingleColumnSelector_init(py::handle self, py::tuple args, py::handle placeholder, py::dict kwargs) {
    // The placeholder is a named keyword of this method, so kwargs cannot hold a second one and
    // the loop cannot overwrite it.
    py::dict call;
    call["placeholder"] = placeholder;
    for (auto item : kwargs) call[item.first] = item.second;
    zdo::super(SingleColumnSelector_cls, self).attr("__init__")(*args, **call);
}

}  // namespace

// Imports come before the classes, because HBox and Singleselect serve as bases. The function
// bodies look up the other names through module_attr when they run.
ZDO_MODULE(m) {
    py::handle ipywidgets = zdo::import("ipywidgets");
    m.attr("widgets") = ipywidgets;
    py::handle widget_package = zdo::import_names(m, "zandoro.widgets",
                                                  {"Button", "Singleselect", "CloseButton", "Text"});
    m.attr("DF_OLD") = zdo::import("zandoro.helper").attr("DF_OLD");

    // These texts are shown in the dropdown and compared in type_is, so they must stay different
    // from one another.
    m.attr("VALUE_FROM_CATEGORICAL_SERIES") = py::str("value");
    m.attr("STRING_VALUE") = py::str("string value");
    m.attr("NON_STRING_VALUE") = py::str("non-string value");
    m.attr("COLUMN_VALUE") = py::str("value of column");
    m.attr("MISSING_VALUE") = py::str("missing value");

    py::object object = zdo::import("builtins").attr("object");

    zdo::ClassBuilder row(m, "SelectorMixin", py::make_tuple(object),
                          "Makes a box one row of a growable list (bases: SelectorMixin, then the box). Takes the "
                          "keywords `selector_group` (the group) and `show_delete_button`; the row places "
                          "`delete_selector_button` among its children.");
    // With neither keyword given, the row has no group and gets the empty placeholder.
    row.method("__init__",
               {zdo::varargs(), zdo::kwonly("selector_group", py::none()), zdo::kwonly("show_delete_button", py::none()),
                zdo::varkw()},
               zdo::body<SelectorMixin_init>);
    row.finish(&SelectorMixin_cls);

    zdo::ClassBuilder group(m, "SelectorGroupMixin", py::make_tuple(object),
                            "Makes a box a growable list of rows (bases: SelectorGroupMixin, then the box). The "
                            "class implements `create_selector(show_delete_button=..., **kwargs)`, calls "
                            "`init_selector_group` and shows `selector_group` above `add_selector_button`.");
    // The true default matters only for direct calls: the initial and new row methods both pass
    // the flag themselves.
    group.method("create_selector", {zdo::varargs(), zdo::kwonly("show_delete_button", true), zdo::varkw()},
                 zdo::body<SelectorGroupMixin_create_selector>);
    group.method("get_initial_selector", {}, zdo::body<SelectorGroupMixin_get_initial_selector>);
    group.method("get_new_selector", {}, zdo::body<SelectorGroupMixin_get_new_selector>);
    group.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<SelectorGroupMixin_init>);
    group.method("init_selector_group", {p("add_button_text", "add"), p("add_first_selector", true)},
                 zdo::body<SelectorGroupMixin_init_selector_group>);
    group.method("get_selectors", {}, zdo::body<SelectorGroupMixin_get_selectors>);
    group.method("remove_selector", {p("selector")}, zdo::body<SelectorGroupMixin_remove_selector>);
    group.method("add_selector", {}, zdo::body<SelectorGroupMixin_add_selector>);
    group.finish(&SelectorGroupMixin_cls);

    zdo::ClassBuilder value(m, "ValueSelector", py::make_tuple(ipywidgets.attr("HBox")),
                            "A value for generated code: a \"Value type\" dropdown and the input of that type. "
                            "get_value_code() gives a Python expression, get_value_description() an HTML text.");
    // With only a transformation given, the types are "string value", "non-string value" and
    // "missing value": show_column is true, but the empty list of columns keeps "value of column"
    // out.
    value.method("__init__",
                 {p("transformation"), p("series", py::none()), p("columns", py::list()), p("show_column", true),
                  p("show_missing_value", true)},
                 zdo::body<ValueSelector_init>);
    // Registered as a Python method because __init__ and the dropdown's handler both reach it
    // through the instance.
    value.method("_update_value_type", {p("focus_after_init", false)}, zdo::body<ValueSelector_update_value_type>);
    value.method("should_quote_value", {}, zdo::body<ValueSelector_should_quote_value>);
    value.method("get_value_code", {}, zdo::body<ValueSelector_get_value_code>);
    value.method("get_value_description", {}, zdo::body<ValueSelector_get_value_description>);
    value.finish(&ValueSelector_cls);

    zdo::ClassBuilder column(m, "SingleColumnSelector", py::make_tuple(widget_package.attr("Singleselect")),
                             "A single-choice box of columns; its placeholder reads \"Choose column\".");
    column.method("__init__", {zdo::varargs(), zdo::kwonly("placeholder", "Choose column"), zdo::varkw()},
                  zdo::body<SingleColumnSelector_init>);
    column.finish(&SingleColumnSelector_cls);
}
