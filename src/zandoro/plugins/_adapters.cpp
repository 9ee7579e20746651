// zandoro.plugins._adapters: the widgets offered to plug-in authors.
//
// Each class is a thin subclass of the widget of the same name in
// zandoro.widgets: a short constructor whose defaults suit plug-ins, every
// argument handed to the base by keyword (further keywords unchanged after
// them), and the documentation that plug-in authors read.  Options,
// selection, text, callbacks, CSS classes and the link to the browser all
// belong to the base widget.  The one check of its own is Button's: a style
// must be exactly a `str` (or None, which the base then refuses).

#include "zdo/glue.hpp"

namespace {

namespace py = pybind11;
using zdo::p;

// Builds the plug-in widget classes at import time and supplies the C++ bodies of their
// constructors. The module block at the end fetches the base classes, creates each adapter on its
// base, attaches the constructor and closes the class with finish. A constructor call then
// replaces untouched list defaults, packs its arguments with keywords and passes them to the base
// constructor through zdo::super. The ClassRef globals link the two halves: finish is handed their
// addresses at import, and the constructor bodies read them on each call, so a class must be
// finished before an instance of it is made.
zdo::ClassRef Button_cls;
zdo::ClassRef Multiselect_cls;
zdo::ClassRef Singleselect_cls;
zdo::ClassRef Text_cls;

// The keywords for the base: the adapter's own parameters in their order,
// then the caller's further keywords.
py::dict keywords(std::initializer_list<std::pair<const char*, py::handle>> own, py::dict further) {
    // The pairs hold borrowed handles; the dict takes its own references as they are stored, so
    // the values need to be alive only while this function runs.
    py::dict call;
    for (const auto& [name, value] : own) call[name] = value;
    // Written second, so if a key occurred in both, the value from `further` would win while the
    // key kept its earlier place. The caller's own dict is only read, not changed.
    for (auto item : further) call[item.first] = item.second;
    return call;
}

// A parameter whose default is a list gets a new list on every call that
// leaves it out, so that no two widgets share one.  The default object itself
// travels in the method's bound tuple and is recognised by identity.
py::object fresh_if_default(py::handle value, py::handle shared_default) {
    // Identity, not equality or emptiness, decides. With Multiselect(), options is the shared
    // default and a new list is returned; with Multiselect(options=mine), where mine is an empty
    // list, mine itself goes on. Testing for an empty list instead would cut the caller's list off
    // from the widget's argument.
    if (value.is(shared_default)) return py::list();
    return zdo::borrow(value);
}

// Checks the style before the base constructor runs, so a wrong type fails with this message and
// not with whatever the base would make of it. Only the type is looked at here: a str that names
// no known style passes on to the base, as None does.
void Button_init(py::handle self, py::handle style, py::dict kwargs) {
    // Exactly str: a subclass of str is refused as well.
    if (!style.is_none() && !PyUnicode_CheckExact(style.ptr())) {
        zdo::raise(PyExc_TypeError, "The 'style' argument has to be of type 'str' or None, but it is of type '" +
                                        zdo::type_name(style) + "'");
    }
    // The lookup starts after Button itself, not after the type of self. For an instance of a
    // subclass of Button, starting from its own type would find this same constructor again and
    // recurse.
    zdo::super(Button_cls, self).attr("__init__")(**keywords({{"style", style}}, kwargs));
}

// The two parameters before self are filled from the bound tuple given at registration, in that
// tuple's order; the caller never passes them. All parameters are plain handles, so a mix-up in
// their order would still compile.
void Multiselect_init(py::handle default_options, py::handle default_value, py::handle self, py::handle options,
                      py::handle value, py::handle placeholder, py::handle max_items, py::handle width,
                      py::dict kwargs) {
    py::object own_options = fresh_if_default(options, default_options);
    // Each argument is compared with its own default object. Options and value have separate
    // default lists, so checking one against the other's default would miss the match and pass the
    // shared list to the base.
    py::object own_value = fresh_if_default(value, default_value);
    zdo::super(Multiselect_cls, self)
        .attr("__init__")(**keywords({{"options", own_options},
                                      {"value", own_value},
                                      {"placeholder", placeholder},
                                      {"max_items", max_items},
                                      {"width", width}},
                                     kwargs));
}

// Only options has a list as its default, so one bound object precedes self. The default of value
// is None, which cannot be modified and may be shared by all calls.
void Singleselect_init(py::handle default_options, py::handle self, py::handle options, py::handle value,
                       py::handle placeholder, py::handle width, py::dict kwargs) {
    py::object own_options = fresh_if_default(options, default_options);
    zdo::super(Singleselect_cls, self)
        .attr("__init__")(**keywords(
            {{"options", own_options}, {"value", value}, {"placeholder", placeholder}, {"width", width}}, kwargs));
}

// The parameters follow the order of the registration: description, value, placeholder, width. No
// default here is a list, so nothing is bound before self.
void Text_init(py::handle self, py::handle description, py::handle value, py::handle placeholder, py::handle width,
               py::dict kwargs) {
    // Placeholder stands before value here, unlike in the signature; since both travel by keyword,
    // each still reaches the base parameter of its name.
    zdo::super(Text_cls, self)
        .attr("__init__")(**keywords(
            {{"description", description}, {"placeholder", placeholder}, {"value", value}, {"width", width}},
            kwargs));
}

// The raw string ends at the first closing parenthesis directly followed by a double quote. Quotes
// and parentheses may be used freely in the text, but not that pair in that order.
constexpr const char* kButtonDoc = R"(Button widget.

Parameters
----------
description : str
    The text displayed inside the button.  Pass it by keyword: the only
    positional parameter is ``style``.
style : str, optional, one of {"primary", "secondary"}, default "secondary"
    The styling of the button.

Further keywords go to the base button, among them ``icon``, ``on_click``
(a callback that receives the button) and ``css_classes``.

Raises
------
TypeError
    If style is neither None nor exactly of type ``str``.
ValueError
    If style is not a valid style.

Example
-------
>>> button = Button(description="Say hello", style="primary")
>>> button

Example
-------
>>> def greet(button):
...     print("Hello! You clicked the button.")
>>> button.on_click(greet)
)";

