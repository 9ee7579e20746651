// Hashable forms of unhashable values (hashable.hpp).

#include "hashable.hpp"

#include <cstring>
#include <string>

namespace tally {

namespace {

namespace py = pybind11;

// Containers nested deeper than this have no form (a list that holds itself
// would never end).
constexpr int kMaxDepth = 100;

bool has_hash(py::handle value) {
    if (PyObject_Hash(value.ptr()) != -1) return true;
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    return false;
}

[[noreturn]] void no_form(py::handle value) {
    zdo::raise(PyExc_TypeError, "unhashable type: '" + zdo::type_name(value) + "'");
}

py::object form_of(py::handle value, int depth);

// (tag, form of each item...): the tag keeps a list apart from a tuple or
// an array with the same items.
py::object tagged_items(py::handle tag, py::handle items, int depth) {
    py::list parts;
    if (tag) parts.append(tag);
    for (py::handle item : py::iter(items)) parts.append(form_of(item, depth + 1));
    return py::tuple(parts);
}

py::object form_of(py::handle value, int depth) {
    if (has_hash(value)) return py::reinterpret_borrow<py::object>(value);
    if (depth >= kMaxDepth) no_form(value);
    PyObject* object = value.ptr();
    if (PyList_Check(object)) return tagged_items(reinterpret_cast<PyObject*>(&PyList_Type), value, depth);
    if (PyTuple_Check(object)) return tagged_items(py::handle(), value, depth);
    if (PyDict_Check(object)) {
        // Equal dicts have the same keys with equal values, in any order.
        py::list pairs;
        for (auto item : py::reinterpret_borrow<py::dict>(value))
            pairs.append(py::make_tuple(item.first, form_of(item.second, depth + 1)));
        return py::make_tuple(py::handle(reinterpret_cast<PyObject*>(&PyDict_Type)),
                              zdo::steal(PyFrozenSet_New(pairs.ptr())));
    }
    // A set equals the frozenset of its items.
    if (PyAnySet_Check(object)) return zdo::steal(PyFrozenSet_New(object));
    if (PyByteArray_Check(object))
        return py::make_tuple(py::handle(reinterpret_cast<PyObject*>(&PyByteArray_Type)),
                              zdo::steal(PyBytes_FromObject(object)));
    py::object ndarray = zdo::lookup("numpy", "ndarray");
    if (zdo::is_instance(value, ndarray)) return tagged_items(ndarray, value.attr("tolist")(), depth);
    no_form(value);
}

// The first row of a one-dimensional object array whose value has no hash, or
// n when every value has one.  Reads the array's own pointers: no item
// objects are made for the values that hash (texts keep their hash cached).
Py_ssize_t first_without_hash(py::handle values) {
    py::object interface = values.attr("__array_interface__");
    const char* data = static_cast<const char*>(
        PyLong_AsVoidPtr(zdo::get_item(zdo::get_item(interface, py::str("data")), py::int_(0)).ptr()));
    if (!data && PyErr_Occurred()) throw py::error_already_set();
    const Py_ssize_t n = static_cast<Py_ssize_t>(py::len(values));
    const Py_ssize_t stride = zdo::get_item(values.attr("strides"), py::int_(0)).cast<Py_ssize_t>();
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* value;
        std::memcpy(&value, data + i * stride, sizeof(value));
        if (!has_hash(value)) return i;
    }
    return n;
}

}  // namespace

py::object hashable_form(py::handle series) {
    py::object values = series.attr("to_numpy")(py::arg("dtype") = "object");
    if (first_without_hash(values) == static_cast<Py_ssize_t>(py::len(values)))
        return py::reinterpret_borrow<py::object>(series);
    py::list forms;
    for (py::handle value : py::iter(values)) forms.append(form_of(value, 0));
    return zdo::lookup("pandas", "Series")(forms, py::arg("dtype") = "object", py::arg("name") = series.attr("name"));
}

}  // namespace tally
