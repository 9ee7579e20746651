// The kinds of values and the pieces of a message that every judge of
// zandoro.transformations.kindshift shares (see values.hpp).

#include "values.hpp"

#include <string>
#include <vector>

namespace kindshift {

namespace {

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
    if (is_subclass(type, zdo::lookup("datetime", "time"))) return kTimeKind;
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

}  // namespace

// a <op> b, element by element for a series.
py::object compare(py::handle a, py::handle b, int op) {
    return zdo::steal(PyObject_RichCompare(a.ptr(), b.ptr(), op));
}

bool any_true(py::handle mask) { return zdo::truthy(mask.attr("any")()); }

// The positions of the first `limit` rows where `mask` (bools) holds, found
// chunk by chunk: quoting examples never costs a pass over every refused value.
py::object first_positions(py::handle mask, Py_ssize_t limit) {
    constexpr Py_ssize_t kChunk = 1 << 16;
    py::handle np = zdo::import("numpy");
    py::object where = py::hasattr(mask, "to_numpy") ? mask.attr("to_numpy")(py::arg("dtype") = "bool")
                                                     : np.attr("asarray")(mask, py::arg("dtype") = "bool");
    const Py_ssize_t n = static_cast<Py_ssize_t>(py::len(where));
    py::list parts;
    Py_ssize_t found = 0;
    for (Py_ssize_t start = 0; start < n && found < limit; start += kChunk) {
        py::object chunk = where[py::slice(start, std::min(start + kChunk, n), 1)];
        py::object hits = np.attr("flatnonzero")(chunk)[py::slice(0, limit - found, 1)];
        const Py_ssize_t count = static_cast<Py_ssize_t>(py::len(hits));
        if (count == 0) continue;
        parts.append(hits + py::int_(start));
        found += count;
    }
    if (found == 0) return np.attr("zeros")(0, py::arg("dtype") = "intp");
    return np.attr("concatenate")(parts);
}

// The first few distinct values of `series` where `mask` holds, as the user
// wrote them: "300, -2, 1000" (a column of one value repeated shows it once).
// Values are told apart by their text, among the first 1,000 rows concerned.
// A judge that found those rows itself passes their positions as `rows` (and
// None as `mask`).
std::string first_values(py::handle series, py::handle mask, py::object rows) {
    constexpr size_t kShown = 3;
    if (!rows) rows = first_positions(mask, 1000);
    std::vector<std::string> shown;
    py::object picked = series.attr("iloc")[rows];
    py::object values = picked.attr("array");
    // Float categories as numpy holds them (0.1 in float32, not 0.10000000149011612).
    py::object dtype = series.attr("dtype");
    if (zdo::is_instance(dtype, zdo::lookup("pandas", "CategoricalDtype")) &&
        py::str(dtype.attr("categories").attr("dtype").attr("kind")).equal(py::str("f")))
        values = zdo::lookup("numpy", "asarray")(picked);
    for (py::handle value : values) {
        std::string text = zdo::shown_value(value);
        if (std::find(shown.begin(), shown.end(), text) == shown.end()) shown.push_back(text);
        if (shown.size() == kShown) break;
    }
    std::string joined;
    for (const std::string& text : shown) {
        if (!joined.empty()) joined += ", ";
        joined += zdo::html_text(text);
    }
    return joined;
}

// The labels of the first few rows where `mask` holds: "row 1", "rows 1, 4, 7".
std::string first_rows(py::handle series, py::handle mask) {
    py::object labels = zdo::get_item(series.attr("index"), first_positions(mask, 3)).attr("tolist")();
    std::string shown;
    for (py::handle label : labels) {
        if (!shown.empty()) shown += ", ";
        shown += zdo::html_text(zdo::text_of(label));
    }
    return (py::len(labels) == 1 ? "row " : "rows ") + shown;
}

// The first line of a pandas error, for a message.
std::string first_line(py::error_already_set& error) {
    // pandas quotes the value it failed on, which may hold a lone surrogate (a
    // file name read with surrogateescape): written as Python escapes it.
    py::object written = zdo::steal(PyUnicode_AsEncodedString(py::str(error.value()).ptr(), "utf-8", "backslashreplace"));
    std::string message(PyBytes_AS_STRING(written.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(written.ptr())));
    return message.substr(0, message.find('\n'));
}

bool is_conversion_error(py::error_already_set& error) {
    return error.matches(PyExc_ValueError) || error.matches(PyExc_TypeError) || error.matches(PyExc_OverflowError);
}

// The name the user's own cell reads the form's frame by: the name of the step's
// input frame (mpg), or df for a frame without one a cell could use.
std::string frame_name(py::handle self) {
    py::object get_name = py::getattr(self, "get_df_name", py::none());
    if (get_name.is_none()) return "df";
    py::object name = get_name();
    if (!PyUnicode_Check(name.ptr()) || name.equal(py::str("pd")) || name.equal(py::str("np")) ||
        !zdo::truthy(zdo::lookup("zandoro.helper.names", "is_valid_variable_name")(name)))
        return "df";
    return zdo::text_of(name);
}

std::string held_reading(py::handle self) {
    py::object dtype = zdo::get_item(self.attr("get_df")(), self.attr("column")).attr("dtype");
    py::object reading = zdo::lookup("zandoro.arrow.held", "held_reading")(dtype);
    return reading.is_none() ? std::string() : std::string(py::str(reading));
}

// The column of the form as the user's own cell reads it: mpg['name'].
std::string advised_column(py::handle self) {
    return frame_name(self) + "[" + zdo::code_literal(self.attr("column")) + "]";
}

// The result of the expression `code` run on the form's frame bound under its
// name (with pd, np and pa), as the user's own cell would run it; nothing when
// it fails.  A message offers code only where this gives a result.
std::optional<py::object> advice_runs(py::handle self, const std::string& code) {
    py::dict scope;
    scope[py::str(frame_name(self))] = self.attr("get_df")();
    scope["pd"] = zdo::import("pandas");
    scope["np"] = zdo::import("numpy");
    try {
        scope["pa"] = zdo::import("pyarrow");
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ImportError)) throw;  // pandas without pyarrow holds no Arrow column
    }
    QuietTrial quiet;
    try {
        return zdo::lookup("builtins", "eval")(py::str(code), scope);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
        return std::nullopt;
    }
}

