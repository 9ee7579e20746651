// zandoro.transformations.fieldpicker: the column picker of the transformation
// forms.
//
//   ColumnsSelector   one dropdown of the frame's column names framed by special
//                     labels ("[All columns]", "[Numeric columns]", ...); while
//                     only names are chosen it is a multiple choice (names
//                     state), a picked special label turns it into a single
//                     choice with the label's entry below it (special state)
//   SpecialSelector   the base of the entries: each renders the pandas code of
//                     its sub-frame against DF_OLD and evaluates its column code
//                     on the owning transformation's current frame
//
// Everything the user types or picks enters the code as a Python literal
// (repr), so a quote, backslash or newline in a name or a pattern stays text.
// The text-type entries select what their labels say on pandas 3, where text
// columns have the `str` dtype: "string" selects `str` and "string" columns,
// and "object" alone is written with exclude='str', so that it selects object
// columns only (pandas still adds `str` columns to "object", with a warning).
// Likewise "[Integer columns]" takes every integer width, signed or unsigned,
// and "[Datetime columns]" the columns with a time zone too.  The texts of
// "[Columns that match regex]" and "[Columns that contain]" are regular
// expressions; one that does not compile is refused with a message.

#include "zdo/glue.hpp"

#include <string>

namespace {

namespace py = pybind11;
using zdo::p;

zdo::ClassRef SpecialSelector_cls;
zdo::ClassRef ColumnsWithDtype_cls;
zdo::ClassRef ColumnsByRegex_cls;
zdo::ClassRef ColumnsByStringOperation_cls;
zdo::ClassRef ColumnsSelector_cls;

// A name of this module, read at each call (so DF_OLD follows a rebinding).
using zdo::module_attr;

std::string df_old() { return py::str(module_attr("DF_OLD")); }

py::object text(const std::string& s) { return py::str(s); }

[[noreturn]] void not_implemented() {
    PyErr_SetNone(PyExc_NotImplementedError);
    throw py::error_already_set();
}

// ------------------------------------------------------------------ entries

void SpecialSelector_init(py::handle self, py::handle manager, py::dict kwargs) {
    self.attr("manager") = manager;
    zdo::super(SpecialSelector_cls, self).attr("__init__")(**kwargs);
}

py::object SpecialSelector_columns(py::handle self) {
    py::object code = self.attr("get_columns_code")();
    return self.attr("manager").attr("transformation").attr("eval_code")(code);
}

py::object answer_false(py::handle /*self*/) { return py::bool_(false); }
py::object answer_true(py::handle /*self*/) { return py::bool_(true); }

py::object SpecialSelector_get_columns_code(py::handle self) {
    return zdo::concat(self.attr("get_df_code")(), py::str(".columns"));
}

py::object SpecialSelector_get_df_code(py::handle /*self*/) { not_implemented(); }

// The entries without an input: DF_OLD followed by a fixed suffix.
py::object fixed_df_code(py::handle suffix, py::handle /*self*/) { return zdo::concat(module_attr("DF_OLD"), suffix); }

// ".select_dtypes(<names>)" for a list of type names.  Names that ask for object
// columns without asking for text exclude the `str` dtypes, which pandas would
// otherwise add to "object"; "integer" (every width, signed and unsigned,
// nullable too) excludes timedeltas, which numpy counts among the integers.
std::string select_dtypes_code(py::handle names) {
    std::string code = ".select_dtypes(" + zdo::code_literal(names);
    bool object = zdo::contains(names, py::str("object"));
    bool string = zdo::contains(names, py::str("string")) || zdo::contains(names, py::str("str"));
    bool integer = zdo::contains(names, py::str("integer"));
    if (object && !string) code += ", exclude=['str']";
    if (integer) code += ", exclude=['timedelta']";
    return code + ")";
}

// Refuses a pattern that is no regular expression, before pandas (or Arrow)
// fails on it with an error of its own.
void check_regex(py::handle pattern) {
    try {
        zdo::lookup("re", "compile")(pattern);
    } catch (py::error_already_set& error) {
        if (!error.matches(zdo::lookup("re", "error"))) throw;
        zdo::raise_zandoro_error("'" + zdo::html_of(pattern) + "' is not a valid regular expression (" +
                                 zdo::html_of(error.value()) + ").<br>Please correct it; to find a character such as "
                                 "( or . itself, put a backslash before it: \\( or \\.");
    }
}

// The owning transformation, the target of Enter in an entry's text field;
// None for an entry built without a picker.
py::object execute_target(py::handle self) {
    py::object manager = self.attr("manager");
    if (manager.is_none()) return py::none();
    return manager.attr("transformation");
}

void ColumnsWithDtype_init(py::handle self, py::dict kwargs) {
    zdo::super(ColumnsWithDtype_cls, self).attr("__init__")(**kwargs);
    py::list labels;
    for (py::handle pair : py::iter(module_attr("DTYPE_OPTIONS"))) labels.append(pair[py::int_(0)]);
    py::list css;
    css.append("zandoro-select-data-type-cypress-id");
    py::object box = module_attr("Singleselect")(py::arg("options") = labels, py::arg("placeholder") = "Data type",
                                                 py::arg("focus_after_init") = true,
                                                 py::arg("set_soft_value") = true, py::arg("width") = "md",
                                                 py::arg("css_classes") = css);
    self.attr("data_type") = box;
    py::list children;
    children.append(box);
    self.attr("children") = children;
}

py::object ColumnsWithDtype_get_df_code(py::handle self) {
    py::object chosen = self.attr("data_type").attr("value");
    for (py::handle pair : py::iter(module_attr("DTYPE_OPTIONS"))) {
        py::object label = pair[py::int_(0)];
        if (label.equal(chosen)) return text(df_old() + select_dtypes_code(pair[py::int_(1)]));
    }
    zdo::raise(PyExc_ValueError, "no data type is chosen");
}

// A text entry's field: Enter in it runs the owning transformation.
py::object text_field(py::handle self, const char* placeholder, py::object description = py::none()) {
    py::object field = module_attr("Text")(py::arg("description") = description, py::arg("placeholder") = placeholder,
                                           py::arg("focus_after_init") = true, py::arg("width") = "sm",
                                           py::arg("execute") = execute_target(self));
    self.attr("text") = field;
    py::list children;
    children.append(field);
    self.attr("children") = children;
    return field;
}

void ColumnsByRegex_init(py::handle self, py::dict kwargs) {
    zdo::super(ColumnsByRegex_cls, self).attr("__init__")(**kwargs);
    text_field(self, "Regex, e.g. e$");
}

py::object ColumnsByRegex_get_df_code(py::handle self) {
    py::str pattern(self.attr("text").attr("value"));
    check_regex(pattern);
    // An empty pattern matches every name; pandas refuses it, so it is written as '.*'.
    if (py::len(pattern) == 0) pattern = py::str(".*");
    return text(df_old() + ".filter(regex=" + zdo::code_literal(pattern) + ")");
}

// pandas reads the text of "contains" as a regular expression: the field says so.
void ColumnsByStringOperation_init(py::handle self, py::dict kwargs) {
    zdo::super(ColumnsByStringOperation_cls, self).attr("__init__")(**kwargs);
    std::string operation = py::str(py::type::handle_of(self).attr("string_operation"));
    if (operation == "contains") text_field(self, "Regex, e.g. foo|bar", py::str("Regular expression"));
    else text_field(self, "String, e.g. foo");
}

py::object ColumnsByStringOperation_get_df_code(py::handle self) {
    std::string operation = py::str(py::type::handle_of(self).attr("string_operation"));
    py::object typed = self.attr("text").attr("value");
    if (operation == "contains") check_regex(typed);
    std::string frame = df_old();
    return text(frame + ".loc[:, " + frame + ".columns.str." + operation + "(" + zdo::code_literal(typed) + ")]");
}

// ------------------------------------------------------------------ the picker

const char* const kPlaceholder = "Choose column(s)";
const char* const kSpecialClass = "zandoro-columns-selector-special";

void ColumnsSelector_init(py::handle self, py::handle transformation, py::handle show_all_columns,
                          py::handle set_all_columns_as_default, py::handle width, py::handle focus_after_init,
                          py::handle css_classes) {
    zdo::super(ColumnsSelector_cls, self).attr("__init__")();
    self.attr("transformation") = transformation;
    py::object df = transformation.attr("get_df")();
    self.attr("df") = df;
    self.attr("width") = width;

    py::list options;
    py::list special_labels;
    bool all_as_default = zdo::truthy(set_all_columns_as_default);
    if (zdo::truthy(show_all_columns) || all_as_default) special_labels.append(module_attr("ALL_COLUMNS"));
    for (py::handle label : py::iter(module_attr("TOP_OPTIONS"))) special_labels.append(label);
    for (py::handle label : special_labels) options.append(label);
    for (py::handle name : py::iter(df.attr("columns"))) options.append(name);
    for (py::handle label : py::iter(module_attr("BOTTOM_OPTIONS"))) {
        options.append(label);
        special_labels.append(label);
    }
    self.attr("_options") = options;
    // The special entries this picker offers: a column that happens to bear the
    // label of an entry the picker does not offer ("[All columns]" without
    // show_all_columns) is a column, not that entry.
    self.attr("_special_labels") = special_labels;

    if (all_as_default) {
        self.attr("_set_special_selector")(py::arg("special_name") = module_attr("ALL_COLUMNS"),
                                           py::arg("set_soft_value") = true, py::arg("css_classes") = css_classes);
    } else {
        self.attr("_create_multi_select")(py::arg("focus_after_init") = focus_after_init,
                                          py::arg("css_classes") = css_classes);
    }
}

bool is_names_box(py::handle box) { return py::type::handle_of(box).is(module_attr("Multiselect")); }

py::object ColumnsSelector_get_current_values(py::handle self) {
    py::object box = self.attr("_main_selector");
    if (is_names_box(box)) return box.attr("value");
    py::list one;
    one.append(box.attr("value"));
    return std::move(one);
}

bool has_special(py::handle self) {
    py::object options = self.attr("_special_labels");
    for (py::handle value : py::iter(self.attr("_get_current_values")()))
        if (zdo::contains(options, value)) return true;
    return false;
}

py::object ColumnsSelector_has_special_selector(py::handle self) { return py::bool_(has_special(self)); }

py::object ColumnsSelector_has_column_names(py::handle self) {
    return py::bool_(!zdo::truthy(self.attr("has_special_selector")()));
}

void ColumnsSelector_selection_changed(py::handle self, py::tuple /*args*/) {
    if (zdo::truthy(self.attr("has_special_selector")())) {
        self.attr("_set_special_selector")();
    } else if (!is_names_box(self.attr("_main_selector"))) {
        self.attr("_create_multi_select")(py::arg("value") = self.attr("_get_current_values")());
    }
}

void ColumnsSelector_create_multi_select(py::handle self, py::handle value, py::handle focus_after_init,
                                         py::handle css_classes) {
    py::object box = module_attr("Multiselect")(
        py::arg("placeholder") = kPlaceholder, py::arg("options") = self.attr("_options"), py::arg("value") = value,
        py::arg("focus_after_init") = focus_after_init, py::arg("width") = self.attr("width"),
        py::arg("on_change") = self.attr("_selection_changed"), py::arg("css_classes") = css_classes);
    self.attr("_main_selector") = box;
    py::list children;
    children.append(box);
    self.attr("children") = children;
}

void ColumnsSelector_set_special_selector(py::handle self, py::object special_name, py::handle set_soft_value,
                                          py::handle css_classes) {
    py::object options = module_attr("SELECTOR_OPTIONS");
    if (special_name.is_none()) {
        py::object offered = self.attr("_special_labels");
        for (py::handle value : py::iter(self.attr("_get_current_values")())) {
            if (zdo::contains(offered, value)) {
                special_name = zdo::borrow(value);
                break;
            }
        }
    }
    py::object entry = zdo::get_item(options, special_name)(py::arg("manager") = self);
    self.attr("_special_selector") = entry;

    py::list classes;
    classes.append(kSpecialClass);
    for (py::handle css_class : py::iter(css_classes)) classes.append(css_class);
    py::object box = module_attr("Singleselect")(
        py::arg("placeholder") = kPlaceholder, py::arg("options") = self.attr("_options"),
        py::arg("value") = special_name, py::arg("focus_after_init") = entry.attr("focus_dropdown")(),
        py::arg("set_soft_value") = set_soft_value, py::arg("width") = self.attr("width"),
        py::arg("on_change") = self.attr("_selection_changed"), py::arg("css_classes") = classes);
    self.attr("_main_selector") = box;
    py::list children;
    children.append(box);
    children.append(entry);
    self.attr("children") = children;
}

py::object ColumnsSelector_value_get(py::handle self) {
    if (has_special(self)) return self.attr("_special_selector").attr("columns");
    return self.attr("_main_selector").attr("value");
}

void ColumnsSelector_value_set(py::handle self, py::handle value) {
    py::object box = self.attr("_main_selector");
    if (!is_names_box(box) && PyList_Check(value.ptr())) {
        // A list of names in the special state chooses those names, as it does
        // in the names state (a single choice takes no list).
        self.attr("_create_multi_select")(py::arg("value") = value);
    } else {
        box.attr("value") = value;
    }
    self.attr("_selection_changed")();
}

// The chosen names as a Python list literal.
std::string names_literal(py::handle self) {
    return zdo::code_literal(py::list(self.attr("_main_selector").attr("value")));
}

py::object ColumnsSelector_get_df_code(py::handle self) {
    if (has_special(self)) return self.attr("_special_selector").attr("get_df_code")();
    if (py::len(self.attr("_main_selector").attr("value")) == 0)
        zdo::raise_zandoro_error("No columns are selected.<br>Please select one or multiple columns");
    return text(df_old() + "[" + names_literal(self) + "]");
}

py::object ColumnsSelector_get_columns_code(py::handle self) {
    if (has_special(self)) return self.attr("_special_selector").attr("get_columns_code")();
    return text(names_literal(self));
}

}  // namespace