constexpr const char* kCloseButtonDoc = "Close button widget: a small cross that plug-ins attach an on_click callback to.";

// The defaults named in this text are set separately, in the parameter list registered for the
// class in the module block; a change to one needs the same change to the other.
constexpr const char* kMultiselectDoc = R"(Multi-select dropdown

Parameters
----------
options : list of str, list of (label, value) tuples or list of dict, default []
    The values to choose from.  For (label, value) tuples the user sees the
    label rather than the value.  Dictionaries of the form
    {"label": ..., "value": ..., "description": ...} show the description
    below each element.
value : list, optional, default []
    The values that are pre-selected.  Values that are not among the options
    are not selected; an empty list selects nothing.
placeholder : str, optional, default ""
    The text shown while nothing is selected.
max_items : int or None, optional, default None
    The number of items the user may select; None sets no limit.
width : str or None, optional, one of {"xs", "sm", "md", "lg", "xl"}, default None
    The width of the dropdown.  None makes the dropdown take the whole width
    of its parent.

Further keywords go to the base box, among them ``on_change`` (a callback
that receives the box after every change of the selection), ``enabled``,
``focus_after_init``, ``select_on_tab`` and ``css_classes``.

Example
-------
>>> Multiselect(options=["A", "B", "C"], placeholder="Choose letters")

Example
-------
The most flexible way to preset values: options as (label, value) pairs and
``value`` as a list of the values.

>>> fruits = Multiselect(
...     options=[("Apple", "a"), ("Banana", "b"), ("Peach", "p")],
...     value=["a", "b"],
... )
>>> fruits.value
['a', 'b']

Example
-------
Select from code by assigning a new list:

>>> fruits.value = ["b", "p"]
)";

constexpr const char* kSingleselectDoc = R"(Single-select dropdown

Parameters
----------
options : list of str, list of (label, value) tuples or list of dict, default []
    The values to choose from.  For (label, value) tuples the user sees the
    label rather than the value.  Dictionaries of the form
    {"label": ..., "value": ..., "description": ...} show the description
    below each element.
value : str or None, optional, default None
    The value that is pre-selected; None selects nothing.
placeholder : str, optional, default ""
    The text shown while nothing is selected.
width : str or None, optional, one of {"xs", "sm", "md", "lg", "xl"}, default None
    The width of the dropdown.  None makes the dropdown take the whole width
    of its parent.

Further keywords go to the base box, among them ``on_change`` (a callback
that receives the box after every change of the selection), ``enabled``,
``focus_after_init``, ``select_on_tab``, ``css_classes`` and
``set_soft_value`` (always keep one option selected).

Example
-------
>>> Singleselect(options=["A", "B", "C"], placeholder="Choose a letter")

Example
-------
The most flexible way to preset the value: options as (label, value) pairs
and ``value`` as one of the values.

>>> fruit = Singleselect(options=[("Apple", "a"), ("Banana", "b")], value="a")
>>> fruit.value
'a'

Example
-------
Select from code by assigning a value (None clears the selection):

>>> fruit.value = "b"
)";

constexpr const char* kTextDoc = R"(Text widget.

The widget has an ``on_submit`` method for listening to the user pressing
Enter while the widget has focus.

Parameters
----------
description : str or None, optional, default ""
    Displayed above the text widget; None displays no description.
placeholder : str or None, optional, default None
    Displayed inside the text widget while it is empty.  None shows the
    description there instead.
value : str, optional, default ""
    The value of the text widget, readable and assignable as ``Text.value``.
width : str, optional, one of {"xxs", "xs", "sm", "md", "lg", "xl"}
    The width of the text widget.

