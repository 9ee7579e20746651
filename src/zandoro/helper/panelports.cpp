// zandoro.helper.panelports: the outlets that views and forms render into.
//
//   Window                         a VBox with a stack of views and a header line
//                                  (title, back button, close button); registered
//                                  overlays follow the current view's content
//   WindowToBeOverriden            a Window, for subclasses elsewhere
//   LoaderModal                    the "Loading ..." overlay
//   ErrorModal                     the error panel, a Window
//   WindowWithLoaderAndErrorModal  a Window that owns one loader and one error panel
//   FullParentModal, SideWindow    windows with overlays, marked as full modal / side panel
//   TabWindow                      the outlet of a view shown in one tab of a tab section
//   show_loader_and_maybe_error_modal
//                                  runs a view action on a timer thread behind the
//                                  loader; a failure opens the error panel
//
// Every state is a CSS class ("zandoro-...") on a widget; the style sheet of the
// front end decides what the classes look like.  Titles are HTML: a view that
// puts data text into its title escapes it first.  Buttons, logging, the
// notification box and the error class come from zandoro.helper.utils and
// zandoro.helper.error, read when they are used, so this module can be
// imported while zandoro.helper is still initialising.

#include "zdo/glue.hpp"
#include "zdo/widgets.hpp"

#include <initializer_list>

