// zandoro.widgets.text: the text field of the forms.
//
//   TextBaseWidget  the bare one-line input synced with our own browser view;
//                   reports Enter to its submission callbacks
//   Text            a vertical box with an optional label above one
//                   TextBaseWidget: placeholder falling back to the label,
//                   width and CSS classes for the field, change callbacks that
//                   receive the Text, and an execute target run on Enter

#include "zdo/glue.hpp"
#include "zdo/widgets.hpp"

namespace {

namespace py = pybind11;
using zdo::p;

// Filled by finish() in the module body below; each constructor hands its own reference to
// zdo::super to reach the base class's __init__.
zdo::ClassRef TextBaseWidget_cls;
zdo::ClassRef Text_cls;

constexpr const char* kModule = "zandoro.widgets.text";

// value, placeholder and focus_after_init are taken out by name, so kwargs holds just the
// remaining keywords, which go on to the DOMWidget constructor.
void TextBaseWidget_init(py::handle self, py::handle value, py::handle placeholder, py::handle focus_after_init,
                         py::dict kwargs) {
    zdo::super(TextBaseWidget_cls, self).attr("__init__")(**kwargs);
    // The dispatcher is stored before the message handler is registered, so an Enter message finds
    // the callbacks attribute it is routed to.
    self.attr("_submission_callbacks") = zdo::widgets::new_dispatcher();
    self.attr("on_msg")(self.attr("_handle_message_from_js"));
    self.attr("value") = value;
    self.attr("placeholder") = placeholder;
    self.attr("focus_after_init") = focus_after_init;
    // Starts false for every new field; the page reports through this trait that the focus was
    // taken, which is why it is not among the kernel-owned names.
    self.attr("_did_focus_after_init") = false;
    self.attr("add_class")("jupyter-widgets");
    self.attr("add_class")("widget-inline-hbox");
    self.attr("add_class")("widget-text");
}

// The observer of the field's value.
void Text_value_changed(py::handle text, py::handle /*change*/) { text.attr("_on_change_callbacks")(text); }

// The submission callback of an execute target.
void Text_execute_target(py::handle target, py::handle /*widget*/) { target.attr("execute")(); }

// Extra keywords belong to the field, not to the box: Text("Name", value="Ann") builds an empty
// VBox first, then a TextBaseWidget with placeholder "Name" and value "Ann". Much of the later
// set-up goes through self._input, so that attribute has to be assigned before it.
void Text_init(py::handle self, py::handle description, py::object placeholder, py::handle execute,
               py::handle on_change, py::handle on_submit, py::handle width, py::handle css_classes,
               py::dict kwargs) {

    zdo::super(Text_cls, self).attr("__init__")();
    // on_change registers into this dispatcher, so it has to exist before the caller's callback is
    // added.
    self.attr("_on_change_callbacks") = zdo::widgets::new_dispatcher();
    if (!on_change.is_none()) self.attr("on_change")(on_change);
    // Only None falls back. Text("Name") shows "Name" in the empty field, Text("Name",
    // placeholder="") shows nothing, and with neither given the placeholder is "", since the trait
    // holds text.
    if (placeholder.is_none()) placeholder = description.is_none() ? py::object(py::str("")) : py::reinterpret_borrow<py::object>(description);

    py::dict field_kwargs;
    field_kwargs["placeholder"] = placeholder;
    for (auto item : kwargs) field_kwargs[item.first] = item.second;
    py::object field = zdo::lookup(kModule, "TextBaseWidget")(**field_kwargs);
    self.attr("_input") = field;

    // The closure passes the bound Text first and the change second; Text_value_changed drops the
    // change and hands the Text to the callbacks. Observing starts after the field was built, so
    // an initial value does not count as a change.
    py::object observer = zdo::closure(kModule, "Text.__init__.<locals>.on_value_change", {p("change")},
                                       zdo::body<Text_value_changed>, py::make_tuple(self));
    field.attr("observe")(observer, py::arg("names") = "value");
    field.attr("add_class")("zandoro-input");
    // The width becomes a class of the field, not of the box: "md" gives "zandoro-width-md", and
    // None adds no class.
    if (!width.is_none()) field.attr("add_class")(zdo::concat("zandoro-width-", py::str(width)));
    if (!on_submit.is_none()) field.attr("on_submit")(on_submit);
    // Called through the Python attribute, so a subclass that overrides the method is respected.
    // It reads self._input, and it adds to the caller's on_submit callback rather than replacing
    // it.
    self.attr("_maybe_add_execute_on_submit_callback")(execute);

    py::list children;
    children.append(field);
    // The label and the _description attribute exist only when a description was given. An empty
    // string is not None, so it still makes a label, one that can be filled later through the
    // description property.
    if (!description.is_none()) {
        py::object label = zdo::lookup("ipywidgets", "HTML")(description);
        self.attr("_description") = label;
        label.attr("add_class")("zandoro-text-label");
        children = py::list();
        children.append(label);
        children.append(field);
    }
    // These classes go on the field too. The argument is iterated, so it must be a collection of
    // names: a bare string would be taken apart into single characters.
    for (py::handle css_class : py::iter(css_classes)) field.attr("add_class")(css_class);
    // Assigned once, when the list is complete, so the box never shows the field without its
    // label.
    self.attr("children") = children;
}

void Text_maybe_add_execute(py::handle self, py::handle target) {
    if (target.is_none()) return;
    // A target whose `execute` cannot be read, for whatever reason, is no target.
    PyObject* execute = PyObject_GetAttrString(target.ptr(), "execute");
    // Only subclasses of Exception mean "no target"; KeyboardInterrupt and SystemExit are passed
    // on to the caller. The error has to be cleared before returning normally, because a pending
    // Python error would surface in some later, unrelated call.
    if (!execute) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
        PyErr_Clear();
        return;
    }
    // The attribute was read only to see that it exists, and the new reference is given back.
    // Text_execute_target reads `execute` again on each Enter, so a method replaced in the
    // meantime is the one that runs.
    Py_DECREF(execute);
    py::object callback = zdo::closure(kModule, "Text._maybe_add_execute_on_submit_callback.<locals>.execute",
                                       {p("widget")}, zdo::body<Text_execute_target>,
                                       py::make_tuple(target));
    self.attr("_input").attr("on_submit")(callback);
}

