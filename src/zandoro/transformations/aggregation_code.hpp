// Code pieces that both group-by forms write into the argument of pandas' agg
// call (zandoro.transformations.clusterfold and .clusterlabel include this
// header; each module gets its own copy of these inline functions).  The
// resampler and the pivot-table view read Arrow columns by the same rule
// (counterpart_reading).
//
//   function_code(name)        the function of a named aggregation: 'sum', or
//                              the mean absolute deviation written as a lambda
//                              (pandas no longer has "mad"); "ngroup" numbers
//                              groups and is refused
//   list_item_code(name)       the same inside a list of functions, where "mad"
//                              keeps its name as a (name, function) pair so the
//                              result column is still called <column>_mad
//   has_valid_simple_syntax    whether result_name=(<label>, <function>) can be
//                              written as a keyword argument: decided from the
//                              names alone, no code runs
//   named_item_code            result_name=('column', 'function')
//   unpacked_map_code          **{'result name': ('column', 'function'), ...},
//                              which takes any result name
//   check_group_keys           refuses a group-by column of values without a hash
//   counterpart_reading        the dtype an Arrow column is read as before a
//                              function pyarrow would calculate otherwise
//   reading_code               .astype({...}) before the grouping: the Arrow
//                              columns whose aggregation pyarrow would compute
//                              otherwise than pandas does on the same values
//                              without Arrow, read as pandas holds them so
//   check_groupable_keys       refuses a group-by column whose values pandas cannot
//                              put in one order (Intervals beside numbers)
//   check_complex_calculations refuses a calculation of complex numbers that pandas
//                              fails on or takes of their real parts alone
//   exception_message          the forms' message for pandas' refusal of an
//                              aggregation that does not fit a column
//
// Labels and names enter the code as Python literals (repr), never raw.
#pragma once

#include "zdo/glue.hpp"
#include "zdo/html.hpp"

#include <string>

