// zandoro.widgets.clickable: a box that reports clicks on itself.
//
//   ClickableWidget  an ordinary box whose view sends "on_click" when clicked;
//                    the callbacks registered with on_click receive the box

#include "zdo/glue.hpp"
#include "zdo/widgets.hpp"

namespace {

namespace py = pybind11;

zdo::ClassRef ClickableWidget_cls;

void ClickableWidget_init(py::handle self, py::tuple args, py::dict kwargs) {
    zdo::super(ClickableWidget_cls, self).attr("__init__")(*args, **kwargs);
    self.attr("add_class")("zandoro-clickable");
    self.attr("_click_callbacks") = zdo::widgets::new_dispatcher();
    self.attr("on_msg")(self.attr("_handle_message_from_js"));
}

}  // namespace

ZDO_MODULE(m) {
    py::object version = zdo::widgets::setup_module(m);

    zdo::ClassBuilder cls(m, "ClickableWidget",
                          zdo::widgets::kernel_owned_bases(zdo::import("ipywidgets").attr("Box")));
    zdo::widgets::front_end_names(cls, "ZdoClickableView", "ZdoClickableModel", version);
    cls.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<ClickableWidget_init>);
    zdo::widgets::callback_registration(cls, "on_click", "_click_callbacks");
    zdo::widgets::message_handler(cls, "_handle_message_from_js", {{"on_click", "_click_callbacks"}});
    zdo::widgets::register_class(cls.finish(&ClickableWidget_cls));
}
