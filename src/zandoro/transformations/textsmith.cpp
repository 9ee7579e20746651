// zandoro.transformations.textsmith: one string manipulation applied to one
// text column.
//
//   StringTransformer              the form "String manipulations": a column
//                                  chooser (unless the caller fixed the column),
//                                  a dropdown of the manipulations and the chosen
//                                  manipulation's section below it
//   StringManipulation             base of the sections: a box that gives the
//                                  step's pandas code and HTML description
//   SplitStringManipulation        split into new columns joined on the index
//   SliceStringManipulation        keep the characters between two positions
//   FindReplaceStringManipulation  replace a text or a regular-expression match
//   SimpleStringManipulation       one string method without options
//   STRING_MANIPULATIONS           the dropdown's entries: label -> section class
//                                  and the keywords it is built with
//
// Names and typed texts enter the code as Python literals: a column access is
// DF_OLD["name"] for an ordinary name and DF_OLD[<repr>] otherwise; separator,
// find and replacement texts are the repr of exactly the text pandas receives.
// Descriptions and the header are HTML with names and typed texts escaped.
// An empty separator or an empty Find is refused before anything runs (pandas
// would split or replace between every two letters), as is a column of bytes
// for every manipulation but the substring and the length.

#include "zdo/glue.hpp"
#include "zdo/html.hpp"
#include "zdo/widgets.hpp"

#include <string>

