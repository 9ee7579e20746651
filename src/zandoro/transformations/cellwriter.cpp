// zandoro.transformations.cellwriter: the form "Set values by conditions".
//
//   SetValuesTransformation   a chain of filter conditions (the row filter's
//                             condition section), a target column, the value
//                             set where the chain holds and, with the box
//                             "add 'else' value" ticked, the value set on every
//                             other row
//
// The step assigns into DF_OLD with .loc and binds no DF_NEW: the base runs it on
// a shallow copy of the input, so no earlier frame and not the user's own frame
// changes (copy-on-write), and a value pandas refuses fails the step with
// nothing recorded.  The target column enters the code as a Python literal
// (repr); the values come as code from ValueSelector, which quotes texts and
// checks typed expressions.  With the else value the chain is evaluated once,
// into tmp_condition, with missing answers (<NA> of a nullable column) taken as
// false: the else line then reaches exactly the rows the first line does not.
// The description escapes the column name; the chain's and the values'
// descriptions come escaped from their widgets.
//
// A list, dict or array typed as one value is written whole into each chosen row
// (a column of it on those rows): pandas' .loc would spread its items over the
// rows, or align a dict by its keys.
//
// An Arrow column takes only a value it holds exactly, as the column holds it
// without Arrow: pandas' Arrow arrays cast a value down without a word (3.5
// into int64[pyarrow] is written 3), so the form refuses such a value in
// words before the step runs, and writes a text set into an Arrow date,
// timestamp or duration column as the value it reads as.
//
// A text typed for a column of dates (numpy's or Arrow's) is written only where
// pandas reads it as the one point in time it holds: a text read as a missing
// value, with a year the text does not hold, with digits other than 0-9, as the
// moment the code runs, or with a zone the column lacks is refused in words.

#include "zdo/glue.hpp"
#include "zdo/html.hpp"

#include <string>

#include "date_texts.hpp"

