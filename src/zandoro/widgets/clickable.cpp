// zandoro.widgets.clickable: a box that reports clicks on itself.
//
//   ClickableWidget  an ordinary box whose view sends "on_click" when clicked;
//                    the callbacks registered with on_click receive the box

#include "zdo/glue.hpp"
#include "zdo/widgets.hpp"

namespace {

namespace py = pybind11;
using zdo::Args;

zdo::ClassRef ClickableWidget_cls;

// ClickableWidget.__init__(self, *args, **kwargs)
py::object ClickableWidget_init(const Args& a) {
    py::handle self = a[0];
    zdo::super(ClickableWidget_cls, self).attr("__init__")(*a.tuple(1), **a.dict(2));
    self.attr("add_class")("zandoro-clickable");
    self.attr("_click_callbacks") = zdo::widgets::new_dispatcher();
    self.attr("on_msg")(self.attr("_handle_message_from_js"));
    return py::none();
}

}  // namespace

PYBIND11_MODULE(clickable, m) {
    py::object version = zdo::widgets::setup_module(m);

    zdo::ClassBuilder cls(m, "ClickableWidget", py::make_tuple(zdo::import("ipywidgets").attr("Box")));
    zdo::widgets::front_end_names(cls, "ZdoClickableView", "ZdoClickableModel", version);
    cls.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<ClickableWidget_init>);
    zdo::widgets::callback_registration(cls, "on_click", "_click_callbacks");
    zdo::widgets::message_handler(cls, "_handle_message_from_js", {{"on_click", "_click_callbacks"}});
    zdo::widgets::register_class(cls.finish(&ClickableWidget_cls));
}