Further keywords go to the base field, among them ``execute``,
``on_change``, ``on_submit``, ``css_classes`` and ``focus_after_init``.

Example
-------
>>> name = Text(description="Name", value="", placeholder="Add name ...", width="md")
>>> name
>>> name.value
''

Example
-------
Set the value through the constructor or by assigning it:

>>> name = Text(description="Name", value="Ada Lovelace")
>>> name.value = "Grace Hopper"

Example
-------
>>> def thank(widget):
...     print(f"Thank you, {widget.value}!")
>>> name.on_submit(thank)
)";

}  // namespace

// Runs once, when the module is imported. The order within each class matters: builder, then its
// methods, then finish.
ZDO_MODULE(m) {
    // All bases are fetched before the first class is built, so a name absent from zandoro.widgets
    // makes the import fail before any adapter exists.
    py::handle widgets = zdo::import("zandoro.widgets");
    py::object base_button = widgets.attr("Button");
    py::object base_close_button = widgets.attr("CloseButton");
    py::object base_multiselect = widgets.attr("Multiselect");
    py::object base_singleselect = widgets.attr("Singleselect");
    py::object base_text = widgets.attr("Text");
    // The underscore names keep the bases reachable beside the adapters that carry the plain
    // names. Rebinding one later does not alter an adapter, whose base comes from the tuple given
    // to its builder.
    m.attr("_Button") = base_button;
    m.attr("_CloseButton") = base_close_button;
    m.attr("_Multiselect") = base_multiselect;
    m.attr("_Singleselect") = base_singleselect;
    m.attr("_Text") = base_text;

    zdo::ClassBuilder button(m, "Button", py::make_tuple(base_button), kButtonDoc);
    // The returned function object is kept because its annotations and signature are set below.
    py::object button_init = button.method("__init__", {p("style", "secondary"), zdo::varkw()}, zdo::body<Button_init>);
    // `style: str`, as introspection shows it.
    py::object str_type = zdo::borrow(reinterpret_cast<PyObject*>(&PyUnicode_Type));
    py::dict annotations;
    annotations["style"] = str_type;
    button_init.attr("__annotations__") = annotations;
    // Signature and Parameter objects cannot be changed in place. The loop therefore collects the
    // parameters in their order, swapping only style for an annotated copy, and replace builds a
    // new signature from that list. Assigned to __signature__, it is what inspect.signature
    // reports afterwards.
    py::object signature = zdo::lookup("inspect", "signature")(button_init);
    py::list parameters;
    for (py::handle parameter : signature.attr("parameters").attr("values")()) {
        if (py::str(parameter.attr("name")).equal(py::str("style")))
            parameters.append(parameter.attr("replace")(py::arg("annotation") = str_type));
        else
            parameters.append(parameter);
    }
    button_init.attr("__signature__") = signature.attr("replace")(py::arg("parameters") = parameters);
    button.finish(&Button_cls);

    zdo::ClassBuilder close_button(m, "CloseButton", py::make_tuple(base_close_button), kCloseButtonDoc);
    // No constructor is added, so the base's own is inherited. No C++ body here needs to find this
    // class again, which is why finish gets no ClassRef.
    close_button.finish();

    zdo::ClassBuilder multiselect(m, "Multiselect", py::make_tuple(base_multiselect), kMultiselectDoc);
    // Two distinct lists that serve as markers. Each must be the very same object in the parameter
    // list and in the bound tuple; a separate empty list in either place would defeat the identity
    // test.
    py::list multi_options, multi_value;
    multiselect.method("__init__",
                       {p("options", multi_options), p("value", multi_value), p("placeholder", ""),
                        p("max_items", py::none()), p("width", py::none()), zdo::varkw()},
                       zdo::body<Multiselect_init>, nullptr, py::make_tuple(multi_options, multi_value));
    multiselect.finish(&Multiselect_cls);

    zdo::ClassBuilder singleselect(m, "Singleselect", py::make_tuple(base_singleselect), kSingleselectDoc);
    py::list single_options;
    // The one-element tuple supplies default_options, the single parameter ahead of self in
    // Singleselect_init.
    singleselect.method("__init__",
                        {p("options", single_options), p("value", py::none()), p("placeholder", ""),
                         p("width", py::none()), zdo::varkw()},
                        zdo::body<Singleselect_init>, nullptr, py::make_tuple(single_options));
    singleselect.finish(&Singleselect_cls);

    zdo::ClassBuilder text(m, "Text", py::make_tuple(base_text), kTextDoc);
    // Value comes before placeholder, so in Text("Name", "Ada") the second argument is the value,
    // although the documentation lists placeholder first. Reordering these entries would change
    // the meaning of such calls and would have to be matched in Text_init.
    text.method("__init__",
                {p("description", ""), p("value", ""), p("placeholder", py::none()), p("width", py::none()),
                 zdo::varkw()},
                zdo::body<Text_init>);
    text.finish(&Text_cls);
}
