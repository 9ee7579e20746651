// Shared glue of zandoro's extension modules.
//
// Every module of the package is written against this header:
//
//   * functions and methods are instances of the package's one function type
//     (zandoro._types.CyFunctionType); a body is a plain C++ function with one
//     parameter per slot: the bound objects, then `self` for a method, then one
//     per declared parameter, e.g.
//         py::object Tab_init(py::handle self, py::handle title, py::handle closable, py::dict kwargs);
//     Its arity and the types of its `*args` (py::tuple) and `**kwargs`
//     (py::dict) slots are checked against the parameter list when the
//     function is made, that is when the module is imported;
//   * classes whose bases are Python classes are made through the bases'
//     metaclass from a namespace filled here (ClassBuilder);
//   * other modules are imported once and their attributes read at call time;
//   * errors are raised as Python exceptions with exact texts.
//
// The glue is one shared library shipped inside the package; modules link it
// and include only pybind11's object and cast headers.  Module entry points
// are written with ZDO_MODULE(m), not pybind11's module macro.
//
// Python objects that a function needs besides its arguments travel as its
// `bound` tuple, never inside a C++ closure, so the cycle collector sees them.
#pragma once

#include <pybind11/pytypes.h>
#include <pybind11/cast.h>

#include "html.hpp"

#include <cstddef>
#include <initializer_list>
#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define ZDO_HAS_FORCED_UNWIND 1
#endif
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// Functions of the glue library that modules call.
#define ZDO_API __attribute__((visibility("default")))

