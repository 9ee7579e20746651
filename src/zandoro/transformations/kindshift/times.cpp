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

// True when no text of a column of texts kept by pyarrow can write a plain
// number: each holds a character that no plain number is written with (a
// letter, a colon), found by one search of the column's own storage, quicker
// than matching the pattern of a number on every text.  Characters beyond
// ASCII and every blank count as possible ones, whichever engine reads the
// pattern.  False where it cannot tell.
bool surely_no_number_texts(py::handle series) {
    py::object dtype = series.attr("dtype");
    if (!zdo::is_instance(dtype, zdo::lookup("pandas", "StringDtype")) ||
        !py::str(dtype.attr("storage")).equal(py::str("pyarrow")))
        return false;
    try {
        py::handle pc = zdo::import("pyarrow.compute");
        py::object texts = series.attr("array").attr("__arrow_array__")();
        py::object other = pc.attr("match_substring_regex")(
            texts, "[^0-9,_.+\\-\\t\\n\\v\\f\\r \\x1c-\\x1f\\x{80}-\\x{10FFFF}]");
        py::object candidates = pc.attr("invert")(pc.attr("fill_null")(other, true));
        return !zdo::truthy(pc.attr("any")(candidates).attr("as_py")());
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
        return false;
    }
}

// Texts that write a plain number ("90", "1,000", "2.5"): pandas' duration
// reader takes them for nanoseconds.  A unit ("90s") or a clock ("02:30:00")
// makes a text a duration.
py::object number_texts(py::handle series) {
    const char* plain = "\\s*[+-]?([0-9][0-9,_]*(\\.[0-9]*)?|\\.[0-9]+)\\s*";
    if (surely_no_number_texts(series))
        return zdo::lookup("pandas", "Series")(false, py::arg("index") = series.attr("index"), py::arg("dtype") = "bool");
    py::object texts = series.attr("astype")("object");
    py::object is_text = texts.attr("map")(zdo::lookup("builtins", "str").attr("__instancecheck__")).attr("astype")("bool");
    if (!any_true(is_text)) return is_text;
    py::object as_written = texts.attr("where")(is_text, "").attr("astype")("str");
    return is_text & as_written.attr("str").attr("fullmatch")(plain).attr("astype")("bool");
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

}  // namespace

// Arrow's intervals of months, days and nanoseconds (duckdb's INTERVAL) become
// Timedelta through their fields (helper.arrowkinds.INTERVAL_DURATIONS_READING).
// A value with months is no duration (a month has no fixed length), and one
// beyond a Timedelta's range would not be kept: either is refused by name.  The
// others are judged as the durations the step makes of them.
py::object judged_interval_durations(py::handle self, py::handle series, const std::string& target_name) {
    py::object faults = zdo::lookup("zandoro.helper.arrowkinds", "interval_duration_faults")(series);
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
    return zdo::lookup("zandoro.helper.arrowkinds", "interval_durations")(series);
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
    else if (!to_datetime && is_datetime_dtype(dtype)) kind = "dates and times";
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
    if (!failure.empty())
        zdo::raise_zandoro_error("Column <b>" + shown_column + "</b> cannot be converted to " + target_name + ": " +
                                 zdo::html_text(failure));
}

}  // namespace kindshift