namespace {

namespace py = pybind11;
using zdo::p;

constexpr const char* kModule = "zandoro.transformations.textsmith";
constexpr const char* kDescriptionStart = "<b>Manipulate strings</b> of '";
constexpr const char* kNoTextColumns =
    "<b>Error:</b> Currently, the dataframe contains no columns with data type string.";

constexpr const char* kEmptySeparator =
    "The separator is empty, so there is nothing to split at.<br>Please type the text that separates the parts, "
    "such as a comma or a blank.";
constexpr const char* kEmptyFind =
    "The text to find is empty, so there is nothing to replace.<br>Please type the text to find in Find.";

zdo::ClassRef StringManipulation_cls;
zdo::ClassRef SplitStringManipulation_cls;
zdo::ClassRef SliceStringManipulation_cls;
zdo::ClassRef FindReplaceStringManipulation_cls;
zdo::ClassRef SimpleStringManipulation_cls;
zdo::ClassRef StringTransformer_cls;

// A name of this module, read at each call.
using zdo::module_attr;

std::string df_old() { return py::str(module_attr("DF_OLD")); }

// The text of a value (str()), escaped for HTML text content.
using zdo::html_of;

py::object text(const std::string& s) { return py::str(s); }

// DF_OLD["name"], or DF_OLD[<literal>] for a name that is not plain text.
std::string column_access(py::handle column) { return df_old() + "[" + zdo::quoted_name(column) + "]"; }

void require_text(py::handle value, const char* name) {
    if (!PyUnicode_Check(value.ptr()))
        zdo::raise(PyExc_TypeError, std::string(name) + " must be str, not " + zdo::type_name(value));
}

[[noreturn]] void not_implemented() {
    PyErr_SetNone(PyExc_NotImplementedError);
    throw py::error_already_set();
}

py::object new_checkbox(const char* description) {
    py::object box = zdo::lookup("ipywidgets", "Checkbox")(py::arg("description") = description,
                                                           py::arg("value") = false);
    box.attr("add_class")("zandoro-checkbox");
    return box;
}

using zdo::list_of;

// ------------------------------------------------------------------ base section

void StringManipulation_init(py::handle self, py::handle transformation, py::handle column, py::tuple args,
                             py::dict kwargs) {
    zdo::super(StringManipulation_cls, self).attr("__init__")(*args, **kwargs);
    self.attr("transformation") = transformation;
    self.attr("df") = transformation.attr("get_df")();
    self.attr("column") = column;
}

void StringManipulation_not_implemented(py::handle /*self*/) { not_implemented(); }

// ------------------------------------------------------------------ split

void SplitStringManipulation_init(py::handle self, py::tuple args, py::handle pattern, py::dict kwargs) {
    zdo::super(SplitStringManipulation_cls, self).attr("__init__")(*args, **kwargs);
    py::object execute = self.attr("transformation");
    py::object Text = module_attr("Text");
    self.attr("pattern_input") = Text(py::arg("description") = "Separator", py::arg("value") = pattern,
                                      py::arg("placeholder") = "", py::arg("execute") = execute);
    self.attr("use_regular_expression") = new_checkbox("Use regular expression in Separator");
    self.attr("max_number_of_splits") =
        Text(py::arg("description") = "Max number of splits, empty for no limit",
             py::arg("placeholder") = "Max number of splits, optional", py::arg("execute") = execute);
    self.attr("children") = list_of({self.attr("pattern_input"), self.attr("use_regular_expression"),
                                         self.attr("max_number_of_splits")});
}

py::object SplitStringManipulation_get_description(py::handle self) {
    return text(kDescriptionStart + html_of(self.attr("column")) + "' and perform a split on '" +
                html_of(self.attr("pattern_input").attr("value")) + "'");
}

// The f-string that names the split columns after the source column: name_0,
// name_1, ...  Only {id_} is a replacement field; the name stays text, whatever
// braces, quotes or backslashes it holds.
std::string split_names_fstring(py::handle column) {
    py::str prefix = zdo::concat(py::str(column), py::str("_"));
    std::string plain = prefix;
    if (plain.find_first_of("\"\\{}") == std::string::npos && zdo::truthy(prefix.attr("isprintable")()))
        return "f\"" + plain + "{id_}\"";
    py::object doubled = prefix.attr("replace")("{", "{{").attr("replace")("}", "}}");
    std::string literal = zdo::repr(doubled);  // quote, escaped text, the same quote
    return "f" + literal.substr(0, literal.size() - 1) + "{id_}" + literal.back();
}

// DF_OLD["name"].str.split(<separator>[, n=<maximum>], expand=True): the frame of the parts.
std::string split_expression(py::handle self) {
    py::object separator = self.attr("pattern_input").attr("value");
    if (!zdo::truthy(self.attr("use_regular_expression").attr("value"))) separator = self.attr("_escape")(separator);

    py::object maximum = module_attr("safe_cast")(self.attr("max_number_of_splits").attr("value"),
                                                  zdo::import("builtins").attr("int"), 0);
    std::string limit;
    if (zdo::check(PyObject_RichCompareBool(maximum.ptr(), py::int_(0).ptr(), Py_GT)))
        limit = ", n=" + std::string(py::str(maximum));
    return column_access(self.attr("column")) + ".str.split(" + zdo::code_literal(separator) + limit + ", expand=True)";
}

// The parts become the columns name_0, name_1, ...; a column of the frame with
// such a name would be renamed by the join (name_0_x, name_0_y), so the step is
// refused.  The parts are counted (the split run once more) only when the frame
// has a column that could clash.
py::object SplitStringManipulation_is_valid_manipulation(py::handle self) {
    // pandas splits at an empty separator between every two letters: a column of
    // names would become one column per letter.
    if (py::len(self.attr("pattern_input").attr("value")) == 0)
        zdo::raise_zandoro_error(kEmptySeparator);
    py::object transformation = self.attr("transformation");
    py::object columns = transformation.attr("get_df")().attr("columns");
    std::string prefix = zdo::text_of(py::str(self.attr("column"))) + "_";
    bool may_clash = false;
    for (py::handle name : py::iter(columns)) {
        if (!PyUnicode_Check(name.ptr())) continue;
        std::string text = zdo::text_of(name);
        if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0) continue;
        std::string position = text.substr(prefix.size());
        bool digits = position.find_first_not_of("0123456789") == std::string::npos;
        if (digits && (position == "0" || position[0] != '0')) may_clash = true;
    }
    if (!may_clash) return py::bool_(true);
    py::object parts = transformation.attr("eval_code")(py::str(split_expression(self)));
    py::list new_columns;
    py::ssize_t count = py::len(parts.attr("columns"));
    for (py::ssize_t position = 0; position < count; ++position)
        new_columns.append(py::str(prefix + std::to_string(position)));
    zdo::lookup("zandoro.helper.names", "check_new_columns")(
        new_columns, columns,
        py::arg("advice") = "The split names its new columns after the column and the position of the part. "
                            "Please rename or drop the existing column first.");
    return py::bool_(true);
}

py::object SplitStringManipulation_get_code(py::handle self) {
    const std::string frame = df_old();
    py::handle column = self.attr("column");
    std::string code = "split_df = " + split_expression(self) + "\n";
    code += "split_df.columns = [" + split_names_fstring(column) + " for id_ in range(len(split_df.columns))]\n";
    // A join on an index with repeated labels would pair every row with every
    // row of the same label; the parts then go next to their rows by position.
    bool unique_index = zdo::truthy(self.attr("transformation").attr("get_df")().attr("index").attr("is_unique"));
    if (unique_index)
        code += frame + " = pd.merge(" + frame + ", split_df, how=\"left\", left_index=True, right_index=True)";
    else
        code += frame + " = pd.concat([" + frame + ", split_df], axis=1)";
    return text(code);
}

