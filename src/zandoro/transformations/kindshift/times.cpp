// The judges of Datetime and Timedelta of zandoro.transformations.kindshift:
// before a step runs, they refuse a conversion that pandas would fail on (a
// text it cannot read, a boolean, a duration as a date) or carry out with a loss
// (a number read as nanoseconds, a value out of range made missing), with a
// message that names the column and the first values concerned, and code to
// run instead where some runs.

#include "values.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kindshift {

namespace {

// Texts that the date and duration readers take for missing values.
py::object missing_texts(py::handle series) {
    py::list words;
    for (const char* word : {"", "NaT", "nat", "NAT", "nan", "NaN", "NAN"}) words.append(word);
    return series.attr("isin")(words);
}

// Where a value of a numeric column (no booleans) is not a whole number that
// an int64 holds: fractions, infinities and floats from 2^63 on.  None for an
// integer column.  Missing values are never.
py::object not_whole(py::handle series) {
    py::handle types = zdo::import("pandas.api.types");
    if (zdo::truthy(types.attr("is_integer_dtype")(series.attr("dtype")))) return py::none();
    py::handle np = zdo::import("numpy");
    py::object x = series.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = np.attr("nan"));
    py::object whole = compare(np.attr("trunc")(x), x, Py_EQ) &
                       compare(np.attr("abs")(x), py::float_(9223372036854775808.0), Py_LT);
    return zdo::lookup("pandas", "Series")(~np.attr("isnan")(x) & ~whole, py::arg("index") = series.attr("index"));
}

// False when a column of objects holds no number for sure (pandas' quick
// reading of the kinds of its values, with no Python call per value).
bool holds_numbers(py::handle series) {
    std::string kinds = py::str(zdo::lookup("pandas.api.types", "infer_dtype")(series, py::arg("skipna") = true));
    return kinds.find("integer") != std::string::npos || kinds.find("floating") != std::string::npos ||
           kinds == "decimal" || kinds == "mixed";
}

// Where a value of the column is a number, which pandas' date and duration
// readers take for a count of nanoseconds: every present value of a numeric
// column (no booleans) or of number categories, the ints, floats and decimals
// among objects.  None when the column can hold none.
py::object numbers_among(py::handle series) {
    py::handle types = zdo::import("pandas.api.types");
    py::object dtype = series.attr("dtype");
    const bool numeric = zdo::truthy(types.attr("is_numeric_dtype")(dtype)) &&
                         !zdo::truthy(types.attr("is_bool_dtype")(dtype)) &&
                         !zdo::truthy(types.attr("is_complex_dtype")(dtype));
    if (numeric || number_categories(dtype)) return series.attr("notna")();
    if (!py::str(dtype).equal(py::str("object")) || !holds_numbers(series)) return py::none();
    py::object real = series.attr("map")(zdo::lookup("numbers", "Real").attr("__instancecheck__")).attr("astype")("bool");
    py::object booleans = series.attr("map")(zdo::lookup("builtins", "bool").attr("__instancecheck__")).attr("astype")("bool");
    py::object decimal = series.attr("map")(zdo::lookup("decimal", "Decimal").attr("__instancecheck__")).attr("astype")("bool");
    return (real & ~booleans & series.attr("notna")()) | decimal;
}

