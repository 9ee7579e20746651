// zandoro.widgets.button: the styled button of the notebook interface.
//
//   BaseButton  the ipywidgets button bound to our own front-end model and
//               view, taking a click callback and extra CSS classes as keywords;
//               its `disabled` only the kernel sets
//   Button      adds a label, an optional icon and the style "primary" or
//               "secondary" (CSS classes of the front end's style sheet); a
//               button with an icon has the class "zandoro-icon-button"

#include "zdo/glue.hpp"
#include "zdo/widgets.hpp"

namespace {

namespace py = pybind11;
using zdo::p;

zdo::ClassRef BaseButton_cls;
zdo::ClassRef Button_cls;

// The keyword by which the subclasses' __init__ hand their own classes to
// BaseButton's, to follow css_classes.
constexpr const char* kClassesAfter = "_zandoro_classes_after";

void add_classes(py::list& classes, py::handle more) {
    for (py::handle css_class : py::iter(more)) {
        if (!classes.contains(css_class)) classes.append(css_class);
    }
}

void BaseButton_init(py::handle self, py::handle on_click, py::handle css_classes, py::dict kwargs) {
    // The button is made with all its classes: the browser gets one message
    // for it, not one more per class.
    py::list classes;
    if (kwargs.contains("_dom_classes")) add_classes(classes, kwargs.attr("pop")("_dom_classes"));
    add_classes(classes, css_classes);
    if (kwargs.contains(kClassesAfter)) add_classes(classes, kwargs.attr("pop")(kClassesAfter));
    kwargs["_dom_classes"] = classes;
    zdo::super(BaseButton_cls, self).attr("__init__")(**kwargs);
    if (!on_click.is_none()) self.attr("on_click")(on_click);
}

// A click from the browser: {"event": "click"}.  Read as every browser message
// is read: content that is no map, or a map without that event, is ignored.
void BaseButton_handle_button_msg(py::handle self, py::handle /*widget*/, py::handle content,
                                  py::handle /*buffers*/) {
    if (!PyDict_Check(content.ptr())) return;
    PyObject* event = PyDict_GetItemString(content.ptr(), "event");
    if (event && PyUnicode_Check(event) && py::handle(event).equal(py::str("click"))) self.attr("click")();
}

void check_text_argument(const char* name, py::handle value) {
    if (value.is_none() || PyUnicode_Check(value.ptr())) return;
    zdo::raise(PyExc_TypeError, std::string("The '") + name + "' argument has to be of type 'str' or None, but it is of type '" +
                                    zdo::type_name(value) + "'");
}

void Button_init(py::handle self, py::handle description, py::handle icon, py::handle style, py::dict kwargs) {
    check_text_argument("description", description);
    check_text_argument("icon", icon);
    check_text_argument("style", style);

    py::list valid_styles;
    valid_styles.append("primary");
    valid_styles.append("secondary");
    if (!style.is_none() && !style.equal(py::str("primary")) && !style.equal(py::str("secondary")))
        zdo::raise(PyExc_ValueError, "The 'style' argument has to be one of " + zdo::repr(valid_styles));

    // Every button that shows an icon, with a label or without (the style sheet
    // makes the one without a square); then the class of its style, then those
    // of a subclass.
    py::list classes;
    if (!icon.is_none() && !icon.equal(py::str(""))) classes.append("zandoro-icon-button");
    if (!style.is_none()) classes.append(py::str("zandoro-button-" + std::string(py::str(style))));
    if (kwargs.contains(kClassesAfter)) add_classes(classes, kwargs[kClassesAfter]);

    py::dict base_kwargs;
    base_kwargs["description"] = description;
    base_kwargs["icon"] = icon;
    for (auto item : kwargs) base_kwargs[item.first] = item.second;
    base_kwargs[kClassesAfter] = classes;
    zdo::super(Button_cls, self).attr("__init__")(**base_kwargs);
}

}  // namespace

ZDO_MODULE(m) {
    py::object version = zdo::widgets::setup_module(m);
    py::object LibraryButton = zdo::import("ipywidgets").attr("Button");

    // Whether a button is disabled only the kernel says: a page's write to it is
    // not taken (zandoro._messages.KernelOwned).
    zdo::ClassBuilder base(m, "BaseButton", zdo::widgets::kernel_owned_bases(LibraryButton));
    zdo::widgets::front_end_names(base, "ButtonView", "ButtonModel", version);
    zdo::widgets::kernel_owned(base, {"disabled"});
    base.method("__init__", {p("on_click", py::none()), p("css_classes", py::list()), zdo::varkw()},
                zdo::body<BaseButton_init>);
    // Registered by the library's __init__ under this name: ours replaces its reading.
    base.method("_handle_button_msg", {p("widget"), p("content"), p("buffers", py::none())},
                zdo::body<BaseButton_handle_button_msg>);
    py::object BaseButton = zdo::widgets::register_class(base.finish(&BaseButton_cls));
    m.attr("BaseButton") = BaseButton;

    zdo::ClassBuilder button(m, "Button", py::make_tuple(BaseButton),
                             "This class will be exposed to plugin users via an adapter in zandoro.plugins");
    button.method("__init__", {p("description", ""), p("icon", ""), p("style", "secondary"), zdo::varkw()},
                  zdo::body<Button_init>);
    button.finish(&Button_cls);
}
