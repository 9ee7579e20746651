// zandoro.views.framepicture: the exploration tab of a managed frame.
//
//   DfVisualization   a tab that shows "Exploration", a loading indicator at
//                     once, and a moment later the analysis overview of the
//                     current frame (`plot` of the analysis module with no
//                     column named)
//
// Every render takes the current frame, raises the tab's run number and
// schedules one deferred build.  A build whose run is no longer the newest
// shows nothing (it does not even start the analysis); the newest shows the
// overview, or, when the analysis fails, an error notification in the tab
// (the failure is logged), so the loading indicator never stays for good.
// The run check and the content change happen under the tab's run lock.
//
// The analysis module is looked up by name when it is used, so the tab
// follows whatever the module offers at that moment.

#include "zdo/glue.hpp"
#include "zdo/html.hpp"
#include "zdo/runs.hpp"

#include <string>

namespace {

namespace py = pybind11;
using zdo::p;

constexpr const char* kModule = "zandoro.views.framepicture";
constexpr const char* kAnalysis = "zandoro.lumaro.corpus";
constexpr const char* kElevenBreaks = "<br><br><br><br><br><br><br><br><br><br><br>";
// The tab's renders are numbered runs (zdo/runs.hpp).
const zdo::RunNumber kRuns{"_run_number"};

zdo::ClassRef DfVisualization_cls;

using zdo::module_attr;

py::object error_notification(py::handle error) {
    py::handle type = reinterpret_cast<PyObject*>(Py_TYPE(error.ptr()));
    std::string text = std::string(py::str(type.attr("__name__"))) + ": " + std::string(py::str(error));
    return module_attr("notification")("The overview of the dataframe could not be shown.<br>" +
                                           zdo::html_text(text),
                                       py::arg("type") = "error");
}

// The deferred build of one run.  bound: (view, run).
void show_plot(py::handle view, py::handle run) {
    if (!zdo::is_newest(view, kRuns, run)) return;  // a newer render has its own build
    py::object content;
    try {
        py::object framekeeper = view.attr("framekeeper");
        content = zdo::lookup(kAnalysis, "plot")(
            view.attr("df"), py::arg("framekeeper") = framekeeper, py::arg("parent_tabs") = view.attr("parent_tabs"),
            py::arg("preview_columns_selection") = framekeeper.attr("get_preview_columns_selection")());
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
        py::dict details;
        details["error"] = error.value();
        module_attr("log_error")("catched error", view, "show exploration", **details);
        content = error_notification(error.value());
    }
    zdo::show_if_newest(view, kRuns, run, [&] { view.attr("set_content")(content); });
}

void DfVisualization_render(py::handle self) {
    self.attr("df") = self.attr("framekeeper").attr("get_current_df")();
    self.attr("set_title")("Exploration");
    py::object widgets = module_attr("widgets");
    py::list children;
    children.append(zdo::lookup(kAnalysis, "get_loading_widget")());
    children.append(widgets.attr("HTML")(kElevenBreaks));
    py::object loading = widgets.attr("VBox")(children);
    py::object run = zdo::start_run(self, kRuns, [&] { self.attr("set_content")(loading); });
    py::object build = zdo::closure(kModule, "DfVisualization.render.<locals>.show_plot", {}, zdo::body<show_plot>,
                                    py::make_tuple(self, run));
    module_attr("execute_async_after_10ms")(build);
}

}  // namespace

ZDO_MODULE(m) {
    m.attr("__doc__") = "The exploration tab: the analysis overview of the current data frame.";
    m.attr("widgets") = zdo::import("ipywidgets");
    zdo::import_names(m, "zandoro.helper", {"TabViewable", "execute_async_after_10ms", "log_error", "notification"});

    zdo::ClassBuilder view(m, "DfVisualization", py::make_tuple(m.attr("TabViewable")));
    view.method("render", {}, zdo::body<DfVisualization_render>);
    view.finish(&DfVisualization_cls);
}
