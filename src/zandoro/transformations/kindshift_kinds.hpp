// The kind judges of the change of data type (zandoro.transformations.kindshift
// includes this file after kindshift_fits.hpp): before a step runs, they refuse
// a conversion by the kind of the values a column holds, where the cast would
// keep only part of a value, make it a missing value, or read it as another one.
//
//   number kinds   complex numbers, Fractions, bytes, dates, durations, periods
//                  and intervals, which no number target reads as they are
//                  (check_number_kinds)
//   texts among    texts of whole numbers next to numbers, which the nullable
//   numbers        integer types read only through pandas' reading of numbers
//                  (check_texts_among_numbers), and NaT among numbers
//                  (check_missing_times_among_values)
//   truth values   texts and missing values, which Boolean would turn into True
//                  (check_truth_values)
//   advice         code that a message offers for the user's own cell is run on
//                  the column first, and offered only where it runs
//                  (advice_runs)
#pragma once

#include "kindshift_fits.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace py = pybind11;

// The column of the form as the user's own cell reads it: df['name'].
std::string advised_column(py::handle self) { return "df[" + zdo::code_literal(self.attr("column")) + "]"; }

// The result of the expression `code` run on the form's frame bound as df (with
// pd and np), as the user's own cell would run it; nothing when it fails.  A
// message offers code only where this gives a result.
std::optional<py::object> advice_runs(py::handle self, const std::string& code) {
    py::dict scope;
    scope["df"] = self.attr("get_df")();
    scope["pd"] = zdo::import("pandas");
    scope["np"] = zdo::import("numpy");
    QuietTrial quiet;
    try {
        return zdo::lookup("builtins", "eval")(py::str(code), scope);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
        return std::nullopt;
    }
}

// The kinds of values among objects that the judges below tell apart.
constexpr int8_t kPlainKind = 0;  // numbers, booleans, missing values and all else
constexpr int8_t kComplexKind = 1;
constexpr int8_t kFractionKind = 2;
constexpr int8_t kBytesKind = 3;
constexpr int8_t kTextKind = 4;
constexpr int8_t kDateKind = 5;
constexpr int8_t kDurationKind = 6;
constexpr int8_t kPeriodKind = 7;
constexpr int8_t kIntervalKind = 8;

bool is_subclass(py::handle type, py::handle cls) {
    const int result = PyObject_IsSubclass(type.ptr(), cls.ptr());
    if (result < 0) PyErr_Clear();
    return result == 1;
}

int8_t kind_of_type(py::handle type) {
    py::handle np = zdo::import("numpy");
    py::handle pd = zdo::import("pandas");
    if (is_subclass(type, zdo::lookup("numbers", "Complex")) && !is_subclass(type, zdo::lookup("numbers", "Real")))
        return kComplexKind;
    if (is_subclass(type, zdo::lookup("fractions", "Fraction"))) return kFractionKind;
    if (is_subclass(type, zdo::lookup("builtins", "bytes"))) return kBytesKind;
    if (is_subclass(type, zdo::lookup("builtins", "str"))) return kTextKind;
    if (is_subclass(type, zdo::lookup("datetime", "date")) || is_subclass(type, np.attr("datetime64")))
        return kDateKind;
    if (is_subclass(type, zdo::lookup("datetime", "timedelta")) || is_subclass(type, np.attr("timedelta64")))
        return kDurationKind;
    if (is_subclass(type, pd.attr("Period"))) return kPeriodKind;
    if (is_subclass(type, pd.attr("Interval"))) return kIntervalKind;
    return kPlainKind;
}