namespace zdo {

namespace py = pybind11;

// ------------------------------------------------------------------ checked C API helpers
//
// For code that calls the C API directly: every result is checked, and a
// failure becomes the pending Python exception thrown as error_already_set.

// A new reference from the C API; null means the call failed.
inline py::object steal(PyObject* obj) {
    if (!obj) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(obj);
}
inline py::object borrow(py::handle obj) { return py::reinterpret_borrow<py::object>(obj); }
// A C API status (0 or more on success, -1 on failure).
inline int check(int status) {
    if (status < 0) throw py::error_already_set();
    return status;
}
inline bool truthy(py::handle obj) { return check(PyObject_IsTrue(obj.ptr())) != 0; }
inline bool contains(py::handle container, py::handle item) {
    return check(PySequence_Contains(container.ptr(), item.ptr())) != 0;
}
inline py::object get_item(py::handle obj, py::handle key) { return steal(PyObject_GetItem(obj.ptr(), key.ptr())); }
inline void set_item(py::handle obj, py::handle key, py::handle value) {
    check(PyObject_SetItem(obj.ptr(), key.ptr(), value.ptr()));
}
inline bool is_instance(py::handle obj, py::handle cls) { return check(PyObject_IsInstance(obj.ptr(), cls.ptr())) != 0; }
// str + str, as the interpreter concatenates them.
inline py::str concat(py::handle a, py::handle b) {
    return py::reinterpret_steal<py::str>(steal(PyUnicode_Concat(a.ptr(), b.ptr())).release());
}
inline py::str concat(const char* a, py::handle b) { return concat(py::str(a), b); }
// The elements of any iterable, as `for x in iterable` walks them.
inline py::object as_sequence(py::handle iterable, const char* message = "expected an iterable") {
    return steal(PySequence_Fast(iterable.ptr(), message));
}

// ------------------------------------------------------------------ small helpers
//
// What many modules need in a line or two: a call, a comparison, lists and
// dicts, the text of a value.

// callable(*args, **kwargs)
inline py::object call(py::handle callable, py::tuple args, py::dict kwargs = py::dict()) {
    return steal(PyObject_Call(callable.ptr(), args.ptr(), kwargs.ptr()));
}
// Python's comparison `a op b` (op: Py_EQ, Py_LT, ...), as a truth value.
inline bool compare(py::handle a, py::handle b, int op) {
    return truthy(steal(PyObject_RichCompare(a.ptr(), b.ptr(), op)));
}
// A new list of the given objects, in order.
inline py::list list_of(std::initializer_list<py::handle> items) {
    py::list out;
    for (py::handle item : items) out.append(item);
    return out;
}
// A shallow copy of a dict, as dict.copy().
inline py::dict copy_of(py::handle mapping) {
    return py::reinterpret_steal<py::dict>(steal(PyDict_Copy(mapping.ptr())).release());
}
// str(value)
inline std::string text_of(py::handle value) { return std::string(py::str(value)); }
// str(value), escaped for HTML text content.
inline std::string html_of(py::handle value) { return html_text(text_of(value)); }

// The interpreter lock, released for the life of the object (for numeric work
// on buffers that touches no Python object).
class Unlocked {
public:
    Unlocked() : state_(PyEval_SaveThread()) {}
    ~Unlocked() { PyEval_RestoreThread(state_); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

private:
    PyThreadState* state_;
};

// A Python context manager, entered for the life of the object (``with`` for
// C++ scopes). It is left as after a normal end, also when the scope ends with
// an exception: for managers whose exit never depends on it (numpy's error
// state, warning filters). A failure of leaving is dropped: never thrown from
// a destructor.
class Within {
public:
    explicit Within(py::object manager) : manager_(std::move(manager)) { manager_.attr("__enter__")(); }
    ~Within() {
        try {
            manager_.attr("__exit__")(py::none(), py::none(), py::none());
        } catch (py::error_already_set& error) {
            error.discard_as_unraisable(__func__);
        }
    }
    Within(const Within&) = delete;
    Within& operator=(const Within&) = delete;

private:
    py::object manager_;
};

// A module that is already imported, or null (nothing is imported here).
ZDO_API py::object loaded_module(const char* name);

// ------------------------------------------------------------------ bodies

using RawBody = PyObject* (*)(PyObject* const*, Py_ssize_t);

// What a slot of a body accepts: anything, or exactly a tuple or a dict.
enum class Slot : char { Any = 'o', Tuple = 't', Dict = 'd' };

template <class T>
struct SlotOf;
template <>
struct SlotOf<py::handle> {
    static constexpr Slot kind = Slot::Any;
    static py::handle from(PyObject* p) { return p; }
};
template <>
struct SlotOf<py::object> {
    static constexpr Slot kind = Slot::Any;
    static py::object from(PyObject* p) { return py::reinterpret_borrow<py::object>(p); }
};
template <>
struct SlotOf<py::tuple> {
    static constexpr Slot kind = Slot::Tuple;
    static py::tuple from(PyObject* p) { return py::reinterpret_borrow<py::tuple>(p); }
};
template <>
struct SlotOf<py::dict> {
    static constexpr Slot kind = Slot::Dict;
    static py::dict from(PyObject* p) { return py::reinterpret_borrow<py::dict>(p); }
};

// A body as the function type calls it, with what registration checks.
struct Body {
    RawBody raw;
    int arity;
    const char* slots;  // one Slot character per parameter of the C++ function
};

// Turns a C++ exception into the pending Python exception (std::bad_alloc
// into MemoryError, another std::exception into RuntimeError).
ZDO_API void set_python_error() noexcept;

template <class F>
struct Signature;

template <class R, class... A>
struct Signature<R (*)(A...)> {
    static constexpr int arity = sizeof...(A);
    static constexpr char slots[sizeof...(A) + 1] = {static_cast<char>(SlotOf<std::decay_t<A>>::kind)..., '\0'};

