// Code literals: Python expressions that evaluate back to a given value, for
// the pandas code the forms generate.  Only `pd`, `np` and the builtins may be
// needed to evaluate them, since that is all the exported code binds.
#include <pybind11/pybind11.h>

#include "zdo/glue.hpp"

#include <cmath>
#include <string>

namespace zdo {

std::string repr(py::handle obj) { return py::repr(obj); }

std::string shown_value(py::handle value) {
    py::object numpy = loaded_module("numpy");
    if (!numpy || !is_instance(value, numpy.attr("generic"))) return zdo::repr(value);
    if (is_instance(value, numpy.attr("floating"))) return py::str(value);
    if (is_instance(value, numpy.attr("datetime64")) || is_instance(value, numpy.attr("timedelta64")))
        return zdo::repr(value);
    return zdo::repr(value.attr("item")());
}

namespace {

bool isinstance_of(py::handle value, py::handle module, const char* cls) {
    if (!module) return false;
    return is_instance(value, module.attr(cls));
}

std::string float_literal(double d, py::handle value) {
    if (std::isnan(d)) return "float(\"nan\")";
    if (std::isinf(d)) return d > 0 ? "float(\"inf\")" : "-float(\"inf\")";
    return zdo::repr(value);
}

// Cuts the enclosing "Type(" and ")" off a repr: Timestamp('x', tz='y') -> 'x', tz='y'.
std::string repr_arguments(py::handle value) {
    std::string r = zdo::repr(value);
    auto open = r.find('(');
    if (open == std::string::npos || r.back() != ')') raise(PyExc_TypeError, "unexpected repr " + r);
    return r.substr(open + 1, r.size() - open - 2);
}

// The name pandas accepts as `tz=` for a time zone, or "" for a zone known
// only by its offset (which the timestamp's text then carries).
std::string zone_name(py::handle tz) {
    py::object zoneinfo = loaded_module("zoneinfo");
    if (zoneinfo && is_instance(tz, zoneinfo.attr("ZoneInfo")) && !tz.attr("key").is_none())
        return py::str(tz.attr("key"));
    if (py::hasattr(tz, "zone")) {  // pytz
        py::object zone = tz.attr("zone");
        if (PyUnicode_Check(zone.ptr())) return py::str(zone);
    }
    py::handle datetime = import("datetime");
    if (tz.equal(datetime.attr("timezone").attr("utc"))) return "UTC";
    return "";
}

// pd.Timestamp('2021-01-01 10:00:00+01:00', tz='Europe/Berlin') for a
// timestamp or an aware datetime.  An offset of whole minutes is written in
// the text; an old local mean time offset (seconds, which the text form does
// not parse) is written as the UTC instant converted to the zone.
std::string timestamp_call(py::handle stamp) {
    py::object tz = stamp.attr("tzinfo");
    if (tz.is_none()) return "pd.Timestamp(" + zdo::repr(py::str(stamp)) + ")";
    std::string zone = zone_name(tz);
    py::object offset_seconds = stamp.attr("utcoffset")().attr("total_seconds")();
    if (truthy(offset_seconds.attr("__mod__")(60))) {
        py::object utc = import("pandas").attr("Timestamp")(stamp).attr("tz_convert")("UTC");
        std::string instant = "pd.Timestamp(" + zdo::repr(py::str(utc)) + ")";
        return zone.empty() ? instant : instant + ".tz_convert(" + zdo::repr(py::str(zone)) + ")";
    }
    std::string text = zdo::repr(py::str(stamp));
    if (zone.empty()) return "pd.Timestamp(" + text + ")";
    return "pd.Timestamp(" + text + ", tz=" + zdo::repr(py::str(zone)) + ")";
}

// pd.Timedelta('1 days 00:00:00'); a span beyond what the text form parses
// (about 292 years) is written as a numpy count of its own unit.
std::string timedelta_call(py::handle span, py::handle pd) {
    py::object bounds = pd.attr("Timedelta");
    if (truthy(span.attr("__le__")(bounds.attr("max"))) && truthy(span.attr("__ge__")(bounds.attr("min"))))
        return "pd." + zdo::repr(span);
    py::object count = span.attr("asm8").attr("astype")("int64").attr("item")();
    return "pd.Timedelta(np.timedelta64(" + zdo::repr(count) + ", " + zdo::repr(span.attr("unit")) + "))";
}

std::string literal(py::handle value);

std::string join(py::handle iterable, const char* sep = ", ") {
    std::string out;
    bool first = true;
    for (py::handle item : py::iter(iterable)) {
        if (!first) out += sep;
        first = false;
        out += literal(item);
    }
    return out;
}

std::string array_literal(py::handle array) {
    py::object dtype = array.attr("dtype");
    std::string kind = py::str(dtype.attr("kind"));
    std::string dtype_text = zdo::repr(py::str(dtype));
    if (kind == "M" || kind == "m") {
        py::object texts = array.attr("astype")("str").attr("tolist")();
        return "np.array(" + literal(texts) + ", dtype=" + dtype_text + ")";
    }
    if (kind == "O") return "np.array(" + literal(array.attr("tolist")()) + ", dtype=object)";
    if (kind == "b" || kind == "i" || kind == "u" || kind == "f" || kind == "c" || kind == "U" || kind == "S")
        return "np.array(" + literal(array.attr("tolist")()) + ", dtype=" + dtype_text + ")";
    raise(PyExc_TypeError, "cannot write a numpy array of dtype " + std::string(py::str(dtype)) + " as code");
}

std::string scalar_or_container(py::handle value) {
    PyObject* v = value.ptr();
    if (v == Py_None || PyBool_Check(v) || PyUnicode_CheckExact(v) || PyLong_CheckExact(v) || PyBytes_CheckExact(v))
        return zdo::repr(value);
    if (PyFloat_CheckExact(v)) return float_literal(PyFloat_AS_DOUBLE(v), value);

    // Subclasses of str and bytes (numpy's str_ and bytes_ among them) are written
    // as the plain text they hold: numpy's str() and item() drop trailing NULs.
    if (PyUnicode_Check(v)) return zdo::repr(steal(PyUnicode_Substring(v, 0, PyUnicode_GET_LENGTH(v))));
    if (PyBytes_Check(v)) return zdo::repr(steal(PyBytes_FromStringAndSize(PyBytes_AS_STRING(v), PyBytes_GET_SIZE(v))));

    py::object np = loaded_module("numpy");
    if (np && isinstance_of(value, np, "generic")) {
        if (isinstance_of(value, np, "datetime64") || isinstance_of(value, np, "timedelta64")) {
            if (truthy(np.attr("isnat")(value))) return "pd.NaT";
            bool is_date = isinstance_of(value, np, "datetime64");
            try {
                return literal(import("pandas").attr(is_date ? "Timestamp" : "Timedelta")(value));
            } catch (py::error_already_set& e) {
                // Beyond what pandas holds (some thousands of years): numpy's own form.
                if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_OverflowError)) throw;
            }
            std::string unit = py::str(np.attr("datetime_data")(value.attr("dtype"))[py::int_(0)]);
            if (is_date)
                return "np.datetime64(" + zdo::repr(py::str(value)) + ", " + zdo::repr(py::str(unit)) + ")";
            return "np.timedelta64(" + zdo::repr(value.attr("astype")("int64").attr("item")()) + ", " +
                   zdo::repr(py::str(unit)) + ")";
        }
        py::object item = value.attr("item")();
        if (isinstance_of(item, np, "generic"))
            raise(PyExc_TypeError, "cannot write a value of type " + type_name(value) + " as code");
        return literal(item);
    }
    if (np && isinstance_of(value, np, "ndarray")) return array_literal(value);