namespace {

namespace py = pybind11;
using zdo::p;

constexpr const char* kModule = "zandoro.transformations.cellwriter";
// The categorical an Arrow dictionary column is written through.
constexpr const char* kCategorical = "tmp_categorical";

zdo::ClassRef SetValuesTransformation_cls;

using zdo::module_attr;
py::object widget(const char* name) { return zdo::lookup("ipywidgets", name); }

using zdo::text_of;

// The observer of the check box; the change record is not needed.
void else_box_changed(py::handle form, py::handle /*change*/) { form.attr("_update_else_section")(); }

void SetValuesTransformation_init(py::handle self, py::tuple args, py::dict kwargs) {
    zdo::super(SetValuesTransformation_cls, self).attr("__init__")(*args, **kwargs);
    self.attr("column") = py::none();
    py::object df = self.attr("get_df")();
    zdo::lookup("zandoro.helper.transformation", "refuse_frame_without_columns")(
        df, "whose values could be set");
    self.attr("df") = df;
    self.attr("condition_section") = module_attr("ConditionSection")(self, df, py::none(),
                                                                     py::arg("focus_after_init") = true);
    py::list css;
    css.append("zandoro-set-values-target");
    self.attr("target_column_dropdown") = module_attr("SingleColumnSelector")(
        py::arg("options") = py::list(df.attr("columns")), py::arg("set_soft_value") = true, py::arg("width") = "md",
        py::arg("on_change") = self.attr("_update_value_selectors"), py::arg("css_classes") = css);
    py::object VBox = widget("VBox");
    self.attr("positive_value_box") = VBox();
    self.attr("negative_value_box") = VBox();
    py::object checkbox = widget("Checkbox")(py::arg("value") = false, py::arg("description") = "add 'else' value");
    checkbox.attr("observe")(zdo::closure(kModule, "SetValuesTransformation.__init__.<locals>.on_else_box",
                                          {p("change")}, zdo::body<else_box_changed>, py::make_tuple(self)),
                             py::arg("names") = "value");
    checkbox.attr("add_class")("zandoro-checkbox");
    self.attr("add_else_checkbox") = checkbox;
    self.attr("else_section") = VBox();
    self.attr("_update_value_selectors")();
}

py::object new_value_selector(py::handle self, py::handle series, py::handle columns, const char* css_class) {
    py::object selector = module_attr("ValueSelector")(self, py::arg("series") = series, py::arg("columns") = columns);
    selector.attr("add_class")(css_class);
    return selector;
}

void SetValuesTransformation_update_value_selectors(py::handle self, py::tuple /*args*/, py::dict /*kwargs*/) {
    py::object df = self.attr("df");
    py::object series = zdo::get_item(df, self.attr("target_column_dropdown").attr("value"));
    py::list columns(df.attr("columns"));
    py::object positive = new_value_selector(self, series, columns, "zandoro-set-values-value");
    self.attr("positive_value_selector") = positive;
    py::list positive_children;
    positive_children.append(positive);
    self.attr("positive_value_box").attr("children") = positive_children;
    py::object negative = new_value_selector(self, series, columns, "zandoro-set-values-else-value");
    self.attr("negative_value_selector") = negative;
    py::list negative_children;
    negative_children.append(negative);
    self.attr("negative_value_box").attr("children") = negative_children;
}

bool else_value_wanted(py::handle self) { return zdo::truthy(self.attr("add_else_checkbox").attr("value")); }

void SetValuesTransformation_update_else_section(py::handle self) {
    py::list children;
    if (else_value_wanted(self)) {
        children.append(widget("HTML")("<h4>and otherwise to</h4>"));
        children.append(self.attr("negative_value_box"));
    }
    self.attr("else_section").attr("children") = children;
}

void SetValuesTransformation_render(py::handle self) {
    py::object HTML = widget("HTML");
    self.attr("set_title")("Set values by conditions");
    // The form has no field for a result name (the step changes the frame in
    // place), so it shows its own execute button: a value of column or a missing
    // value under a condition without a text field has no Enter to press.
    self.attr("set_content")(HTML("<h4>If</h4>"), self.attr("condition_section"),
                             HTML("<h4>Set value of column</h4>"), self.attr("target_column_dropdown"),
                             HTML("<h4>To</h4>"), self.attr("positive_value_box"), self.attr("add_else_checkbox"),
                             self.attr("else_section"), self.attr("_new_execute_button")());
}

// The column the selector's value is written into: the form's own column (the
// selector keeps its type only, and a column of Python's objects is told by its
// values).
py::object written_column(py::handle selector) {
    py::object form = selector.attr("transformation");
    py::object df = form.attr("df");
    py::object column = form.attr("target_column_dropdown").attr("value");
    if (!column.is_none() && zdo::contains(df.attr("columns"), column)) {
        py::object series = zdo::get_item(df, column);
        if (py::isinstance(series, zdo::lookup("pandas", "Series"))) return series;
    }
    return selector.attr("series");
}

// The code of a selector's value.  A text set into an Arrow date, timestamp or
// duration column (a string value, or a text typed in quotes as a non-string
// value) is written as the value it reads as there without Arrow
// (pd.Timestamp('2020-02-02 00:00:00')): pandas' Arrow array refuses the text; a
// text into an Arrow time of day as the time (datetime.time(12, 30)).
// A number typed as a float for an Arrow decimal column is written as the exact
// number typed (decimal.Decimal('3.3')), which the column takes where it holds it;
// an expression that gives a float (10 / 4) as the number the float is written as.
// A column of Python's Decimals takes every number typed as the exact Decimal it
// reads as (3.30 as decimal.Decimal('3.30')).
// The value of an Arrow float column that holds NaN as a value is read as its
// counterpart, where that NaN is a missing value.
std::string value_code(py::handle selector) {
    py::object code = selector.attr("get_value_code")();
    py::object chosen = selector.attr("type_dropdown").attr("value");
    py::object series = written_column(selector);
    if (chosen.equal(module_attr("COLUMN_VALUE"))) {
        py::object df = selector.attr("transformation").attr("df");
        py::object source = zdo::get_item(df, selector.attr("value_input").attr("value"));
        if (!py::isinstance(source, zdo::lookup("pandas", "Series"))) return text_of(code);
        return text_of(code) + text_of(zdo::lookup("zandoro.arrow.values", "column_reading")(source));
    }
    if (!chosen.equal(module_attr("STRING_VALUE"))) {
        py::object exact = zdo::lookup("zandoro.arrow.written", "number_value_code")(
            series, code, selector.attr("transformation").attr("eval_code"));
        if (!exact.is_none()) return text_of(exact);
        // A text typed in quotes is written as a text typed as a string value is.
        py::object text = zdo::lookup("zandoro.arrow.written", "text_literal")(code);
        if (text.is_none()) return text_of(code);
        py::object read = zdo::lookup("zandoro.arrow.written", "text_value_code")(series, text);
        return read.is_none() ? text_of(code) : text_of(read);
    }
    py::object read = zdo::lookup("zandoro.arrow.written", "text_value_code")(
        series, selector.attr("value_input").attr("value"));
    return read.is_none() ? text_of(code) : text_of(read);
}

// The rows the step writes a value into, and the value, as the step's code
// finds them: (rows where the chain holds, the value) and, with the else value,
// (the other rows, the else value).  Each is evaluated on the step's input.
// A text set into a column of dates, points in time or durations (numpy's or
// Arrow's) is written as the value it reads as; a text that reads as none
// ('ok' into dates) is refused in words naming the column, what it holds and
// the text, where pandas refused it in its own ("Invalid value 'ok' for dtype
// 'datetime64[s]'").  pandas refuses it even on no chosen row, so the form does
// too, on a column of rows.  A text that reads as a value the column cannot
// hold exactly is left to the checks of the value written; one beyond the
// range of pandas' dates or durations is refused here.
// pandas reads some texts as a value the user did not type, without a word:
// "nan", "NaT" and the empty text as a missing value (the form has its own
// "missing value"), "1,5" or "Jan 5" as a date in the year 1 and "10:30" as
// today at 10:30 (a year the text does not hold), "now" and "today" as the
// moment the code runs (another at each run of the exported code), digits
// other than 0-9 ("٣") as those digits, and a text with an offset as a zoned
// time a column without zones cannot hold.  Each is refused in words; the
// year and the digits as Filter rows judges them (date_texts.hpp).

void check_time_text(py::handle target, py::handle value, py::handle column) {
    if (!PyUnicode_Check(value.ptr()) || py::len(target) == 0) return;
    py::object dtype = target.attr("dtype");
    py::handle types = zdo::import("pandas.api.types");
    py::object arrow_kind = zdo::lookup("zandoro.arrow.kinds", "arrow_kind")(dtype);
    const std::string kind = arrow_kind.is_none() ? std::string() : text_of(arrow_kind);
    const char* holds = nullptr;
    const char* one = nullptr;
    const char* examples = nullptr;
    bool durations = false;
    if (kind == "date") {
        holds = "dates", one = "date", examples = "'2021-01-31'";
    } else if (kind == "timestamp" || (kind.empty() && zdo::truthy(types.attr("is_datetime64_any_dtype")(dtype)))) {
        holds = "dates and times", one = "date", examples = "'2021-01-31' or '2021-01-31 13:45'";
    } else if (kind == "duration" || (kind.empty() && zdo::truthy(types.attr("is_timedelta64_dtype")(dtype)))) {
        holds = "durations", one = "duration", examples = "'1 day' or '02:30:00'", durations = true;
    } else {
        return;
    }
    const std::string text = text_of(value);
    const bool blank = !text.empty() && text_of(value.attr("strip")()).empty();
    const std::string shown = text.empty() ? "the empty text"
                              : blank       ? "a text of blanks only"
                                            : "the text <b>" + zdo::html_of(value) + "</b>";
    const std::string start = "The value cannot be set: the column <b>" + zdo::html_of(column) + "</b> holds " +
                              holds + " (<b>" + zdo::html_of(dtype) + "</b>), and ";
    const std::string missing_advice = " To set a missing value, choose 'missing value'.";
    // A text pandas reads as beyond the range of its dates or durations ('12345678901234567890') is no value
    // the column can hold either: pandas stops the step with its own error.
    bool beyond = false;
    py::object read;
    try {
        read = zdo::lookup("pandas", durations ? "Timedelta" : "Timestamp")(value);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ValueError)) throw;
        beyond = error.matches(
            zdo::lookup("pandas.errors", durations ? "OutOfBoundsTimedelta" : "OutOfBoundsDatetime"));
    }
    if (!read) {
        zdo::raise_zandoro_error(start + shown + " is no " + one +
                                 (beyond ? std::string(" it can hold: pandas reads it as one beyond the range of its ") +
                                               (durations ? "durations" : "dates")
                                         : std::string()) +
                                 ".<br>Please set a " + one + " such as " + examples +
                                 ", or change the column's type first (\"Change column type\", for example to "
                                 "String/Text or Object) to set a text." +
                                 (beyond ? std::string() : missing_advice));
    }
    if (zdo::truthy(zdo::lookup("pandas", "isna")(read)))
        zdo::raise_zandoro_error(start + "pandas reads " + shown + " as a missing value, not as a " + one +
                                 ".<br>Please set a " + one + " such as " + examples + "." + missing_advice);
    if (durations) return;
    std::string reads_as = text_of(kind == "date" ? read.attr("date")() : read);
    reads_as = "<b>" + zdo::html_text(reads_as) + "</b>";
    const std::string unmeant = date_texts::unmeant_date(value, read, reads_as, one);
    if (!unmeant.empty()) zdo::raise_zandoro_error(start + shown + unmeant + examples + ".");
    if (text == "now" || text == "today")
        zdo::raise_zandoro_error(start + "pandas reads " + shown + " as the moment the step runs (" + reads_as +
                                 "), another one each time its code runs.<br>Please type the " + one +
                                 " itself, such as " + examples + ".");
    // A zoned text for a column without zones (pandas' refusal names no column).
    py::object zone = py::none();
    if (kind == "timestamp")
        zone = py::getattr(dtype.attr("pyarrow_dtype"), "tz", py::none());
    else if (kind.empty())
        zone = py::getattr(dtype, "tz", py::none());
    if (!read.attr("tzinfo").is_none() && zone.is_none())
        zdo::raise_zandoro_error("The value cannot be set: the column <b>" + zdo::html_of(column) + "</b> holds " +
                                 holds + " without a time zone (<b>" + zdo::html_of(dtype) + "</b>), and " + shown +
                                 " has one: pandas reads it as <b>" + zdo::html_of(read) + "</b>.<br>Please type the " +
                                 (kind == "date" ? "date" : "date and time") + " without its offset, such as " +
                                 examples + ".");
}

