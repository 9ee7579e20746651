// zandoro.views.outputpane: a pane that shows one display object.
//
//   DisplayOutput   the object as the notebook's display formatter shows it
//                   (HTML, an image, a styled table, else its text form) in an
//                   Output widget, under a notification widget
//
// The object is formatted once, when the view is made.  A view made without a
// notification widget shows the module's one empty HTML widget, which every
// such view shares.
//
// A data frame displays itself through the notebook integration (the toggle
// row and the interactive window), which the formatter cannot capture: the
// pane shows a frame's own text and HTML forms instead.

#include "zdo/glue.hpp"

namespace {

namespace py = pybind11;
using zdo::p;

zdo::ClassRef DisplayOutput_cls;

using zdo::module_attr;

void DisplayOutput_init(py::handle self, py::handle object_, py::handle notification, py::dict kwargs) {
    zdo::super(DisplayOutput_cls, self).attr("__init__")(**kwargs);
    py::object output = module_attr("widgets").attr("Output")();
    self.attr("output") = output;
    if (zdo::is_instance(object_, zdo::lookup("pandas", "DataFrame"))) {
        py::dict data;
        data["text/plain"] = object_.attr("__repr__")();
        data["text/html"] = object_.attr("_repr_html_")();
        py::dict entry;
        entry["output_type"] = "display_data";
        entry["data"] = data;
        entry["metadata"] = py::dict();
        output.attr("outputs") = zdo::steal(PyNumber_Add(output.attr("outputs").ptr(), py::make_tuple(entry).ptr()));
    } else {
        output.attr("append_display_data")(object_);
    }
    self.attr("notification") = notification;
}

void DisplayOutput_render(py::handle self) {
    self.attr("set_title")("Display output");
    self.attr("set_content")(self.attr("notification"), self.attr("output"));
}

}  // namespace

ZDO_MODULE(m) {
    m.attr("__doc__") = "A pane that shows one display object under a notification widget.";
    py::handle widgets = zdo::import("ipywidgets");
    m.attr("widgets") = widgets;
    m.attr("Viewable") = zdo::lookup("zandoro.helper", "Viewable");

    zdo::ClassBuilder view(m, "DisplayOutput", py::make_tuple(m.attr("Viewable")));
    // The default notification is made once, with the class: views made without
    // one share it.
    view.method("__init__", {p("object_"), p("notification", widgets.attr("HTML")()), zdo::varkw()},
                zdo::body<DisplayOutput_init>);
    view.method("render", {}, zdo::body<DisplayOutput_render>);
    view.finish(&DisplayOutput_cls);
}