// True when every one of the whole numbers `values` (no missing ones) reads as
// a date written yyyymmdd: 19580329 is 1958-03-29.
bool reads_as_yyyymmdd(py::handle values) {
    py::handle np = zdo::import("numpy");
    if (!zdo::truthy(compare(values.attr("min")(), py::int_(10000101), Py_GE)) ||
        !zdo::truthy(compare(values.attr("max")(), py::int_(99991231), Py_LE)))
        return false;
    py::object v = values.attr("to_numpy")(py::arg("dtype") = "int64");
    py::object year = np.attr("floor_divide")(v, 10000);
    py::object month = np.attr("mod")(np.attr("floor_divide")(v, 100), 100);
    py::object day = np.attr("mod")(v, 100);
    auto divisible = [&](int by) { return compare(np.attr("mod")(year, by), py::int_(0), Py_EQ); };
    py::object leap = divisible(4) & (~divisible(100) | divisible(400));
    py::object month_days = np.attr("array")(zdo::list_of({py::int_(0), py::int_(31), py::int_(28), py::int_(31),
                                                           py::int_(30), py::int_(31), py::int_(30), py::int_(31),
                                                           py::int_(31), py::int_(30), py::int_(31), py::int_(30),
                                                           py::int_(31)}));
    py::object days = zdo::get_item(month_days, np.attr("clip")(month, 0, 12)) +
                      (leap & compare(month, py::int_(2), Py_EQ));
    py::object valid = compare(month, py::int_(1), Py_GE) & compare(month, py::int_(12), Py_LE) &
                       compare(day, py::int_(1), Py_GE) & compare(day, days, Py_LE);
    return zdo::truthy(valid.attr("all")());
}

// Numbers need a format to become dates: without one, pandas reads them as
// nanoseconds since 1970-01-01 (19580329 becomes 1970-01-01 00:00:00.019580329),
// whatever holds them.  `numbers` marks them (see numbers_among).  The format
// %Y%m%d is offered only when every value of the column is a whole number
// that reads as yyyymmdd, and the step with it reads them all.
void check_numbers_dated(py::handle self, py::handle series, py::handle numbers, const std::string& target_name) {
    py::handle pd = zdo::import("pandas");
    py::handle np = zdo::import("numpy");
    py::object picked = zdo::get_item(series, numbers.attr("to_numpy")(py::arg("dtype") = "bool"));
    py::object values = pd.attr("to_numeric")(picked.attr("astype")("object"), py::arg("errors") = "coerce");
    py::object x = values.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = np.attr("nan"));
    const bool whole = zdo::truthy((np.attr("isfinite")(x) & compare(np.attr("trunc")(x), x, Py_EQ)).attr("all")());
    std::string head = "Column <b>" + html_of(self.attr("column")) + "</b> holds " +
                       (whole ? "whole numbers" : "numbers") + ", e.g. " + first_values(series, numbers) +
                       ".<br>Without a format, " + target_name + " would read them as nanoseconds since 1970-01-01. ";
    const bool only_numbers = !any_true(series.attr("notna")() & ~numbers.attr("astype")("bool"));
    if (whole && only_numbers && reads_as_yyyymmdd(values)) {
        const bool objects = py::str(series.attr("dtype")).equal(py::str("object"));
        bool format_reads = !objects;
        if (objects) {
            // Among objects the step hands the numbers to pandas as they are,
            // which reads ints with the format but not floats ("20210105.0").
            QuietTrial quiet;
            try {
                py::object dates = pd.attr("to_datetime")(series, py::arg("format") = "%Y%m%d", py::arg("errors") = "coerce");
                format_reads = !any_true(series.attr("notna")() & dates.attr("isna")());
            } catch (py::error_already_set& error) {
                if (!is_conversion_error(error)) throw;
            }
        }
        if (format_reads)
            zdo::raise_zandoro_error(head + "They read as dates written yyyymmdd: please type the format <b>%Y%m%d</b>.");
        zdo::raise_zandoro_error(head + "They read as dates written yyyymmdd: please convert the column to Integer "
                                        "first, then to " + target_name + " with the format <b>%Y%m%d</b>.");
    }
    zdo::raise_zandoro_error(head + "Please type the format of the dates they write (such as <b>%Y%m%d</b> or "
                                    "<b>%Y</b>); numbers of seconds or days since a date need pd.to_datetime with "
                                    "their unit, in your own code.");
}

// A text that writes a plain number ("90", " 1,000 ", "2.5", ".5"), read whole:
// in Python's re (kPlainNumber), and in pyarrow's regular expressions (RE2),
// whose \s takes ASCII blanks only, and not \v: there the blanks are Python's,
// every character str.isspace() takes (kPythonBlank).
constexpr const char* kPlainNumber = "\\s*[+-]?([0-9][0-9,_]*(\\.[0-9]*)?|\\.[0-9]+)\\s*";
constexpr const char* kPythonBlank =
    "[\\t\\n\\x0b\\x0c\\r\\x1c-\\x20\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}"
    "\\x{205f}\\x{3000}]";

