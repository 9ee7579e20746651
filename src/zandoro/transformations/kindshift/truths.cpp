// The judges of Boolean and Categorical/Factor of zandoro.transformations.kindshift:
// before a step runs, they refuse a conversion that would turn values into
// True without a word (texts, missing values) or that pandas would fail on
// (values that cannot be categories), with code to run instead where some runs.

#include "values.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace kindshift {

namespace {

// Texts that say true or false, in any case and with blanks around.
// `plain` tells whether the text is one of the plain pairs true/false, yes/no,
// y/n, 1/0; any other meaning given ("on", "t", the empty text) is a guess.
std::optional<bool> truth_word(const std::string& text, bool& plain) {
    std::string word;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    plain = false;
    for (const char* said : {"true", "yes", "y", "1", "false", "no", "n", "0"})
        if (word == said) plain = true;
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
// `partial` tells that the column holds more values than the mapping names;
// `guessed` receives the texts whose truth the mapping guesses (all but the
// plain pairs of truth_word), as literals.  With missing values the mapping
// keeps them missing: df['c'].map({...}).astype('boolean').
std::string truth_mapping(py::handle self, py::handle series, bool& partial, std::vector<std::string>& guessed) {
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
            bool plain = false;
            std::optional<bool> said = truth_word(text, plain);
            truth = said ? *said : !unknown_seen;
            if (!said) unknown_seen = true;
            if (!plain) guessed.push_back(key);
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
    const bool missing = any_true(series.attr("isna")());
    return advised_column(self) + ".map({" + entries + "})" + (missing ? ".astype('boolean')" : "");
}

[[noreturn]] void refuse_texts_as_truths(py::handle self, py::handle series, py::handle texts,
                                         const std::string& target_name) {
    bool partial = false;
    std::vector<std::string> guessed;
    std::string code = truth_mapping(self, series, partial, guessed);
    std::string advice = "Please map its values to True and False in your own code";
    std::string guess;
    if (!code.empty() && advice_runs(self, code)) {
        advice += ", such as <b>" + zdo::html_text(code) + "</b>" + (partial ? ", with its other values too" : "");
        if (!guessed.empty()) {
            std::string named;
            for (const std::string& literal : guessed) named += (named.empty() ? "" : ", ") + zdo::html_text(literal);
            guess = " This mapping only guesses what " + named + (guessed.size() == 1 ? " stands" : " stand") +
                    " for: please check it.";
        }
    }
    zdo::raise_zandoro_error("Column <b>" + html_of(self.attr("column")) + "</b> holds texts, e.g. " +
                             first_values(series, texts) + ".<br>" + target_name + " would turn every text that is "
                             "not empty into True. " + advice + "." + guess);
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

// Whether values of `type` have a truth meaning to Boolean: booleans and
// numbers (Python's and numpy's), nothing else.
bool truthful_type(py::handle type) {
    py::handle np = zdo::import("numpy");
    return is_subclass(type, zdo::lookup("builtins", "bool")) || is_subclass(type, np.attr("bool_")) ||
           is_subclass(type, zdo::lookup("numbers", "Number")) || is_subclass(type, np.attr("number"));
}

// Where a value of `values` (a series of objects) is present and neither a
// boolean nor a number: a numpy array of bools.  pandas' quick reading of the
// kinds it holds spares the pass per value for a column of numbers or booleans.
py::object truthless_objects(py::handle values) {
    py::handle np = zdo::import("numpy");
    std::string inferred = py::str(zdo::lookup("pandas.api.types", "infer_dtype")(values, py::arg("skipna") = true));
    for (const char* taken : {"empty", "integer", "floating", "mixed-integer-float", "boolean", "decimal", "complex"})
        if (inferred == taken) return np.attr("zeros")(py::len(values), py::arg("dtype") = "bool");
    py::object types = values.attr("map")(zdo::lookup("builtins", "type"));
    py::dict truthful;
    for (py::handle type : zdo::lookup("pandas", "unique")(types.attr("to_numpy")()))
        truthful[type] = py::bool_(truthful_type(type));
    py::object taken = types.attr("map")(truthful).attr("to_numpy")(py::arg("dtype") = "bool");
    py::object present = values.attr("notna")().attr("to_numpy")(py::arg("dtype") = "bool");
    return present & ~taken;
}

// What the values without a truth meaning are, for a message: their kind when
// they share one, else what they are not.
std::string truthless_kind(py::handle series, py::handle where) {
    py::handle types = zdo::import("pandas.api.types");
    py::object dtype = series.attr("dtype");
    if (is_datetime_dtype(dtype)) return "dates and times";
    if (zdo::truthy(types.attr("is_timedelta64_dtype")(dtype))) return "durations";
    py::object kinds = zdo::lookup("pandas", "unique")(zdo::get_item(kinds_of(series), where)).attr("tolist")();
    if (py::len(kinds) == 1) {
        switch (kinds[py::int_(0)].cast<int>()) {
            case kDateKind: return "dates and times";
            case kDurationKind: return "durations";
            case kPeriodKind: return "periods";
            case kIntervalKind: return "intervals";
            case kTimeKind: return "times of day";
            default: break;
        }
    }
    return "values that are neither booleans nor numbers";
}

// Boolean takes only values with a truth meaning: booleans and numbers (0 is
// False, every other number True).  Every other present value is refused in
// words: dates (the epoch would be False, every other date True), durations,
// periods, intervals, lists and other containers, other objects.
void check_truth_meaning(py::handle self, py::handle series, const std::string& target_name) {
    py::handle pd = zdo::import("pandas");
    py::handle types = zdo::import("pandas.api.types");
    py::object dtype = series.attr("dtype");
    if (zdo::truthy(types.attr("is_bool_dtype")(dtype)) || zdo::truthy(types.attr("is_numeric_dtype")(dtype))) return;
    py::object where;
    if (zdo::is_instance(dtype, pd.attr("CategoricalDtype"))) {
        // Each category once, then their rows (a missing value has the code -1).
        py::handle np = zdo::import("numpy");
        py::object categories = pd.attr("Series")(dtype.attr("categories")).attr("astype")("object");
        py::object per_code = np.attr("append")(truthless_objects(categories), false);
        where = zdo::get_item(per_code, series.attr("cat").attr("codes").attr("to_numpy")());
    } else if (py::str(dtype).equal(py::str("object"))) {
        where = truthless_objects(series);
    } else {
        where = series.attr("notna")().attr("to_numpy")(py::arg("dtype") = "bool");
    }
    if (!any_true(where)) return;
    zdo::raise_zandoro_error("Column <b>" + html_of(self.attr("column")) + "</b> holds " +
                             truthless_kind(series, where) + ", e.g. " + first_values(series, where) +
                             ".<br>They have no truth value: " + target_name + " takes only booleans and numbers (0 "
                             "as False, every other number as True). Please work out True and False from them in "
                             "your own code, such as with a comparison.");
}

}  // namespace

// Boolean keeps the values of booleans and numbers (0 is False, every other
// number True) as Python reads them; texts ("False", "no", "0") would all be
// True but the empty one, and missing values True (NaN) or False (None), or
// the cast fails on them (pd.NA).  Both are refused with code to run instead,
// and every other value, which has no truth meaning, in words.
void check_truth_target(py::handle self, py::handle series, const std::string& target_name) {
    py::object kinds = kinds_of(series);
    py::object texts = rows_of_kind(series, kinds, kTextKind) | rows_of_kind(series, kinds, kBytesKind);
    if (any_true(texts)) refuse_texts_as_truths(self, series, texts, target_name);
    check_truth_meaning(self, series, target_name);
    py::object missing = series.attr("isna")();
    if (any_true(missing)) refuse_missing_truths(self, series, missing, target_name);
}

// Categories are looked up by their hash: lists, sets and dicts cannot be
// categories.  Only a column of Python objects can hold them.  pandas makes no
// categories of float16 numbers either (it has no float16 index).
void check_category_target(py::handle self, py::handle series, const std::string& target_name) {
    py::str dtype(series.attr("dtype"));
    if (dtype.equal(py::str("float16"))) {
        py::object present = series.attr("notna")();
        zdo::raise_zandoro_error("Column <b>" + html_of(self.attr("column")) + "</b> holds Float (16-bit) numbers, "
                                 "e.g. " + first_values(series, any_true(present) ? present : series.attr("isna")()) +
                                 ".<br>They cannot be converted to " + target_name + " directly. Please convert the "
                                 "column to Float (32-bit) first, which holds them exactly.");
    }
    if (!dtype.equal(py::str("object"))) return;
    try {
        series.attr("astype")("category");
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_NotImplementedError)) {
            // Float (16-bit) numbers among the objects: no float16 index either.
            py::object half = series.attr("map")(zdo::lookup("numpy", "float16").attr("__instancecheck__"));
            zdo::raise_zandoro_error("Column <b>" + html_of(self.attr("column")) + "</b> holds Float (16-bit) "
                                     "numbers, e.g. " + first_values(series, half.attr("astype")("bool")) +
                                     ".<br>They cannot be converted to " + target_name + " directly. Please convert "
                                     "the column to Float (32-bit) first, which holds them exactly.");
        }
        if (!error.matches(PyExc_TypeError)) throw;
        py::object hashable = series.attr("map")(zdo::lookup("pandas.api.types", "is_hashable")).attr("astype")("bool");
        zdo::raise_zandoro_error("Column <b>" + html_of(self.attr("column")) +
                                 "</b> holds values that cannot be categories, e.g. " +
                                 first_values(series, ~hashable) + ".<br>Lists, sets and dictionaries cannot be "
                                 "converted to " + target_name + ". Please convert the column to String/Text first.");
    }
}

}  // namespace kindshift