    template <R (*F)(A...), std::size_t... I>
    static PyObject* call(PyObject* const* items, std::index_sequence<I...>) {
        if constexpr (std::is_void_v<R>) {
            F(SlotOf<std::decay_t<A>>::from(items[I])...);
            return Py_NewRef(Py_None);
        } else {
            static_assert(std::is_base_of_v<py::handle, R>, "a body returns void or a Python object");
            py::object result = F(SlotOf<std::decay_t<A>>::from(items[I])...);
            if (!result) return Py_NewRef(Py_None);
            return result.release().ptr();
        }
    }
};

// Not noexcept: a thread that asks for the GIL while the interpreter shuts
// down is ended by the C library with a forced unwind, which has to pass
// through here untouched (swallowing it aborts the process at exit).
template <auto F>
PyObject* trampoline(PyObject* const* items, Py_ssize_t) {
    using S = Signature<decltype(F)>;
    try {
        return S::template call<F>(items, std::make_index_sequence<S::arity>{});
#ifdef ZDO_HAS_FORCED_UNWIND
    } catch (abi::__forced_unwind&) {
        throw;
#endif
    } catch (...) {
        set_python_error();
        return nullptr;
    }
}

// `zdo::body<fn>` is what a registration takes: fn's entry point, arity and slot types.
template <auto F>
inline constexpr Body body = {&trampoline<F>, Signature<decltype(F)>::arity, Signature<decltype(F)>::slots};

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

// A new instance of the package's function type.  Raises TypeError naming the
// function when `body` does not fit `bound` + `params`.
ZDO_API py::object make_function(const Body& body, const Params& params, const char* name, const std::string& qualname,
                                 py::handle module_name, const char* doc = nullptr, py::tuple bound = py::tuple());

// A module-level function, stored on the module.
ZDO_API py::object def(py::handle m, const char* name, const Params& params, const Body& body,
                       const char* doc = nullptr);

// A function made at run time (a callback handed to other code).  `bound`
// holds what it needs of its creator and is passed ahead of its parameters.
ZDO_API py::object closure(const char* module_name, const std::string& qualname, const Params& params,
                           const Body& body, py::tuple bound);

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
ZDO_API py::object super(const ClassRef& cls, py::handle obj);

class ZDO_API ClassBuilder {
public:
    // `doc` null means the class has no documentation text (its __doc__ is None).
    ClassBuilder(py::handle m, const char* name, py::tuple bases, const char* doc = nullptr);

    // A plain class attribute (a trait, a constant).
    ClassBuilder& attr(const char* name, py::object value);
    // A method; `self` is added in front of `params`, and `bound` (objects the
    // body shares between classes, such as an attribute name) in front of `self`.
    py::object method(const char* name, Params params, const Body& body, const char* doc = nullptr,
                      py::tuple bound = py::tuple());
    // A method made but not stored (for decorators); store it with attr().
    py::object make_method(const char* name, Params params, const Body& body, const char* doc = nullptr,
                           py::tuple bound = py::tuple());
    // The getter body takes (self), the setter body (self, value).
    ClassBuilder& property(const char* name, const Body& getter, const Body* setter = nullptr,
                           const char* doc = nullptr);
    ClassBuilder& staticmethod(const char* name, Params params, const Body& body, const char* doc = nullptr);
    // The body takes (cls, ...).
    ClassBuilder& classmethod(const char* name, Params params, const Body& body, const char* doc = nullptr);

    // Creates the class through the bases' metaclass, stores it on the module
    // (and in `ref`), and returns it.
    py::object finish(ClassRef* ref = nullptr);