const std::string& plain_number_in_arrow() {
    static const std::string pattern = std::string("^") + kPythonBlank +
                                       "*[+-]?(?:[0-9][0-9,_]*(?:\\.[0-9]*)?|\\.[0-9]+)" + kPythonBlank + "*$";
    return pattern;
}

bool is_arrow_text_type(py::handle pa_type) {
    py::handle types = zdo::import("pyarrow.types");
    return zdo::truthy(types.attr("is_string")(pa_type)) || zdo::truthy(types.attr("is_large_string")(pa_type)) ||
           zdo::truthy(types.attr("is_string_view")(pa_type));
}

// Whether values of the Arrow type may be texts to Python, otherwise than as
// strings or a dictionary of strings: in a union, runs or an extension type.
bool may_hold_texts(py::handle pa_type) {
    py::handle pa = zdo::import("pyarrow");
    py::handle types = zdo::import("pyarrow.types");
    if (is_arrow_text_type(pa_type)) return true;
    if (zdo::is_instance(pa_type, pa.attr("BaseExtensionType"))) return may_hold_texts(pa_type.attr("storage_type"));
    if (zdo::truthy(types.attr("is_dictionary")(pa_type)) || zdo::truthy(types.attr("is_run_end_encoded")(pa_type)))
        return may_hold_texts(pa_type.attr("value_type"));
    if (zdo::truthy(types.attr("is_union")(pa_type))) {
        for (py::handle field : pa_type) {
            if (may_hold_texts(field.attr("type"))) return true;
        }
    }
    return false;
}

// Where a text of `texts` (an Arrow array of strings, chunked or not) writes a
// plain number: a numpy array of bools, false where a value is missing.
py::object arrow_plain_numbers(py::handle texts) {
    py::handle pa = zdo::import("pyarrow");
    py::handle pc = zdo::import("pyarrow.compute");
    py::object values = zdo::borrow(texts);
    if (zdo::truthy(zdo::lookup("pyarrow.types", "is_string_view")(values.attr("type"))))
        values = pc.attr("cast")(values, pa.attr("large_string")());  // no regular expressions on views
    py::object found = pc.attr("match_substring_regex")(values, plain_number_in_arrow());
    return pc.attr("fill_null")(found, false).attr("to_numpy")(py::arg("zero_copy_only") = false);
}

// The error of Arrow on a Python text it cannot hold (one with a lone surrogate).
bool cannot_hold(py::error_already_set& error) {
    return error.matches(PyExc_UnicodeError) || error.matches(zdo::lookup("pyarrow", "ArrowException"));
}

// The same of `texts`, a numpy array of Python's texts (no missing value).
py::object python_plain_numbers(py::handle texts) {
    py::handle pa = zdo::import("pyarrow");
    try {
        return arrow_plain_numbers(pa.attr("array")(texts, py::arg("type") = pa.attr("large_string")()));
    } catch (py::error_already_set& error) {
        // A text Arrow cannot hold (with a lone surrogate): read by Python's re.
        if (!cannot_hold(error)) throw;
    }
    py::object column = zdo::lookup("pandas", "Series")(texts, py::arg("dtype") = "object");
    return column.attr("str").attr("fullmatch")(kPlainNumber).attr("to_numpy")(py::arg("dtype") = "bool");
}

// Where a value of a column of objects is a text that writes a plain number;
// None when none is a text.  Only the texts are read (see kinds_of).
py::object object_plain_numbers(py::handle series) {
    py::handle np = zdo::import("numpy");
    py::object is_text = compare(kinds_of(series), py::int_(kTextKind), Py_EQ);
    if (!any_true(is_text)) return py::none();
    py::object values = series.attr("to_numpy")(py::arg("dtype") = "object");
    py::object found = np.attr("zeros")(py::len(series), py::arg("dtype") = "bool");
    zdo::set_item(found, is_text, python_plain_numbers(zdo::get_item(values, is_text)));
    return found;
}

