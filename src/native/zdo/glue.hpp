// Shared glue of zandoro's extension modules.
//
// Every module of the package is written against this header:
//
//   * functions and methods are instances of the package's one function type
//     (zandoro._types.CyFunctionType); a body is a plain C++ function
//     `py::object body(const zdo::Args&)` that receives the bound arguments in
//     parameter order;
//   * classes whose bases are Python classes are made through the bases'
//     metaclass from a namespace filled here (ClassBuilder);
//   * other modules are imported once and their attributes read at call time;
//   * errors are raised as Python exceptions with exact texts.
//
// Python objects that a function needs besides its arguments travel as its
// `bound` tuple, never inside a C++ closure, so the cycle collector sees them.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zdo {

namespace py = pybind11;

// ------------------------------------------------------------------ arguments

// The resolved arguments of a call: bound objects first, then one slot per
// parameter (the `*args` slot holds a tuple, the `**kwargs` slot a dict).
class Args {
public:
    Args(PyObject* const* items, Py_ssize_t n) : items_(items), n_(n) {}
    py::handle operator[](Py_ssize_t i) const { return items_[i]; }
    Py_ssize_t size() const { return n_; }
    py::tuple tuple(Py_ssize_t i) const { return py::reinterpret_borrow<py::tuple>(items_[i]); }
    py::dict dict(Py_ssize_t i) const { return py::reinterpret_borrow<py::dict>(items_[i]); }

private:
    PyObject* const* items_;
    Py_ssize_t n_;
};

using RawBody = PyObject* (*)(PyObject* const*, Py_ssize_t);
using Body = py::object (*)(const Args&);

// Turns a C++ exception into the pending Python exception.
void set_python_error() noexcept;

template <Body F>
PyObject* trampoline(PyObject* const* items, Py_ssize_t n) noexcept {
    try {
        py::object result = F(Args(items, n));
        if (!result) return Py_NewRef(Py_None);
        return result.release().ptr();
    } catch (...) {
        set_python_error();
        return nullptr;
    }
}

// `zdo::body<&fn>` is the raw entry point handed to the function type.
template <Body F>
constexpr RawBody body = &trampoline<F>;

// ------------------------------------------------------------------ parameters

enum class Kind : int { PositionalOnly = 0, PositionalOrKeyword = 1, VarPositional = 2, KeywordOnly = 3, VarKeyword = 4 };

struct Param {
    const char* name;
    Kind kind;
    py::object default_value;  // null when the parameter is required
};
using Params = std::vector<Param>;

template <class T>
py::object to_object(T&& value) {
    if constexpr (std::is_base_of_v<py::handle, std::decay_t<T>>) return py::reinterpret_borrow<py::object>(value);
    else return py::cast(std::forward<T>(value));
}

inline Param p(const char* name) { return {name, Kind::PositionalOrKeyword, py::object()}; }
template <class T>
Param p(const char* name, T&& default_value) {
    return {name, Kind::PositionalOrKeyword, to_object(std::forward<T>(default_value))};
}
inline Param kwonly(const char* name) { return {name, Kind::KeywordOnly, py::object()}; }
template <class T>
Param kwonly(const char* name, T&& default_value) {
    return {name, Kind::KeywordOnly, to_object(std::forward<T>(default_value))};
}
inline Param varargs(const char* name = "args") { return {name, Kind::VarPositional, py::object()}; }
inline Param varkw(const char* name = "kwargs") { return {name, Kind::VarKeyword, py::object()}; }

// ------------------------------------------------------------------ functions

// A new instance of the package's function type.
py::object make_function(RawBody body, const Params& params, const char* name, const std::string& qualname,
                         py::handle module_name, const char* doc = nullptr, py::tuple bound = py::tuple());

// A module-level function, stored on the module.
py::object def(py::module_& m, const char* name, const Params& params, RawBody body, const char* doc = nullptr);

