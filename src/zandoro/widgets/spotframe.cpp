// zandoro.widgets.spotframe: a box whose behaviour lives in its browser view.
//
//   FocusBox  an ordinary box with its own front-end names and the CSS class
//             "zandoro-focusbox"; no methods, messages or callbacks

#include "zdo/glue.hpp"
#include "zdo/widgets.hpp"

namespace {

namespace py = pybind11;

zdo::ClassRef FocusBox_cls;

void FocusBox_init(py::handle self, py::tuple args, py::dict kwargs) {
    zdo::super(FocusBox_cls, self).attr("__init__")(*args, **kwargs);
    self.attr("add_class")("zandoro-focusbox");
}

}  // namespace

ZDO_MODULE(m) {
    py::object version = zdo::widgets::setup_module(m);

    zdo::ClassBuilder cls(m, "FocusBox", zdo::widgets::kernel_owned_bases(zdo::import("ipywidgets").attr("Box")));
    zdo::widgets::front_end_names(cls, "ZdoFocusBoxView", "ZdoFocusBoxModel", version);
    cls.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<FocusBox_init>);
    zdo::widgets::register_class(cls.finish(&FocusBox_cls));
}