// Where a value of an Arrow column is a text that writes a plain number; None
// when the column holds no text.  Strings are read in their own storage, a
// dictionary's entries once each.
py::object arrow_column_plain_numbers(py::handle series, py::handle pa_type) {
    py::handle np = zdo::import("numpy");
    py::handle pc = zdo::import("pyarrow.compute");
    py::handle types = zdo::import("pyarrow.types");
    py::object data = series.attr("array").attr("__arrow_array__")();
    if (is_arrow_text_type(pa_type)) return arrow_plain_numbers(data);
    if (zdo::truthy(types.attr("is_dictionary")(pa_type)) && is_arrow_text_type(pa_type.attr("value_type"))) {
        py::list parts;
        parts.append(np.attr("zeros")(0, py::arg("dtype") = "bool"));
        for (py::handle chunk : data.attr("chunks")) {
            py::object entries = arrow_plain_numbers(chunk.attr("dictionary"));
            py::object rows = pc.attr("take")(entries, chunk.attr("indices"));
            parts.append(pc.attr("fill_null")(rows, false).attr("to_numpy")(py::arg("zero_copy_only") = false));
        }
        return np.attr("concatenate")(parts);
    }
    if (!may_hold_texts(pa_type)) return py::none();
    return object_plain_numbers(series.attr("astype")("object"));  // as Python reads a union, runs, an extension
}

// Where a value of the column is a text that writes a plain number, as a numpy
// array of bools; None when the column can hold no text (numbers, dates,
// durations, booleans of any type): those are never read.
py::object plain_number_rows(py::handle series) {
    py::handle np = zdo::import("numpy");
    py::handle pd = zdo::import("pandas");
    py::handle types = zdo::import("pandas.api.types");
    py::object dtype = series.attr("dtype");
    if (zdo::is_instance(dtype, pd.attr("CategoricalDtype"))) {
        // Each category once; a missing value has the code -1.
        py::object per_category = plain_number_rows(pd.attr("Series")(dtype.attr("categories")));
        if (per_category.is_none()) return py::none();
        py::object per_code = np.attr("append")(per_category, false);
        return zdo::get_item(per_code, series.attr("cat").attr("codes").attr("to_numpy")());
    }
    if (zdo::is_instance(dtype, pd.attr("StringDtype"))) {
        try {
            return arrow_plain_numbers(series.attr("array").attr("__arrow_array__")());
        } catch (py::error_already_set& error) {
            if (!cannot_hold(error)) throw;  // Python's texts with a lone surrogate
        }
        return object_plain_numbers(series.attr("astype")("object"));
    }
    py::object pa_type = zdo::lookup("zandoro.arrow.kinds", "arrow_type")(dtype);
    if (!pa_type.is_none()) return arrow_column_plain_numbers(series, pa_type);
    if (py::str(dtype).equal(py::str("object"))) return object_plain_numbers(series);
    if (zdo::is_instance(dtype, np.attr("dtype")) || zdo::truthy(types.attr("is_numeric_dtype")(dtype)) ||
        zdo::truthy(types.attr("is_bool_dtype")(dtype)) || is_datetime_like(dtype) ||
        zdo::is_instance(dtype, pd.attr("PeriodDtype")) || zdo::is_instance(dtype, pd.attr("IntervalDtype")))
        return py::none();
    return object_plain_numbers(series.attr("astype")("object"));  // a type of another library: as Python reads it
}

// Texts that write a plain number ("90", "1,000", "2.5"): pandas' duration
// reader takes them for nanoseconds.  A unit ("90s") or a clock ("02:30:00")
// makes a text a duration.  Only values that may be texts are read.
py::object number_texts(py::handle series) {
    py::handle pd = zdo::import("pandas");
    py::object found = plain_number_rows(series);
    if (found.is_none())
        return pd.attr("Series")(false, py::arg("index") = series.attr("index"), py::arg("dtype") = "bool");
    return pd.attr("Series")(found, py::arg("index") = series.attr("index"), py::arg("dtype") = "bool");
}