// A function made at run time (a callback handed to other code).  `bound`
// holds what it needs of its creator and is passed ahead of its parameters.
py::object closure(const char* module_name, const std::string& qualname, const Params& params, RawBody body,
                   py::tuple bound);

// ------------------------------------------------------------------ classes

// A class object kept for the life of the process, for `super()` calls.
class ClassRef {
public:
    py::handle get() const { return py::handle(ptr_); }
    void set(py::handle cls) {
        Py_XDECREF(ptr_);
        ptr_ = Py_NewRef(cls.ptr());
    }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    PyObject* ptr_ = nullptr;
};

// builtins.super(cls, obj), as the interpreter's zero-argument form would do.
py::object super(const ClassRef& cls, py::handle obj);

class ClassBuilder {
public:
    // `doc` null means the class has no documentation text (its __doc__ is None).
    ClassBuilder(py::module_& m, const char* name, py::tuple bases, const char* doc = nullptr);

    // A plain class attribute (a trait, a constant).
    ClassBuilder& attr(const char* name, py::object value);
    // A method; `self` is added in front of `params`, and `bound` (objects the
    // body shares between classes, such as an attribute name) in front of `self`.
    py::object method(const char* name, Params params, RawBody body, const char* doc = nullptr,
                      py::tuple bound = py::tuple());
    // A method made but not stored (for decorators); store it with attr().
    py::object make_method(const char* name, Params params, RawBody body, const char* doc = nullptr,
                           py::tuple bound = py::tuple());
    ClassBuilder& property(const char* name, RawBody getter, RawBody setter = nullptr, const char* doc = nullptr);
    ClassBuilder& staticmethod(const char* name, Params params, RawBody body, const char* doc = nullptr);
    ClassBuilder& classmethod(const char* name, Params params, RawBody body, const char* doc = nullptr);

    // Creates the class through the bases' metaclass, stores it on the module
    // (and in `ref`), and returns it.
    py::object finish(ClassRef* ref = nullptr);

    const std::string& qualname() const { return qualname_; }

private:
    py::module_ module_;
    std::string name_;
    std::string qualname_;
    py::tuple bases_;
    py::object meta_;
    py::dict ns_;
};

// ------------------------------------------------------------------ imports

// The module of that dotted name, imported once per process.
py::handle import(const char* dotted);
// An attribute of a module, read at each call so that rebinding it takes effect.
py::object lookup(const char* dotted, const char* name);

// ------------------------------------------------------------------ errors

[[noreturn]] void raise(PyObject* exc_type, const std::string& message);
// zandoro.helper.error.ZandoroError, with an HTML message.
[[noreturn]] void raise_zandoro_error(const std::string& message);
std::string type_name(py::handle obj);

// Runs `fn` with `error` as the exception being handled, so that code which
// inspects it (traceback.format_exc(), sys.exc_info()) sees it.
class HandledException {
public:
    explicit HandledException(py::error_already_set& error);
    ~HandledException();
    HandledException(const HandledException&) = delete;
    HandledException& operator=(const HandledException&) = delete;

private:
    PyObject* previous_;
};

template <class F>
auto while_handling(py::error_already_set& error, F&& fn) {
    HandledException scope(error);
    return fn();
}

// ------------------------------------------------------------------ code literals

// repr() of any object, by the interpreter.
std::string repr(py::handle obj);
// A Python literal that evaluates to `value`: strings by repr, numpy scalars as
// Python scalars, non-finite floats as float("..."), Timestamp/Timedelta as
// pd.Timestamp('...')/pd.Timedelta('...'), NaT as pd.NaT.
std::string code_literal(py::handle value);
// The double-quoted form "name" for an ordinary text, repr otherwise.
std::string quoted_name(py::handle text);
// Raises ZandoroError(message) unless `text` parses as a single expression.
void check_expression(const std::string& text, const std::string& message);
// The integer of an integer literal (an optional sign, then digits); raises
// ZandoroError(message) for anything else.
py::int_ parse_int_literal(const std::string& text, const std::string& message);

}  // namespace zdo