ZDO_MODULE(m) {
    py::handle ipywidgets = zdo::import("ipywidgets");
    m.attr("widgets") = ipywidgets;
    zdo::import_names(m, "zandoro.helper", {"DF_OLD", "ZandoroError"});
    zdo::import_names(m, "zandoro.widgets", {"Multiselect", "Singleselect", "Text"});

    // The labels of the special entries.
    struct Label {
        const char* constant;
        const char* text;
    };
    const Label labels[] = {
        {"ALL_COLUMNS", "[All columns]"},
        {"COLUMNS_WITH_DTYPE", "[Columns with data type]"},
        {"COLUMNS_BY_REGEX", "[Columns that match regex]"},
        {"NUMERIC_COLUMNS", "[Numeric columns]"},
        {"STRING_OR_OBJECT_COLUMNS", "[String/Text or Object columns]"},
        {"STRING_COLUMNS", "[String-only columns]"},
        {"OBJECT_COLUMNS", "[Object-only columns]"},
        {"CATEGORY_COLUMNS", "[Categoric/Factor columns]"},
        {"INTEGER_COLUMNS", "[Integer columns]"},
        {"FLOAT_COLUMNS", "[Float columns]"},
        {"BOOLEAN_COLUMNS", "[Boolean columns]"},
        {"DATETIME_COLUMNS", "[Datetime columns]"},
        {"TIMEDELTA_COLUMNS", "[Timedelta columns]"},
        {"COLUMNS_THAT_START_WITH", "[Columns that start with]"},
        {"COLUMNS_THAT_END_WITH", "[Columns that end with]"},
        {"COLUMNS_THAT_CONTAIN", "[Columns that contain]"},
    };
    for (const Label& l : labels) m.attr(l.constant) = py::str(l.text);
    auto label_list = [&](std::initializer_list<const char*> constants) {
        py::list out;
        for (const char* c : constants) out.append(m.attr(c));
        return out;
    };
    m.attr("TOP_OPTIONS") = label_list({"COLUMNS_WITH_DTYPE", "COLUMNS_BY_REGEX"});
    m.attr("BOTTOM_OPTIONS") = label_list(
        {"NUMERIC_COLUMNS", "STRING_OR_OBJECT_COLUMNS", "STRING_COLUMNS", "OBJECT_COLUMNS", "CATEGORY_COLUMNS",
         "INTEGER_COLUMNS", "FLOAT_COLUMNS", "BOOLEAN_COLUMNS", "DATETIME_COLUMNS", "TIMEDELTA_COLUMNS",
         "COLUMNS_THAT_START_WITH", "COLUMNS_THAT_END_WITH", "COLUMNS_THAT_CONTAIN"});

    zdo::ClassBuilder special(m, "SpecialSelector", py::make_tuple(ipywidgets.attr("VBox")),
                              "A special entry of the column picker: renders the pandas code of its sub-frame "
                              "against DF_OLD; `columns` evaluates its column code on the transformation of its "
                              "`manager`, the picker.");
    special.method("__init__", {p("manager", py::none()), zdo::varkw()}, zdo::body<SpecialSelector_init>);
    special.property("columns", zdo::body<SpecialSelector_columns>);
    special.method("focus_dropdown", {}, zdo::body<answer_false>);
    special.method("get_columns_code", {}, zdo::body<SpecialSelector_get_columns_code>);
    special.method("get_df_code", {}, zdo::body<SpecialSelector_get_df_code>);
    py::object SpecialSelector = special.finish(&SpecialSelector_cls);

    zdo::ClassBuilder dropdown_item(m, "DropdownItemSpecialSelector", py::make_tuple(SpecialSelector),
                                    "An entry without an input of its own: the picker's dropdown keeps the focus.");
    dropdown_item.method("focus_dropdown", {}, zdo::body<answer_true>);
    py::object DropdownItem = dropdown_item.finish();

    struct Fixed {
        const char* cls;
        const char* suffix;
    };
    const Fixed fixed[] = {
        {"AllColumns", ""},
        {"NumericColumns", ".select_dtypes('number')"},
        {"StringOrObjectColumns", ".select_dtypes(['string', 'object'])"},
        {"StringColumns", ".select_dtypes('string')"},
        {"ObjectColumns", ".select_dtypes('object', exclude='str')"},
        {"CategoryColumns", ".select_dtypes('category')"},
        {"IntegerColumns", ".select_dtypes('integer', exclude='timedelta')"},
        {"FloatColumns", ".select_dtypes('float')"},
        {"BooleanColumns", ".select_dtypes('bool')"},
        {"DatetimeColumns", ".select_dtypes(['datetime', 'datetimetz'])"},
        {"TimedeltaColumns", ".select_dtypes('timedelta')"},
    };
    for (const Fixed& f : fixed) {
        zdo::ClassBuilder entry(m, f.cls, py::make_tuple(DropdownItem));
        entry.method("get_df_code", {}, zdo::body<fixed_df_code>, nullptr, py::make_tuple(py::str(f.suffix)));
        entry.finish();
    }

    struct Dtype {
        const char* label;
        std::initializer_list<const char*> names;
    };
    const Dtype dtypes[] = {
        {"Numeric", {"number"}},         {"String/Text or Object", {"string", "object"}},
        {"String only", {"string"}},     {"Object only", {"object"}},
        {"Categoric/Factor", {"category"}}, {"Integer", {"integer"}},
        {"Float", {"float"}},            {"Boolean", {"bool"}},
        {"Datetime", {"datetime", "datetimetz"}}, {"Timedelta", {"timedelta"}},
    };
    py::list dtype_options;
    for (const Dtype& d : dtypes) {
        py::list names;
        for (const char* name : d.names) names.append(name);
        dtype_options.append(py::make_tuple(py::str(d.label), names));
    }
    m.attr("DTYPE_OPTIONS") = dtype_options;

    zdo::ClassBuilder with_dtype(m, "ColumnsWithDtype", py::make_tuple(SpecialSelector),
                                 "The columns of the data type chosen in `data_type`.");
    with_dtype.method("__init__", {zdo::varkw()}, zdo::body<ColumnsWithDtype_init>);
    with_dtype.method("get_df_code", {}, zdo::body<ColumnsWithDtype_get_df_code>);
    with_dtype.finish(&ColumnsWithDtype_cls);

    zdo::ClassBuilder by_regex(m, "ColumnsByRegex", py::make_tuple(SpecialSelector),
                               "The columns whose names match the regular expression typed in `text`.");
    by_regex.method("__init__", {zdo::varkw()}, zdo::body<ColumnsByRegex_init>);
    by_regex.method("get_df_code", {}, zdo::body<ColumnsByRegex_get_df_code>);
    by_regex.finish(&ColumnsByRegex_cls);

    zdo::ClassBuilder by_operation(m, "ColumnsByStringOperation", py::make_tuple(SpecialSelector),
                                   "The columns whose names pass the string method `string_operation` with the "
                                   "text typed in `text`.");
    by_operation.attr("string_operation", py::str("TO BE OVERRIDEN"));
    by_operation.method("__init__", {zdo::varkw()}, zdo::body<ColumnsByStringOperation_init>);
    by_operation.method("get_df_code", {}, zdo::body<ColumnsByStringOperation_get_df_code>);
    py::object ByOperation = by_operation.finish(&ColumnsByStringOperation_cls);
    for (auto [cls, operation] : {std::pair{"ColumnsThatStartWith", "startswith"},
                                  std::pair{"ColumnsThatEndWith", "endswith"},
                                  std::pair{"ColumnsThatContain", "contains"}}) {
        zdo::ClassBuilder entry(m, cls, py::make_tuple(ByOperation));
        entry.attr("string_operation", py::str(operation));
        entry.finish();
    }

    py::dict selector_options;
    for (auto [constant, cls] : {std::pair{"ALL_COLUMNS", "AllColumns"},
                                 std::pair{"COLUMNS_BY_REGEX", "ColumnsByRegex"},
                                 std::pair{"COLUMNS_WITH_DTYPE", "ColumnsWithDtype"},
                                 std::pair{"NUMERIC_COLUMNS", "NumericColumns"},
                                 std::pair{"STRING_OR_OBJECT_COLUMNS", "StringOrObjectColumns"},
                                 std::pair{"STRING_COLUMNS", "StringColumns"},
                                 std::pair{"OBJECT_COLUMNS", "ObjectColumns"},
                                 std::pair{"CATEGORY_COLUMNS", "CategoryColumns"},
                                 std::pair{"INTEGER_COLUMNS", "IntegerColumns"},
                                 std::pair{"FLOAT_COLUMNS", "FloatColumns"},
                                 std::pair{"BOOLEAN_COLUMNS", "BooleanColumns"},
                                 std::pair{"DATETIME_COLUMNS", "DatetimeColumns"},
                                 std::pair{"TIMEDELTA_COLUMNS", "TimedeltaColumns"},
                                 std::pair{"COLUMNS_THAT_START_WITH", "ColumnsThatStartWith"},
                                 std::pair{"COLUMNS_THAT_END_WITH", "ColumnsThatEndWith"},
                                 std::pair{"COLUMNS_THAT_CONTAIN", "ColumnsThatContain"}})
        selector_options[m.attr(constant)] = m.attr(cls);
    m.attr("SELECTOR_OPTIONS") = selector_options;

    zdo::ClassBuilder picker(m, "ColumnsSelector", py::make_tuple(ipywidgets.attr("VBox")),
                             "The column picker of the transformation forms: column names, or one special entry, "
                             "rendered as pandas code against DF_OLD.");
    picker.method("__init__",
                  {p("transformation", py::none()), p("show_all_columns", true),
                   p("set_all_columns_as_default", false), p("width", "md"), p("focus_after_init", false),
                   p("css_classes", py::list())},
                  zdo::body<ColumnsSelector_init>);
    picker.method("has_special_selector", {}, zdo::body<ColumnsSelector_has_special_selector>);
    picker.method("has_column_names", {}, zdo::body<ColumnsSelector_has_column_names>);
    picker.method("_get_current_values", {}, zdo::body<ColumnsSelector_get_current_values>);
    picker.method("_selection_changed", {zdo::varargs()}, zdo::body<ColumnsSelector_selection_changed>);
    picker.method("_create_multi_select",
                  {p("value", py::list()), p("focus_after_init", true), p("css_classes", py::list())},
                  zdo::body<ColumnsSelector_create_multi_select>);
    picker.method("_set_special_selector",
                  {p("special_name", py::none()), p("set_soft_value", false), p("css_classes", py::list())},
                  zdo::body<ColumnsSelector_set_special_selector>);
    picker.property("value", zdo::body<ColumnsSelector_value_get>, &zdo::body<ColumnsSelector_value_set>);
    picker.method("get_df_code", {}, zdo::body<ColumnsSelector_get_df_code>);
    picker.method("get_columns_code", {}, zdo::body<ColumnsSelector_get_columns_code>);
    picker.finish(&ColumnsSelector_cls);
    // Its frame is held weakly: once the history lets the frame go, the form does not keep it.
    zdo::lookup("zandoro.helper.transformation", "hold_frame_weakly")(m.attr("ColumnsSelector"));
}