// The code that converts the numbers of the column to durations with a unit,
// as it runs on the column: numbers as they are, texts of numbers through
// pandas' reading of numbers, with their thousands separators taken out where
// every value is a text.  Empty when none runs (a mix of durations and numbers,
// numbers too large for any duration).
std::string timed_advice(py::handle self, py::handle series) {
    py::handle types = zdo::import("pandas.api.types");
    std::string column = advised_column(self);
    std::vector<std::string> candidates;
    if (zdo::truthy(types.attr("is_numeric_dtype")(series.attr("dtype"))))
        candidates.push_back("pd.to_timedelta(" + column + ", unit='s')");
    candidates.push_back("pd.to_timedelta(pd.to_numeric(" + column + "), unit='s')");
    py::object kinds = kinds_of(series);
    py::object present = series.attr("notna")().attr("to_numpy")(py::arg("dtype") = "bool");
    if (!any_true(present & compare(kinds, py::int_(kTextKind), Py_NE)))
        candidates.push_back("pd.to_timedelta(pd.to_numeric(" + column + ".str.replace(',', '', regex=False)), unit='s')");
    const Py_ssize_t missing = py::int_(series.attr("isna")().attr("sum")()).cast<Py_ssize_t>();
    for (const std::string& code : candidates) {
        std::optional<py::object> durations = advice_runs(self, code);
        if (durations && py::int_(durations->attr("isna")().attr("sum")()).cast<Py_ssize_t>() == missing) return code;
    }
    return "";
}

// Numbers need a unit to become durations, and the form has no field for one:
// pandas reads 90 as 90 nanoseconds.  Numbers, and texts of plain numbers, are
// refused with the code that converts them with a unit.
void check_numbers_timed(py::handle self, py::handle series, const std::string& target_name) {
    py::object numbers = numbers_among(series);
    py::object texts = number_texts(series);
    py::object concerned = numbers.is_none() ? texts : (numbers.attr("astype")("bool") | texts);
    if (!any_true(concerned)) return;
    std::string call = timed_advice(self, series);
    zdo::raise_zandoro_error("Column <b>" + html_of(self.attr("column")) + "</b> holds numbers, e.g. " +
                             first_values(series, concerned) + ".<br>" + target_name + " would read them as "
                             "nanoseconds, and this form has no unit. Please convert them in your own code with " +
                             (call.empty() ? "pd.to_timedelta and their unit (unit='s', 'min', 'h' or 'D')."
                                           : "their unit, such as <b>" + zdo::html_text(call) +
                                                 "</b> (or 'min', 'h', 'D')."));
}

// Dates and times in more than one time zone: a column of Datetime has one.
// Refused with the code that reads them all in UTC, where it runs.
[[noreturn]] void refuse_time_zones(py::handle self, py::handle series, const std::string& target_name) {
    std::string code = "pd.to_datetime(" + advised_column(self) + ", utc=True)";
    std::string advice = advice_runs(self, code)
                             ? "Please convert them in your own code with <b>" + zdo::html_text(code) +
                                   "</b>, which gives them all in UTC."
                             : "Please convert them to one time zone in your own code (pd.to_datetime with utc=True "
                               "gives them all in UTC).";
    zdo::raise_zandoro_error("Column <b>" + html_of(self.attr("column")) + "</b> holds dates and times in more than "
                             "one time zone, e.g. " + first_values(series, series.attr("notna")()) + ".<br>" +
                             target_name + " keeps one time zone for a column. " + advice);
}

// Where a value of a column of objects is a container (a list, tuple, set,
// dictionary or array), which neither reader takes: None when there is none.
py::object containers_among(py::handle series) {
    if (!py::str(series.attr("dtype")).equal(py::str("object"))) return py::none();
    std::string inferred = py::str(zdo::lookup("pandas.api.types", "infer_dtype")(series, py::arg("skipna") = true));
    if (inferred != "mixed") return py::none();
    py::object types = series.attr("map")(zdo::lookup("builtins", "type"));
    py::dict is_container;
    for (py::handle type : zdo::lookup("pandas", "unique")(types.attr("to_numpy")())) {
        bool container = false;
        for (py::handle cls : {zdo::lookup("builtins", "list"), zdo::lookup("builtins", "tuple"),
                               zdo::lookup("builtins", "set"), zdo::lookup("builtins", "frozenset"),
                               zdo::lookup("builtins", "dict"), zdo::lookup("numpy", "ndarray")})
            container = container || is_subclass(type, cls);
        is_container[type] = py::bool_(container);
    }
    py::object found = types.attr("map")(is_container).attr("astype")("bool");
    return any_true(found) ? found : py::none();
}