// Every character that is special in a regular expression, and the blank and
// the whitespace controls, preceded by a backslash.
py::object SplitStringManipulation_escape(py::handle /*self*/, py::handle string) {
    require_text(string, "string");
    static const char special[] = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
    py::dict table;
    for (const char* c = special; *c; ++c) table[py::int_(static_cast<int>(*c))] = py::str(std::string("\\") + *c);
    return string.attr("translate")(table);
}

void SplitStringManipulation_test_set_split_string_input(py::handle self, py::handle separator,
                                                         py::handle use_regular_expression,
                                                         py::handle max_number_of_splits) {
    require_text(separator, "separator");
    require_text(max_number_of_splits, "max_number_of_splits");
    self.attr("pattern_input").attr("value") = separator;
    self.attr("use_regular_expression").attr("value") = use_regular_expression;
    self.attr("max_number_of_splits").attr("value") = max_number_of_splits;
}

// ------------------------------------------------------------------ slice

void SliceStringManipulation_init(py::handle self, py::tuple args, py::dict kwargs) {
    zdo::super(SliceStringManipulation_cls, self).attr("__init__")(*args, **kwargs);
    py::object execute = self.attr("transformation");
    py::object Text = module_attr("Text");
    self.attr("start_position") = Text(py::arg("description") = "Start position", py::arg("value") = "",
                                       py::arg("placeholder") = "from the beginning", py::arg("execute") = execute);
    self.attr("stop_position") = Text(py::arg("description") = "Stop position", py::arg("value") = "",
                                      py::arg("placeholder") = "until the end", py::arg("execute") = execute);
    self.attr("children") = list_of({self.attr("start_position"), self.attr("stop_position")});
}

// The typed position as an integer, None for an empty field; other text is
// refused with a message that names the field.
py::object SliceStringManipulation_get_position_value(py::handle /*self*/, py::handle position_text_field) {
    py::object typed = position_text_field.attr("value");
    if (typed.equal(py::str(""))) return py::none();
    try {
        return zdo::import("builtins").attr("int")(typed);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ValueError)) throw;
    }
    std::string field = "The position";
    if (py::hasattr(position_text_field, "description")) {
        py::object description = position_text_field.attr("description");
        if (zdo::truthy(description)) field = zdo::text_of(description);
    }
    zdo::raise_zandoro_error(field + " <b>" + html_of(typed) +
                             "</b> is not a whole number.<br>Please type a whole number, such as 2 or -3, or leave "
                             "the field empty.");
}

py::object SliceStringManipulation_get_start(py::handle self) {
    return self.attr("_get_position_value")(self.attr("start_position"));
}

py::object SliceStringManipulation_get_stop(py::handle self) {
    return self.attr("_get_position_value")(self.attr("stop_position"));
}

std::string position_text(py::handle position, const char* none_text) {
    return position.is_none() ? std::string(none_text) : std::string(py::str(position));
}

py::object SliceStringManipulation_get_description(py::handle self) {
    py::object start = self.attr("_get_start_position")();
    py::object stop = self.attr("_get_stop_position")();
    return text(kDescriptionStart + html_of(self.attr("column")) + "' via extracting substrings from the position '" +
                position_text(start, "beginning") + "' until the position '" + position_text(stop, "end") + "'");
}

py::object SliceStringManipulation_get_code(py::handle self) {
    py::object start = self.attr("_get_start_position")();
    py::object stop = self.attr("_get_stop_position")();
    std::string access = column_access(self.attr("column"));
    return text(access + " = " + access + ".str.slice(start=" + position_text(start, "None") +
                ", stop=" + position_text(stop, "None") + ")");
}

// ------------------------------------------------------------------ find and replace