// pandas reads bytes as UTF-8 texts when it makes texts of them, and stops with a bare
// UnicodeDecodeError at the first that is none (bytes read raw from a file in another
// encoding).  Such bytes are found by decoding each with replacement characters and
// encoding it again: only UTF-8 comes back as it was.
void check_text_target(py::handle self, py::handle series, const std::string& target_name) {
    if (!holds_objects(series)) return;
    py::object kinds = kinds_of(series);
    py::object rows = rows_of_kind(series, kinds, kBytesKind);
    if (!any_true(rows)) return;
    py::object raw = series.attr("__getitem__")(rows).attr("astype")("object");
    py::object again = raw.attr("str").attr("decode")("utf-8", py::arg("errors") = "replace")
                           .attr("str").attr("encode")("utf-8");
    py::object undecodable = compare(again, raw, Py_NE);
    if (!any_true(undecodable)) return;
    const std::string code = advised_column(self) + ".astype(object).str.decode('latin-1')";
    const std::string advice = advice_runs(self, code)
                                   ? "such as <code>" + zdo::html_text(code) + "</code> for bytes written in Latin-1"
                                   : "";
    zdo::raise_zandoro_error("Column <b>" + html_of(self.attr("column")) + "</b> holds bytes that are not UTF-8 "
                             "texts, e.g. " + first_values(raw, undecodable) + ".<br>" + target_name +
                             " reads bytes as UTF-8 texts and cannot read these. Please decode them with the encoding "
                             "they were written in, in your own code first" + (advice.empty() ? "" : ", " + advice) +
                             ".");
}

bool is_subclass(py::handle type, py::handle cls) {
    const int result = PyObject_IsSubclass(type.ptr(), cls.ptr());
    if (result < 0) PyErr_Clear();
    return result == 1;
}