namespace {

namespace py = pybind11;
using zdo::p;

constexpr const char* kModule = "zandoro.helper.panelports";
constexpr const char* kUtils = "zandoro.helper.utils";

constexpr const char* kActiveWindow = "zandoro-active-window";
constexpr const char* kActiveModal = "zandoro-active-modal";
constexpr const char* kActiveSideWindow = "zandoro-active-side-window";
constexpr const char* kMinHeightForErrorModal = "zandoro-min-height-for-error-modal";
constexpr const char* kDashes = "-----------------------------\n";  // 29 hyphens
constexpr const char* kFourBreaks = "\n\n\n\n";

zdo::ClassRef Window_cls;
zdo::ClassRef LoaderModal_cls;
zdo::ClassRef ErrorModal_cls;
zdo::ClassRef WindowWithLoaderAndErrorModal_cls;
zdo::ClassRef FullParentModal_cls;
zdo::ClassRef SideWindow_cls;
zdo::ClassRef TabWindow_cls;

py::object new_vbox() { return zdo::lookup("ipywidgets", "VBox")(); }

// {"view": view, "title": "", "content": None}: an entry shown before its view gave
// it content shows a new empty VBox (made then, so that content set before the
// entry is shown leaves no box behind that nothing showed, nor closes).
py::dict new_entry(py::handle view) {
    py::dict entry;
    entry["view"] = view;
    entry["title"] = "";
    entry["content"] = py::none();
    return entry;
}

py::object top_entry(py::handle self) { return zdo::get_item(self.attr("_view_stack"), py::int_(-1)); }

// ------------------------------------------------------------------ Window

void nothing() {}

void Window_init(py::handle self, py::handle /*embeddable_content*/, py::handle on_show, py::handle on_hide,
                 py::handle /*title*/, py::handle show_header, py::handle css_classes) {
    zdo::super(Window_cls, self).attr("__init__")();
    self.attr("on_show") = on_show;
    self.attr("on_hide") = on_hide;
    self.attr("show_header") = show_header;
    self.attr("_registered_modals") = py::list();
    self.attr("_view_stack") = py::list();
    self.attr("_is_visible") = py::bool_(false);
    self.attr("_last_viewable") = py::none();
    py::object add_class = self.attr("add_class");
    for (py::handle css_class : zdo::as_sequence(css_classes, "css_classes has to be a list of class names"))
        add_class(css_class);
}

void Window_set_title(py::handle self, py::handle title) {
    self.attr("_maybe_add_default_view")();
    zdo::set_item(top_entry(self), py::str("title"), title);
    self.attr("_render_view")();
}

void Window_set_content(py::handle self, py::handle embeddable_content) {
    self.attr("_maybe_add_default_view")();
    zdo::set_item(top_entry(self), py::str("content"), embeddable_content);
    self.attr("_render_view")();
}

void Window_show(py::handle self) {
    self.attr("add_class")(kActiveWindow);
    self.attr("_is_visible") = py::bool_(true);
    self.attr("on_show")();
}

void Window_hide(py::handle self) {
    self.attr("remove_class")(kActiveWindow);
    self.attr("_is_visible") = py::bool_(false);
    self.attr("_reset_view_stack_history")();
    self.attr("on_hide")();
}

void Window_register_modal(py::handle self, py::handle modal) { self.attr("_registered_modals").attr("append")(modal); }

void Window_show_view(py::handle self, py::handle view) {
    self.attr("_reset_view_stack_history")();
    self.attr("_add_default_view")();
    zdo::set_item(top_entry(self), py::str("view"), view);
    self.attr("_last_viewable") = view;
}

void Window_push_view(py::handle self, py::handle view) {
    self.attr("_view_stack").attr("append")(new_entry(view));
    self.attr("_last_viewable") = view;
}

py::object Window_does_display(py::handle self, py::handle viewable) {
    py::object stack = self.attr("_view_stack");
    if (py::len(stack) == 0) return py::bool_(false);
    py::object view = zdo::get_item(top_entry(self), py::str("view"));
    return zdo::steal(PyObject_RichCompare(view.ptr(), viewable.ptr(), Py_EQ));
}

py::object Window_is_visible(py::handle self) { return self.attr("_is_visible"); }

void Window_render_view(py::handle self) {
    py::list children;
    if (zdo::truthy(self.attr("show_header"))) children.append(self.attr("_create_view_header")());
    py::object entry = top_entry(self);
    py::object content = zdo::get_item(entry, py::str("content"));
    if (content.is_none()) {
        content = zdo::widgets::disposable(new_vbox());
        zdo::set_item(entry, py::str("content"), content);
    }
    children.append(content);
    for (py::handle modal : zdo::as_sequence(self.attr("_registered_modals"))) children.append(modal);
    // The header is made anew, and a replaced view's content box is gone for good;
    // what the window's views still hold in it stays.
    zdo::widgets::replace_outlet_children(self, children, self);
}

void Window_go_back(py::handle self) {
    py::object stack = self.attr("_view_stack");
    if (py::len(stack) <= 1) return;
    stack.attr("pop")();
    self.attr("_last_viewable") = top_entry(self).attr("get")("view");
    self.attr("_render_view")();
}

// Click callbacks of the header buttons.  bound: (window,); the clicked button is ignored.
void log_close_click(py::handle window, py::handle /*button*/) {
    zdo::lookup(kUtils, "log_view")("views", window.attr("_last_viewable"), "click close button");
}
void close_click(py::handle window, py::handle /*button*/) { window.attr("hide")(); }
void log_back_click(py::handle window, py::handle /*button*/) {
    zdo::lookup(kUtils, "log_view")("views", window.attr("_last_viewable"), "click back button");
}
void back_click(py::handle window, py::handle /*button*/) { window.attr("_go_back")(); }

py::object click_callback(py::handle window, const char* name, const zdo::Body& body) {
    return zdo::closure(kModule, std::string("Window._create_view_header.<locals>.") + name, {p("button")}, body,
                        py::make_tuple(window));
}

py::object Window_create_view_header(py::handle self) {
    py::object HTML = zdo::lookup("ipywidgets", "HTML");
    py::object title = zdo::get_item(top_entry(self), py::str("title"));
    py::object middle = HTML(zdo::concat(zdo::concat("<h4>", py::str(title)), py::str("</h4>")));

    py::object close_button = zdo::lookup(kUtils, "CloseButton")();
    close_button.attr("on_click")(click_callback(self, "log_close", zdo::body<log_close_click>));
    close_button.attr("on_click")(click_callback(self, "close", zdo::body<close_click>));

    py::object start = HTML("");
    if (py::len(self.attr("_view_stack")) > 1) {
        start = zdo::lookup(kUtils, "BackButton")();
        start.attr("on_click")(click_callback(self, "log_back", zdo::body<log_back_click>));
        start.attr("on_click")(click_callback(self, "go_back", zdo::body<back_click>));
    }

    py::dict layout;
    layout["align_items"] = "center";
    layout["justify_content"] = "space-between";
    layout["width"] = "100%";
    layout["padding"] = "0rem 0rem 1.5rem 0rem";
    return zdo::widgets::disposable(
        zdo::lookup("ipywidgets", "Box")(py::make_tuple(start, middle, close_button),
                                         py::arg("layout") = zdo::lookup("ipywidgets", "Layout")(**layout)));
}

void Window_reset_view_stack_history(py::handle self) { self.attr("_view_stack") = py::list(); }

void Window_maybe_add_default_view(py::handle self) {
    if (py::len(self.attr("_view_stack")) == 0) self.attr("_add_default_view")();
}

void Window_add_default_view(py::handle self) { self.attr("_view_stack").attr("append")(new_entry(py::none())); }

// ------------------------------------------------------------------ overlays

void LoaderModal_init(py::handle self) {
    zdo::super(LoaderModal_cls, self).attr("__init__")();
    self.attr("children") = py::make_tuple(zdo::lookup("ipywidgets", "HTML")("Loading ..."));
    self.attr("add_class")("zandoro-loader-modal");
}

bool same(py::handle a, py::handle b) { return zdo::check(PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ)) == 1; }

