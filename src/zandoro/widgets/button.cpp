// zandoro.widgets.button: the styled button of the notebook interface.
//
//   BaseButton  the ipywidgets button bound to our own front-end model and
//               view, taking a click callback and extra CSS classes as keywords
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

void BaseButton_init(py::handle self, py::handle on_click, py::handle css_classes, py::dict kwargs) {
    zdo::super(BaseButton_cls, self).attr("__init__")(**kwargs);
    for (py::handle css_class : py::iter(css_classes)) self.attr("add_class")(css_class);
    if (!on_click.is_none()) self.attr("on_click")(on_click);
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

    py::dict base_kwargs;
    base_kwargs["description"] = description;
    base_kwargs["icon"] = icon;
    for (auto item : kwargs) base_kwargs[item.first] = item.second;
    zdo::super(Button_cls, self).attr("__init__")(**base_kwargs);

    // Every button that shows an icon, with a label or without (the style sheet
    // makes the one without a square).
    if (!icon.is_none() && !icon.equal(py::str(""))) self.attr("add_class")("zandoro-icon-button");

    py::list valid_styles;
    valid_styles.append("primary");
    valid_styles.append("secondary");
    if (style.is_none()) return;
    if (style.equal(py::str("primary"))) {
        self.attr("add_class")("zandoro-button-primary");
    } else if (style.equal(py::str("secondary"))) {
        self.attr("add_class")("zandoro-button-secondary");
    } else {
        zdo::raise(PyExc_ValueError, "The 'style' argument has to be one of " + zdo::repr(valid_styles));
    }
}

}  // namespace

ZDO_MODULE(m) {
    py::object version = zdo::widgets::setup_module(m);
    py::object LibraryButton = zdo::import("ipywidgets").attr("Button");

    zdo::ClassBuilder base(m, "BaseButton", py::make_tuple(LibraryButton));
    zdo::widgets::front_end_names(base, "ButtonView", "ButtonModel", version);
    base.method("__init__", {p("on_click", py::none()), p("css_classes", py::list()), zdo::varkw()},
                zdo::body<BaseButton_init>);
    py::object BaseButton = zdo::widgets::register_class(base.finish(&BaseButton_cls));
    m.attr("BaseButton") = BaseButton;

    zdo::ClassBuilder button(m, "Button", py::make_tuple(BaseButton),
                             "This class will be exposed to plugin users via an adapter in zandoro.plugins");
    button.method("__init__", {p("description", ""), p("icon", ""), p("style", "secondary"), zdo::varkw()},
                  zdo::body<Button_init>);
    button.finish(&Button_cls);
}