namespace groupby_code {

namespace py = pybind11;

// The mean absolute deviation around the group's mean, missing values skipped.
inline const char* const kMadLambda = "lambda x: (x - x.mean()).abs().mean()";

// The messages of a calculation row without a column or without a function.
inline const char* const kMissingColumnMessage =
    "You didn't specify a <b>column</b> what you want to aggregate.\n"
    "                Please select a column to aggregate.";
inline const char* const kMissingFunctionMessage =
    "You didn't specify an <b>aggregation function</b> (e.g. sum or mean)\n"
    "                for your column(s).";

inline const char* const kNgroupMessage =
    "<b>Group number - 0 to n</b> is not an aggregation: it numbers the groups instead of calculating one value "
    "per group.<br>Please choose another function";

inline bool is_name(py::handle value, const char* name) {
    return PyUnicode_Check(value.ptr()) && py::str(value).equal(py::str(name));
}

// The function of a named aggregation or of an entry of the unpacked map.
inline std::string function_code(py::handle name) {
    if (is_name(name, "ngroup")) zdo::raise_zandoro_error(kNgroupMessage);
    if (is_name(name, "mad")) return kMadLambda;
    return zdo::code_literal(name);
}

// An item of a list of functions ({'price': ['sum', 'mad']}): pandas names the
// result column after the item, so "mad" comes as ('mad', <lambda>).
inline std::string list_item_code(py::handle name) {
    if (is_name(name, "mad")) return std::string("('mad', ") + kMadLambda + ")";
    return function_code(name);
}

// [<item>, <item>, ...] for a sequence of function names.
inline std::string function_list_code(py::handle names) {
    std::string code = "[";
    bool first = true;
    for (py::handle name : py::iter(names)) {
        if (!first) code += ", ";
        first = false;
        code += list_item_code(name);
    }
    return code + "]";
}

// Whether `result_name` can stand as a keyword argument that names the result
// column exactly: an identifier, not a keyword (nor __debug__, which cannot be
// assigned), and unchanged by the NFKC normalization the interpreter applies
// to identifiers (else the column would get the normalized name).
inline bool is_keyword_argument_name(py::handle result_name) {
    if (!PyUnicode_Check(result_name.ptr())) return false;
    if (!zdo::truthy(result_name.attr("isidentifier")())) return false;
    if (zdo::truthy(zdo::lookup("keyword", "iskeyword")(result_name))) return false;
    if (is_name(result_name, "__debug__")) return false;
    return zdo::lookup("unicodedata", "normalize")("NFKC", result_name).equal(result_name);
}

// Whether the label's literal is the label itself between single quotes.
inline bool is_plainly_quoted(py::handle label) {
    if (!PyUnicode_Check(label.ptr())) return false;
    return zdo::repr(label) == "'" + std::string(py::str(label)) + "'";
}

// Whether result_name=('label', ...) is a keyword argument that names the
// column `result_name` and reads the column `label`.
inline bool has_valid_simple_syntax(py::handle result_name, py::handle label) {
    return is_keyword_argument_name(result_name) && is_plainly_quoted(label);
}

// result_name=(<label literal>, <function>)
inline std::string named_item_code(py::handle result_name, py::handle label, py::handle function) {
    return std::string(py::str(result_name)) + "=(" + zdo::code_literal(label) + ", " + function_code(function) + ")";
}

// **{<result name>: (<label>, <function>), ...} for a map from result names to
// (label, function name) pairs, in the map's order.
inline std::string unpacked_map_code(py::dict mapping) {
    std::string code = "**{";
    bool first = true;
    for (auto item : mapping) {
        if (!first) code += ", ";
        first = false;
        py::handle pair = item.second;
        code += zdo::code_literal(item.first) + ": (" + zdo::code_literal(pair[py::int_(0)]) + ", " +
                function_code(pair[py::int_(1)]) + ")";
    }
    return code + "}";
}

// What pandas infers for an object column whose values Python can always put
// in one order: texts, bytes, numbers other than complex, booleans.
inline bool orderable_kind(const std::string& kind) {
    for (const char* known : {"string", "bytes", "integer", "floating", "mixed-integer-float", "boolean", "empty"})
        if (kind == known) return true;
    return false;
}

// Grouping sorts the groups by their keys: an object column whose values cannot be
// put in one order (Intervals beside numbers, as a melted binned column holds) stops
// pandas with a bare TypeError.  The object key columns whose inferred kind is not
// plainly orderable are grouped on their own first (pandas orders texts beside
// numbers itself), and a failure is refused with a message that names the column:
// nothing is recorded.  (Values without a hash are refused before, by
// check_group_keys.)
inline void check_groupable_keys(py::handle df, py::handle keys) {
    py::object frame_columns = df.attr("columns");
    py::object infer = zdo::lookup("pandas.api.types", "infer_dtype");
    py::object numpy_dtype = zdo::lookup("numpy", "dtype");
    for (py::handle column : py::iter(keys)) {
        if (!zdo::contains(frame_columns, column)) continue;
        py::object series = zdo::get_item(df, column);
        py::object dtype = series.attr("dtype");
        if (!zdo::is_instance(dtype, numpy_dtype) || zdo::text_of(dtype.attr("kind")) != "O") continue;
        if (orderable_kind(zdo::text_of(infer(series, py::arg("skipna") = true)))) continue;
        try {
            py::object groups = series.attr("groupby")(series).attr("ngroups");  // read: the trial
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_TypeError)) throw;
            zdo::raise_zandoro_error(
                "The column <b>" + zdo::html_of(column) + "</b> holds values that cannot be grouped together (" +
                zdo::html_of(error.value()) + "), so the rows cannot be grouped by it.<br>Please change the "
                "column's type first (to String, or to a number type if it holds numbers), or group by other "
                "columns.");
        }
    }
}

// The pairs (label, pandas name) of the function boxes of both forms.
inline py::list aggregation_options() {
    static const char* const pairs[][2] = {
        {"Count (size)", "size"},
        {"Count (excl. missings)", "count"},
        {"Sum", "sum"},
        {"Mean/Average", "mean"},
        {"Median", "median"},
        {"Min", "min"},
        {"Max", "max"},
        {"First value", "first"},
        {"Last value", "last"},
        {"Number of unique values", "nunique"},
        {"Standard deviation - std", "std"},
        {"Variance", "var"},
        {"Standard error of the mean - sem", "sem"},
        {"Mean absolute deviation - mad", "mad"},
        {"Skew", "skew"},
        {"Group number - 0 to n", "ngroup"},
        {"All (boolean operator)", "all"},
        {"Any (boolean operator)", "any"},
        {"Index of max value", "idxmax"},
        {"Index of min value", "idxmin"},
        {"Product of all values", "prod"},
    };
    py::list options;
    for (const auto& pair : pairs) options.append(py::make_tuple(py::str(pair[0]), py::str(pair[1])));
    return options;
}