    py::object pd = loaded_module("pandas");
    if (pd) {
        if (value.is(pd.attr("NaT"))) return "pd.NaT";
        if (value.is(pd.attr("NA"))) return "pd.NA";
        if (isinstance_of(value, pd, "Timestamp")) return timestamp_call(value);
        if (isinstance_of(value, pd, "Timedelta")) return timedelta_call(value, pd);
        if (isinstance_of(value, pd, "Period")) return "pd.Period(" + repr_arguments(value) + ")";
        if (isinstance_of(value, pd, "Interval"))
            return "pd.Interval(" + literal(value.attr("left")) + ", " + literal(value.attr("right")) +
                   ", closed=" + zdo::repr(value.attr("closed")) + ")";
    }

    if (PyList_Check(v)) return "[" + join(value) + "]";
    if (PyTuple_Check(v)) {
        Py_ssize_t n = PyTuple_GET_SIZE(v);
        if (n == 1) return "(" + literal(PyTuple_GET_ITEM(v, 0)) + ",)";
        return "(" + join(value) + ")";
    }
    if (PyDict_Check(v)) {
        std::string out = "{";
        bool first = true;
        PyObject *key, *item;
        Py_ssize_t pos = 0;
        while (PyDict_Next(v, &pos, &key, &item)) {
            if (!first) out += ", ";
            first = false;
            out += literal(key) + ": " + literal(item);
        }
        return out + "}";
    }
    if (PyFrozenSet_Check(v)) return PySet_GET_SIZE(v) == 0 ? "frozenset()" : "frozenset({" + join(value) + "})";
    if (PyAnySet_Check(v)) return PySet_GET_SIZE(v) == 0 ? "set()" : "{" + join(value) + "}";
    if (PyComplex_Check(v)) {
        Py_complex c = PyComplex_AsCComplex(v);
        return "complex(" + literal(py::float_(c.real)) + ", " + literal(py::float_(c.imag)) + ")";
    }
    if (PyRange_Check(v)) return zdo::repr(value);

