// The glue library itself.  It is the one place that includes the whole of
// pybind11, so that the definitions the modules share (error_already_set's
// out-of-line members among them) exist once, here.
#include <pybind11/pybind11.h>

#include "zdo/glue.hpp"

#include <new>
#include <string>
#include <unordered_map>

namespace zdo {

namespace {

// PyCapsule_New keeps this pointer rather than a copy, so the text has to outlive each capsule; a
// literal does. Code that unwraps a capsule must ask for the same name.
constexpr const char* kBodyCapsule = "zandoro._types.body";

// Looked up on the first call and held by a reference that is not released, so rebinding
// CyFunctionType later has no effect here. If the lookup throws, `type` stays null and the next
// call tries again.
py::handle function_type() {
    static PyObject* type = nullptr;
    if (!type) type = Py_NewRef(import("zandoro._types").attr("CyFunctionType").ptr());
    return type;
}

const char* kind_prefix(Kind kind) {
    switch (kind) {
        case Kind::VarPositional: return "*";
        case Kind::VarKeyword: return "**";
        default: return "";
    }
}

// "(<bound>, self, title, closable, **kwargs)": the slots a body must take.
std::string describe_slots(Py_ssize_t n_bound, const char* self_name, const Params& params) {
    std::string out = "(";
    // A size above 1 means something follows the opening parenthesis, so the first entry gets no
    // comma. One bound object, self, title and **kwargs give "(<bound 0>, self, title, **kwargs)".
    auto add = [&out](const std::string& s) {
        if (out.size() > 1) out += ", ";
        out += s;
    };
    for (Py_ssize_t i = 0; i < n_bound; ++i) add("<bound " + std::to_string(i) + ">");
    if (self_name) add(self_name);
    for (const Param& prm : params) add(std::string(kind_prefix(prm.kind)) + prm.name);
    return out + ")";
}

[[noreturn]] void misfit(py::handle module_name, const std::string& qualname, const std::string& what) {
    raise(PyExc_TypeError, py::str(module_name).cast<std::string>() + "." + qualname + ": " + what);
}

// The body must take one slot per bound object, `self` and parameter, and its
// tuple and dict slots must be exactly the *args and **kwargs parameters (or
// bound objects of those types).
void check_body(const Body& body, py::tuple bound, const char* self_name, const Params& params,
                py::handle module_name, const std::string& qualname) {
    const Py_ssize_t n_bound = static_cast<Py_ssize_t>(bound.size());
    // One bound object, self and two parameters give 1 + 1 + 2 = 4.
    const Py_ssize_t expected = n_bound + (self_name ? 1 : 0) + static_cast<Py_ssize_t>(params.size());
    const std::string slots = describe_slots(n_bound, self_name, params);
    // This test has to come before the loop, which reads body.slots up to `expected`; the array
    // holds just `arity` characters and a terminator.
    if (body.arity != expected)
        misfit(module_name, qualname,
               "its C++ body takes " + std::to_string(body.arity) + " argument(s) but the parameter list " + slots +
                   " gives " + std::to_string(expected));
    for (Py_ssize_t i = 0; i < expected; ++i) {
        const Slot slot = static_cast<Slot>(body.slots[i]);
        // Index into `params`, or -1 for self. With two bound objects and self, i = 2 gives j = -1
        // and i = 3 gives j = 0; without self, i = 2 already gives j = 0.
        const Py_ssize_t j = i - n_bound - (self_name ? 1 : 0);
        std::string where = "argument " + std::to_string(i + 1) + " of its C++ body " + slots;
        if (i < n_bound) {
            PyObject* obj = PyTuple_GET_ITEM(bound.ptr(), i);
            // SlotOf<>::from reinterprets the pointer without looking at its type, so a tuple or
            // dict slot is matched against the real bound object here, once, and not at each call.
            if ((slot == Slot::Tuple && !PyTuple_Check(obj)) || (slot == Slot::Dict && !PyDict_Check(obj)))
                misfit(module_name, qualname, where + " is typed as a " + (slot == Slot::Tuple ? "tuple" : "dict") +
                                                  " but the bound object is a " + type_name(obj));
            continue;
        }
        // self counts as an ordinary argument, so a tuple or dict slot in its place is refused
        // below.
        Kind kind = j < 0 ? Kind::PositionalOrKeyword : params[j].kind;
        if (kind == Kind::VarPositional && slot != Slot::Tuple)
            misfit(module_name, qualname, where + " receives *" + std::string(params[j].name) + " and must be a py::tuple");
        if (kind == Kind::VarKeyword && slot != Slot::Dict)
            misfit(module_name, qualname, where + " receives **" + std::string(params[j].name) + " and must be a py::dict");
        // A caller may pass any object for an ordinary parameter, and the unchecked cast would
        // then treat it as a tuple; the dict test below has the same reason.
        if (kind != Kind::VarPositional && slot == Slot::Tuple)
            misfit(module_name, qualname, where + " is a py::tuple but receives an ordinary argument");
        if (kind != Kind::VarKeyword && slot == Slot::Dict)
            misfit(module_name, qualname, where + " is a py::dict but receives an ordinary argument");
    }
}

// Each entry is (name, kind), with the default as a third item if there is one. The test is for a
// null pointer, not for None: a parameter that defaults to None gives three items and stays
// optional.
py::list params_to_python(const Params& params, const char* self_name) {
    py::list out;
    if (self_name) out.append(py::make_tuple(self_name, static_cast<int>(Kind::PositionalOrKeyword)));
    for (const Param& prm : params) {
        if (prm.default_value) out.append(py::make_tuple(prm.name, static_cast<int>(prm.kind), prm.default_value));
        else out.append(py::make_tuple(prm.name, static_cast<int>(prm.kind)));
    }
    return out;
}

py::object make_function_from(const Body& body, const Params& params, const char* self_name, const char* name,
                              const std::string& qualname, py::handle module_name, const char* doc,
                              py::tuple bound) {
    // Checked before anything is made, so a misfit raises while the module is being filled and not
    // at the first call.
    check_body(body, bound, self_name, params, module_name, qualname);
    // The capsule gets no destructor because it points to code, which nobody frees. Just the entry
    // point travels on; arity and slots have done their work in check_body.
    py::object capsule = steal(PyCapsule_New(reinterpret_cast<void*>(body.raw), kBodyCapsule, nullptr));
    py::object docobj = doc ? py::object(py::str(doc)) : py::object(py::none());
    return function_type()(capsule, params_to_python(params, self_name), name, qualname, module_name, docobj,
                           bound);
}

}  // namespace

// PyImport_GetModule also returns null without an exception when the module is not in sys.modules.
// That case yields a null object, which callers must test before use; a null with an exception
// pending is thrown.
py::object loaded_module(const char* name) {
    PyObject* mod = PyImport_GetModule(py::str(name).ptr());
    if (!mod && PyErr_Occurred()) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(mod);
}

// Call it from inside a catch block: the bare `throw` rethrows the exception being handled and
// would terminate the process if there were none. The specific handlers stand before
// std::exception, their base class, which would otherwise turn them all into RuntimeError.
void set_python_error() noexcept {
    try {
        throw;
    } catch (py::error_already_set& e) {
        // Hands the original Python exception back to the interpreter, so its type and traceback
        // survive the trip through C++.
        e.restore();
    } catch (py::builtin_exception& e) {
        e.set_error();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception");
    }
}

// ------------------------------------------------------------------ functions

py::object make_function(const Body& body, const Params& params, const char* name, const std::string& qualname,
                         py::handle module_name, const char* doc, py::tuple bound) {
    return make_function_from(body, params, nullptr, name, qualname, module_name, doc, std::move(bound));
}

py::object def(py::handle m, const char* name, const Params& params, const Body& body, const char* doc) {
    py::object fn = make_function(body, params, name, name, m.attr("__name__"), doc);
    m.attr(name) = fn;
    return fn;
}

py::object closure(const char* module_name, const std::string& qualname, const Params& params, const Body& body,
                   py::tuple bound) {
    // "Tab.build.on_click" gives the name "on_click"; a qualname without a dot is used whole.
    auto dot = qualname.rfind('.');
    std::string name = dot == std::string::npos ? qualname : qualname.substr(dot + 1);
    return make_function(body, params, name.c_str(), qualname, py::str(module_name), nullptr, std::move(bound));
}

// ------------------------------------------------------------------ classes

py::object super(const ClassRef& cls, py::handle obj) {
    // The class is passed explicitly because type(obj) may be a subclass, from which the search
    // would find the calling method again and recurse. `cls` must have been set, normally by
    // finish().
    static PyObject* builtin_super = reinterpret_cast<PyObject*>(&PySuper_Type);
    return py::reinterpret_borrow<py::object>(builtin_super)(cls.get(), obj);
}

ClassBuilder::ClassBuilder(py::handle m, const char* name, py::tuple bases, const char* doc)
    : module_(borrow(m)), name_(name), qualname_(name), bases_(std::move(bases)) {
    // prepare_class picks the metaclass that fits all the bases and calls its __prepare__, as a
    // class statement does; its result starts with the metaclass and the namespace.
    py::tuple prepared = import("types").attr("prepare_class")(name, bases_);
    meta_ = prepared[0];
    ns_ = prepared[1];
    // Without this entry, type() would take the module name from whichever Python frame happens to
    // be running.
    ns_["__module__"] = module_.attr("__name__");
    ns_["__qualname__"] = qualname_;
    if (doc) ns_["__doc__"] = py::str(doc);
}

ClassBuilder& ClassBuilder::attr(const char* name, py::object value) {
    ns_[name] = std::move(value);
    return *this;
}

py::object ClassBuilder::make_method(const char* name, Params params, const Body& body, const char* doc,
                                     py::tuple bound) {
    return make_function_from(body, params, "self", name, qualname_ + "." + name, module_.attr("__name__"), doc,
                              std::move(bound));
}

// Returns the function, not the builder, so unlike attr() it cannot be chained.
py::object ClassBuilder::method(const char* name, Params params, const Body& body, const char* doc,
                                py::tuple bound) {
    py::object fn = make_method(name, std::move(params), body, doc, std::move(bound));
    ns_[name] = fn;
    return fn;
}

// Without a setter, fset is None and assigning to the property raises AttributeError. The deleter
// is None in either case.
ClassBuilder& ClassBuilder::property(const char* name, const Body& getter, const Body* setter, const char* doc) {
    py::object fget = make_method(name, {}, getter, doc);
    py::object fset = setter ? make_method(name, {p("value")}, *setter) : py::object(py::none());
    ns_[name] = import("builtins").attr("property")(fget, fset, py::none(),
                                                    doc ? py::object(py::str(doc)) : py::object(py::none()));
    return *this;
}

ClassBuilder& ClassBuilder::staticmethod(const char* name, Params params, const Body& body, const char* doc) {
    py::object fn = make_function_from(body, params, nullptr, name, qualname_ + "." + name, module_.attr("__name__"),
                                       doc, py::tuple());
    ns_[name] = import("builtins").attr("staticmethod")(fn);
    return *this;
}

// "cls" fills the slot that self has in a method, so the body's arity is one more than `params`.
ClassBuilder& ClassBuilder::classmethod(const char* name, Params params, const Body& body, const char* doc) {
    py::object fn = make_function_from(body, params, "cls", name, qualname_ + "." + name, module_.attr("__name__"),
                                       doc, py::tuple());
    ns_[name] = import("builtins").attr("classmethod")(fn);
    return *this;
}

// `ref` is filled after the metaclass has run, so hooks that run during class creation, such as
// __init_subclass__, still find it empty and must not reach a super() call that uses it. Add
// entries to the namespace before this call, since type() copies it.
py::object ClassBuilder::finish(ClassRef* ref) {
    py::object cls = meta_(name_, bases_, ns_);
    module_.attr(name_.c_str()) = cls;
    if (ref) ref->set(cls);
    return cls;
}

// ------------------------------------------------------------------ imports

py::handle import(const char* dotted) {
    // Modules stay in sys.modules for the life of the process; the references
    // held here are deliberately never released (no destructor after finalisation).
    static std::unordered_map<std::string, PyObject*> cache;
    auto it = cache.find(dotted);
    if (it != cache.end()) return it->second;
    // For "a.b" this returns b, not a. A failed import is not cached, so a later call tries again.
    // The import may run code that re-enters this function and grows the map, so `it` is not used
    // after this point.
    PyObject* mod = PyImport_ImportModule(dotted);
    if (!mod) throw py::error_already_set();
    cache.emplace(dotted, mod);
    return mod;
}

py::object lookup(const char* dotted, const char* name) { return import(dotted).attr(name); }

// Names are bound in order, so those ahead of a missing one stay on `m` when the error is raised.
py::handle import_names(py::handle m, const char* dotted, std::initializer_list<const char*> names) {
    py::handle module = import(dotted);
    for (const char* name : names) {
        PyObject* value = PyObject_GetAttrString(module.ptr(), name);
        if (!value) {
            // Just a missing attribute becomes an ImportError; another failure, say from the
            // module's own __getattr__, passes through unchanged.
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
            // Cleared first, because the Python calls below must not start with an exception
            // pending.
            PyErr_Clear();
            // As the interpreter's own statement words it.
            py::object file = py::getattr(module, "__file__", py::none());
            std::string where = file.is_none() ? "unknown location" : std::string(py::str(file));
            py::object error = lookup("builtins", "ImportError")(
                "cannot import name '" + std::string(name) + "' from '" + dotted + "' (" + where + ")",
                py::arg("name") = dotted);
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
            throw py::error_already_set();
        }
        py::object bound = steal(value);
        check(PyObject_SetAttrString(m.ptr(), name, bound.ptr()));
    }
    return module;
}

// ------------------------------------------------------------------ errors

void raise(PyObject* exc_type, const std::string& message) {
    // The error has to be pending before the throw, since error_already_set takes it from the
    // interpreter when constructed.
    PyErr_SetString(exc_type, message.c_str());
    throw py::error_already_set();
}

void raise_zandoro_error(const std::string& message) {
    py::object cls = lookup("zandoro.helper.error", "ZandoroError");
    PyErr_SetObject(cls.ptr(), py::str(message).ptr());
    throw py::error_already_set();
}

std::string type_name(py::handle obj) {
    return py::str(py::handle(reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr()))).attr("__name__"));
}

