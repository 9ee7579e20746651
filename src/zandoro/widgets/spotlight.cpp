// zandoro.widgets.spotlight: a box that can ask its browser view to take the
// keyboard focus.
//
//   FocusPoint  focus() sends the view an empty custom message; its arrival
//               alone is the request (it carries no "type")

#include "zdo/glue.hpp"
#include "zdo/widgets.hpp"

namespace {

namespace py = pybind11;

zdo::ClassRef FocusPoint_cls;

void FocusPoint_init(py::handle self, py::tuple args, py::dict kwargs) {
    zdo::super(FocusPoint_cls, self).attr("__init__")(*args, **kwargs);
    self.attr("add_class")("zandoro-focuspoint");
}

// FocusPoint.focus(self): a new request on every call.
void FocusPoint_focus(py::handle self) { self.attr("send")(py::dict()); }

}  // namespace

ZDO_MODULE(m) {
    py::object version = zdo::widgets::setup_module(m);

    zdo::ClassBuilder cls(m, "FocusPoint", zdo::widgets::kernel_owned_bases(zdo::import("ipywidgets").attr("Box")));
    zdo::widgets::front_end_names(cls, "ZdoFocusPointView", "ZdoFocusPointModel", version);
    cls.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<FocusPoint_init>);
    cls.method("focus", {}, zdo::body<FocusPoint_focus>);
    zdo::widgets::register_class(cls.finish(&FocusPoint_cls));
}