// Rows are grouped by a hash of their values: a group-by column of lists, dicts
// or sets (an object column of them, or an Arrow list, struct or map column)
// makes pandas fail with "unhashable type" (pyarrow with "no kernel").  Such a
// column is refused by name before anything runs.
inline void check_group_keys(py::handle df, py::handle keys) {
    py::object key = zdo::lookup("zandoro.arrow.predicates", "first_without_hash")(df, keys);
    if (!key.is_none())
        zdo::raise_zandoro_error("The column <b>" + zdo::html_of(key) + "</b> holds lists, dicts or other values "
                                 "without a hash, which cannot be grouped.<br>Please group by other columns, or "
                                 "change its type to String first.");
}

// Of complex numbers pandas sums, averages, counts and tests for truth per group; it puts
// them in no order (min, max, idxmax, idxmin fail), takes the median, spread and skew of
// their real parts alone (a plainly wrong value) and has no first or last value or product
// of them per group.  The reason for a function, or nullptr where it takes them.
inline const char* complex_refusal_reason(const std::string& function) {
    if (function == "min" || function == "max" || function == "idxmax" || function == "idxmin")
        return "complex numbers have no order";
    if (function == "median" || function == "std" || function == "var" || function == "sem" || function == "skew")
        return "pandas would calculate it from their real parts alone";
    if (function == "first" || function == "last" || function == "prod")
        return "pandas has no such calculation of complex numbers per group";
    return nullptr;
}

// The first (column, function) pair of `pairs` that calculates a column of complex
// numbers as complex_refusal_reason refuses it is refused in words before anything runs.
inline void check_complex_calculations(py::handle df, py::handle pairs) {
    py::object columns = df.attr("columns");
    py::object series_type = zdo::lookup("pandas", "Series");
    py::object is_complex = zdo::lookup("pandas.api.types", "is_complex_dtype");
    for (py::handle pair : py::iter(pairs)) {
        py::object column = pair[py::int_(0)];
        py::object function = pair[py::int_(1)];
        if (!PyUnicode_Check(function.ptr()) || !zdo::contains(columns, column)) continue;
        py::object series = zdo::get_item(df, column);
        if (!py::isinstance(series, series_type) || !zdo::truthy(is_complex(series.attr("dtype")))) continue;
        const char* reason = complex_refusal_reason(zdo::text_of(function));
        if (reason == nullptr) continue;
        std::string label = zdo::text_of(function);
        for (py::handle option : aggregation_options())
            if (py::object(option[py::int_(1)]).equal(function)) label = zdo::text_of(option[py::int_(0)]);
        zdo::raise_zandoro_error("The column <b>" + zdo::html_of(column) + "</b> holds complex numbers, of which <b>" +
                                 zdo::html_text(label) + "</b> cannot be calculated: " + reason + ".<br>Please choose "
                                 "Sum, Mean/Average or a count for it, or take the part you need (<code>.real</code>, "
                                 "<code>.imag</code>, <code>.abs()</code>) in your own code first.");
    }
}

// ------------------------------------------------------------------ Arrow columns

// Counting, picking and comparing values give what pandas gives without Arrow
// on every kind of column: pyarrow computes them natively.
inline bool keeps_values(const std::string& function) {
    static const char* const kept[] = {"size", "count", "nunique", "first", "last", "min", "max"};
    for (const char* name : kept)
        if (function == name) return true;
    return false;
}

// Whether `function` of an Arrow column of `kind` (arrow) is to be
// calculated on the column as pandas holds it without Arrow.  pyarrow's own
// arithmetic changes values or refuses where pandas gives them:
//   dates: the mean and the median stay dates (the mean of 2021-01-01 and
//       2021-01-02 is 2021-01-01, pandas' is 2021-01-01 12:00), std, sem,
//       idxmax and idxmin are refused;
//   decimals: the mean, the median and the product are rounded to the
//       column's scale (the mean of -1.49 and -1.50 is -1.50), skew, all, any,
//       idxmax and idxmin are refused; the exact sum stays pyarrow's;
//   times of day: averaged, which pandas refuses; all, any, idxmax, idxmin
//       are refused;
//   texts, bytes and columns of missing values only: all, any, idxmax and
//       idxmin (the sum of bytes, the median of nothing) are refused;
//   booleans and whole numbers: the mean absolute deviation fails (pyarrow
//       subtracts no float from a boolean, nor from a number beyond 2**53).
// Timestamps (with a time zone or without), durations and floats give pandas'
// values as they are; dictionaries keep pyarrow's refusals of all and any
// (their cast to a categorical fails on a missing value), and an ordered
// dictionary's min and max are read as its ordered categorical (reading_code).
inline bool read_without_arrow(const std::string& kind, const std::string& function) {
    if (kind == "date" || kind == "time" || kind == "text" || kind == "bytes" || kind == "null")
        return !keeps_values(function);
    if (kind == "decimal") return !keeps_values(function) && function != "sum";
    if (kind == "boolean" || kind == "integer" || kind == "unsigned") return function == "mad";
    return false;
}

