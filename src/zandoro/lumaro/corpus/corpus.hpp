// What the source files of zandoro.lumaro.corpus share.
//
// The analysis module is one extension module built from every .cpp file of
// this folder.  Its body runs in a fixed order (module.cpp):
//
//   1. the early flags                                   constants.cpp
//   2. every public name of zandoro.lumaro.base          module.cpp
//   3. the named imports                                 module.cpp
//   4. the named constants                               constants.cpp
//   5. every function and class definition, in the
//      binding order of order.cpp                        one file per subsystem
//
// Adding the definitions of a subsystem
// -------------------------------------
// A subsystem file holds its bodies and one table of definitions, registered
// by a static object; nothing else needs to change (order.cpp already lists
// every name of the module in its binding order):
//
//     #include "corpus.hpp"
//     namespace {
//     using corpus::p;
//     py::object glimpse(py::handle df, py::handle outlet, py::handle loading, py::dict kwargs) { ... }
//     const corpus::Definitions definitions{
//         {"glimpse",
//          [](py::handle) {
//              return corpus::function("glimpse", {p("df"), p("outlet", py::none()), p("loading", py::none()),
//                                                  zdo::varkw()}, zdo::body<glimpse>);
//          },
//          {"high_level_function", "user_exposed_function", "catch_empty_df", "embeddable_with_outlet_async"}},
//     };
//     }  // namespace
//
// A class is made the same way, its base looked up when it is made:
//
//     zdo::ClassRef RowsSampler_cls;
//     ...
//         {"RowsSampler",
//          [](py::handle m) {
//              zdo::ClassBuilder cls(m, "RowsSampler", corpus::bases({"AsyncEmbeddable"}));
//              cls.method("init_embeddable", {p("df", py::none()), p("max_rows", 100), ..., zdo::varkw()},
//                         zdo::body<RowsSampler_init_embeddable>);
//              return cls.finish(&RowsSampler_cls);
//          }},
//
// A default taken from a constant is read in `make`, when the definition is
// bound: p("colorscale", corpus::global("PATTERNS_HEATMAP_COLORSCALE")).
//
// When the body reaches a name of the binding order that has a definition, it
// looks the decorators up (outer first) in the module namespace and then among
// the builtins, makes the object with `make`, applies the decorators innermost
// first and binds the result under the name.  A definition whose name is not
// in the binding order, or a name defined twice, makes the import fail.
//
// Collaborators are looked up when a body runs, never kept from the import:
// corpus::global("name") reads the module namespace (then the builtins) at
// each call, so rebinding a module attribute changes the next call.
//
// Texts: labels and values that go into HTML are escaped (zdo/html.hpp);
// labels written into a function hint or into pandas code are written as
// literals (zdo::quoted_name, zdo::code_literal), so the hint of a column
// named `it's` reads zdo.plot(df, "it's") and copies as valid code.
//
// Late-landing modules: the time-series module, the histogram and ID-column
// helpers and the score library (bound as `nv`) are imported at start-up when
// they are installed; while one is not, its names are bound to stand-ins that
// import it when first called.  `qgrid` is a stand-in module whose `show_grid`
// calls zandoro.grid.show_grid at each call.
#pragma once

#include "zdo/glue.hpp"

#include <string>

#include <initializer_list>
#include <vector>