// The text typed for the selector's value: a string value, or a text typed in
// quotes as a non-string value; None for any other value.
py::object typed_text(py::handle selector) {
    py::object chosen = selector.attr("type_dropdown").attr("value");
    if (chosen.equal(module_attr("STRING_VALUE"))) return selector.attr("value_input").attr("value");
    if (!chosen.equal(module_attr("NON_STRING_VALUE"))) return py::none();
    return zdo::lookup("zandoro.arrow.written", "text_literal")(selector.attr("value_input").attr("value"));
}

// A value pandas' Arrow array would write otherwise than the column holds it
// without Arrow is refused in words (arrow.values): 3.5 into
// int64[pyarrow] would be written 3.  Code that does not evaluate is left to
// the step, which fails with its own message.
// A whole number beyond the range of a column of whole numbers (128 into int8,
// numpy's, pandas' or Arrow's) is refused in words naming the column, its range
// and the value: pandas stops such a step with an internal error.  A value that
// would not be written as typed (a list into a column of single values, a value
// none of a categorical's categories, a float among Python's Decimals) is refused
// in words too (arrow.written.check_typed_value).  So is a step after which pandas
// would hold a whole number as a float that rounds it: a column of 64-bit whole
// numbers written into floats, or a missing value that makes pandas hold a numpy
// column of 64-bit whole numbers as float64 (arrow.written.check_exact_numbers).
void check_arrow_values(py::handle self) {
    py::object df = self.attr("df");
    py::object column = self.attr("target_column_dropdown").attr("value");
    if (column.is_none() || !zdo::contains(df.attr("columns"), column)) return;
    py::object target = zdo::get_item(df, column);
    if (!py::isinstance(target, zdo::lookup("pandas", "Series"))) return;
    const bool arrow = !zdo::lookup("zandoro.arrow.kinds", "arrow_kind")(target.attr("dtype")).is_none();
    // The texts typed are judged as typed, before the value code an Arrow column reads them into is evaluated.
    for (py::handle selector : {self.attr("positive_value_selector"), self.attr("negative_value_selector")}) {
        if (selector.is(self.attr("negative_value_selector")) && !else_value_wanted(self)) continue;
        py::object text = typed_text(selector);
        if (!text.is_none()) check_time_text(target, text, column);
    }
    py::object in_range = zdo::lookup("zandoro.arrow.written", "check_whole_number_range");
    py::object typed = zdo::lookup("zandoro.arrow.written", "check_typed_value");
    py::object not_ = zdo::lookup("numpy", "logical_not");
    if (!arrow) {
        // The rows each value is written into, where the chain evaluates (a value of column is judged there).
        py::object written_rows = py::none();
        try {
            py::object chain = self.attr("eval_code")(self.attr("condition_section").attr("get_code")());
            if (py::isinstance(chain, zdo::lookup("pandas", "Series")))
                written_rows = chain.attr("fillna")(false).attr("to_numpy")(py::arg("dtype") = "bool");
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_Exception) || error.matches(module_attr("ZandoroError"))) throw;
        }
        py::list writes;  // (rows, value) in the order the step writes them
        bool every_value = true;
        for (py::handle selector : {self.attr("positive_value_selector"), self.attr("negative_value_selector")}) {
            const bool otherwise = selector.is(self.attr("negative_value_selector"));
            if (otherwise && !else_value_wanted(self)) continue;
            py::object value;
            try {
                value = self.attr("eval_code")(py::str(value_code(selector)));
            } catch (py::error_already_set& error) {
                if (!error.matches(PyExc_Exception)) throw;
                every_value = false;
                continue;  // a value that does not evaluate: the step says why
            }
            py::object rows = written_rows.is_none() || !otherwise ? written_rows : not_(written_rows);
            check_time_text(target, value, column);
            in_range(target, value, column, rows);
            typed(target, value, column, rows);
            writes.append(py::make_tuple(rows, value));
        }
        // A whole number pandas would hold as a float that rounds it (2**53 + 1 as 2**53), written or kept.
        if (every_value && !written_rows.is_none())
            zdo::lookup("zandoro.arrow.written", "check_exact_numbers")(target, writes, column);
        return;
    }
    py::object rows, value, else_value;
    try {
        py::object chain = self.attr("eval_code")(self.attr("condition_section").attr("get_code")());
        if (!py::isinstance(chain, zdo::lookup("pandas", "Series"))) return;
        rows = chain.attr("fillna")(false).attr("to_numpy")(py::arg("dtype") = "bool");
        value = self.attr("eval_code")(py::str(value_code(self.attr("positive_value_selector"))));
        if (else_value_wanted(self))
            else_value = self.attr("eval_code")(py::str(value_code(self.attr("negative_value_selector"))));
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception) || error.matches(module_attr("ZandoroError"))) throw;
        return;
    }
    check_time_text(target, value, column);
    if (else_value) check_time_text(target, else_value, column);
    in_range(target, value, column, rows);
    typed(target, value, column, rows);
    if (else_value) {
        in_range(target, else_value, column, not_(rows));
        typed(target, else_value, column, not_(rows));
    }
    py::object check = zdo::lookup("zandoro.arrow.written", "check_written_value");
    check(target, rows, value, column);
    if (else_value) check(target, zdo::lookup("numpy", "logical_not")(rows), else_value, column);
}