void FindReplaceStringManipulation_init(py::handle self, py::tuple args, py::handle find, py::handle replace,
                                        py::dict kwargs) {
    zdo::super(FindReplaceStringManipulation_cls, self).attr("__init__")(*args, **kwargs);
    py::object execute = self.attr("transformation");
    py::object Text = module_attr("Text");
    self.attr("find_input") = Text(py::arg("description") = "Find", py::arg("value") = find,
                                   py::arg("placeholder") = "", py::arg("execute") = execute);
    self.attr("replace_input") = Text(py::arg("description") = "Replace", py::arg("value") = replace,
                                      py::arg("placeholder") = "", py::arg("execute") = execute);
    self.attr("use_regular_expression") = new_checkbox("Use regular expression in Replace");
    self.attr("children") = list_of(
        {self.attr("find_input"), self.attr("replace_input"), self.attr("use_regular_expression")});
}

py::object FindReplaceStringManipulation_get_description(py::handle self) {
    return text(kDescriptionStart + html_of(self.attr("column")) + "' via Find '" +
                html_of(self.attr("find_input").attr("value")) + "' and Replace with '" +
                html_of(self.attr("replace_input").attr("value")) + "'");
}

py::object FindReplaceStringManipulation_get_code(py::handle self) {
    std::string access = column_access(self.attr("column"));
    bool regex = zdo::truthy(self.attr("use_regular_expression").attr("value"));
    return text(access + " = " + access + ".str.replace(" + zdo::code_literal(self.attr("find_input").attr("value")) +
                ", " + zdo::code_literal(self.attr("replace_input").attr("value")) +
                ", regex=" + (regex ? "True" : "False") + ")");
}

// pandas finds an empty text (or pattern) before and after every letter and
// puts the replacement there ("other" with X becomes "XoXtXhXeXrX").
py::object FindReplaceStringManipulation_is_valid_manipulation(py::handle self) {
    if (py::len(self.attr("find_input").attr("value")) == 0) zdo::raise_zandoro_error(kEmptyFind);
    return py::bool_(true);
}

void FindReplaceStringManipulation_test_set_find_replace_input(py::handle self, py::handle find_string,
                                                               py::handle replace_string,
                                                               py::handle use_regular_expression) {
    require_text(find_string, "find_string");
    require_text(replace_string, "replace_string");
    self.attr("find_input").attr("value") = find_string;
    self.attr("replace_input").attr("value") = replace_string;
    self.attr("use_regular_expression").attr("value") = use_regular_expression;
}

// ------------------------------------------------------------------ simple methods

void SimpleStringManipulation_init(py::handle self, py::tuple args, py::handle info_html, py::handle method_name,
                                   py::handle description_template, py::dict kwargs) {
    zdo::super(SimpleStringManipulation_cls, self).attr("__init__")(*args, **kwargs);
    self.attr("info_html") = info_html;
    self.attr("method_name") = method_name;
    self.attr("description_template") = description_template;
    self.attr("info") = zdo::lookup("ipywidgets", "HTML")(info_html);
    self.attr("children") = list_of({self.attr("info")});
}

py::object SimpleStringManipulation_get_description(py::handle self) {
    py::object name = text(html_of(self.attr("column")));
    return self.attr("description_template").attr("__mod__")(py::make_tuple(name));
}

py::object SimpleStringManipulation_get_code(py::handle self) {
    std::string access = column_access(self.attr("column"));
    return text(access + " = " + access + ".str." + std::string(py::str(self.attr("method_name"))));
}

// ------------------------------------------------------------------ the form

// Text columns: the string dtypes (the default `str`, "string", pyarrow-backed
// strings) and object columns, whose values may be mixed; not categoricals.
bool is_text_dtype(py::handle dtype) {
    py::handle pd = zdo::import("pandas");
    if (zdo::is_instance(dtype, pd.attr("StringDtype"))) return true;
    if (zdo::is_instance(dtype, zdo::import("numpy").attr("dtype")))
        return py::str(dtype.attr("kind")).equal(py::str("O"));
    if (zdo::is_instance(dtype, pd.attr("ArrowDtype"))) {
        py::handle types = zdo::import("pyarrow.types");
        py::object arrow = dtype.attr("pyarrow_dtype");
        return zdo::truthy(types.attr("is_string")(arrow)) || zdo::truthy(types.attr("is_large_string")(arrow));
    }
    return false;
}

void manipulation_changed(py::handle form, py::handle /*dropdown*/) { form.attr("_update_manipulator")(); }