namespace corpus {

namespace py = pybind11;
using zdo::p;

constexpr const char* kModule = "zandoro.lumaro.corpus";

// ------------------------------------------------------------------ the module namespace

// Remembers the module being filled; called first thing by the module body.
void set_module(py::handle m);
// The module's namespace (its __dict__).
py::dict module_namespace();
// A name as a function of the module sees it when it runs: the module
// namespace, then the builtins; otherwise NameError("name 'x' is not defined").
py::object global(const char* name);

// An attribute of the module's np, pd, go (plotly.graph_objects) or widgets
// (ipywidgets), read at each call.
inline py::object np(const char* name) { return global("np").attr(name); }
inline py::object pd(const char* name) { return global("pd").attr(name); }
inline py::object go(const char* name) { return global("go").attr(name); }
inline py::object widgets(const char* name) { return global("widgets").attr(name); }

// A plotly FigureWidget of `data` (traces) and `layout` in the plotly template of
// the notebook's theme, now and after every change of the theme, whose browser
// code the page loads once for all figures (zandoro.helper.figures).
inline py::object figure_widget(py::handle data, py::handle layout) {
    return zdo::lookup("zandoro.helper.figures", "figure_widget")(py::arg("data") = data, py::arg("layout") = layout);
}

// The figure's batch update around `body` (`with figure.batch_update(): body()`).
template <class F>
void in_batch(py::handle figure, F&& body) {
    py::object batch = figure.attr("batch_update")();
    batch.attr("__enter__")();
    try {
        body();
    } catch (...) {
        // The batch is closed as on completion, then the error goes on.
        try {
            batch.attr("__exit__")(py::none(), py::none(), py::none());
        } catch (py::error_already_set&) {
        }
        throw;
    }
    batch.attr("__exit__")(py::none(), py::none(), py::none());
}

// The tab bar in which detail views open when the caller gave none
// (`parent_tabs` in `kwargs`): the tab section of the frame's manager
// (`framekeeper`) when it has one that no other view brought for itself, else
// a new one of the view's own, which is returned to be placed below the view
// (otherwise None).  `kwargs` then carries it as `parent_tabs`.
py::object own_tab_bar(py::dict kwargs);

// The function hint of a view: get_function_hint(text, **kwargs), or None
// when `kwargs` hold no data-frame manager (`framekeeper`), or one whose
// `show_function_hints` is false: the manager of a drill-down subset, a frame
// that has no name in the notebook.
py::object function_hint(const std::string& text, py::dict kwargs);

// ------------------------------------------------------------------ definitions

struct Definition {
    const char* name;
    // Makes the undecorated function, or the class; receives the module.
    py::object (*make)(py::handle m);
    // Decorator names, outer first, as they stand above the definition.
    std::vector<const char*> decorators = {};
};

// A table of definitions, registered when the extension is loaded.  Declare
// one per subsystem file as a namespace-scope constant.
class Definitions {
public:
    Definitions(std::initializer_list<Definition> definitions);
};

// A module-level function: qualified name = name, module = the analysis
// module, global namespace = the module's (as __globals__), defaults from
// `params`, and the annotations, when given, evaluated by the caller before.
py::object function(const char* name, zdo::Params params, const zdo::Body& body, const char* doc = nullptr,
                    py::dict annotations = py::dict());

// A function made when another runs (a callback, an inner function), with
// `bound` passed ahead of its parameters.  `qualname` is written as the
// interpreter writes one: "lazy_collection.<locals>.selected_index_change".
py::object closure(const std::string& qualname, const zdo::Params& params, const zdo::Body& body,
                   py::tuple bound);

// The bases of a class, looked up in the module namespace when the class is made.
py::tuple bases(std::initializer_list<const char*> names);

// The notice shown in place of a view whose code is not part of this
// installation yet: a function body whose bound tuple is (the view's name,).
py::object missing_view(py::handle name, py::tuple args, py::dict kwargs);
// The module-level function `name`, or, while it is not bound, a function that
// shows that notice.
py::object view_or_notice(const char* name);

// Binds every registered definition in the binding order (step 5).
void bind_definitions(py::handle m);
// The binding order: every module-level definition of the module, in source order.
const std::vector<const char*>& binding_order();

// ------------------------------------------------------------------ columns a view cannot show

// What keeps the views from drawing a column, as the end of a sentence about
// it ("holds complex numbers, ..."), or "" when nothing does.
std::string cannot_draw_because(py::handle series);
// The one message of every view about such a column (HTML).
std::string cannot_draw_message(py::handle column, const std::string& reason);
// The error notice for labels of `columns` that name more than one column of
// `df` (duplicated column names), headed by `context`; a null object when each
// label names one column.  Labels missing from `df` are left to the caller.
py::object repeated_columns_error(py::handle df, py::handle columns, const char* context);

// ------------------------------------------------------------------ start-up steps

void bind_early_flags(py::handle m);      // constants.cpp
void bind_constants(py::handle m);        // constants.cpp

}  // namespace corpus