bool is_datetime_dtype(py::handle dtype) { return zdo::truthy(module_attr("is_datetime64_any_dtype")(dtype)); }

// True for categories that are integers (their codes stand for whole numbers).
bool integer_categories(py::handle dtype) {
    if (!zdo::is_instance(dtype, zdo::lookup("pandas", "CategoricalDtype"))) return false;
    py::object categories = dtype.attr("categories").attr("dtype");
    py::handle types = zdo::import("pandas.api.types");
    return zdo::truthy(types.attr("is_integer_dtype")(categories)) && !zdo::truthy(types.attr("is_bool_dtype")(categories));
}

// True for categories that are numbers (no booleans): integers or floats.
bool number_categories(py::handle dtype) {
    if (!zdo::is_instance(dtype, zdo::lookup("pandas", "CategoricalDtype"))) return false;
    py::object categories = dtype.attr("categories").attr("dtype");
    py::handle types = zdo::import("pandas.api.types");
    return zdo::truthy(types.attr("is_numeric_dtype")(categories)) &&
           !zdo::truthy(types.attr("is_bool_dtype")(categories)) &&
           !zdo::truthy(types.attr("is_complex_dtype")(categories));
}

bool is_datetime_like(py::handle dtype) {
    return is_datetime_dtype(dtype) || zdo::truthy(zdo::lookup("pandas.api.types", "is_timedelta64_dtype")(dtype));
}

// Whether every value of a column of `dtype` is of the plain kind by its type alone
// (numbers, booleans, dates and times of numpy's or Arrow's kinds): kinds_of gives
// zeros for it without reading a value.
bool plain_by_type(py::handle dtype) {
    py::handle pd = zdo::import("pandas");
    return !zdo::is_instance(dtype, pd.attr("CategoricalDtype")) &&
           !zdo::truthy(zdo::import("pandas.api.types").attr("is_complex_dtype")(dtype)) &&
           !zdo::is_instance(dtype, pd.attr("PeriodDtype")) && !zdo::is_instance(dtype, pd.attr("IntervalDtype")) &&
           !zdo::is_instance(dtype, pd.attr("StringDtype")) && !py::str(dtype).equal(py::str("object"));
}

// The kind of each value of a column (a numpy array of int8): objects one by
// one, categories once each, and whole columns by their type.
py::object kinds_of(py::handle series) {
    py::handle np = zdo::import("numpy");
    py::handle pd = zdo::import("pandas");
    py::handle types = zdo::import("pandas.api.types");
    py::object dtype = series.attr("dtype");
    if (plain_by_type(dtype)) return np.attr("zeros")(py::len(series), py::arg("dtype") = "int8");
    auto all_of = [&](int8_t kind) {
        py::object present = series.attr("notna")().attr("to_numpy")(py::arg("dtype") = "bool");
        return np.attr("where")(present, kind, kPlainKind).attr("astype")("int8");
    };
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
    return kinds_of_objects(series);
}

py::object rows_of_kind(py::handle series, py::handle kinds, int8_t kind) {
    return zdo::lookup("pandas", "Series")(compare(kinds, py::int_(kind), Py_EQ), py::arg("index") = series.attr("index"));
}

// Whether `series` holds objects, or categories that are objects.
bool holds_objects(py::handle series) {
    py::object dtype = series.attr("dtype");
    if (zdo::is_instance(dtype, zdo::lookup("pandas", "CategoricalDtype")))
        dtype = dtype.attr("categories").attr("dtype");
    // numpy's own dtypes by their kind: their name is built in Python at each call.
    if (zdo::is_instance(dtype, zdo::lookup("numpy", "dtype"))) return py::str("O").equal(dtype.attr("kind"));
    return py::str(dtype).equal(py::str("object"));
}

py::object as_judged(py::handle series) {
    return zdo::lookup("zandoro.arrow.counterparts", "counterpart")(series);
}

std::string arrow_kind(py::handle dtype) {
    py::object kind = zdo::lookup("zandoro.arrow.kinds", "arrow_kind")(dtype);
    return kind.is_none() ? std::string() : std::string(py::str(kind));
}

}  // namespace kindshift