    const std::string& qualname() const { return qualname_; }
    py::handle module() const { return module_; }

private:
    py::object module_;
    std::string name_;
    std::string qualname_;
    py::tuple bases_;
    py::object meta_;
    py::dict ns_;
};

// ------------------------------------------------------------------ imports

// The module of that dotted name, imported once per process.
ZDO_API py::handle import(const char* dotted);
// An attribute of a module, read at each call so that rebinding it takes effect.
ZDO_API py::object lookup(const char* dotted, const char* name);
// `from <dotted> import <names>` into the module `m`: each name is bound on `m`
// to the object it has now (a missing one raises the interpreter's ImportError).
// Returns the module `dotted`.
ZDO_API py::handle import_names(py::handle m, const char* dotted, std::initializer_list<const char*> names);

// ------------------------------------------------------------------ errors

[[noreturn]] ZDO_API void raise(PyObject* exc_type, const std::string& message);
// zandoro.helper.error.ZandoroError, with an HTML message.
[[noreturn]] ZDO_API void raise_zandoro_error(const std::string& message);
ZDO_API std::string type_name(py::handle obj);

// Runs `fn` with `error` as the exception being handled, so that code which
// inspects it (traceback.format_exc(), sys.exc_info()) sees it.
class ZDO_API HandledException {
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

// Runs `fn`; a C++ exception other than a Python error comes out as the Python
// error a function body would raise for it, so that one handler
// (catch (py::error_already_set&)) sees every failure.
template <class F>
auto as_python_error(F&& fn) {
    try {
        return fn();
#ifdef ZDO_HAS_FORCED_UNWIND
    } catch (abi::__forced_unwind&) {
        throw;
#endif
    } catch (py::error_already_set&) {
        throw;
    } catch (...) {
        set_python_error();
        throw py::error_already_set();
    }
}

// ------------------------------------------------------------------ code literals

// repr() of any object, by the interpreter.
ZDO_API std::string repr(py::handle obj);
// A data value as a message quotes it, as the user wrote it: repr for Python's
// own values (texts quoted), numpy's scalars as their Python value (5, not
// np.int64(5)), numpy floats in their own shortest digits (0.1 as float32 is
// 0.1, not 0.10000000149011612).
ZDO_API std::string shown_value(py::handle value);
// A Python expression that evaluates to a value equal to `value`, with only
// `pd`, `np` and the builtins bound: repr for strings, bytes and plain numbers;
// numpy scalars as Python scalars; non-finite floats as float("...");
// pandas scalars (Timestamp, Timedelta, Period, Interval, NA, NaT) through
// `pd.`; lists, tuples, dicts and sets element by element.  Raises TypeError
// naming the type for a value that cannot be written so.
ZDO_API std::string code_literal(py::handle value);
// The double-quoted form "name" for an ordinary text, code_literal otherwise
// (also for labels that are not texts: numbers, tuples, timestamps).
ZDO_API std::string quoted_name(py::handle label);
// Raises ZandoroError(message) unless `text` parses as a single expression.
ZDO_API void check_expression(const std::string& text, const std::string& message);
// The integer of an integer literal (an optional sign, then digits); raises
// ZandoroError(message) for anything else.
ZDO_API py::int_ parse_int_literal(const std::string& text, const std::string& message);

// ------------------------------------------------------------------ modules

// Creates the extension module `name` and runs `fill` on it; a failure leaves
// its Python exception pending and yields null, as PyInit_* must.
ZDO_API PyObject* create_module(const char* name, void (*fill)(py::handle));

}  // namespace zdo

// The module being compiled, whose dotted name the build gives it.
#ifdef ZDO_MODULE_DOTTED
namespace zdo {
namespace {
// One of its globals, read at each call so that rebinding it takes effect
// (bring it in with `using zdo::module_attr;`).
inline py::object module_attr(const char* name) { return lookup(ZDO_MODULE_DOTTED, name); }
}  // namespace
}  // namespace zdo
#endif

#define ZDO_CONCAT_(a, b) a##b
#define ZDO_CONCAT(a, b) ZDO_CONCAT_(a, b)
#define ZDO_STRING_(a) #a
#define ZDO_STRING(a) ZDO_STRING_(a)

// The entry point of the module being compiled (its last name component is
// ZDO_MODULE_NAME, set by the build):
//
//     ZDO_MODULE(m) { zdo::def(m, ...); }
#define ZDO_MODULE(m)                                                                                         \
    static void zdo_fill_module(::pybind11::handle);                                                          \
    extern "C" __attribute__((visibility("default"))) PyObject* ZDO_CONCAT(PyInit_, ZDO_MODULE_NAME)() {      \
        return ::zdo::create_module(ZDO_STRING(ZDO_MODULE_NAME), &zdo_fill_module);                           \
    }                                                                                                         \
    static void zdo_fill_module(::pybind11::handle m)
