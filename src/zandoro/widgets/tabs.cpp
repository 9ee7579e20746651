// zandoro.widgets.tabs: the kernel side of a tab header.
//
//   Tab  a box with a synced `title` and `closable` flag; its view reports a
//        click ("on_click") and a request to close ("on_close"), which go to
//        the callbacks registered with on_click and on_close.  The tab itself
//        never closes or hides anything on these events.

#include "zdo/glue.hpp"
#include "zdo/widgets.hpp"

namespace {

namespace py = pybind11;
using zdo::p;

zdo::ClassRef Tab_cls;

void Tab_init(py::handle self, py::handle title, py::handle closable, py::dict kwargs) {
    zdo::super(Tab_cls, self).attr("__init__")(**kwargs);
    self.attr("add_class")("zandoro-tab");
    self.attr("title") = title;
    self.attr("closable") = closable;
    self.attr("_click_callbacks") = zdo::widgets::new_dispatcher();
    self.attr("_close_callbacks") = zdo::widgets::new_dispatcher();
    self.attr("on_msg")(self.attr("_handle_message_from_js"));
}

}  // namespace

ZDO_MODULE(m) {
    py::object version = zdo::widgets::setup_module(m);

    // A click or a close is a message: the page writes neither the title nor whether it closes.
    zdo::ClassBuilder tab(m, "Tab", zdo::widgets::kernel_owned_bases(zdo::import("ipywidgets").attr("Box")));
    zdo::widgets::front_end_names(tab, "ZdoTabView", "ZdoTabModel", version);
    tab.attr("title", zdo::widgets::synced("Unicode", py::str("")));
    tab.attr("closable", zdo::widgets::synced("Bool", py::bool_(true)));
    zdo::widgets::kernel_owned(tab, {"title", "closable"});
    tab.method("__init__", {p("title", ""), p("closable", true), zdo::varkw()}, zdo::body<Tab_init>);
    zdo::widgets::callback_registration(tab, "on_click", "_click_callbacks");
    zdo::widgets::callback_registration(tab, "on_close", "_close_callbacks");
    zdo::widgets::message_handler(tab, "_handle_message_from_js",
                                  {{"on_click", "_click_callbacks"}, {"on_close", "_close_callbacks"}});
    zdo::widgets::register_class(tab.finish(&Tab_cls));
}