bool named(py::handle css_class, std::initializer_list<const char*> classes) {
    for (const char* name : classes)
        if (same(css_class, py::str(name))) return true;
    return false;
}

// Adds (`adding`) or removes `classes` in one change of the widget's classes: the page
// hears of the new state in one message, never of half of it.  The classes are set
// directly, not inside the widget library's hold_sync, whose end reads the states it
// holds while another thread (a form opening on its own) may add to them.
void change_classes(py::handle self, bool adding, std::initializer_list<const char*> classes) {
    py::list now(self.attr("_dom_classes"));
    py::list changed;
    for (auto css_class : now)
        if (adding || !named(css_class, classes)) changed.append(css_class);
    if (adding) {
        for (const char* name : classes) {
            py::str css_class(name);
            if (zdo::check(PySequence_Contains(changed.ptr(), css_class.ptr())) == 0) changed.append(css_class);
        }
    }
    if (!same(changed, now)) self.attr("_dom_classes") = changed;
}

void LoaderModal_show(py::handle self) { change_classes(self, true, {kActiveModal, kActiveWindow}); }

void LoaderModal_hide(py::handle self) { change_classes(self, false, {kActiveModal, kActiveWindow}); }

void ErrorModal_init(py::handle self, py::tuple args, py::dict kwargs) {
    zdo::super(ErrorModal_cls, self).attr("__init__")(*args, **kwargs);
    self.attr("add_class")("zandoro-full-modal");
}

// show/hide of a window with an active class of its own: the class first, with the
// window's active class in the same change, then Window's show/hide (whose class is
// then in place already).
void show_with_class(const zdo::ClassRef& cls, py::handle self, const char* css_class) {
    change_classes(self, true, {css_class, kActiveWindow});
    zdo::super(cls, self).attr("show")();
}
void hide_with_class(const zdo::ClassRef& cls, py::handle self, const char* css_class) {
    change_classes(self, false, {css_class, kActiveWindow});
    zdo::super(cls, self).attr("hide")();
}

void ErrorModal_show(py::handle self) { show_with_class(ErrorModal_cls, self, kActiveModal); }
void ErrorModal_hide(py::handle self) { hide_with_class(ErrorModal_cls, self, kActiveModal); }

// The error panel's on_hide.  bound: (window,); looks the method up when it runs,
// so a subclass's hide_error_modal is the one called.
void error_modal_hidden(py::handle window) { window.attr("hide_error_modal")(); }

