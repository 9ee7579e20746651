// zandoro.transformations.widener: the form that pivots the frame from long to
// wide format.
//
//   PivotTransformation   a picture of the change and two column choosers:
//                         the variable column, whose values become the new
//                         column headers, and the value column, whose values
//                         fill them; every other column is the row index
//                         while the frame is reshaped.  A frame of fewer than
//                         three columns gets a warning instead of the form.
//
// With one remaining column the code is a pivot; with any other number a
// set_index of the remaining columns and the variable column, unstacked.  The
// names enter the code as Python literals; the description escapes them.  A
// column the rows and columns are found by that holds values without a hash
// (lists, dicts; Arrow lists, structs, maps) is refused by name.

#include "zdo/glue.hpp"
#include "zdo/html.hpp"
#include "zdo/widgets.hpp"

#include "reshape_pictures.hpp"

#include <string>

namespace {

namespace py = pybind11;

zdo::ClassRef PivotTransformation_cls;

using zdo::module_attr;
using zdo::text_of;

py::list column_names(py::handle self) {
    py::list names;
    for (py::handle name : py::iter(self.attr("get_df")().attr("columns"))) names.append(name);
    return names;
}

void PivotTransformation_init(py::handle self, py::tuple args, py::dict kwargs) {
    zdo::super(PivotTransformation_cls, self).attr("__init__")(*args, **kwargs);
    zdo::lookup("zandoro.helper.transformation", "refuse_frame_without_columns")(
        self.attr("get_df")(), "to pivot");
    py::object image = module_attr("widgets").attr("Image")(py::arg("value") = picture("long_to_wide.png"),
                                                           py::arg("format") = "png");
    image.attr("add_class")("zandoro-hint-img");
    self.attr("explanation_image") = image;
    if (zdo::truthy(self.attr("_pivot_is_possible")())) self.attr("_init_UI")();
}

void PivotTransformation_render(py::handle self) {
    self.attr("set_title")("Pivot long to wide format");
    if (zdo::truthy(self.attr("_pivot_is_possible")())) self.attr("_show_UI")();
    else self.attr("_show_too_few_columns_error")();
}

py::object PivotTransformation_pivot_is_possible(py::handle self) { return py::bool_(py::len(column_names(self)) > 2); }

void PivotTransformation_init_UI(py::handle self) {
    py::list columns = column_names(self);
    Py_ssize_t n = static_cast<Py_ssize_t>(py::len(columns));
    py::object last_column = columns[py::int_(n - 1)];
    py::object penultimate_column = columns[py::int_(n - 2)];
    py::object chooser = module_attr("SingleColumnSelector");
    self.attr("variable_dropdown") =
        chooser(py::arg("placeholder") = "Variable column", py::arg("options") = columns,
                py::arg("value") = penultimate_column, py::arg("set_soft_value") = true,
                py::arg("focus_after_init") = true, py::arg("width") = "md");
    self.attr("value_dropdown") = chooser(py::arg("placeholder") = "Value column", py::arg("options") = columns,
                                          py::arg("value") = last_column, py::arg("set_soft_value") = true,
                                          py::arg("width") = "md");
}

void PivotTransformation_show_UI(py::handle self) {
    py::object html = module_attr("widgets").attr("HTML");
    self.attr("set_content")(self.attr("explanation_image"), html("Pivot the variable and value columns."),
                             self.attr("variable_dropdown"), self.attr("value_dropdown"),
                             self.attr("rename_df_group"));
}

std::string too_few_columns(py::handle self) {
    return "Pivoting is only possible if the dataframe has <b>at least 3 columns</b>. Currently, the dataframe has "
           "only " + std::to_string(py::len(column_names(self))) + " columns.";
}

void PivotTransformation_show_too_few_columns_error(py::handle self) {
    py::object warning = module_attr("notification")(too_few_columns(self), py::arg("type") = "warning");
    py::list children;
    children.append(self.attr("explanation_image"));
    children.append(warning);
    // Made for this showing: the outlet closes it when the next view replaces it.
    self.attr("outlet").attr("set_content")(zdo::widgets::disposable(module_attr("widgets").attr("VBox")(children)));
}

py::object PivotTransformation_remaining_columns(py::handle self) {
    py::list columns = column_names(self);
    // list.remove takes out the first equal entry only, and raises ValueError
    // when the value column is the variable column.
    columns.attr("remove")(self.attr("variable_dropdown").attr("value"));
    columns.attr("remove")(self.attr("value_dropdown").attr("value"));
    return std::move(columns);
}

// A value of the variable column as the user would type it, for a message:
// its Python literal ('' for the empty text), escaped.
std::string shown_value(py::handle value) { return zdo::html_text(zdo::shown_value(value)); }

// The distinct values of the variable column (the headers to be), as an object
// series; null when they cannot be told apart (values without a hash, lists:
// pandas says what it makes of them).  pandas' own unique, a hash table, is the
// quickest; a category no row uses heads no column.
py::object distinct_values(py::handle df, py::handle variable) {
    try {
        return zdo::lookup("pandas", "Series")(zdo::lookup("pandas", "unique")(zdo::get_item(df, variable)),
                                               py::arg("dtype") = "object");
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_TypeError)) throw;
        return py::object();
    }
}