// The kind of each value of `values` (a series of objects), missing values
// plain: a numpy array of int8.  pandas' quick reading of the kinds it holds
// spares the pass per value for a column of numbers or booleans, and of texts.
py::object kinds_of_objects(py::handle values) {
    py::handle np = zdo::import("numpy");
    std::string inferred = py::str(zdo::lookup("pandas.api.types", "infer_dtype")(values, py::arg("skipna") = true));
    const Py_ssize_t n = static_cast<Py_ssize_t>(py::len(values));
    if (inferred == "empty" || inferred == "integer" || inferred == "floating" || inferred == "mixed-integer-float" ||
        inferred == "boolean" || inferred == "decimal")
        return np.attr("zeros")(n, py::arg("dtype") = "int8");
    py::object present = values.attr("notna")().attr("to_numpy")(py::arg("dtype") = "bool");
    if (inferred == "string")
        return np.attr("where")(present, kTextKind, kPlainKind).attr("astype")("int8");
    py::object types = values.attr("map")(zdo::lookup("builtins", "type"));
    py::dict kind_of;
    for (py::handle type : zdo::lookup("pandas", "unique")(types.attr("to_numpy")())) kind_of[type] = py::int_(kind_of_type(type));
    py::object kinds = types.attr("map")(kind_of).attr("to_numpy")(py::arg("dtype") = "int8");
    return np.attr("where")(present, kinds, kPlainKind).attr("astype")("int8");
}

// The kind of each value of a column (a numpy array of int8): objects one by
// one, categories once each, and whole columns by their type.
py::object kinds_of(py::handle series) {
    py::handle np = zdo::import("numpy");
    py::handle pd = zdo::import("pandas");
    py::handle types = zdo::import("pandas.api.types");
    py::object dtype = series.attr("dtype");
    py::object present = series.attr("notna")().attr("to_numpy")(py::arg("dtype") = "bool");
    auto all_of = [&](int8_t kind) { return np.attr("where")(present, kind, kPlainKind).attr("astype")("int8"); };
    if (zdo::is_instance(dtype, pd.attr("CategoricalDtype"))) {
        py::object categories = pd.attr("Series")(dtype.attr("categories")).attr("astype")("object");
        py::object per_code = zdo::truthy(types.attr("is_complex_dtype")(dtype.attr("categories").attr("dtype")))
                                  ? np.attr("full")(py::len(categories), kComplexKind, py::arg("dtype") = "int8")
                                  : kinds_of_objects(categories);
        per_code = np.attr("append")(per_code, np.attr("int8")(kPlainKind));  // a missing value has the code -1
        return zdo::get_item(per_code, series.attr("cat").attr("codes").attr("to_numpy")());
    }
    if (zdo::truthy(types.attr("is_complex_dtype")(dtype))) return all_of(kComplexKind);
    if (zdo::is_instance(dtype, pd.attr("PeriodDtype"))) return all_of(kPeriodKind);
    if (zdo::is_instance(dtype, pd.attr("IntervalDtype"))) return all_of(kIntervalKind);
    if (zdo::is_instance(dtype, pd.attr("StringDtype"))) return all_of(kTextKind);
    if (py::str(dtype).equal(py::str("object"))) return kinds_of_objects(series);
    return np.attr("zeros")(py::len(series), py::arg("dtype") = "int8");
}

py::object rows_of_kind(py::handle series, py::handle kinds, int8_t kind) {
    return zdo::lookup("pandas", "Series")(compare(kinds, py::int_(kind), Py_EQ), py::arg("index") = series.attr("index"));
}

// ------------------------------------------------------------------ number targets