py::object SetValuesTransformation_is_valid_transformation(py::handle self) {
    // A column pandas writes no value into (an Arrow dictionary of dates or points
    // in time, a column pandas cannot compute on) is refused by name.
    zdo::lookup("zandoro.arrow.dictionaries", "refuse_unwritable")(
        self.attr("get_df")(), self.attr("target_column_dropdown").attr("value"), self.attr("get_df_name")());
    py::object valid = self.attr("condition_section").attr("is_valid_condition")();
    if (zdo::truthy(valid)) check_arrow_values(self);
    return valid;
}

// An Arrow dictionary is written through its counterpart, a categorical
// (arrow.dictionaries.dictionary_write_code): pandas' Arrow array reads the index
// of a missing value as the dictionary's last entry when written into, so every
// missing value outside the chosen rows would become that entry.  The code makes
// the categorical, writes into it and makes the column of it again in its type.
py::object dictionary_write(py::handle self, const std::string& frame, const std::string& target_column) {
    py::object df = self.attr("df");
    py::object column = self.attr("target_column_dropdown").attr("value");
    if (column.is_none() || !zdo::contains(df.attr("columns"), column)) return py::none();
    py::object series = zdo::get_item(df, column);
    if (!py::isinstance(series, zdo::lookup("pandas", "Series"))) return py::none();
    return zdo::lookup("zandoro.arrow.dictionaries", "dictionary_write_code")(
        series, py::str(frame + "[" + target_column + "]"), py::str(frame), py::str(kCategorical));
}