// Where a value of a column of objects, or of object categories, is of a type
// pandas' duration reader takes none of (a UUID, bytes, a date): it stops at the
// first with its own words, naming the value's class.  Texts, durations, numbers
// and missing values it reads (or other judges name them).  None when there is
// none, or the column holds no objects.
py::object unread_as_durations(py::handle series) {
    py::handle pd = zdo::import("pandas");
    py::handle np = zdo::import("numpy");
    py::object dtype = series.attr("dtype");
    const bool categorical = zdo::is_instance(dtype, pd.attr("CategoricalDtype"));
    py::object values = categorical ? pd.attr("Series")(dtype.attr("categories")) : zdo::borrow(series);
    if (!py::str(values.attr("dtype")).equal(py::str("object"))) return py::none();
    std::string inferred = py::str(zdo::lookup("pandas.api.types", "infer_dtype")(values, py::arg("skipna") = true));
    for (const char* read : {"empty", "string", "timedelta", "integer", "floating", "mixed-integer-float", "decimal"})
        if (inferred == read) return py::none();
    py::object types = values.attr("map")(zdo::lookup("builtins", "type"));
    py::dict unread;
    for (py::handle type : pd.attr("unique")(types.attr("to_numpy")())) {
        bool taken = is_subclass(type, zdo::lookup("builtins", "type")(py::none())) ||
                     is_subclass(type, zdo::lookup("builtins", "type")(pd.attr("NaT"))) ||
                     is_subclass(type, zdo::lookup("builtins", "type")(pd.attr("NA")));
        for (py::handle cls : {zdo::lookup("builtins", "str"), zdo::lookup("datetime", "timedelta"),
                               zdo::lookup("numpy", "timedelta64"), zdo::lookup("numbers", "Number")})
            taken = taken || is_subclass(type, cls);
        taken = taken && !is_subclass(type, zdo::lookup("builtins", "bool")) &&
                !is_subclass(type, zdo::lookup("numpy", "bool_"));
        unread[type] = py::bool_(!taken);
    }
    py::object found = types.attr("map")(unread).attr("to_numpy")(py::arg("dtype") = "bool");
    if (categorical) {  // a missing value has the code -1
        found = zdo::get_item(np.attr("append")(found, false), series.attr("cat").attr("codes").attr("to_numpy")());
    }
    if (!any_true(found)) return py::none();
    return pd.attr("Series")(found, py::arg("index") = series.attr("index"));
}

// Whether a column holds dates or points in time as pandas' duration reader
// sees them: as its type (numpy's or pandas' dates and times), as categories
// of that type (an Arrow dictionary of dates or zoned timestamps as pandas holds
// it without Arrow), or as objects that are all dates or times.
bool holds_dates(py::handle series) {
    py::object dtype = series.attr("dtype");
    if (is_datetime_dtype(dtype)) return true;
    if (zdo::is_instance(dtype, zdo::lookup("pandas", "CategoricalDtype")))
        return is_datetime_dtype(dtype.attr("categories").attr("dtype"));
    if (!py::str(dtype).equal(py::str("object"))) return false;
    std::string inferred = py::str(zdo::lookup("pandas.api.types", "infer_dtype")(series, py::arg("skipna") = true));
    return inferred == "date" || inferred == "datetime" || inferred == "datetime64";
}

}  // namespace