void StringTransformer_init(py::handle self, py::tuple args, py::handle column, py::handle default_manipulation,
                            py::handle default_manipulation_options, py::handle focus_after_init, py::dict kwargs) {
    zdo::super(StringTransformer_cls, self).attr("__init__")(*args, **kwargs);
    self.attr("column") = column;
    self.attr("default_manipulation") = default_manipulation;
    self.attr("default_manipulation_options") = default_manipulation_options;
    self.attr("_setup_column_header")();
    self.attr("manipulation_section") = zdo::lookup("ipywidgets", "VBox")();

    bool soft = default_manipulation.is_none();
    py::object focus = zdo::borrow(focus_after_init);
    // Opened for a fixed column: the dropdown is the first thing to choose.
    if (soft && !column.is_none()) focus = py::bool_(true);

    py::object on_change = zdo::closure(
        kModule, "StringTransformer.__init__.<locals>.on_manipulation_change", {p("widget")},
        zdo::body<manipulation_changed>, py::make_tuple(self));
    py::list keys(module_attr("STRING_MANIPULATIONS").attr("keys")());
    self.attr("manipulation_dropdown") = module_attr("Singleselect")(
        py::arg("options") = keys, py::arg("value") = default_manipulation, py::arg("set_soft_value") = soft,
        py::arg("focus_after_init") = focus, py::arg("placeholder") = "Choose manipulation", py::arg("width") = "lg",
        py::arg("on_change") = on_change);
    self.attr("_update_manipulator")();
}

void update_column(py::handle form, py::handle /*chooser*/) {
    form.attr("column") = form.attr("column_selector").attr("value");
    form.attr("_update_manipulator")();
}

void StringTransformer_setup_column_header(py::handle self) {
    py::object HTML = zdo::lookup("ipywidgets", "HTML");
    py::object column = self.attr("column");
    if (!column.is_none()) {
        self.attr("header") = HTML(text("On '" + html_of(column) + "' perform"));
        return;
    }
    py::list string_columns;
    py::object dtypes = self.attr("get_df")().attr("dtypes");
    for (py::handle item : py::iter(dtypes.attr("items")())) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        if (is_text_dtype(pair[1])) string_columns.append(pair[0]);
    }
    self.attr("string_columns") = string_columns;
    if (py::len(string_columns) == 0) return;

    py::object chooser = module_attr("Singleselect")(
        py::arg("options") = string_columns, py::arg("set_soft_value") = true, py::arg("focus_after_init") = true,
        py::arg("placeholder") = "Choose column", py::arg("width") = "lg");
    self.attr("column_selector") = chooser;
    self.attr("column") = chooser.attr("value");
    chooser.attr("on_change")(zdo::closure(kModule, "StringTransformer._setup_column_header.<locals>.update_column",
                                           {p("widget")}, zdo::body<update_column>, py::make_tuple(self)));
    self.attr("header") = zdo::lookup("ipywidgets", "VBox")(list_of({HTML("On column"), chooser, HTML("perform")}));
}

py::object StringTransformer_has_string_columns(py::handle self) {
    if (!self.attr("column").is_none()) return py::bool_(true);
    return py::bool_(py::len(self.attr("string_columns")) > 0);
}

void StringTransformer_render(py::handle self) {
    self.attr("set_title")("String manipulations");
    if (zdo::truthy(self.attr("has_string_columns")())) {
        // Enter in a section's text field executes too, but the simple
        // manipulations have no field: the form shows its own execute button.
        self.attr("set_content")(self.attr("header"), self.attr("manipulation_section"),
                                 self.attr("_new_execute_button")());
        return;
    }
    py::object outlet = self.attr("outlet");
    if (outlet.is_none()) return;
    // Made for this showing: the outlet closes it when the next view replaces it.
    outlet.attr("set_content")(
        zdo::widgets::disposable(module_attr("notification")(kNoTextColumns, py::arg("type") = "error")));
}

void StringTransformer_update_manipulator(py::handle self) {
    py::object dropdown = self.attr("manipulation_dropdown");
    py::object key = dropdown.attr("value");
    py::object registry = module_attr("STRING_MANIPULATIONS");
    if (key.is_none() || !zdo::contains(registry, key)) {
        // Nothing chosen: no section; executing asks for a manipulation.
        self.attr("manipulator") = py::none();
        self.attr("manipulation_section").attr("children") = list_of({dropdown});
        return;
    }
    py::object entry = zdo::get_item(registry, key);
    // A copy: the registry keeps its starting values for every form.
    py::dict options = py::reinterpret_borrow<py::dict>(
        zdo::lookup("builtins", "dict")(zdo::get_item(entry, py::str("embeddable_kwargs"))));
    if (key.equal(self.attr("default_manipulation")))
        options.attr("update")(self.attr("default_manipulation_options"));
    py::object section = zdo::get_item(entry, py::str("embeddable_class"))(self, self.attr("column"), **options);
    self.attr("manipulator") = section;
    self.attr("manipulation_section").attr("children") = list_of({dropdown, section});
}