// Whether the selector's value (its code) is a container typed as one value (a
// list, a dict, an array): pandas' .loc would spread it over the chosen rows item
// by item (a dict aligned by its keys), so the step writes it whole into each row.
// A value of column, and code that does not evaluate, are written as they are.
bool whole_value(py::handle self, py::handle selector, const std::string& code) {
    py::object chosen = selector.attr("type_dropdown").attr("value");
    if (chosen.equal(module_attr("COLUMN_VALUE"))) return false;
    py::object value;
    try {
        value = self.attr("eval_code")(py::str(code));
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
        return false;
    }
    return zdo::truthy(zdo::lookup("zandoro.arrow.written", "is_whole_value")(value));
}

py::object SetValuesTransformation_get_code(py::handle self) {
    std::string boolean_series_code = text_of(self.attr("condition_section").attr("get_code")());
    std::string target_column = zdo::code_literal(self.attr("target_column_dropdown").attr("value"));
    std::string new_value = value_code(self.attr("positive_value_selector"));
    std::string frame = text_of(module_attr("DF_OLD"));
    py::object through = dictionary_write(self, frame, target_column);
    // Where the values are written: the frame's column, or the categorical of an Arrow dictionary.
    auto written = [&](const std::string& rows) {
        if (through.is_none()) return frame + ".loc[" + rows + ", " + target_column + "]";
        return std::string(kCategorical) + ".loc[" + rows + "]";
    };
    // A container typed as one value: a column of it, one on each chosen row (a tuple typed without its
    // parentheses in them, which the list's brackets would read as its items).
    py::object one_value = zdo::lookup("zandoro.arrow.written", "one_value_code");
    auto whole = [&](const std::string& rows, const std::string& value) {
        return "pd.Series([" + text_of(one_value(py::str(value))) + "] * int((" + rows + ").sum()), index=" + frame +
               ".index[" + rows + "], dtype=object)";
    };
    const bool else_wanted = else_value_wanted(self);
    std::string else_value = else_wanted ? value_code(self.attr("negative_value_selector")) : std::string();
    const bool positive_whole = whole_value(self, self.attr("positive_value_selector"), new_value);
    const bool negative_whole = else_wanted && whole_value(self, self.attr("negative_value_selector"), else_value);
    std::string code;
    if (!else_wanted && !positive_whole) {
        code = written(boolean_series_code) + " = " + new_value;
    } else {
        code = "tmp_condition = (" + boolean_series_code + ").fillna(False)\n" +  //
               written("tmp_condition") + " = " + (positive_whole ? whole("tmp_condition", new_value) : new_value);
        if (else_wanted)
            code += "\n" + written("~tmp_condition") + " = " +
                    (negative_whole ? whole("~tmp_condition", else_value) : else_value);
    }
    if (through.is_none()) return py::str(code);
    return py::str(text_of(through[py::int_(0)]) + "\n" + code + "\n" + text_of(through[py::int_(1)]));
}