// Up to three of `values` (texts that show nothing), as Python writes them with
// every character beyond ASCII escaped ('\u200b'), so that the page shows them.
std::string first_values(py::handle values, int& count) {
    std::string shown;
    count = 0;
    py::object ascii = zdo::lookup("builtins", "ascii");
    py::object numpy_scalar = zdo::lookup("numpy", "generic");
    for (py::handle value : values.attr("head")(3).attr("tolist")()) {
        // numpy's text scalars as the user wrote them: ' ', not np.str_(' ')
        py::object plain = zdo::is_instance(value, numpy_scalar) ? value.attr("item")() : zdo::borrow(value);
        shown += std::string(count++ ? ", " : "") + zdo::html_text(zdo::text_of(ascii(plain)));
    }
    return shown;
}

// The values of the variable column become the new column headers: a text with
// nothing to show (empty, blanks, invisible characters) would head a column
// without a name, which no form could pick.  A value that is not a text is
// judged by its text, which heads its column; a missing value heads no column.
void check_no_blank_headers(py::handle variable, py::handle distinct) {
    py::object blank = zdo::lookup("zandoro.helper.names", "blank_names")(distinct);
    if (!zdo::truthy(blank.attr("any")())) return;
    int count = 0;
    std::string shown = first_values(distinct.attr("__getitem__")(blank), count);
    zdo::raise_zandoro_error("The variable column <b>" + zdo::html_of(variable) + "</b> holds " +
                             (count == 1 ? "the value " : "the values ") + shown +
                             ", which would become a column without a name.<br>Please replace " +
                             (count == 1 ? "that value" : "those values") +
                             " first (for example with \"Find and replace\"), or drop the rows that hold " +
                             (count == 1 ? "it." : "them."));
}

// The index columns go back into the frame beside the new columns: a value of
// the variable column equal to an index column's name would head a second
// column of that name, which pandas refuses ("cannot insert ..., already
// exists").  The message names the value and the column.
void check_no_index_name_clash(py::handle variable, py::handle distinct, py::handle index_columns) {
    py::object clashing = distinct.attr("__getitem__")(distinct.attr("isin")(index_columns).attr("to_numpy")());
    if (py::len(clashing) == 0) return;
    py::object value = zdo::get_item(clashing.attr("tolist")(), py::int_(0));
    py::object names = zdo::lookup("pandas", "Index")(index_columns, py::arg("dtype") = "object");
    py::object column =
        zdo::get_item(names.attr("__getitem__")(names.attr("isin")(zdo::list_of({value}))), py::int_(0));
    zdo::raise_zandoro_error("The variable column <b>" + zdo::html_of(variable) + "</b> holds the value " +
                             shown_value(value) + ", which would become a second column named like the index "
                             "column <b>" + zdo::html_of(column) + "</b>.<br>Please rename the column <b>" +
                             zdo::html_of(column) + "</b> first, or replace that value (for example with \"Find "
                             "and replace\").");
}

// Pivoting puts one value in each cell: rows that repeat a combination of the
// index columns and the variable column leave it two values to choose from,
// which pandas refuses with "Index contains duplicate entries".  The message
// names the first repeated combination; empty when there is none.  Looked for
// only once pandas has refused (it costs as much as the pivot's own check).
std::string repeated_cell_message(py::handle df, py::handle index_columns, py::handle variable, py::handle value) {
    py::list keys(index_columns.attr("copy")());
    keys.append(variable);
    // Read as the step's code reads it: a NaN held as a value in an Arrow float
    // column is missing, as a missing value beside it (arrow.values).
    py::object read = zdo::lookup("zandoro.arrow.values", "nan_read")(df, keys);
    py::object repeated;
    try {
        repeated = read.attr("duplicated")(py::arg("subset") = keys);
    } catch (py::error_already_set& error) {
        // Values without a hash (lists) cannot be compared here: pandas' own message stands.
        if (!error.matches(PyExc_TypeError)) throw;
        return {};
    }
    py::object where = repeated.attr("to_numpy")();
    if (!zdo::truthy(where.attr("any")())) return {};
    // The first repeated row, its values as Python's own (to_dict boxes numpy's scalars).
    py::object row = zdo::get_item(
        read.attr("loc").attr("__getitem__")(where).attr("head")(1).attr("to_dict")("records"), py::int_(0));
    const Py_ssize_t n_keys = static_cast<Py_ssize_t>(py::len(keys));
    constexpr Py_ssize_t kShown = 6;
    std::string pair;
    for (Py_ssize_t i = 0; i < n_keys && i < kShown; ++i) {
        py::object key = keys[py::int_(i)];
        pair += std::string(i ? ", " : "") + "<b>" + zdo::html_of(key) + "</b> = " +
                shown_value(zdo::get_item(row, key));
    }
    if (n_keys > kShown) pair += " (and " + std::to_string(n_keys - kShown) + " more columns)";
    return "Pivoting needs one row per combination of the index columns and the variable column, but more than "
           "one row has " + pair + ".<br>Pivoting cannot choose between their values of <b>" + zdo::html_of(value) +
           "</b>: please aggregate them, as a pivot table does, with \"Aggregate/Group by\" (grouped by those "
           "columns), or drop the duplicate rows first.";
}