void WindowWithLoaderAndErrorModal_init(py::handle self, py::tuple args, py::dict kwargs) {
    zdo::super(WindowWithLoaderAndErrorModal_cls, self).attr("__init__")(*args, **kwargs);
    self.attr("__loader_modal__") = zdo::borrow(LoaderModal_cls.get())();
    self.attr("register_modal")(self.attr("__loader_modal__"));
    py::object on_hide = zdo::closure(kModule, "WindowWithLoaderAndErrorModal.__init__.<locals>.<lambda>", {},
                                      zdo::body<error_modal_hidden>, py::make_tuple(self));
    self.attr("__error_modal__") = zdo::borrow(ErrorModal_cls.get())(py::arg("on_hide") = on_hide);
    self.attr("register_modal")(self.attr("__error_modal__"));
}

void WindowWithLoaderAndErrorModal_show_loader(py::handle self) { self.attr("__loader_modal__").attr("show")(); }

void WindowWithLoaderAndErrorModal_hide_loader(py::handle self) { self.attr("__loader_modal__").attr("hide")(); }

void WindowWithLoaderAndErrorModal_show_error_modal(py::handle self, py::handle embeddable) {
    self.attr("add_class")(kMinHeightForErrorModal);
    py::object error_modal = self.attr("__error_modal__");
    error_modal.attr("set_content")(embeddable);
    error_modal.attr("show")();
    // The loader stays over the window for one more second, then the panel is alone.
    zdo::lookup("time", "sleep")(1);
    self.attr("__loader_modal__").attr("hide")();
}

void WindowWithLoaderAndErrorModal_hide_error_modal(py::handle self) {
    self.attr("remove_class")(kMinHeightForErrorModal);
}

// A view shown or pushed in the window closes the error panel of the one before:
// the panel covers the window and would take the new view's clicks.
void close_error_modal(py::handle self) {
    py::object error_modal = self.attr("__error_modal__");
    if (zdo::truthy(error_modal.attr("is_visible")())) error_modal.attr("hide")();
}

void WindowWithLoaderAndErrorModal_show_view(py::handle self, py::handle view) {
    close_error_modal(self);
    zdo::super(WindowWithLoaderAndErrorModal_cls, self).attr("show_view")(view);
}

void WindowWithLoaderAndErrorModal_push_view(py::handle self, py::handle view) {
    close_error_modal(self);
    zdo::super(WindowWithLoaderAndErrorModal_cls, self).attr("push_view")(view);
}

void FullParentModal_init(py::handle self, py::tuple args, py::dict kwargs) {
    zdo::super(FullParentModal_cls, self).attr("__init__")(*args, **kwargs);
    self.attr("add_class")("zandoro-full-modal");
}
void FullParentModal_show(py::handle self) { show_with_class(FullParentModal_cls, self, kActiveModal); }
void FullParentModal_hide(py::handle self) { hide_with_class(FullParentModal_cls, self, kActiveModal); }

void SideWindow_init(py::handle self, py::tuple args, py::dict kwargs) {
    zdo::super(SideWindow_cls, self).attr("__init__")(*args, **kwargs);
    self.attr("add_class")("zandoro-side-window");
}
void SideWindow_show(py::handle self) { show_with_class(SideWindow_cls, self, kActiveSideWindow); }
void SideWindow_hide(py::handle self) { hide_with_class(SideWindow_cls, self, kActiveSideWindow); }

// ------------------------------------------------------------------ TabWindow

void TabWindow_init(py::handle self, py::handle tab_section, py::handle tab_viewable, py::handle tab,
                    py::handle outlet) {
    zdo::super(TabWindow_cls, self).attr("__init__")();
    self.attr("tab_section") = tab_section;
    self.attr("tab_viewable") = tab_viewable;
    self.attr("tab") = tab;
    self.attr("outlet") = outlet;
}

