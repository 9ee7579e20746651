// zandoro.lumaro.corpus: every exploration function and view class of zandoro.
//
// The module body binds names and nothing else: no view is built and no
// thread, timer or process starts while it loads.  Its steps, in order:
//
//   1. the early flags
//   2. every public name of the analysis base zandoro.lumaro.base
//   3. the named imports (below, in this order)
//   4. the named constants
//   5. the definitions, in the binding order (order.cpp), from the subsystem
//      files that registered them (corpus.hpp tells how to add one)
//
// Nothing is guarded: the first import, lookup or definition that fails ends
// the import of the module with its exception.

#include "corpus.hpp"

#include <string>

namespace {

namespace py = pybind11;
using corpus::p;

// ------------------------------------------------------------------ imports

// Every public name of a module: those of its __all__, else every name that
// does not begin with an underscore.
void import_star(py::handle m, const char* dotted) {
    py::handle module = zdo::import(dotted);
    py::object names;
    if (py::hasattr(module, "__all__")) {
        names = module.attr("__all__");
    } else {
        py::list public_names;
        for (py::handle key : module.attr("__dict__")) {
            if (!zdo::truthy(key.attr("startswith")("_"))) public_names.append(key);
        }
        names = public_names;
    }
    for (py::handle name : py::iter(names)) m.attr(name) = module.attr(name);
}

// A stand-in for a name of a module that may not be installed yet: each call
// imports the module (the interpreter's registry answers at once once it is
// loaded) and calls the name with the caller's arguments.
// bound: (dotted module name, name).
py::object late_call(py::handle dotted, py::handle name, py::tuple args, py::dict kwargs) {
    py::object module = zdo::steal(PyImport_Import(dotted.ptr()));
    py::object target = module.attr(name);
    return zdo::steal(PyObject_Call(target.ptr(), args.ptr(), kwargs.ptr()));
}

py::object stand_in(const char* dotted, const char* name) {
    return corpus::closure(name, {zdo::varargs(), zdo::varkw()}, zdo::body<late_call>,
                           py::make_tuple(py::str(dotted), py::str(name)));
}

// Whether importing `dotted` fails only because that very module is missing
// (a module that is there but fails to load raises as it is).
bool module_is_missing(const char* dotted) {
    try {
        zdo::import(dotted);
        return false;
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ModuleNotFoundError)) throw;
        py::object missing = py::getattr(error.value(), "name", py::none());
        if (missing.is_none() || std::string(py::str(missing)) != dotted) throw;
        return true;
    }
}

// `from <dotted> import <names>` for a module of the package that is built
// after this one: stand-ins while it is not installed.
void import_late_names(py::handle m, const char* dotted, std::initializer_list<const char*> names) {
    if (!module_is_missing(dotted)) {
        zdo::import_names(m, dotted, names);
        return;
    }
    for (const char* name : names) m.attr(name) = stand_in(dotted, name);
}

// A module object named `name` whose attributes `functions` are stand-ins that
// call those names of `dotted`.
py::object stand_in_module(const char* name, const char* doc, const char* dotted,
                           std::initializer_list<const char*> functions) {
    py::object module = zdo::lookup("types", "ModuleType")(name, doc);
    for (const char* function : functions) module.attr(function) = stand_in(dotted, function);
    return module;
}

void bind_imports(py::handle m) {
    zdo::import_names(m, "zandoro.helper",
                 {"return_styled_df_as_widget", "log_action", "DF_OLD", "replace_code_placeholder", "notification",
                  "VSpace"});
    zdo::import_names(m, "zandoro.config", {"get_option"});
    zdo::import_names(m, "zandoro.widgets", {"CopyButton", "GlimpseRow", "GlimpseHeader", "Singleselect", "Button"});
    zdo::import_names(m, "zandoro.widget_combinations", {"TempColumnsSelector"});
    import_late_names(m, "zandoro.lumaro.binscope", {"InteractiveHistogram"});
    import_late_names(m, "zandoro.lumaro.chronograph", {"UnivariateTimeseriesPlot", "BivariateTimeseriesPlot"});
    import_late_names(m, "zandoro.lumaro.utils", {"_user_info_when_one_column_is_id"});
    zdo::import_names(m, "functools", {"wraps"});
    zdo::import_names(m, "ipywidgets", {"interactive"});
    // The separate processes of the cancellable calculation are forked
    // explicitly: the calculation is any callable, which a fresh interpreter
    // could not receive.
    py::object fork = zdo::lookup("multiprocessing", "get_context")("fork");
    m.attr("Process") = fork.attr("Process");
    m.attr("Value") = fork.attr("Value");
    m.attr("Manager") = fork.attr("Manager");
    m.attr("np") = zdo::import("numpy");
    m.attr("pd") = zdo::import("pandas");
    zdo::import_names(m, "pandas.api.types", {"is_numeric_dtype", "is_bool_dtype", "is_datetime64_any_dtype"});
    // The score library, under its short alias.
    if (module_is_missing("nivola")) {
        m.attr("nv") = stand_in_module("nivola", "The score library, imported when first used.", "nivola", {"score"});
    } else {
        m.attr("nv") = zdo::import("nivola");
    }
    // plotly's graph objects, imported at their first use (zandoro._figurewarm).
    m.attr("go") = zdo::lookup("zandoro._figurewarm", "graph_objects");
    m.attr("widgets") = zdo::import("ipywidgets");
    // The interactive grid is zandoro's own (zandoro.grid), under the name the
    // analysis code calls it by; it is looked up at each call.
    m.attr("qgrid") = stand_in_module("qgrid", "zandoro's grid widget: show_grid calls zandoro.grid.show_grid.",
                                      "zandoro.grid", {"show_grid"});
    m.attr("time") = zdo::import("time");
    m.attr("threading") = zdo::import("threading");
}

}  // namespace

ZDO_MODULE(m) {
    m.attr("__doc__") = "Exploration of data frames: the analysis functions and views of zandoro.";
    corpus::set_module(m);
    corpus::bind_early_flags(m);
    import_star(m, "zandoro.lumaro.base");
    bind_imports(m);
    corpus::bind_constants(m);
    corpus::bind_definitions(m);
}