// The pivot finds its rows and columns by the values of every column but the
// value column: values without a hash cannot be told apart (pandas fails with
// "unhashable type", pyarrow has no kernel for Arrow lists), and pandas cannot
// make an index of an Arrow dictionary with missing values, nor of one of dates
// or points in time without rows in no chunk (a query of no rows).  Such a
// column is refused by name before anything runs.
void check_keys(py::handle self) {
    py::object df = self.attr("get_df")();
    py::object value = self.attr("value_dropdown").attr("value");
    py::object is_dictionary = zdo::lookup("zandoro.arrow.kinds", "is_arrow_dictionary");
    py::object without_chunks = zdo::lookup("zandoro.arrow.dictionaries", "empty_dictionary_without_chunks");
    py::object without_hash = zdo::lookup("zandoro.arrow.predicates", "holds_values_without_hash");
    for (py::handle column : column_names(self)) {
        if (zdo::compare(column, value, Py_EQ)) continue;
        py::object series = zdo::get_item(df, column);
        if (!py::isinstance(series, zdo::lookup("pandas", "Series"))) continue;
        if (zdo::truthy(without_hash(series)))
            zdo::raise_zandoro_error("The column <b>" + zdo::html_of(column) + "</b> holds lists, dicts or other values "
                                     "without a hash, which cannot be compared to find the rows and columns of the "
                                     "pivot.<br>Please drop the column or change its type to String first.");
        if (zdo::truthy(is_dictionary(series.attr("dtype"))) && zdo::truthy(series.attr("hasnans")))
            zdo::raise_zandoro_error("The column <b>" + zdo::html_of(column) + "</b> is an Arrow dictionary with "
                                     "missing values, which pandas cannot make rows or columns of.<br>Please change its "
                                     "type to String first, or fill or drop its missing values.");
        if (zdo::truthy(without_chunks(series)))
            zdo::raise_zandoro_error("The column <b>" + zdo::html_of(column) + "</b> is an Arrow dictionary of " +
                                     zdo::html_text(text_of(series.attr("dtype").attr("pyarrow_dtype").attr(
                                         "value_type"))) +
                                     " values without any rows, as a query of no rows gives it, which pandas cannot "
                                     "make rows or columns of.<br>Please change its type first (to Category or "
                                     "String), or pivot the frame once it has rows.");
    }
}

py::object PivotTransformation_is_valid_transformation(py::handle self) {
    // A form opened on a narrow frame shows only the warning; run anyway (through
    // code), it says the same instead of failing on choosers it never made.
    if (!zdo::truthy(self.attr("_pivot_is_possible")())) zdo::raise_zandoro_error(too_few_columns(self));
    check_keys(self);
    py::object variable = self.attr("variable_dropdown").attr("value");
    py::object distinct = distinct_values(self.attr("get_df")(), variable);
    if (!distinct) return py::bool_(true);
    check_no_blank_headers(variable, distinct);
    py::object remaining;
    try {
        remaining = self.attr("_remaining_columns")();
    } catch (py::error_already_set& error) {
        // The variable column is the value column: pandas says what it makes of that.
        if (!error.matches(PyExc_ValueError)) throw;
        return py::bool_(true);
    }
    check_no_index_name_clash(variable, distinct, remaining);
    return py::bool_(true);
}

// pandas' refusal of repeated rows, told with one repeated combination; None
// for any other failure (the base shows it as it is).
py::object PivotTransformation_get_exception_message(py::handle self, py::handle exception) {
    if (!zdo::is_instance(exception, PyExc_ValueError)) return py::none();
    if (std::string(py::str(exception)).find("duplicate entries") == std::string::npos) return py::none();
    py::object remaining;
    try {
        remaining = self.attr("_remaining_columns")();
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ValueError)) throw;
        return py::none();
    }
    const std::string message = repeated_cell_message(self.attr("get_df")(), remaining,
                                                      self.attr("variable_dropdown").attr("value"),
                                                      self.attr("value_dropdown").attr("value"));
    if (message.empty()) return py::none();
    return module_attr("notification")(py::str(message), py::arg("type") = "error");
}