// Refuses, for every number target, values that no number type holds as they
// are: complex numbers (the casts keep their real parts), Fractions (pandas'
// reading of numbers makes them missing values), dates, durations, periods
// and intervals held as objects or in a type of their own (made missing values
// or counts of months).  Bytes are refused by the targets that read texts
// one by one (`reads_bytes` false: all but Float).
void check_number_kinds(py::handle self, py::handle series, bool reads_bytes, const std::string& target_name) {
    py::object kinds = kinds_of(series);
    if (!any_true(compare(kinds, py::int_(kPlainKind), Py_NE))) return;
    std::string head = "Column <b>" + html_of(self.attr("column")) + "</b> holds ";
    auto found = [&](int8_t kind) -> std::optional<py::object> {
        py::object rows = rows_of_kind(series, kinds, kind);
        if (!any_true(rows)) return std::nullopt;
        return rows;
    };
    if (auto rows = found(kComplexKind))
        zdo::raise_zandoro_error(head + "complex numbers, e.g. " + first_values(series, *rows) + ".<br>" +
                                 target_name + " would keep only their real parts. Please keep them as they are, or "
                                 "take the part you need in your own code first.");
    if (auto rows = found(kFractionKind)) {
        std::string code = "pd.to_numeric(" + advised_column(self) + ".map(float, na_action='ignore'))";
        std::string advice = advice_runs(self, code)
                                 ? "Please turn them into floats in your own code first, such as <b>" +
                                       zdo::html_text(code) + "</b>."
                                 : "Please turn them into floats in your own code first.";
        zdo::raise_zandoro_error(head + "fractions, e.g. " + first_values(series, *rows) + ".<br>" + target_name +
                                 " does not read them as numbers. " + advice);
    }
    if (!reads_bytes) {
        if (auto rows = found(kBytesKind)) {
            const bool as_texts = static_cast<bool>(advice_runs(self, advised_column(self) + ".astype('string')"));
            zdo::raise_zandoro_error(head + "bytes, e.g. " + first_values(series, *rows) +
                                     ".<br>Only numbers and texts can be converted to " + target_name + ". " +
                                     (as_texts ? "Please convert the column to String/Text first, which reads them "
                                                 "as texts."
                                               : "Please decode them into texts in your own code first."));
        }
    }
    struct Other {
        int8_t kind;
        const char* name;
        const char* advice;
    };
    static const Other others[] = {
        {kDateKind, "dates and times", " Please convert the column to Datetime first."},
        {kDurationKind, "durations", " Please convert the column to Timedelta first."},
        {kPeriodKind, "periods", ""},
        {kIntervalKind, "intervals", ""},
    };
    for (const Other& other : others)
        if (auto rows = found(other.kind))
            zdo::raise_zandoro_error(head + other.name + ", e.g. " + first_values(series, *rows) +
                                     ".<br>They are no numbers and cannot be converted to " + target_name + "." +
                                     other.advice);
}

// ------------------------------------------------------------------ texts among numbers

// Whether `series` holds objects, or categories that are objects.
bool holds_objects(py::handle series) {
    py::object dtype = series.attr("dtype");
    if (zdo::is_instance(dtype, zdo::lookup("pandas", "CategoricalDtype")))
        dtype = dtype.attr("categories").attr("dtype");
    return py::str(dtype).equal(py::str("object"));
}

// Whether a column of objects (or of categories that are objects) holds texts
// next to other values (numbers, booleans).  pandas' cast to a nullable integer
// type reads each kind alone but refuses the mix ("cannot safely cast
// non-equivalent object"), so with missing values the step reads such a column
// through pandas' reading of numbers.
bool texts_among_numbers(py::handle series) {
    if (!holds_objects(series)) return false;
    py::object kinds = kinds_of(series);
    py::object texts = compare(kinds, py::int_(kTextKind), Py_EQ);
    if (!any_true(texts)) return false;
    py::object present = series.attr("notna")().attr("to_numpy")(py::arg("dtype") = "bool");
    return any_true(present & ~texts);
}

// Where a value of `values` (objects) is a float, Python's or numpy's, or
// also a Decimal (`decimals`), which pandas reads as a float.
py::object float_values(py::handle values, bool decimals) {
    py::handle np = zdo::import("numpy");
    py::object types = values.attr("map")(zdo::lookup("builtins", "type"));
    py::dict is_float;
    for (py::handle type : zdo::lookup("pandas", "unique")(types.attr("to_numpy")()))
        is_float[type] = py::bool_(is_subclass(type, zdo::lookup("builtins", "float")) ||
                                   is_subclass(type, np.attr("floating")) ||
                                   (decimals && is_subclass(type, zdo::lookup("decimal", "Decimal"))));
    return types.attr("map")(is_float).attr("astype")("bool");
}