// The dtype (as pandas names it) that the column `series` is read as before
// `function` calculates it, where that column is backed by Arrow and pyarrow
// would calculate `function` otherwise than pandas does on the same values
// without Arrow (read_without_arrow): the dtype of its counterpart; empty for
// any other column (not backed by Arrow, a dictionary, a function pyarrow
// calculates alike).  Where this is "object" (decimals, times of day, bytes),
// the code reads the column's missing values as None, as its counterpart holds
// them (.replace({<column>: {pd.NA: None}})).  The resampler and the pivot
// table read their Arrow columns so too.
inline std::string counterpart_reading(py::handle series, const std::string& function) {
    py::object dtype = series.attr("dtype");
    py::object kind = zdo::lookup("zandoro.arrow.kinds", "arrow_kind")(dtype);
    if (kind.is_none() || zdo::truthy(zdo::lookup("zandoro.arrow.kinds", "is_arrow_dictionary")(dtype)))
        return "";
    if (!read_without_arrow(zdo::text_of(kind), function)) return "";
    return zdo::text_of(py::str(zdo::lookup("zandoro.arrow.counterparts", "counterpart_dtype")(series)));
}

// Whether a column read as `dtype` (counterpart_reading) is read as Python's
// ints first: only a 64-bit Arrow whole-number column with a missing value has
// a counterpart of these, and pandas' cast of it to them passes through
// float64 (2**63 + 1 becomes 2**63, -2**62 - 1 next to 5 becomes -2**62).
inline bool read_through_objects(const std::string& dtype) { return dtype == "Int64" || dtype == "UInt64"; }