// Arrow's intervals of months, days and nanoseconds (duckdb's INTERVAL) become
// Timedelta through their fields (arrow.intervals.INTERVAL_DURATIONS_READING).
// A value with months is no duration (a month has no fixed length), and one
// beyond a Timedelta's range would not be kept: either is refused by name.  The
// others are judged as the durations the step makes of them.
py::object judged_interval_durations(py::handle self, py::handle series, const std::string& target_name) {
    py::object faults = zdo::lookup("zandoro.arrow.intervals", "interval_duration_faults")(series);
    py::object months = faults[py::int_(0)];
    py::object outside = faults[py::int_(1)];
    std::string shown_column = html_of(self.attr("column"));
    if (any_true(months))
        zdo::raise_zandoro_error("Column <b>" + shown_column + "</b> holds intervals with months, e.g. " +
                                 first_values(series, months) + ".<br>A month has no fixed length, so they are no "
                                 "durations and cannot be converted to " + target_name +
                                 ". Please drop or fix these values first.");
    if (any_true(outside)) {
        py::handle timedelta = zdo::lookup("pandas", "Timedelta");
        std::string range = std::string(py::str(timedelta.attr("min"))) + " to " +
                            std::string(py::str(timedelta.attr("max")));
        zdo::raise_zandoro_error("Column <b>" + shown_column + "</b> holds values outside the range of " +
                                 target_name + " (" + zdo::html_text(range) + "), e.g. " +
                                 first_values(series, outside) + ".<br>Converting them would change their values.");
    }
    return zdo::lookup("zandoro.arrow.intervals", "interval_durations")(series);
}