// A form opened on a frame without a text column shows only the message;
// running it anyway (through code) says the same instead of writing code for
// no column.
py::object current_section(py::handle self) {
    if (!zdo::truthy(self.attr("has_string_columns")())) zdo::raise_zandoro_error(kNoTextColumns);
    py::object section = self.attr("manipulator");
    if (section.is_none())
        zdo::raise_zandoro_error("No string manipulation is chosen.<br>Please choose a manipulation");
    return section;
}

py::object StringTransformer_get_description(py::handle self) {
    return current_section(self).attr("get_description")();
}

py::object StringTransformer_get_code(py::handle self) { return current_section(self).attr("get_code")(); }

// An object column is offered as text, but one that holds no text at all
// (numbers only, as a nullable column made object holds) has no string methods:
// pandas refuses its .str, so the step says so and what to do.
void check_holds_texts(py::handle self) {
    py::object column = self.attr("column");
    py::object df = self.attr("get_df")();
    if (!zdo::contains(df.attr("columns"), column)) return;
    py::object series = zdo::get_item(df, column);
    if (!py::isinstance(series, zdo::lookup("pandas", "Series"))) return;
    try {
        py::object accessor = series.attr("str");  // pandas checks the values here
        (void)accessor;
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_AttributeError)) throw;
        zdo::raise_zandoro_error("The column <b>" + html_of(column) +
                                 "</b> holds no texts, so there are no strings to manipulate.<br>Please choose a "
                                 "column of texts, or change the type of this one to String first.");
    }
}

// Whether the section's pandas method takes bytes as well as texts: pandas
// refuses the others on a column of bytes with a bare TypeError.
bool takes_bytes(py::handle section) {
    if (zdo::is_instance(section, SliceStringManipulation_cls.get())) return true;
    return zdo::is_instance(section, SimpleStringManipulation_cls.get()) &&
           py::str(section.attr("method_name")).equal(py::str("len()"));
}

// An object column of bytes (raw data read without decoding) has string
// methods only for slicing, length and decoding: the step says so and gives
// the decoding to run first.
void check_not_bytes(py::handle self, py::handle section) {
    if (takes_bytes(section)) return;
    py::object column = self.attr("column");
    py::object df = self.attr("get_df")();
    if (!zdo::contains(df.attr("columns"), column)) return;
    py::object series = zdo::get_item(df, column);
    if (!py::isinstance(series, zdo::lookup("pandas", "Series"))) return;
    py::object dtype = series.attr("dtype");
    if (!zdo::is_instance(dtype, zdo::lookup("numpy", "dtype")) || zdo::text_of(dtype.attr("kind")) != "O") return;
    py::object kind = zdo::lookup("pandas.api.types", "infer_dtype")(series, py::arg("skipna") = true);
    if (!kind.equal(py::str("bytes"))) return;
    const std::string access = zdo::text_of(self.attr("get_df_name")()) + "[" + zdo::code_literal(column) + "]";
    zdo::raise_zandoro_error("The column <b>" + html_of(column) +
                             "</b> holds bytes, not texts, so this manipulation cannot work on it.<br>Please decode "
                             "the bytes into texts first, in your own code, such as <code>" +
                             zdo::html_text(access + " = " + access + ".str.decode('utf-8')") +
                             "</code>, or choose a column of texts.");
}

// A section may refuse what it would do before it runs (the split, when its new
// columns would clash with the frame's own).
py::object StringTransformer_is_valid_transformation(py::handle self) {
    py::object section = current_section(self);
    check_holds_texts(self);
    check_not_bytes(self, section);
    if (!py::hasattr(section, "is_valid_manipulation")) return py::bool_(true);
    return py::bool_(zdo::truthy(section.attr("is_valid_manipulation")()));
}

void select_manipulation(py::handle self, const char* key_name) {
    self.attr("manipulation_dropdown").attr("value") = module_attr(key_name);
    self.attr("_update_manipulator")();
}

void StringTransformer_test_set_split_string_input(py::handle self, py::handle separator,
                                                   py::handle use_regular_expression,
                                                   py::handle max_number_of_splits) {
    require_text(separator, "separator");
    require_text(max_number_of_splits, "max_number_of_splits");
    select_manipulation(self, "SPLIT_STRING");
    self.attr("manipulator").attr("test_set_split_string_input")(separator, use_regular_expression,
                                                                 max_number_of_splits);
}