// The code that reads, before the grouping, the Arrow columns that some
// (column, function) pair of `pairs` calculates otherwise than pandas does
// without Arrow (read_without_arrow): ".astype({<column>: <dtype>, ...})" with
// the dtype of the column pandas holds without Arrow, and for columns of
// Python objects ".replace({<column>: {pd.NA: None}, ...})", where the
// missing values are None as there (pandas' std of Decimals fails on pd.NA).
// Empty when no column needs it.  Group-by columns are never read otherwise:
// the groups, their labels and the merge of the results keep the frame's own
// values, but an ordered dictionary, whose groups follow its order.  An Arrow
// float column that holds NaN as a value (arrow.values) is read as
// numpy's floats wherever it is, a group-by column too: pandas
// counts and averages that NaN and makes a group of it on the Arrow column,
// where without Arrow it is a missing value (its labels are the same numbers).
inline std::string reading_code(py::handle df, py::handle keys, py::handle pairs) {
    py::object arrow_kind = zdo::lookup("zandoro.arrow.kinds", "arrow_kind");
    py::object is_dictionary = zdo::lookup("zandoro.arrow.kinds", "is_arrow_dictionary");
    py::object series_type = zdo::lookup("pandas", "Series");
    py::object columns = df.attr("columns");
    py::list read;
    std::string casts;
    std::string objects;
    std::string through_objects;  // read_through_objects
    // `column` is read as the dtype whose code is `dtype_code`.
    auto cast = [&](py::handle column, const std::string& dtype_code) {
        read.append(column);
        if (!casts.empty()) casts += ", ";
        casts += zdo::code_literal(column) + ": " + dtype_code;
    };
    for (py::handle pair : py::iter(pairs)) {
        py::object column = pair[py::int_(0)];
        py::object function = pair[py::int_(1)];
        if (!PyUnicode_Check(function.ptr())) continue;
        if (zdo::contains(read, column) || zdo::contains(keys, column) || !zdo::contains(columns, column)) continue;
        py::object series = zdo::get_item(df, column);
        if (!py::isinstance(series, series_type)) continue;  // a repeated label
        // pandas counts no sparse array per group: such a column is counted as its dense values.
        py::object held = series.attr("dtype");
        if (zdo::is_instance(held, zdo::lookup("pandas", "SparseDtype")) && zdo::text_of(function) == "count") {
            cast(column, zdo::code_literal(py::str(held.attr("subtype"))));
            continue;
        }
        py::object kind = arrow_kind(series.attr("dtype"));
        if (!kind.is_none() && zdo::truthy(is_dictionary(series.attr("dtype")))) {
            // The smallest and largest value of an ordered dictionary are those of its
            // counterpart, an ordered categorical (pyarrow finds none in a dictionary).
            const std::string name = zdo::text_of(function);
            if (name != "min" && name != "max") continue;
            py::object ordered = zdo::lookup("zandoro.arrow.dictionaries", "ordered_dictionary_dtype_code")(series);
            if (ordered.is_none()) continue;
            cast(column, zdo::text_of(ordered));
            continue;
        }
        const std::string dtype = counterpart_reading(series, zdo::text_of(function));
        if (dtype.empty()) continue;
        cast(column, zdo::code_literal(py::str(dtype)));
        if (read_through_objects(dtype))
            through_objects += (through_objects.empty() ? "" : ", ") + zdo::code_literal(column) + ": 'object'";
        if (dtype == "object") {
            if (!objects.empty()) objects += ", ";
            objects += zdo::code_literal(column) + ": {pd.NA: None}";
        }
    }
    // A dictionary grouped by is read as its counterpart's categorical (arrow.dictionaries.group_dtype_code):
    // its groups are the values its rows hold, in the dictionary's order, as its counterpart's are (pandas
    // makes a group of every entry of an Arrow dictionary, one no row holds, a null or NaN stored as one, and
    // two of a value stored twice, and orders them by the alphabet).  A dictionary of floats that stores NaN
    // is read as numpy's floats first (prereading).
    py::list dictionary_keys;
    for (py::handle key : py::iter(keys)) {
        if (zdo::contains(read, key) || !zdo::contains(columns, key)) continue;
        py::object series = zdo::get_item(df, key);
        if (!py::isinstance(series, series_type)) continue;
        py::object grouped = zdo::lookup("zandoro.arrow.dictionaries", "group_dtype_code")(series);
        if (grouped.is_none()) continue;
        dictionary_keys.append(key);
        cast(key, zdo::text_of(grouped));
    }
    const std::string prereading =
        zdo::text_of(zdo::lookup("zandoro.arrow.dictionaries", "group_prereading")(df, dictionary_keys));
    py::list nan_candidates;
    for (py::handle key : py::iter(keys)) nan_candidates.append(key);
    for (py::handle pair : py::iter(pairs)) nan_candidates.append(pair[py::int_(0)]);
    for (py::handle column : zdo::lookup("zandoro.arrow.values", "nan_columns")(df, nan_candidates)) {
        if (zdo::contains(read, column)) continue;
        cast(column, zdo::text_of(zdo::lookup("zandoro.arrow.values", "reading_dtype_code")(
                         zdo::get_item(df, column))));
    }
    // An Arrow dictionary with unsigned indices, grouped by or counted, is read as
    // the same dictionary with signed indices: pandas numbers no value of it with a
    // missing value among them (arrow.dictionaries.unsigned_dictionary).
    py::list unsigned_candidates;
    for (py::handle column : nan_candidates)
        if (!zdo::contains(read, column)) unsigned_candidates.append(column);
    std::string signed_reading =
        zdo::text_of(zdo::lookup("zandoro.arrow.dictionaries", "unsigned_dictionary_reading")(df, unsigned_candidates));
    if (casts.empty()) return signed_reading;
    std::string code = prereading;
    if (!through_objects.empty()) code += ".astype({" + through_objects + "})";
    code += ".astype({" + casts + "})";
    if (!objects.empty()) code += ".replace({" + objects + "})";
    return code + signed_reading;
}