// Refuses a conversion to Datetime or Timedelta that pandas would fail on (a
// text it cannot read, a boolean, a duration as a date) or carry out with a
// loss (a number out of range becomes a missing value without a word).  The
// values are read once as the step will read them; where that fails, once
// more with the unreadable ones made missing, to name them.
void check_time_target(py::handle self, py::handle series, bool to_datetime, const std::string& target_name,
                       const StepTrial& trial) {
    std::string shown_column = html_of(self.attr("column"));
    py::object dtype = series.attr("dtype");
    py::handle types = zdo::import("pandas.api.types");
    py::object present = series.attr("notna")();
    const char* kind = nullptr;
    if (zdo::truthy(types.attr("is_bool_dtype")(dtype))) kind = "booleans";
    else if (zdo::truthy(types.attr("is_complex_dtype")(dtype))) kind = "complex numbers";
    else if (to_datetime && zdo::truthy(types.attr("is_timedelta64_dtype")(dtype))) kind = "durations";
    else if (!to_datetime && holds_dates(series)) kind = "dates and times";
    if (kind != nullptr)
        zdo::raise_zandoro_error("Column <b>" + shown_column + "</b> holds " + kind + ", e.g. " +
                                 first_values(series, any_true(present) ? present : series.attr("isna")()) +
                                 ".<br>They cannot be converted to " + target_name + ".");

    // pandas' duration reader fails on a container with its own words, naming the
    // container's class: said as for any other value it cannot read.
    py::object containers = to_datetime ? py::object(py::none()) : containers_among(series);
    if (!containers.is_none())
        zdo::raise_zandoro_error("Column <b>" + shown_column + "</b> holds values that cannot be read as durations, "
                                 "e.g. " + first_values(series, containers) + ".<br>Only durations such as '1 day' "
                                 "or '02:30:00' can be converted to " + target_name + ".");

    py::object convert = zdo::lookup("pandas", to_datetime ? "to_datetime" : "to_timedelta");
    py::dict kwargs;
    std::string format;
    if (to_datetime) {
        kwargs = zdo::copy_of(self.attr("dtype_selector").attr("option_section").attr("get_kwargs")());
        if (kwargs.contains("format")) format = py::str(kwargs["format"]);
    }
    // Numbers given a format are read as the texts of their whole numbers (as
    // the step does); without one, any number is refused.  Number categories
    // and numbers among objects are numbers too.
    py::object numbers;  // the numbers read as texts, if so
    py::object fractional;
    bool integer_texts = false;
    if (!to_datetime) {
        check_numbers_timed(self, series, target_name);
    } else if (format.empty()) {
        py::object numbers = numbers_among(series);
        if (!numbers.is_none() && any_true(numbers)) check_numbers_dated(self, series, numbers, target_name);
    } else if (zdo::truthy(types.attr("is_numeric_dtype")(dtype)) || number_categories(dtype)) {
        const bool categories = !zdo::truthy(types.attr("is_numeric_dtype")(dtype));
        numbers = categories ? series.attr("astype")("float64") : zdo::borrow(series);
        fractional = not_whole(numbers);
        if (!fractional.is_none() && any_true(fractional))
            zdo::raise_zandoro_error("Column <b>" + shown_column + "</b> holds numbers that are not whole, e.g. " +
                                     first_values(series, fractional) + ".<br>A format reads the dates that whole "
                                     "numbers write (19580329 with %Y%m%d). Please round them first.");
        integer_texts = categories && integer_categories(dtype);
    }
    // The values as the step reads them.
    auto readable = [&]() -> py::object {
        if (!numbers) return zdo::borrow(series);
        py::object texts = integer_texts
                               ? series.attr("cat").attr("rename_categories")(zdo::lookup("builtins", "str"))
                               : numbers.attr("astype")(fractional.is_none() ? "string" : "Int64");
        return texts.attr("astype")("string");
    };
    // The step's own code reads them, once: the step takes that run (see
    // StepTrial).  Where the form cannot run it so, they are read here.
    std::string failure;
    std::optional<py::object> converted = trial(failure);
    QuietTrial quiet;
    if (!converted && failure.empty()) {
        try {
            converted = convert(readable(), **kwargs);
        } catch (py::error_already_set& error) {
            if (!is_conversion_error(error)) throw;
            failure = first_line(error);
        }
    }
    // pandas asks for utc=True, which the form cannot pass: said in words the
    // user can follow, with the code that runs.
    if (to_datetime && failure.find("utc=True") != std::string::npos) refuse_time_zones(self, series, target_name);
    if (!failure.empty()) {
        // Once more with the unreadable values made missing, to name them.
        kwargs["errors"] = "coerce";
        try {
            converted = convert(readable(), **kwargs);
        } catch (py::error_already_set& again) {
            if (!is_conversion_error(again)) throw;
        }
    }
    if (converted) {
        py::object lost = present & converted->attr("isna")();
        const bool numeric = zdo::truthy(types.attr("is_numeric_dtype")(dtype));
        if (!numeric && any_true(lost)) lost = lost & ~missing_texts(series);
        if (any_true(lost)) {
            std::string examples = first_values(series, lost);
            if (!to_datetime)
                zdo::raise_zandoro_error("Column <b>" + shown_column +
                                         "</b> holds values that cannot be read as durations, e.g. " + examples +
                                         ".<br>Only durations such as '1 day' or '02:30:00' can be converted to " +
                                         target_name + ".");
            if (!format.empty())
                zdo::raise_zandoro_error("Column <b>" + shown_column + "</b> holds values that do not match the format <b>" +
                                         zdo::html_text(format) + "</b>, e.g. " + examples +
                                         ".<br>Please type the format of the dates, or drop or fix these values first.");
            zdo::raise_zandoro_error("Column <b>" + shown_column +
                                     "</b> holds values that cannot be read as dates and times, e.g. " + examples +
                                     ".<br>Without a format, every value is read in the format of the first one. "
                                     "Please type the format of the dates, or drop or fix these values first.");
        }
    }
    if (!failure.empty() && !to_datetime) {
        // pandas' duration reader stops at a value of a type it reads none of,
        // even when told to make the unreadable ones missing.
        py::object unread = unread_as_durations(series);
        if (!unread.is_none())
            zdo::raise_zandoro_error("Column <b>" + shown_column + "</b> holds values that cannot be read as "
                                     "durations, e.g. " + first_values(series, unread) + ".<br>Only durations such "
                                     "as '1 day' or '02:30:00' can be converted to " + target_name + ".");
    }
    if (!failure.empty())
        zdo::raise_zandoro_error("Column <b>" + shown_column + "</b> cannot be converted to " + target_name + ": " +
                                 zdo::html_text(failure));
}

}  // namespace kindshift