// Returns the field's own registration method, so text.on_submit(callback) adds the callback
// straight to the field.
py::object Text_on_submit_get(py::handle self) { return self.attr("_input").attr("on_submit"); }

py::object Text_value_get(py::handle self) { return self.attr("_input").attr("value"); }

// Setting the value from the kernel changes the field's trait, so the change callbacks run as they
// do for typed text; assigning an equal value notifies nobody.
void Text_value_set(py::handle self, py::handle value) { self.attr("_input").attr("value") = value; }

// Needs the label, so this getter and the setter below work only for a Text that was created with
// a description.
py::object Text_description_get(py::handle self) { return self.attr("_description").attr("value"); }

void Text_description_set(py::handle self, py::handle value) { self.attr("_description").attr("value") = value; }

}  // namespace

ZDO_MODULE(m) {
    py::object version = zdo::widgets::setup_module(m);
    py::handle widgets = zdo::import("ipywidgets");
    using zdo::widgets::synced;

    // The page writes the typed text and that the field took its focus once; the rest only the kernel sets.
    zdo::ClassBuilder base(m, "TextBaseWidget", zdo::widgets::kernel_owned_bases(widgets.attr("DOMWidget")));
    zdo::widgets::front_end_names(base, "ZdoTextView", "ZdoTextModel", version);
    base.attr("value", synced("Unicode", py::str("")));
    base.attr("placeholder", synced("Unicode", py::str("")));
    base.attr("focus_after_init", synced("Bool", py::bool_(false)));
    base.attr("_did_focus_after_init", synced("Bool", py::bool_(false)));
    zdo::widgets::kernel_owned(base, {"placeholder", "focus_after_init"});
    base.method("__init__", {p("value", ""), p("placeholder", ""), p("focus_after_init", false), zdo::varkw()},
                zdo::body<TextBaseWidget_init>);
    zdo::widgets::callback_registration(base, "on_submit", "_submission_callbacks");
    // The view's message and the registration method have different names: "on_press_enter" runs
    // the callbacks that on_submit added.
    zdo::widgets::message_handler(base, "_handle_message_from_js", {{"on_press_enter", "_submission_callbacks"}});
    py::object TextBaseWidget = zdo::widgets::register_class(base.finish(&TextBaseWidget_cls));
    m.attr("TextBaseWidget") = TextBaseWidget;

    // Text has no front-end names or synced traits of its own: the browser sees an ordinary VBox,
    // and only the field inside it uses our view.
    zdo::ClassBuilder text(m, "Text", py::make_tuple(widgets.attr("VBox")),
                           "Parameters\n"
                           "----------\n"
                           "width : str, one of {\"xxs\", \"xs\", \"sm\", \"md\", \"lg\", \"xl\"}");
    text.method("__init__",
                {p("description", py::none()), p("placeholder", py::none()), p("execute", py::none()),
                 p("on_change", py::none()), p("on_submit", py::none()), p("width", py::none()),
                 p("css_classes", py::list()), zdo::varkw()},
                zdo::body<Text_init>);
    zdo::widgets::callback_registration(text, "on_change", "_on_change_callbacks");
    text.property("on_submit", zdo::body<Text_on_submit_get>);
    // Plain properties that forward to the children, not traits of Text; to follow the value,
    // register with on_change instead of observing the Text.
    text.property("value", zdo::body<Text_value_get>, &zdo::body<Text_value_set>);
    text.property("description", zdo::body<Text_description_get>, &zdo::body<Text_description_set>);
    text.method("_maybe_add_execute_on_submit_callback", {p("execute_target")}, zdo::body<Text_maybe_add_execute>);
    text.finish(&Text_cls);
}