py::object SetValuesTransformation_get_description(py::handle self) {
    std::string boolean_series_description = text_of(self.attr("condition_section").attr("get_description")());
    std::string target_column = zdo::html_text(text_of(self.attr("target_column_dropdown").attr("value")));
    std::string new_value = text_of(self.attr("positive_value_selector").attr("get_value_description")());
    std::string description =
        "<b>Set values</b> of " + target_column + " to " + new_value + " where " + boolean_series_description;
    if (else_value_wanted(self))
        description += " and otherwise to " + text_of(self.attr("negative_value_selector").attr("get_value_description")());
    return py::str(description);
}

// pandas writes into a column only values of its type: a text into numbers, a
// number into texts, a missing value into booleans, a new category into a
// categorical, a fraction into nullable whole numbers (of a column of floats)
// stop the step with a TypeError, and it writes nothing into a sparse
// column.  The form says so in words, naming the column and its type; nothing was
// recorded.
py::object SetValuesTransformation_get_exception_message(py::handle self, py::handle exception) {
    if (!zdo::is_instance(exception, zdo::lookup("builtins", "TypeError"))) return py::none();
    const std::string text = text_of(exception);
    if (text.find("SparseArray does not support item assignment") != std::string::npos) {
        py::object column = self.attr("target_column_dropdown").attr("value");
        py::object df = self.attr("df");
        std::string kind = zdo::contains(df.attr("columns"), column)
                               ? text_of(py::getattr(zdo::get_item(df, column), "dtype", py::str("sparse")))
                               : std::string("sparse");
        return module_attr("notification")(
            "The value cannot be set: the column <b>" + zdo::html_of(column) + "</b> is sparse (<b>" +
                zdo::html_text(kind) + "</b>), and pandas writes no value into a sparse column.<br>Please change the "
                "column's type first (\"Change column type\", for example to Float), then set the values",
            py::arg("type") = "error");
    }
    const bool category = text.find("Cannot setitem on a Categorical with a new category") != std::string::npos;
    // A nullable column of whole numbers refuses a fraction in its own words.
    const bool fraction = text.find("cannot safely cast non-equivalent") != std::string::npos;
    if (!category && !fraction && text.find("Invalid value ") == std::string::npos) return py::none();
    py::object column = self.attr("target_column_dropdown").attr("value");
    py::object df = self.attr("df");
    std::string kind;
    if (zdo::contains(df.attr("columns"), column)) {
        py::object series = zdo::get_item(df, column);
        if (py::hasattr(series, "dtype")) kind = text_of(series.attr("dtype"));
    }
    std::string message = "The value cannot be set: the column <b>" + zdo::html_of(column) + "</b>";
    if (category)
        message += " is categorical, and the value is none of its categories: a categorical holds only its "
                   "categories";
    else
        message += (kind.empty() ? " cannot hold it" : " holds values of type <b>" + zdo::html_text(kind) +
                                                           "</b>, which cannot hold it") +
                   " (" + zdo::html_text(text) + ")";
    message += ".<br>Please change the column's type first (\"Change column type\", for example to String/Text or "
               "Object), or set a value of its type";
    return module_attr("notification")(message, py::arg("type") = "error");
}

}  // namespace