void TabWindow_set_title(py::handle self, py::handle title) { self.attr("tab").attr("title") = title; }

void TabWindow_set_content(py::handle self, py::handle embeddable_content) {
    py::list children;
    children.append(embeddable_content);
    for (py::handle modal : zdo::as_sequence(self.attr("_registered_modals"))) children.append(modal);
    zdo::widgets::replace_outlet_children(self.attr("outlet"), children, self);
}

void TabWindow_df_did_change(py::handle self) { self.attr("tab_viewable").attr("df_did_change")(); }
void TabWindow_tab_got_selected(py::handle self) { self.attr("tab_viewable").attr("tab_got_selected")(); }
void TabWindow_show(py::handle self) { self.attr("tab_section").attr("activate_tab")(self); }
void TabWindow_hide(py::handle self) { self.attr("tab_section").attr("remove_tab")(self); }
void TabWindow_show_view(py::handle self, py::handle /*view*/) {
    self.attr("tab_section").attr("register_window")(self);
}
void TabWindow_push_view(py::handle self, py::handle view) { self.attr("show_view")(view); }
py::object TabWindow_does_display(py::handle /*self*/, py::handle /*viewable*/) { return py::bool_(true); }
void TabWindow_register_modal(py::handle self, py::handle modal) {
    self.attr("_registered_modals").attr("append")(modal);
}
void TabWindow_is_visible(py::handle /*self*/) {
    // A tab outlet cannot tell whether its tab is the one shown.
    PyErr_SetNone(PyExc_NotImplementedError);
    throw py::error_already_set();
}

void TabWindow_show_error_modal(py::handle self, py::handle embeddable) {
    self.attr("outlet").attr("add_class")(kMinHeightForErrorModal);
    zdo::super(TabWindow_cls, self).attr("show_error_modal")(embeddable);
}

void TabWindow_hide_error_modal(py::handle self) {
    self.attr("outlet").attr("remove_class")(kMinHeightForErrorModal);
    zdo::super(TabWindow_cls, self).attr("hide_error_modal")();
}

// ------------------------------------------------------------------ background view actions

[[noreturn]] void raise_exception(py::handle message) {
    PyErr_SetObject(PyExc_Exception, message.ptr());
    throw py::error_already_set();
}

void raise_error_if_requirements_are_not_met(py::handle self) {
    // PyObject_HasAttrString: an attribute whose reading fails in any way counts as missing.
    if (!PyObject_HasAttrString(self.ptr(), "outlet"))
        raise_exception(zdo::concat(py::str(self), py::str(" does not have an outlet")));
    py::object outlet = self.attr("outlet");
    for (const char* name : {"show_loader", "hide_loader", "show_error_modal"}) {
        if (!PyObject_HasAttrString(outlet.ptr(), name))
            raise_exception(zdo::concat(zdo::concat("The outlet of ", py::str(self)),
                                        py::str(" does not support showing loaders and error_modals")));
    }
}

py::object create_notification_from_zandoroerror(py::handle exception) {
    return zdo::lookup(kUtils, "notification")(py::str(exception), py::arg("type") = "error");
}

// Runs while the failure is the exception being handled, so format_exc() gives its traceback.
py::object create_stacktrace(py::handle self, py::handle exception) {
    py::object output = zdo::lookup("ipywidgets", "Output")();
    output.attr("add_class")("output-wrap-text");
    py::object append = output.attr("append_stderr");
    py::object class_name = py::handle(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr()))).attr("__name__");
    append(zdo::concat(zdo::concat(py::str(class_name), py::str(": ")), py::str(exception)));
    append(kFourBreaks);
    try {
        py::object code = self.attr("get_final_code")();
        append("Code that produced the error:\n");
        append(kDashes);
        append(code);
        append(kFourBreaks);
    } catch (py::error_already_set&) {
        // No code section: the view offers no code, or could not give it.
    } catch (std::exception&) {
    }
    append("Full stack trace:\n");
    append(kDashes);
    append(zdo::lookup("traceback", "format_exc")());
    return output;
}

