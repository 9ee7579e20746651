// The definitions of the analysis module: the registry that the subsystem
// files fill when the extension is loaded, the name lookups of running bodies,
// and the binding of every definition in the binding order.

#include "corpus.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace corpus {

namespace {

// Filled by static objects while the extension loads, before the module body
// runs; a function-local static, so its order among those objects is right.
struct Registry {
    std::unordered_map<std::string, Definition> by_name;
    std::vector<std::string> duplicates;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

PyObject* g_module = nullptr;

[[noreturn]] void name_error(const char* name) {
    PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
    throw py::error_already_set();
}

}  // namespace

Definitions::Definitions(std::initializer_list<Definition> definitions) {
    Registry& reg = registry();
    for (const Definition& definition : definitions) {
        if (!reg.by_name.emplace(definition.name, definition).second) reg.duplicates.emplace_back(definition.name);
    }
}

// ------------------------------------------------------------------ the module namespace

void set_module(py::handle m) {
    // Kept for the life of the process, like the module itself.
    Py_XDECREF(g_module);
    g_module = Py_NewRef(m.ptr());
}

py::dict module_namespace() {
    if (!g_module) zdo::raise(PyExc_RuntimeError, "zandoro.lumaro.corpus is not loaded");
    return py::reinterpret_borrow<py::dict>(PyModule_GetDict(g_module));
}

py::object global(const char* name) {
    PyObject* found = PyDict_GetItemString(module_namespace().ptr(), name);
    if (found) return zdo::borrow(found);
    py::handle builtins = zdo::import("builtins");
    if (py::hasattr(builtins, name)) return builtins.attr(name);
    name_error(name);
}

// ------------------------------------------------------------------ making functions

py::object function(const char* name, zdo::Params params, const zdo::Body& body, const char* doc,
                    py::dict annotations) {
    py::object fn = zdo::make_function(body, params, name, name, py::str(kModule), doc);
    if (py::len(annotations) > 0) fn.attr("__annotations__") = annotations;
    fn.attr("__dict__")["__globals__"] = module_namespace();
    return fn;
}

py::object closure(const std::string& qualname, const zdo::Params& params, const zdo::Body& body,
                   py::tuple bound) {
    return zdo::closure(kModule, qualname, params, body, std::move(bound));
}

py::tuple bases(std::initializer_list<const char*> names) {
    py::tuple out(names.size());
    size_t i = 0;
    for (const char* name : names) out[i++] = global(name);
    return out;
}

py::object missing_view(py::handle name, py::tuple /*args*/, py::dict /*kwargs*/) {
    std::string message = "<b>This view is not available yet.</b> It is drawn by '" + zdo::html_of(name) +
                          "', which this version of zandoro does not include yet.";
    return global("notification")(message, py::arg("type") = "info");
}

py::object view_or_notice(const char* name) {
    PyObject* found = PyDict_GetItemString(module_namespace().ptr(), name);
    if (found) return zdo::borrow(found);
    return closure(name, {zdo::varargs(), zdo::varkw()}, zdo::body<missing_view>, py::make_tuple(py::str(name)));
}

// ------------------------------------------------------------------ binding

void bind_definitions(py::handle m) {
    Registry& reg = registry();
    if (!reg.duplicates.empty())
        zdo::raise(PyExc_RuntimeError, "zandoro.lumaro.corpus: '" + reg.duplicates.front() + "' is defined twice");

    std::unordered_set<std::string> ordered;
    for (const char* name : binding_order()) ordered.insert(name);
    for (const auto& entry : reg.by_name) {
        if (!ordered.count(entry.first))
            zdo::raise(PyExc_RuntimeError, "zandoro.lumaro.corpus: the definition '" + entry.first +
                                               "' has no place in the binding order (order.cpp)");
    }

    for (const char* name : binding_order()) {
        auto it = reg.by_name.find(name);
        if (it == reg.by_name.end()) continue;  // its subsystem is not built yet
        const Definition& definition = it->second;
        // The decorators are looked up, outer first, before the object is made.
        std::vector<py::object> decorators;
        for (const char* decorator : definition.decorators) decorators.push_back(global(decorator));
        py::object object = definition.make(m);
        for (auto d = decorators.rbegin(); d != decorators.rend(); ++d) object = (*d)(object);
        m.attr(name) = object;
    }
}

}  // namespace corpus