// pandas' messages for an aggregation that does not fit a column's type: the
// old one, and today's (text dtypes, object columns, datetimes, categoricals,
// Arrow columns): "timedelta64 type does not support var operations", "'all'
// with datetime64 dtypes is not supported", "std is not supported for
// dictionary<...>[pyarrow] dtype", and Python's own for objects that cannot
// be added, subtracted, compared or made floats (times of day, Decimals less a
// float, texts among numbers).
inline const char* const kTypeMismatchTexts[] = {
    "no numeric types to aggregate", "agg function failed", "does not support operation", "could not convert",
    "cannot perform reduction", "with non-ordered categorical", "does not support aggregation",
    "type does not support", "dtypes is not supported", "is not supported for", "unsupported operand type",
    "float() argument must be", "not supported between instances of",
};

// Python's message for a text added to another value.
inline const char* const kMixedKindsText = "can only concatenate str";

// pandas' message for the index of the max or min value of a group whose
// values are all missing.
inline const char* const kAllMissingText = "encountered all na values in a group";

// Counting distinct values (and the like) hashes them: pandas' and pyarrow's
// messages for a column of lists, dicts or structs.
// Adding up a column of arrays of different lengths (lists as numpy arrays, what pandas' own
// read_parquet and duckdb give): numpy's message.
inline const char* const kArraysOfLengthsText = "operands could not be broadcast together";

inline const char* const kWithoutHashTexts[] = {
    "unhashable type", "has no kernel matching input types (list", "has no kernel matching input types (large_list",
    "has no kernel matching input types (struct", "has no kernel matching input types (map",
    "has no kernel matching input types (fixed_size_list",
};

// The forms' message for pandas' refusal of a calculation (a widget), or None.
// A refusal of the forms' own is said in its own words: its text may quote
// pandas ("'<' not supported ..." of keys that cannot be grouped), which is no
// sign of a numeric aggregation.
inline py::object exception_message(py::handle exception) {
    if (zdo::is_instance(exception, zdo::lookup("zandoro.helper.error", "ZandoroError"))) return py::none();
    const std::string text = zdo::text_of(py::str(exception).attr("lower")());
    py::object notification = zdo::lookup("zandoro.helper", "notification");
    for (const char* known : kWithoutHashTexts) {
        if (text.find(known) != std::string::npos)
            return notification("A calculation was applied to a column of lists, dicts or other values without a "
                                "hash, which cannot be counted or compared.<br><br>Please choose other columns or "
                                "functions, or change the type of that column to String first",
                                py::arg("type") = "error");
    }
    if (text.find(kArraysOfLengthsText) != std::string::npos)
        return notification("A calculation was applied to a column of lists or arrays of different lengths, which "
                            "cannot be added or calculated together.<br><br>Please choose other columns or functions "
                            "(such as a count), or change the type of that column to String first",
                            py::arg("type") = "error");
    if (text.find(kAllMissingText) != std::string::npos)
        return notification("<b>Index of max value</b> and <b>Index of min value</b> need a value in every group, "
                            "and in a group every value of the column is missing.<br><br>Please drop the rows "
                            "whose value is missing first, or choose other functions",
                            py::arg("type") = "error");
    // Texts beside numbers or durations in one column (what Melt makes of columns of several types): Python
    // adds no text to another value.
    if (text.find(kMixedKindsText) != std::string::npos)
        return notification("A calculation was applied to a column whose values are of several kinds (texts beside "
                            "numbers or durations, as Melt makes of columns of different types), which cannot be "
                            "added or calculated together.<br><br>Please choose other columns or functions (such as "
                            "a count, or the first value), or change the type of that column to String first",
                            py::arg("type") = "error");
    // pandas compares no Arrow lists: their smallest and largest values are those of the column of Python's lists.
    if (text.find("agg function failed") != std::string::npos && text.find("list<") != std::string::npos &&
        (text.find("how->min") != std::string::npos || text.find("how->max") != std::string::npos))
        return notification("The smallest or largest value of a column of lists held by Arrow cannot be calculated: "
                            "pandas compares no Arrow lists.<br><br>Please change the type of that column to Object "
                            "first, whose lists compare item by item, or choose other functions",
                            py::arg("type") = "error");
    for (const char* known : kTypeMismatchTexts) {
        if (text.find(known) != std::string::npos) {
            return notification(
                "You tried to apply a numeric aggregation (e.g. mean or sum) to a non-numeric column (e.g. a String "
                "column).<br><br>Please review your aggregations and the data types of your columns and make sure "
                "that they are compatible",
                py::arg("type") = "error");
        }
    }
    return py::none();
}

}  // namespace groupby_code