void show_failure(py::handle create_stacktrace_fn, py::handle create_notification_fn, py::handle self,
                  py::handle exception) {
    py::dict error;
    error["error"] = exception;
    zdo::lookup(kUtils, "log_error")("catched error", self, "show error modal", **error);

    py::object content;
    if (zdo::truthy(zdo::lookup("zandoro._environment", "SHOW_RAW_EXCEPTIONS"))) {
        content = zdo::borrow(create_stacktrace_fn)(self, exception);
    } else {
        content = self.attr("get_exception_message")(exception);
        if (!zdo::truthy(content)) {
            if (zdo::is_instance(exception, zdo::lookup("zandoro.helper.error", "ZandoroError")))
                content = zdo::borrow(create_notification_fn)(exception);
            else
                content = zdo::borrow(create_stacktrace_fn)(self, exception);
        }
    }
    // Made for this showing: the error panel closes it when the next failure replaces it.
    self.attr("outlet").attr("show_error_modal")(zdo::widgets::disposable(content));
}

// On the timer thread.  bound: (execute_function, create_stacktrace, create_notification_from_zandoroerror).
void safe_execution(py::handle execute_function, py::handle create_stacktrace_fn, py::handle create_notification_fn,
                    py::handle self, py::tuple args, py::dict kwargs) {
    // The call holds the view and its arguments now; the timer lets go of them.  A timer
    // thread that ended may be kept a while (the kernel's output machinery keeps the
    // threads that printed until it sweeps them), and the view holds its window's history.
    py::object timer = zdo::lookup("threading", "current_thread")();
    if (zdo::is_instance(timer, zdo::lookup("threading", "Timer"))) {
        timer.attr("args") = py::tuple();
        timer.attr("kwargs") = py::dict();
    }
    try {
        self.attr("outlet").attr("show_loader")();
        py::object hide_outlet = zdo::borrow(execute_function)(self, *args, **kwargs);
        self.attr("outlet").attr("hide_loader")();
        if (zdo::truthy(hide_outlet)) self.attr("outlet").attr("hide")();
        return;
    } catch (py::error_already_set& failure) {
        // Interrupts and exit requests are no failures of the action: they leave the thread.
        if (!failure.matches(PyExc_Exception)) throw;
        zdo::while_handling(failure, [&] {
            show_failure(create_stacktrace_fn, create_notification_fn, self, failure.value());
        });
    }
}

// The wrapper.  bound: (raise_error_if_requirements_are_not_met, safe_execution).
void async_execution(py::handle check, py::handle safe_execution_fn, py::handle self, py::tuple args,
                     py::dict kwargs) {
    zdo::borrow(check)(self);
    py::object delay_in_sec = py::float_(0.01);
    py::tuple timer_args(py::len(args) + 1);
    timer_args[0] = self;
    for (std::size_t i = 0; i < py::len(args); ++i) timer_args[i + 1] = args[i];
    // The action runs as the request that asked for it (the click): its widgets answer the page there.
    py::object action = zdo::lookup("zandoro._background", "as_started_here")(safe_execution_fn);
    py::object timer = zdo::lookup("threading", "Timer")(delay_in_sec, action,
                                                         py::arg("args") = timer_args, py::arg("kwargs") = kwargs);
    timer.attr("start")();
}

py::object show_loader_and_maybe_error_modal(py::handle execute_function) {
    const std::string where = "show_loader_and_maybe_error_modal.<locals>.";
    py::object check = zdo::closure(kModule, where + "raise_error_if_requirements_are_not_met", {p("self")},
                                    zdo::body<raise_error_if_requirements_are_not_met>, py::tuple());
    py::object stacktrace = zdo::closure(kModule, where + "create_stacktrace", {p("self"), p("exception")},
                                         zdo::body<create_stacktrace>, py::tuple());
    py::object notification =
        zdo::closure(kModule, where + "create_notification_from_zandoroerror", {p("exception")},
                     zdo::body<create_notification_from_zandoroerror>, py::tuple());
    py::object safe = zdo::closure(kModule, where + "safe_execution", {p("self"), zdo::varargs(), zdo::varkw()},
                                   zdo::body<safe_execution>,
                                   py::make_tuple(execute_function, stacktrace, notification));
    return zdo::closure(kModule, where + "async_execution", {p("self"), zdo::varargs(), zdo::varkw()},
                        zdo::body<async_execution>, py::make_tuple(check, safe));
}

}  // namespace