// The previous exception is an owned reference, or null when none was being handled. Restoring it
// in the destructor lets these scopes nest, and null clears the state.
HandledException::HandledException(py::error_already_set& error) : previous_(PyErr_GetHandledException()) {
    // An error that left Python code for C++ carries its traceback beside it,
    // not yet as __traceback__ (the interpreter attaches it only where an
    // except clause catches it); attach it, or format_exc() shows no frames.
    if (error.trace()) PyException_SetTraceback(error.value().ptr(), error.trace().ptr());
    PyErr_SetHandledException(error.value().ptr());
}

HandledException::~HandledException() {
    PyErr_SetHandledException(previous_);
    Py_XDECREF(previous_);
}

// ------------------------------------------------------------------ modules

PyObject* create_module(const char* name, void (*fill)(py::handle)) {
    // The definition lives as long as the process, as the interpreter requires.
    auto* def = new PyModuleDef{PyModuleDef_HEAD_INIT, name, nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr};
    // During an import the interpreter replaces the bare `name` with the full dotted one, which
    // def() and ClassBuilder then read from __name__.
    PyObject* m = PyModule_Create(def);
    if (!m) return nullptr;
    try {
        fill(m);
    } catch (...) {
        // No C++ exception may leave through PyInit_*, which the interpreter calls as C. The
        // exception is translated first, then the partly filled module is dropped.
        set_python_error();
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}

}  // namespace zdo