    // The standard library's date and time values: naive ones by their own
    // repr, which names the datetime module; aware datetimes through pandas.
    py::handle datetime = import("datetime");
    bool is_datetime = is_instance(value, datetime.attr("datetime"));
    if (is_datetime && !value.attr("tzinfo").is_none()) return timestamp_call(value) + ".to_pydatetime()";
    if (is_instance(value, datetime.attr("time")) && !value.attr("tzinfo").is_none())
        raise(PyExc_TypeError, "cannot write a value of type time with a time zone as code");
    if (is_datetime || is_instance(value, datetime.attr("date")) || is_instance(value, datetime.attr("time")) ||
        is_instance(value, datetime.attr("timedelta"))) {
        std::string r = zdo::repr(value);
        if (r.rfind("datetime.", 0) != 0)
            raise(PyExc_TypeError, "cannot write a value of type " + type_name(value) + " as code");
        return "__import__(\"datetime\")." + r.substr(9);
    }
    if (is_instance(value, import("decimal").attr("Decimal")))
        return "__import__(\"decimal\").Decimal(" + zdo::repr(py::str(value)) + ")";

    // Subclasses of the plain scalars (enums, numpy's float64) are written as
    // the plain value they stand for.
    if (PyLong_Check(v)) return zdo::repr(steal(PyNumber_Long(v)));
    if (PyFloat_Check(v)) return float_literal(PyFloat_AsDouble(v), steal(PyNumber_Float(v)));

    raise(PyExc_TypeError, "cannot write a value of type " + type_name(value) + " as code");
}

std::string literal(py::handle value) {
    if (Py_EnterRecursiveCall(" while writing a code literal")) throw py::error_already_set();
    struct Leave {
        ~Leave() { Py_LeaveRecursiveCall(); }
    } leave;
    return scalar_or_container(value);
}

}  // namespace

std::string code_literal(py::handle value) { return literal(value); }

std::string quoted_name(py::handle label) {
    if (PyUnicode_Check(label.ptr())) {
        std::string s = py::str(label);
        bool plain = s.find('"') == std::string::npos && s.find('\\') == std::string::npos &&
                     truthy(label.attr("isprintable")());
        if (plain) return "\"" + s + "\"";
    }
    return code_literal(label);
}

void check_expression(const std::string& text, const std::string& message) {
    try {
        import("ast").attr("parse")(py::str(text).attr("strip")(), "<expression>", "eval");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_SyntaxError) && !e.matches(PyExc_ValueError)) throw;
        raise_zandoro_error(message);
    }
}

py::int_ parse_int_literal(const std::string& text, const std::string& message) {
    py::object tree;
    try {
        tree = import("ast").attr("parse")(py::str(text).attr("strip")(), "<expression>", "eval").attr("body");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_SyntaxError) && !e.matches(PyExc_ValueError)) throw;
        raise_zandoro_error(message);
    }
    py::handle ast = import("ast");
    bool negative = false;
    if (py::isinstance(tree, ast.attr("UnaryOp")) &&
        (py::isinstance(tree.attr("op"), ast.attr("USub")) || py::isinstance(tree.attr("op"), ast.attr("UAdd")))) {
        negative = py::isinstance(tree.attr("op"), ast.attr("USub"));
        tree = tree.attr("operand");
    }
    if (!py::isinstance(tree, ast.attr("Constant"))) raise_zandoro_error(message);
    py::object v = tree.attr("value");
    if (!PyLong_CheckExact(v.ptr())) raise_zandoro_error(message);
    if (!negative) return py::int_(v);
    return py::reinterpret_steal<py::int_>(steal(PyNumber_Negative(v.ptr())).release());
}

}  // namespace zdo
