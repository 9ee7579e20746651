// Numbered runs of a view (runs.hpp).
#include "zdo/runs.hpp"

namespace zdo {

namespace {

constexpr const char* kLockAttribute = "_run_lock";

// The view's run lock, made on first use; dict.setdefault keeps one lock when
// two threads make it at once.
py::object run_lock(py::handle view) {
    py::object existing = py::getattr(view, kLockAttribute, py::none());
    if (!existing.is_none()) return existing;
    py::object fresh = lookup("threading", "RLock")();
    return view.attr("__dict__").attr("setdefault")(kLockAttribute, fresh);
}

bool closed_widget(py::handle obj) {
    return !obj.is_none() && truthy(lookup("zandoro.helper.closing", "is_closed")(obj));
}

}  // namespace

RunLock::RunLock(py::handle view) : lock_(run_lock(view)) { lock_.attr("acquire")(); }

RunLock::~RunLock() {
    // Runs while a C++ exception may be on its way out: any pending Python
    // error is kept as it is.
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    PyObject* result = PyObject_CallMethod(lock_.ptr(), "release", nullptr);
    if (result) Py_DECREF(result);
    else PyErr_Clear();
    PyErr_Restore(type, value, trace);
}

py::object RunNumber::get(py::handle view) const {
    if (!key) return py::getattr(view, attribute, py::int_(0));
    py::object record = view.attr(attribute);
    return record.attr("get")(key, py::int_(0));
}

void RunNumber::set(py::handle view, py::handle number) const {
    if (!key) {
        view.attr(attribute) = number;
        return;
    }
    set_item(view.attr(attribute), py::str(key), number);
}

bool is_closed(py::handle view) {
    if (closed_widget(view)) return true;
    return closed_widget(py::getattr(view, "outlet", py::none()));
}

bool is_newest(py::handle view, const RunNumber& number, py::handle run) {
    if (run.is_none() || !compare(number.get(view), run, Py_EQ)) return false;
    return !is_closed(view);
}

}  // namespace zdo