void StringTransformer_test_set_find_replace_input(py::handle self, py::handle find_string,
                                                   py::handle replace_string, py::handle use_regular_expression) {
    require_text(find_string, "find_string");
    require_text(replace_string, "replace_string");
    select_manipulation(self, "FIND_AND_REPLACE_SUBSTRING");
    self.attr("manipulator").attr("test_set_find_replace_input")(find_string, replace_string, use_regular_expression);
}

py::dict entry(py::handle cls, py::dict kwargs) {
    py::dict e;
    e["embeddable_class"] = cls;
    e["embeddable_kwargs"] = kwargs;
    return e;
}

py::dict simple_kwargs(const char* info_html, const char* method_name, const char* description) {
    py::dict kwargs;
    kwargs["info_html"] = info_html;
    kwargs["method_name"] = method_name;
    kwargs["description_template"] = std::string(kDescriptionStart) + "%s' via " + description;
    return kwargs;
}

}  // namespace

ZDO_MODULE(m) {
    py::handle ipywidgets = zdo::import("ipywidgets");
    m.attr("widgets") = ipywidgets;
    py::handle helper = zdo::import_names(m, "zandoro.helper",
                                          {"Transformation", "DF_OLD", "notification", "safe_cast"});
    zdo::import_names(m, "zandoro.widgets", {"Singleselect", "Text"});

    zdo::ClassBuilder base(m, "StringManipulation", py::make_tuple(ipywidgets.attr("VBox")),
                           "A manipulation section: a box of widgets that gives the step's pandas code "
                           "(get_code) and HTML description (get_description) for one column.");
    base.method("__init__", {p("transformation"), p("column"), zdo::varargs(), zdo::varkw()},
                zdo::body<StringManipulation_init>);
    base.method("get_description", {}, zdo::body<StringManipulation_not_implemented>);
    base.method("get_code", {}, zdo::body<StringManipulation_not_implemented>);
    py::object StringManipulation = base.finish(&StringManipulation_cls);
    // Its frame is held weakly: once the history lets the frame go, the form does not keep it.
    zdo::lookup("zandoro.helper.transformation", "hold_frame_weakly")(m.attr("StringManipulation"));

    zdo::ClassBuilder split(m, "SplitStringManipulation", py::make_tuple(StringManipulation),
                            "Splits the column at a separator into new columns <column>_0, <column>_1, ... "
                            "joined to the frame on its index.");
    split.method("__init__", {zdo::varargs(), zdo::kwonly("pattern"), zdo::varkw()},
                 zdo::body<SplitStringManipulation_init>);
    split.method("get_description", {}, zdo::body<SplitStringManipulation_get_description>);
    split.method("get_code", {}, zdo::body<SplitStringManipulation_get_code>);
    split.method("is_valid_manipulation", {}, zdo::body<SplitStringManipulation_is_valid_manipulation>);
    split.method("_escape", {p("string")}, zdo::body<SplitStringManipulation_escape>);
    split.method("test_set_split_string_input",
                 {p("separator"), p("use_regular_expression", false), p("max_number_of_splits", "0")},
                 zdo::body<SplitStringManipulation_test_set_split_string_input>);
    py::object Split = split.finish(&SplitStringManipulation_cls);

    zdo::ClassBuilder slice(m, "SliceStringManipulation", py::make_tuple(StringManipulation),
                            "Keeps the characters between a start and a stop position.");
    slice.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<SliceStringManipulation_init>);
    slice.method("_get_position_value", {p("position_text_field")},
                 zdo::body<SliceStringManipulation_get_position_value>);
    slice.method("_get_start_position", {}, zdo::body<SliceStringManipulation_get_start>);
    slice.method("_get_stop_position", {}, zdo::body<SliceStringManipulation_get_stop>);
    slice.method("get_description", {}, zdo::body<SliceStringManipulation_get_description>);
    slice.method("get_code", {}, zdo::body<SliceStringManipulation_get_code>);
    py::object Slice = slice.finish(&SliceStringManipulation_cls);

    zdo::ClassBuilder find(m, "FindReplaceStringManipulation", py::make_tuple(StringManipulation),
                           "Replaces a text, or a regular-expression match, by a replacement text.");
    find.method("__init__", {zdo::varargs(), zdo::kwonly("find"), zdo::kwonly("replace"), zdo::varkw()},
                zdo::body<FindReplaceStringManipulation_init>);
    find.method("get_description", {}, zdo::body<FindReplaceStringManipulation_get_description>);
    find.method("get_code", {}, zdo::body<FindReplaceStringManipulation_get_code>);
    find.method("is_valid_manipulation", {}, zdo::body<FindReplaceStringManipulation_is_valid_manipulation>);
    find.method("test_set_find_replace_input",
                {p("find_string"), p("replace_string"), p("use_regular_expression")},
                zdo::body<FindReplaceStringManipulation_test_set_find_replace_input>);
    py::object FindReplace = find.finish(&FindReplaceStringManipulation_cls);

    zdo::ClassBuilder simple(m, "SimpleStringManipulation", py::make_tuple(StringManipulation),
                             "Applies one string method without options (method_name, written after .str.).");
    simple.method("__init__",
                  {zdo::varargs(), zdo::kwonly("info_html"), zdo::kwonly("method_name"),
                   zdo::kwonly("description_template"), zdo::varkw()},
                  zdo::body<SimpleStringManipulation_init>);
    simple.method("get_description", {}, zdo::body<SimpleStringManipulation_get_description>);
    simple.method("get_code", {}, zdo::body<SimpleStringManipulation_get_code>);
    py::object Simple = simple.finish(&SimpleStringManipulation_cls);

    py::str split_key("split string");
    py::str find_key("find and replace substring");
    m.attr("SPLIT_STRING") = split_key;
    m.attr("FIND_AND_REPLACE_SUBSTRING") = find_key;

    py::dict registry;
    py::dict split_kwargs;
    split_kwargs["pattern"] = "";
    registry[split_key] = entry(Split, split_kwargs);
    py::dict find_kwargs;
    find_kwargs["find"] = "";
    find_kwargs["replace"] = "";
    registry[find_key] = entry(FindReplace, find_kwargs);
    registry["extract substring based on position"] = entry(Slice, py::dict());
    registry["strip/trim whitespace"] = entry(
        Simple, simple_kwargs("Remove leading and trailing whitespace", "strip()",
                              "removing leading and trailing whitespace"));
    registry["to lowercase"] =
        entry(Simple, simple_kwargs("Converting strings to lowercase", "lower()", "converting string to lowercase"));
    registry["to uppercase"] =
        entry(Simple, simple_kwargs("Converting strings to uppercase", "upper()", "converting string to uppercase"));
    registry["length of string"] = entry(
        Simple, simple_kwargs("Counts the characters in each string", "len()", "printing the length of each string"));
    m.attr("STRING_MANIPULATIONS") = registry;

    zdo::ClassBuilder form(m, "StringTransformer", py::make_tuple(helper.attr("Transformation")),
                           "The form \"String manipulations\": one manipulation of STRING_MANIPULATIONS applied to "
                           "one text column. Keywords: column (fixed column, else a chooser of the text columns), "
                           "default_manipulation (a registry key to preselect) and default_manipulation_options "
                           "(keywords laid over that entry's keywords).");
    form.method("__init__",
                {zdo::varargs(), zdo::kwonly("column", py::none()), zdo::kwonly("default_manipulation", py::none()),
                 zdo::kwonly("default_manipulation_options", py::dict()), zdo::kwonly("focus_after_init", false),
                 zdo::varkw()},
                zdo::body<StringTransformer_init>);
    form.method("_setup_column_header", {}, zdo::body<StringTransformer_setup_column_header>);
    form.method("has_string_columns", {}, zdo::body<StringTransformer_has_string_columns>);
    form.method("render", {}, zdo::body<StringTransformer_render>);
    form.method("_update_manipulator", {}, zdo::body<StringTransformer_update_manipulator>);
    form.method("get_description", {}, zdo::body<StringTransformer_get_description>);
    form.method("get_code", {}, zdo::body<StringTransformer_get_code>);
    form.method("is_valid_transformation", {}, zdo::body<StringTransformer_is_valid_transformation>);
    form.method("test_set_split_string_input",
                {p("separator"), p("use_regular_expression", false), p("max_number_of_splits", "0")},
                zdo::body<StringTransformer_test_set_split_string_input>);
    form.method("test_set_find_replace_input",
                {p("find_string"), p("replace_string"), p("use_regular_expression", false)},
                zdo::body<StringTransformer_test_set_find_replace_input>);
    form.finish(&StringTransformer_cls);
}
