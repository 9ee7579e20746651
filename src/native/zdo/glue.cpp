#include "zdo/glue.hpp"

#include <cmath>
#include <string>
#include <unordered_map>

namespace zdo {

namespace {

constexpr const char* kBodyCapsule = "zandoro._types.body";

py::handle function_type() {
    static PyObject* type = nullptr;
    if (!type) type = Py_NewRef(import("zandoro._types").attr("CyFunctionType").ptr());
    return type;
}

py::list params_to_python(const Params& params, bool with_self, const char* self_name = "self") {
    py::list out;
    if (with_self) out.append(py::make_tuple(self_name, static_cast<int>(Kind::PositionalOrKeyword)));
    for (const Param& prm : params) {
        if (prm.default_value) out.append(py::make_tuple(prm.name, static_cast<int>(prm.kind), prm.default_value));
        else out.append(py::make_tuple(prm.name, static_cast<int>(prm.kind)));
    }
    return out;
}

py::object make_function_from(RawBody body, py::list params, const char* name, const std::string& qualname,
                              py::handle module_name, const char* doc, py::tuple bound) {
    py::object capsule = py::reinterpret_steal<py::object>(
        PyCapsule_New(reinterpret_cast<void*>(body), kBodyCapsule, nullptr));
    if (!capsule) throw py::error_already_set();
    py::object docobj = doc ? py::object(py::str(doc)) : py::object(py::none());
    return function_type()(capsule, params, name, qualname, module_name, docobj, bound);
}

}  // namespace

void set_python_error() noexcept {
    try {
        throw;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (py::builtin_exception& e) {
        e.set_error();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception");
    }
}

// ------------------------------------------------------------------ functions

py::object make_function(RawBody body, const Params& params, const char* name, const std::string& qualname,
                         py::handle module_name, const char* doc, py::tuple bound) {
    return make_function_from(body, params_to_python(params, false), name, qualname, module_name, doc, bound);
}

py::object def(py::module_& m, const char* name, const Params& params, RawBody body, const char* doc) {
    py::object fn = make_function(body, params, name, name, m.attr("__name__"), doc);
    m.attr(name) = fn;
    return fn;
}

py::object closure(const char* module_name, const std::string& qualname, const Params& params, RawBody body,
                   py::tuple bound) {
    auto dot = qualname.rfind('.');
    std::string name = dot == std::string::npos ? qualname : qualname.substr(dot + 1);
    return make_function(body, params, name.c_str(), qualname, py::str(module_name), nullptr, bound);
}

// ------------------------------------------------------------------ classes

py::object super(const ClassRef& cls, py::handle obj) {
    static PyObject* builtin_super = reinterpret_cast<PyObject*>(&PySuper_Type);
    return py::reinterpret_borrow<py::object>(builtin_super)(cls.get(), obj);
}

ClassBuilder::ClassBuilder(py::module_& m, const char* name, py::tuple bases, const char* doc)
    : module_(m), name_(name), qualname_(name), bases_(std::move(bases)) {
    py::tuple prepared = import("types").attr("prepare_class")(name, bases_);
    meta_ = prepared[0];
    ns_ = prepared[1];
    ns_["__module__"] = m.attr("__name__");
    ns_["__qualname__"] = qualname_;
    if (doc) ns_["__doc__"] = py::str(doc);
}

ClassBuilder& ClassBuilder::attr(const char* name, py::object value) {
    ns_[name] = std::move(value);
    return *this;
}

py::object ClassBuilder::make_method(const char* name, Params params, RawBody body, const char* doc,
                                     py::tuple bound) {
    return make_function_from(body, params_to_python(params, true), name, qualname_ + "." + name,
                              module_.attr("__name__"), doc, std::move(bound));
}

py::object ClassBuilder::method(const char* name, Params params, RawBody body, const char* doc, py::tuple bound) {
    py::object fn = make_method(name, std::move(params), body, doc, std::move(bound));
    ns_[name] = fn;
    return fn;
}

ClassBuilder& ClassBuilder::property(const char* name, RawBody getter, RawBody setter, const char* doc) {
    py::object fget = make_method(name, {}, getter, doc);
    py::object fset = setter ? make_method(name, {p("value")}, setter) : py::object(py::none());
    ns_[name] = import("builtins").attr("property")(fget, fset, py::none(), doc ? py::object(py::str(doc)) : py::object(py::none()));
    return *this;
}

ClassBuilder& ClassBuilder::staticmethod(const char* name, Params params, RawBody body, const char* doc) {
    py::object fn = make_function_from(body, params_to_python(params, false), name, qualname_ + "." + name,
                                       module_.attr("__name__"), doc, py::tuple());
    ns_[name] = import("builtins").attr("staticmethod")(fn);
    return *this;
}

ClassBuilder& ClassBuilder::classmethod(const char* name, Params params, RawBody body, const char* doc) {
    py::object fn = make_function_from(body, params_to_python(params, true, "cls"), name, qualname_ + "." + name,
                                       module_.attr("__name__"), doc, py::tuple());
    ns_[name] = import("builtins").attr("classmethod")(fn);
    return *this;
}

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
    PyObject* mod = PyImport_ImportModule(dotted);
    if (!mod) throw py::error_already_set();
    cache.emplace(dotted, mod);
    return mod;
}

py::object lookup(const char* dotted, const char* name) { return import(dotted).attr(name); }

// ------------------------------------------------------------------ errors

void raise(PyObject* exc_type, const std::string& message) {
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

HandledException::HandledException(py::error_already_set& error) : previous_(PyErr_GetHandledException()) {
    PyErr_SetHandledException(error.value().ptr());
}

HandledException::~HandledException() {
    PyErr_SetHandledException(previous_);
    Py_XDECREF(previous_);
}

// ------------------------------------------------------------------ code literals

std::string repr(py::handle obj) { return py::repr(obj); }

namespace {

// A module that is already imported, or null: a value of a type from a module
// that nobody imported cannot exist, so there is nothing to import here.
py::handle loaded_module(const char* name) {
    PyObject* modules = PyImport_GetModuleDict();
    return PyDict_GetItemString(modules, name);
}

bool is_instance_of(py::handle value, py::handle module, const char* cls) {
    if (!module) return false;
    return py::isinstance(value, module.attr(cls));
}

}  // namespace

std::string code_literal(py::handle value) {
    PyObject* v = value.ptr();
    py::handle np = loaded_module("numpy");
    if (np && is_instance_of(value, np, "generic")) {
        if (is_instance_of(value, np, "datetime64") || is_instance_of(value, np, "timedelta64")) {
            const char* target = is_instance_of(value, np, "datetime64") ? "Timestamp" : "Timedelta";
            return code_literal(import("pandas").attr(target)(value));
        }
        return code_literal(value.attr("item")());
    }
    if (v == Py_None || PyBool_Check(v) || PyUnicode_CheckExact(v) || PyLong_CheckExact(v)) return zdo::repr(value);
    if (PyFloat_CheckExact(v)) {
        double d = PyFloat_AS_DOUBLE(v);
        if (std::isnan(d)) return "float(\"nan\")";
        if (std::isinf(d)) return d > 0 ? "float(\"inf\")" : "-float(\"inf\")";
        return zdo::repr(value);
    }
    py::handle pd = loaded_module("pandas");
    if (pd) {
        if (v == pd.attr("NaT").ptr()) return "pd.NaT";
        if (is_instance_of(value, pd, "Timestamp") || is_instance_of(value, pd, "Timedelta"))
            return "pd." + zdo::repr(value);
    }
    // Subclasses of the plain scalars (enums, numpy's float64 and str_) are
    // written as the plain value they stand for.
    if (PyUnicode_Check(v)) return zdo::repr(py::str(value));
    if (PyLong_Check(v)) return zdo::repr(py::reinterpret_steal<py::object>(PyNumber_Long(v)));
    if (PyFloat_Check(v)) return code_literal(py::reinterpret_steal<py::object>(PyNumber_Float(v)));
    return zdo::repr(value);
}

std::string quoted_name(py::handle text) {
    if (PyUnicode_Check(text.ptr())) {
        std::string s = py::str(text);
        bool plain = s.find('"') == std::string::npos && s.find('\\') == std::string::npos &&
                     py::bool_(text.attr("isprintable")());
        if (plain) return "\"" + s + "\"";
    }
    return code_literal(text);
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
    return py::reinterpret_steal<py::int_>(PyNumber_Negative(v.ptr()));
}

}  // namespace zdo
