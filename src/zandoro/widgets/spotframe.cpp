// zandoro.widgets.spotframe: a box whose behaviour lives in its browser view.
//
//   FocusBox  an ordinary box with its own front-end names and the CSS class
//             "zandoro-focusbox"; no methods, messages or callbacks

#include "zdo/glue.hpp"
#include "zdo/widgets.hpp"

namespace {

namespace py = pybind11;
using zdo::Args;

zdo::ClassRef FocusBox_cls;

// FocusBox.__init__(self, *args, **kwargs)
py::object FocusBox_init(const Args& a) {
    py::handle self = a[0];
    zdo::super(FocusBox_cls, self).attr("__init__")(*a.tuple(1), **a.dict(2));
    self.attr("add_class")("zandoro-focusbox");
    return py::none();
}

}  // namespace

PYBIND11_MODULE(spotframe, m) {
    py::object version = zdo::widgets::setup_module(m);

    zdo::ClassBuilder cls(m, "FocusBox", py::make_tuple(zdo::import("ipywidgets").attr("Box")));
    zdo::widgets::front_end_names(cls, "ZdoFocusBoxView", "ZdoFocusBoxModel", version);
    cls.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<FocusBox_init>);
    zdo::widgets::register_class(cls.finish(&FocusBox_cls));
}