// A column of objects that the step reads with pandas' reading of numbers
// (`numbers`, as the step's code reads it): whole numbers and their texts are
// read exactly, but all values as floats as soon as one of them is a float (or
// a Decimal), and floats round whole numbers from 2^53 on.  A whole number that
// is not a float itself and lies beyond is refused.
void check_whole_numbers_as_floats(py::handle self, py::handle series, py::handle numbers,
                                   const std::string& target_name) {
    if (!py::str(numbers.attr("dtype").attr("kind")).equal(py::str("f"))) return;
    py::object magnitude = zdo::import("numpy").attr("abs")(numbers);
    py::object large =
        compare(magnitude, py::float_(9007199254740992.0), Py_GE).attr("fillna")(false).attr("astype")("bool");
    if (!any_true(large)) return;
    py::object values = series.attr("astype")("object");  // categories as their values
    py::object changed = large & ~float_values(values, false);
    if (!any_true(changed)) return;
    py::object floats = float_values(values, true) & series.attr("notna")() & ~changed;
    std::string among = any_true(floats) ? " among " + first_values(series, floats) : "";
    zdo::raise_zandoro_error("Column <b>" + html_of(self.attr("column")) + "</b> holds whole numbers beyond "
                             "9007199254740992, e.g. " + first_values(series, changed) + among + ".<br>" + target_name +
                             " would read them all as floats here, which round such whole numbers. Please write "
                             "every value as a whole number or a text of its digits first.");
}

// The signed integer targets with missing values read texts among numbers with
// pandas' reading of numbers, as the step's code does.  A column the reading
// fails on is refused, with its texts and its other values as examples.
void check_texts_among_numbers(py::handle self, py::handle series, const std::string& key,
                               const std::string& target_name) {
    if (!texts_among_numbers(series)) return;
    std::string nullable = "I" + key.substr(1);
    py::object numbers;
    try {
        QuietTrial quiet;
        numbers = zdo::lookup("pandas", "to_numeric")(series, py::arg("dtype_backend") = "numpy_nullable");
        numbers.attr("astype")(nullable);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
        py::object kinds = kinds_of(series);
        py::object texts = rows_of_kind(series, kinds, kTextKind);
        py::object others = series.attr("notna")() & ~texts;
        zdo::raise_zandoro_error("Column <b>" + html_of(self.attr("column")) + "</b> holds texts of numbers among "
                                 "other values, e.g. " + first_values(series, texts) + " among " +
                                 first_values(series, others) + ".<br>" + target_name + " cannot read them together (" +
                                 zdo::html_text(first_line(error)) + "). Please write every value as a whole number "
                                 "or a text of its digits first.");
    }
    check_whole_numbers_as_floats(self, series, numbers, target_name);
}

// Integer without missing values reads a column of objects with pandas'
// reading of numbers (the other integer targets cast value by value).
void check_objects_as_int64(py::handle self, py::handle series, const std::string& target_name) {
    if (!holds_objects(series)) return;
    // A column of one kind of number, or of texts, reads exactly (texts of
    // fractions or exponents were refused before).
    std::string inferred = py::str(zdo::lookup("pandas.api.types", "infer_dtype")(series, py::arg("skipna") = true));
    if (inferred == "integer" || inferred == "floating" || inferred == "string" || inferred == "boolean" ||
        inferred == "empty")
        return;
    py::object numbers;
    try {
        QuietTrial quiet;
        numbers = zdo::lookup("pandas", "to_numeric")(series, py::arg("errors") = "coerce");
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
        return;  // the checks before judged every value already
    }
    check_whole_numbers_as_floats(self, series, numbers, target_name);
}

