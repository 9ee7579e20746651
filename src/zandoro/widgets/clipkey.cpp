// zandoro.widgets.clipkey: the copy-to-clipboard button.
//
//   BaseCopyButton  a styled button whose browser view puts `copy_string` on
//                   the clipboard when clicked
//   CopyButton      labelled "Copy code" by default; confirms every click by
//                   reading "Copied!" for one second
//
// The confirmation pauses with a blocking sleep on the thread that handles the
// click (the kernel's message thread): no other widget message is handled
// during that second, so overlapping clicks are handled one after another and
// never leave "Copied!" behind.

#include "zdo/glue.hpp"
#include "zdo/widgets.hpp"

namespace {

namespace py = pybind11;
using zdo::p;

zdo::ClassRef BaseCopyButton_cls;
zdo::ClassRef CopyButton_cls;

void BaseCopyButton_init(py::handle self, py::dict kwargs) {
    // Its class follows those of the button (see zandoro.widgets.button).
    py::list after;
    after.append("zandoro-copy-button");
    if (kwargs.contains("_zandoro_classes_after")) {
        for (py::handle css_class : py::iter(kwargs["_zandoro_classes_after"])) after.append(css_class);
    }
    kwargs["_zandoro_classes_after"] = after;
    zdo::super(BaseCopyButton_cls, self).attr("__init__")(**kwargs);
}

// The confirmation handler of one copy button.  bound: (copy_button,); the
// clicked button it receives is ignored.
void confirm_body(py::handle copy_button, py::handle /*button*/) { copy_button.attr("_on_click")(); }

void CopyButton_init(py::handle self, py::handle description, py::dict caller_kwargs) {
    py::dict kwargs;
    kwargs["description"] = description;
    for (auto item : caller_kwargs) kwargs[item.first] = item.second;
    zdo::super(CopyButton_cls, self).attr("__init__")(**kwargs);

    py::object confirm = zdo::closure("zandoro.widgets.clipkey", "CopyButton.__init__.<locals>.confirm",
                                      {p("button")}, zdo::body<confirm_body>, py::make_tuple(self));
    self.attr("on_click")(confirm);
}

// CopyButton._on_click(self): "Copied!" for one second, then the label again.
// No clean-up: an interrupted pause leaves "Copied!" as the label.
void CopyButton_on_click(py::handle self) {
    py::object previous = self.attr("description");
    self.attr("description") = "Copied!";
    zdo::lookup("time", "sleep")(1);
    self.attr("description") = previous;
}

}  // namespace

ZDO_MODULE(m) {
    py::object version = zdo::widgets::setup_module(m);
    m.attr("time") = zdo::import("time");
    py::object Button = zdo::import("zandoro.widgets.button").attr("Button");
    m.attr("Button") = Button;

    zdo::ClassBuilder base(m, "BaseCopyButton", py::make_tuple(Button));
    zdo::widgets::front_end_names(base, "ZdoCopyButtonView", "ZdoCopyButtonModel", version);
    base.attr("copy_string", zdo::widgets::synced("Unicode", py::str("")));
    zdo::widgets::kernel_owned(base, {"copy_string"});
    base.method("__init__", {zdo::varkw()}, zdo::body<BaseCopyButton_init>);
    py::object BaseCopyButton = zdo::widgets::register_class(base.finish(&BaseCopyButton_cls));
    m.attr("BaseCopyButton") = BaseCopyButton;

    zdo::ClassBuilder copy(m, "CopyButton", py::make_tuple(BaseCopyButton));
    copy.method("__init__", {p("description", "Copy code"), zdo::varkw()}, zdo::body<CopyButton_init>);
    copy.method("_on_click", {}, zdo::body<CopyButton_on_click>);
    copy.finish(&CopyButton_cls);
}
