// zandoro.widgets.spotlight: a box that can ask its browser view to take the
// keyboard focus.
//
//   FocusPoint  focus() sends the view an empty custom message; its arrival
//               alone is the request (it carries no "type")

#include "zdo/glue.hpp"
#include "zdo/widgets.hpp"

namespace {

namespace py = pybind11;
using zdo::Args;

zdo::ClassRef FocusPoint_cls;

// FocusPoint.__init__(self, *args, **kwargs)
py::object FocusPoint_init(const Args& a) {
    py::handle self = a[0];
    zdo::super(FocusPoint_cls, self).attr("__init__")(*a.tuple(1), **a.dict(2));
    self.attr("add_class")("zandoro-focuspoint");
    return py::none();
}

// FocusPoint.focus(self): a new request on every call.
py::object FocusPoint_focus(const Args& a) {
    a[0].attr("send")(py::dict());
    return py::none();
}

}  // namespace

PYBIND11_MODULE(spotlight, m) {
    py::object version = zdo::widgets::setup_module(m);

    zdo::ClassBuilder cls(m, "FocusPoint", py::make_tuple(zdo::import("ipywidgets").attr("Box")));
    zdo::widgets::front_end_names(cls, "ZdoFocusPointView", "ZdoFocusPointModel", version);
    cls.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<FocusPoint_init>);
    cls.method("focus", {}, zdo::body<FocusPoint_focus>);
    zdo::widgets::register_class(cls.finish(&FocusPoint_cls));
}