ZDO_MODULE(m) {
    m.attr("widgets") = zdo::import("ipywidgets");
    zdo::import_names(m, "zandoro.helper", {"Transformation", "DF_OLD", "ZandoroError", "notification"});
    zdo::import_names(m, "zandoro.transformations.groundparts",
                      {"ValueSelector", "SingleColumnSelector", "STRING_VALUE", "NON_STRING_VALUE", "COLUMN_VALUE"});
    m.attr("ConditionSection") = zdo::import("zandoro.transformations.sievework").attr("ConditionSection");

    zdo::ClassBuilder form(m, "SetValuesTransformation", py::make_tuple(m.attr("Transformation")),
                           "Sets the values of one column where a chain of conditions holds and, with \"add 'else' "
                           "value\" ticked, a second value on all other rows; changes the frame in place.");
    form.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<SetValuesTransformation_init>);
    form.method("render", {}, zdo::body<SetValuesTransformation_render>);
    form.method("is_valid_transformation", {}, zdo::body<SetValuesTransformation_is_valid_transformation>);
    form.method("get_description", {}, zdo::body<SetValuesTransformation_get_description>);
    form.method("get_code", {}, zdo::body<SetValuesTransformation_get_code>);
    form.method("get_exception_message", {p("exception")}, zdo::body<SetValuesTransformation_get_exception_message>);
    form.method("_update_value_selectors", {zdo::varargs(), zdo::varkw()},
                zdo::body<SetValuesTransformation_update_value_selectors>);
    form.method("_update_else_section", {}, zdo::body<SetValuesTransformation_update_else_section>);
    form.finish(&SetValuesTransformation_cls);
    // Its frame is held weakly: once the history lets the frame go, the form does not keep it.
    zdo::lookup("zandoro.helper.transformation", "hold_frame_weakly")(m.attr("SetValuesTransformation"));
}