py::object PivotTransformation_get_description(py::handle self) {
    return py::str("<b>Pivot dataframe</b> from long to wide format using the variable column '" +
                   zdo::html_text(text_of(self.attr("variable_dropdown").attr("value"))) +
                   "' and the value column '" + zdo::html_text(text_of(self.attr("value_dropdown").attr("value"))) +
                   "'");
}

// Arrow times of day and bytes head the new columns as Python objects, as
// they do without Arrow: an Arrow index of them cannot take the names of the
// index columns when they go back into the frame (pandas makes "key" a missing
// time, or the bytes b'key').
std::string variable_conversion(py::handle self, py::handle variable) {
    py::object df = self.attr("get_df")();
    if (!zdo::contains(df.attr("columns"), variable)) return "";
    py::object series = zdo::get_item(df, variable);
    if (!py::isinstance(series, zdo::lookup("pandas", "Series"))) return "";
    py::object kind = zdo::lookup("zandoro.arrow.kinds", "arrow_kind")(series.attr("dtype"));
    if (kind.is_none() || (text_of(kind) != "time" && text_of(kind) != "bytes")) return "";
    return ".astype({" + zdo::code_literal(variable) + ": object})";
}

py::object PivotTransformation_get_code(py::handle self) {
    py::list columns(self.attr("_remaining_columns")());
    py::object variable = self.attr("variable_dropdown").attr("value");
    py::object value = self.attr("value_dropdown").attr("value");
    std::string df_new = text_of(module_attr("DF_NEW"));
    // An Arrow float column that holds NaN as a value (arrow.values) is
    // read as numpy's floats, where that NaN is the missing value it is without
    // Arrow: on the Arrow column it heads a column (or finds rows) of its own,
    // apart from the missing values.
    std::string reading = text_of(zdo::lookup("zandoro.arrow.values", "nan_reading")(self.attr("get_df")()));
    std::string code = df_new + " = " + text_of(module_attr("DF_OLD")) + variable_conversion(self, variable) + reading;
    if (py::len(columns) == 1) {
        code += ".pivot(index=" + zdo::code_literal(columns[py::int_(0)]) + ", columns=" + zdo::code_literal(variable) +
                ", values=" + zdo::code_literal(value) + ").reset_index()\n";
    } else {
        py::list index(columns.attr("copy")());
        index.append(variable);
        code += ".set_index(" + zdo::code_literal(index) + ")[" + zdo::code_literal(value) +
                "].unstack(-1).reset_index()\n";
    }
    // The variable column's name would stay the name of the column labels; the
    // step clears it to pandas' default (None, not '': melting takes that name
    // for its column of the melted names, and a column without a name is none
    // the grid can head).
    return py::str(code + df_new + ".columns.name = None");
}

}  // namespace

ZDO_MODULE(m) {
    py::handle ipywidgets = zdo::import("ipywidgets");
    m.attr("widgets") = ipywidgets;
    zdo::import_names(m, "zandoro.helper", {"Transformation", "notification", "DF_OLD", "DF_NEW"});
    m.attr("ZANDORO_LIBRARY_ROOT_PATH") = zdo::import("zandoro._path").attr("ZANDORO_LIBRARY_ROOT_PATH");
    m.attr("SingleColumnSelector") = zdo::import("zandoro.transformations.groundparts").attr("SingleColumnSelector");

    zdo::ClassBuilder cls(m, "PivotTransformation", py::make_tuple(m.attr("Transformation")),
                          "Pivots the frame from long to wide format on a variable and a value column.");
    cls.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<PivotTransformation_init>);
    cls.method("render", {}, zdo::body<PivotTransformation_render>);
    cls.method("_pivot_is_possible", {}, zdo::body<PivotTransformation_pivot_is_possible>);
    cls.method("_init_UI", {}, zdo::body<PivotTransformation_init_UI>);
    cls.method("_show_UI", {}, zdo::body<PivotTransformation_show_UI>);
    cls.method("_show_too_few_columns_error", {}, zdo::body<PivotTransformation_show_too_few_columns_error>);
    cls.method("_remaining_columns", {}, zdo::body<PivotTransformation_remaining_columns>);
    cls.method("is_valid_transformation", {}, zdo::body<PivotTransformation_is_valid_transformation>);
    cls.method("get_exception_message", {zdo::p("exception")}, zdo::body<PivotTransformation_get_exception_message>);
    cls.method("get_description", {}, zdo::body<PivotTransformation_get_description>);
    cls.method("get_code", {}, zdo::body<PivotTransformation_get_code>);
    cls.finish(&PivotTransformation_cls);
}