// NaT, the missing value of dates and durations, held among objects: the
// nullable integer types take only missing numbers and fail on it ("contains
// non-numeric NA"), as does pandas' reading of numbers.  Refused, with code that
// makes them missing numbers (None), where that runs on the column.
void check_missing_times_among_values(py::handle self, py::handle series, const std::string& target_name) {
    if (!py::str(series.attr("dtype")).equal(py::str("object"))) return;
    py::handle np = zdo::import("numpy");
    py::object missing = series.attr("isna")().attr("to_numpy")(py::arg("dtype") = "bool");
    if (!any_true(missing)) return;
    // Only the missing values are looked at, by position (labels may repeat).
    py::object positions = np.attr("flatnonzero")(missing);
    py::object types = series.attr("iloc")[positions].attr("map")(zdo::lookup("builtins", "type"));
    py::object nat_type = zdo::lookup("builtins", "type")(zdo::lookup("pandas", "NaT"));
    py::dict is_time;
    for (py::handle type : zdo::lookup("pandas", "unique")(types.attr("to_numpy")()))
        is_time[type] = py::bool_(is_subclass(type, nat_type) || is_subclass(type, np.attr("datetime64")) ||
                                  is_subclass(type, np.attr("timedelta64")));
    py::object times = np.attr("zeros")(py::len(series), py::arg("dtype") = "bool");
    times[positions] = types.attr("map")(is_time).attr("to_numpy")(py::arg("dtype") = "bool");
    if (!any_true(times)) return;
    std::string code = advised_column(self) + ".where(" + advised_column(self) + ".notna(), None)";
    std::string advice = advice_runs(self, code) ? "Please make them missing numbers first, such as <b>" +
                                                       zdo::html_text(code) + "</b> in your own code."
                                                 : "Please make them missing numbers (None) first.";
    zdo::raise_zandoro_error("Column <b>" + html_of(self.attr("column")) + "</b> holds NaT, the missing value of "
                             "dates and durations, e.g. in " + first_rows(series, times) + ".<br>" + target_name +
                             " keeps only missing numbers. " + advice);
}

// The signed integer targets, for a column of objects.
void check_objects_as_integers(py::handle self, py::handle series, const std::string& key, bool missing,
                               const std::string& target_name) {
    if (key.rfind("int", 0) != 0) return;
    if (!missing) {
        if (key == "int64") check_objects_as_int64(self, series, target_name);
        return;
    }
    check_missing_times_among_values(self, series, target_name);
    check_texts_among_numbers(self, series, key, target_name);
}

// ------------------------------------------------------------------ Boolean

// Texts that say true or false, in any case and with blanks around.
std::optional<bool> truth_word(const std::string& text) {
    std::string word;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* yes : {"true", "t", "yes", "y", "1", "on"})
        if (word == yes) return true;
    for (const char* no : {"false", "f", "no", "n", "0", "off", ""})
        if (word == no) return false;
    return std::nullopt;
}

// The mapping of the column's first distinct values to booleans, for the
// user's own cell: df['c'].map({'yes': True, 'no': False}).  Texts that say
// true or false are mapped to what they say, numbers and booleans to their
// truth value, other texts the first to True and the rest to False (for the
// user to change).  Empty when a value cannot be written as a literal.
// `partial` tells that the column holds more values than the mapping names.
std::string truth_mapping(py::handle self, py::handle series, bool& partial) {
    constexpr Py_ssize_t kMapped = 6;
    py::list values;
    try {
        values = py::list(series.attr("dropna")().attr("drop_duplicates")().attr("head")(kMapped + 1).attr("tolist")());
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_TypeError)) throw;  // unhashable values
        return "";
    }
    partial = py::len(values) > static_cast<size_t>(kMapped);
    std::string entries;
    bool unknown_seen = false;
    for (Py_ssize_t i = 0; i < std::min<Py_ssize_t>(kMapped, static_cast<Py_ssize_t>(py::len(values))); ++i) {
        py::object value = values[i];
        std::string key;
        try {
            key = zdo::code_literal(value);
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_TypeError)) throw;
            return "";
        }
        bool truth;
        if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr())) {
            std::string text = PyBytes_Check(value.ptr())
                                   ? std::string(PyBytes_AS_STRING(value.ptr()), PyBytes_GET_SIZE(value.ptr()))
                                   : std::string(py::str(value));
            std::optional<bool> said = truth_word(text);
            truth = said ? *said : !unknown_seen;
            if (!said) unknown_seen = true;
        } else {
            const int result = PyObject_IsTrue(value.ptr());
            if (result < 0) {
                PyErr_Clear();
                return "";
            }
            truth = result == 1;
        }
        if (!entries.empty()) entries += ", ";
        entries += key + ": " + (truth ? "True" : "False");
    }
    return advised_column(self) + ".map({" + entries + "})";
}