ZDO_MODULE(m) {
    py::handle widgets = zdo::import("ipywidgets");
    m.attr("widgets") = widgets;
    m.attr("threading") = zdo::import("threading");
    m.attr("time") = zdo::import("time");
    m.attr("traceback") = zdo::import("traceback");
    m.attr("env") = zdo::import("zandoro._environment");

    // Window
    zdo::ClassBuilder window(m, "Window", py::make_tuple(widgets.attr("VBox")),
                             "The basic outlet: a box that shows the current view of a stack of views under a "
                             "header line with the view's title (HTML), a back button and a close button.");
    py::object noop = zdo::closure(kModule, "Window.<lambda>", {}, zdo::body<nothing>, py::tuple());
    py::list default_classes;
    default_classes.append("zandoro-window");
    window.method("__init__",
                  {p("embeddable_content", py::none()), p("on_show", noop), p("on_hide", noop), p("title", ""),
                   p("show_header", true), p("css_classes", default_classes)},
                  zdo::body<Window_init>);
    window.method("set_title", {p("title")}, zdo::body<Window_set_title>,
                  "Title of the current view, as HTML; text taken from data must be escaped by the caller.");
    window.method("set_content", {p("embeddable_content")}, zdo::body<Window_set_content>);
    window.method("show", {}, zdo::body<Window_show>);
    window.method("hide", {}, zdo::body<Window_hide>);
    window.method("register_modal", {p("modal")}, zdo::body<Window_register_modal>);
    window.method("show_view", {p("view")}, zdo::body<Window_show_view>);
    window.method("push_view", {p("view")}, zdo::body<Window_push_view>);
    window.method("does_display", {p("viewable")}, zdo::body<Window_does_display>);
    window.method("is_visible", {}, zdo::body<Window_is_visible>);
    window.method("_render_view", {}, zdo::body<Window_render_view>);
    window.method("_go_back", {}, zdo::body<Window_go_back>);
    window.method("_create_view_header", {}, zdo::body<Window_create_view_header>);
    window.method("_reset_view_stack_history", {}, zdo::body<Window_reset_view_stack_history>);
    window.method("_maybe_add_default_view", {}, zdo::body<Window_maybe_add_default_view>);
    window.method("_add_default_view", {}, zdo::body<Window_add_default_view>);
    py::object Window = window.finish(&Window_cls);

    zdo::ClassBuilder to_be_overriden(m, "WindowToBeOverriden", py::make_tuple(Window));
    to_be_overriden.finish();

    // LoaderModal
    zdo::ClassBuilder loader(m, "LoaderModal", py::make_tuple(widgets.attr("VBox")),
                             "The loading overlay: \"Loading ...\", shown while a view's action runs.");
    loader.method("__init__", {}, zdo::body<LoaderModal_init>);
    loader.method("show", {}, zdo::body<LoaderModal_show>);
    loader.method("hide", {}, zdo::body<LoaderModal_hide>);
    loader.finish(&LoaderModal_cls);

    // ErrorModal
    zdo::ClassBuilder error(m, "ErrorModal", py::make_tuple(Window), "The error panel: a window over its owner.");
    error.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<ErrorModal_init>);
    error.method("show", {}, zdo::body<ErrorModal_show>);
    error.method("hide", {}, zdo::body<ErrorModal_hide>);
    error.finish(&ErrorModal_cls);

    // WindowWithLoaderAndErrorModal
    zdo::ClassBuilder overlays(m, "WindowWithLoaderAndErrorModal", py::make_tuple(Window),
                               "A window that owns a loading overlay and an error panel.");
    overlays.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<WindowWithLoaderAndErrorModal_init>);
    overlays.method("show_loader", {}, zdo::body<WindowWithLoaderAndErrorModal_show_loader>);
    overlays.method("hide_loader", {}, zdo::body<WindowWithLoaderAndErrorModal_hide_loader>);
    overlays.method("show_error_modal", {p("embeddable")}, zdo::body<WindowWithLoaderAndErrorModal_show_error_modal>,
                    "Opens the error panel with the given widget; the loader is hidden one second later.");
    overlays.method("hide_error_modal", {}, zdo::body<WindowWithLoaderAndErrorModal_hide_error_modal>);
    overlays.method("show_view", {p("view")}, zdo::body<WindowWithLoaderAndErrorModal_show_view>,
                    "Shows a new view (see Window.show_view); an open error panel closes first.");
    overlays.method("push_view", {p("view")}, zdo::body<WindowWithLoaderAndErrorModal_push_view>,
                    "Pushes a new view (see Window.push_view); an open error panel closes first.");
    py::object WithOverlays = overlays.finish(&WindowWithLoaderAndErrorModal_cls);

    zdo::ClassBuilder full(m, "FullParentModal", py::make_tuple(WithOverlays),
                           "A window with overlays that covers its parent.");
    full.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<FullParentModal_init>);
    full.method("show", {}, zdo::body<FullParentModal_show>);
    full.method("hide", {}, zdo::body<FullParentModal_hide>);
    full.finish(&FullParentModal_cls);

    zdo::ClassBuilder side(m, "SideWindow", py::make_tuple(WithOverlays),
                           "A window with overlays shown beside the main content.");
    side.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<SideWindow_init>);
    side.method("show", {}, zdo::body<SideWindow_show>);
    side.method("hide", {}, zdo::body<SideWindow_hide>);
    side.finish(&SideWindow_cls);

    // TabWindow
    zdo::ClassBuilder tab(m, "TabWindow", py::make_tuple(WithOverlays),
                          "The outlet of a view in one tab of a tab section: the title goes to the tab header, the "
                          "content into the tab's container.");
    tab.method("__init__", {p("tab_section"), p("tab_viewable"), p("tab"), p("outlet")}, zdo::body<TabWindow_init>);
    tab.method("set_title", {p("title")}, zdo::body<TabWindow_set_title>);
    tab.method("set_content", {p("embeddable_content")}, zdo::body<TabWindow_set_content>);
    tab.method("df_did_change", {}, zdo::body<TabWindow_df_did_change>);
    tab.method("tab_got_selected", {}, zdo::body<TabWindow_tab_got_selected>);
    tab.method("show", {}, zdo::body<TabWindow_show>);
    tab.method("hide", {}, zdo::body<TabWindow_hide>);
    tab.method("show_view", {p("view")}, zdo::body<TabWindow_show_view>);
    tab.method("push_view", {p("view")}, zdo::body<TabWindow_push_view>);
    tab.method("does_display", {p("viewable")}, zdo::body<TabWindow_does_display>);
    tab.method("register_modal", {p("modal")}, zdo::body<TabWindow_register_modal>);
    tab.method("is_visible", {}, zdo::body<TabWindow_is_visible>);
    tab.method("show_error_modal", {p("embeddable")}, zdo::body<TabWindow_show_error_modal>);
    tab.method("hide_error_modal", {}, zdo::body<TabWindow_hide_error_modal>);
    tab.finish(&TabWindow_cls);

    zdo::def(m, "show_loader_and_maybe_error_modal", {p("execute_function")},
             zdo::body<show_loader_and_maybe_error_modal>,
             "Decorates a view action: a call returns at once and the action runs 0.01 s later on a timer thread "
             "behind the outlet's loader. A true result hides the outlet; a failure opens the error panel.");
}