[[noreturn]] void refuse_texts_as_truths(py::handle self, py::handle series, py::handle texts,
                                         const std::string& target_name) {
    bool partial = false;
    std::string code = truth_mapping(self, series, partial);
    std::string advice = "Please map its values to True and False in your own code";
    if (!code.empty() && advice_runs(self, code))
        advice += ", such as <b>" + zdo::html_text(code) + "</b>" + (partial ? ", with its other values too" : "");
    zdo::raise_zandoro_error("Column <b>" + html_of(self.attr("column")) + "</b> holds texts, e.g. " +
                             first_values(series, texts) + ".<br>" + target_name + " would turn every text that is "
                             "not empty into True. " + advice + ".");
}

// What the cast makes of the missing values of a column: "True", "False",
// "True or False", or "" when one has no truth value (pd.NA) and the cast fails.
std::string missing_truths(py::handle series, py::handle missing) {
    py::object values = zdo::get_item(series, missing);
    if (zdo::is_instance(series.attr("dtype"), zdo::lookup("pandas", "CategoricalDtype")))
        values = values.attr("astype")("object");  // as the step casts them
    bool any_true_value = false, any_false_value = false;
    py::object distinct = values.attr("astype")("object").attr("drop_duplicates")().attr("head")(8);
    for (py::handle value : distinct.attr("tolist")()) {
        const int result = PyObject_IsTrue(value.ptr());
        if (result < 0) {
            PyErr_Clear();
            return "";
        }
        (result == 1 ? any_true_value : any_false_value) = true;
    }
    if (any_true_value && any_false_value) return "True or False";
    return any_true_value ? "True" : "False";
}

[[noreturn]] void refuse_missing_truths(py::handle self, py::handle series, py::handle missing,
                                        const std::string& target_name) {
    py::handle types = zdo::import("pandas.api.types");
    py::object dtype = series.attr("dtype");
    std::string inferred = py::str(types.attr("infer_dtype")(series, py::arg("skipna") = true));
    const bool booleans = zdo::truthy(types.attr("is_bool_dtype")(dtype)) || inferred == "boolean";
    const bool numbers = (zdo::truthy(types.attr("is_numeric_dtype")(dtype)) &&
                          !zdo::truthy(types.attr("is_complex_dtype")(dtype))) ||
                         number_categories(dtype) || inferred == "integer" || inferred == "floating" ||
                         inferred == "mixed-integer-float" || inferred == "decimal";
    std::string advice = "Please drop or fill them first";
    std::string code;
    if (booleans) code = advised_column(self) + ".astype('boolean')";
    else if (numbers) code = advised_column(self) + ".astype('Float64').ne(0)";
    if (!code.empty() && advice_runs(self, code))
        advice += std::string(", or keep them missing") + (booleans ? "" : " (0 as False, other numbers as True)") +
                  " with <b>" + zdo::html_text(code) + "</b> in your own code";
    std::string truths = missing_truths(series, missing);
    std::string outcome = truths.empty() ? "They have no truth value and cannot be converted to " + target_name + "."
                                         : target_name + " has no missing values: they would become " + truths + ".";
    zdo::raise_zandoro_error("Column <b>" + html_of(self.attr("column")) + "</b> holds missing values, e.g. in " +
                             first_rows(series, missing) + ".<br>" + outcome + " " + advice + ".");
}

// Boolean keeps the values of booleans and numbers (0 is False, every other
// number True) as Python reads them; texts ("False", "no", "0") would all be
// True but the empty one, and missing values True (NaN) or False (None), or
// the cast fails on them (pd.NA).  Both are refused with code to run instead.
void check_truth_values(py::handle self, py::handle series, const std::string& target_name) {
    py::object kinds = kinds_of(series);
    py::object texts = rows_of_kind(series, kinds, kTextKind) | rows_of_kind(series, kinds, kBytesKind);
    if (any_true(texts)) refuse_texts_as_truths(self, series, texts, target_name);
    py::object missing = series.attr("isna")();
    if (any_true(missing)) refuse_missing_truths(self, series, missing, target_name);
}

// ------------------------------------------------------------------ Timedelta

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

}  // namespace
