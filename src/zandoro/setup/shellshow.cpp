// zandoro.setup.shellshow: how a notebook shows a pandas data frame.
//
//   extend_pandas_shellshow()  every displayed frame goes through zandoro_display_df
//   reset_pandas_shellshow()   back to the plain text and HTML forms (pandas_display_df)
//   zandoro_display_df(df)     publishes one raw bundle: the frame's text and HTML
//                              forms (what a saved notebook or a front end without
//                              widgets shows) plus the view of a box holding the
//                              toggle row above the static table; the interactive
//                              window is built 10 ms later on a timer thread, from
//                              a shallow copy of the frame taken during the display
//                              and the name and origin decided for it then
//                              (zandoro.setup.exportcell), as a build of the toggle
//                              row (zandoro.helper.closing.building): a row closed
//                              before its window is there closes the window too
//   ToggleRow                  switches between the static table and the
//                              interactive window, and says "zandoro is loading ..."
//                              until the window is there
//
// The names the module binds when it is loaded (display, widgets, pd,
// log_jupyter_action, log_action, _config, Button) and its own functions are
// read from the module at each call, as a Python module's globals are, so that
// rebinding one (as tests do) takes effect.
//
// A window that cannot be built (the main-window module fails to import, or
// building raises) is written to the error log and its message takes the
// window's place, so the row never stays at "zandoro is loading ..." for good.

#include "zdo/glue.hpp"
#include "zdo/html.hpp"
#include "zdo/widgets.hpp"

#include <string>

namespace {

namespace py = pybind11;
using zdo::p;

constexpr const char* kModule = "zandoro.setup.shellshow";
constexpr const char* kHidden = "zandoro-hidden";
constexpr const char* kLoadingText = "zandoro is loading ...";

zdo::ClassRef ToggleRow_cls;

using zdo::module_attr;

// {"text/plain": df.__repr__(), "text/html": df._repr_html_()}, the text form first.
py::dict static_forms(py::handle df) {
    py::dict bundle;
    bundle["text/plain"] = df.attr("__repr__")();
    bundle["text/html"] = df.attr("_repr_html_")();
    return bundle;
}

void display_raw(py::handle bundle) { module_attr("display")(bundle, py::arg("raw") = true); }

using zdo::list_of;

// ------------------------------------------------------------------ plain display

void pandas_display_df(py::handle df, py::tuple /*args*/, py::dict /*kwargs*/) {
    module_attr("log_jupyter_action")("other", "JupyterCell", "pandas display(df)");
    display_raw(static_forms(df));
}

// ------------------------------------------------------------------ ToggleRow

void ToggleRow_init(py::handle self, py::handle df, py::handle df_outlet, py::handle static_html,
                    py::handle zandoro_ui, py::handle show_zandoro_ui) {
    zdo::super(ToggleRow_cls, self).attr("__init__")();
    self.attr("df") = df;
    self.attr("show_zandoro_ui") = show_zandoro_ui;
    self.attr("loading") = py::bool_(true);
    self.attr("static_html") = static_html;
    py::object ui = zdo::borrow(zandoro_ui);
    if (ui.is_none()) ui = self.attr("_get_loading_widget")();
    self.attr("zandoro_ui") = ui;
    self.attr("zandoro_ui_outlet") = module_attr("widgets").attr("VBox")(list_of({ui}));
    self.attr("render")();
    df_outlet.attr("children") = list_of({static_html, self.attr("zandoro_ui_outlet")});
}

py::object ToggleRow_get_loading_widget(py::handle /*self*/) {
    return module_attr("widgets").attr("HTML")(kLoadingText,
                                               py::arg("_dom_classes") = zdo::list_of({py::str("zandoro-loading")}));
}

// The click handlers.  bound: (row,); the clicked button is ignored.
void click_show_static_html(py::handle row, py::handle /*button*/) {
    row.attr("show_zandoro_ui") = py::bool_(false);
    module_attr("_config").attr("SHOW_ZANDORO_UI") = py::bool_(false);
    row.attr("render")();
    try {
        module_attr("log_action")("general", "JupyterCell", "click 'Show static HTML' button");
    } catch (py::error_already_set& failure) {
        // A usage log that fails changes nothing: the view is switched already.
        if (!failure.matches(PyExc_Exception)) throw;
    }
}

void click_show_zandoro_ui(py::handle row, py::handle /*button*/) {
    row.attr("show_zandoro_ui") = py::bool_(true);
    py::object config = module_attr("_config");
    config.attr("SHOW_ZANDORO_UI") = py::bool_(true);
    config.attr("SHOW_NEW_VERSION_NOTIFICATION") = py::bool_(false);
    row.attr("render")();
    row.attr("_maybe_notify_zandoro_ui")();
    module_attr("log_action")("general", "JupyterCell", "click 'Show zandoro UI' button");
}

py::object new_button(const char* description, const char* css_class, py::object on_click, const char* style) {
    py::dict kwargs;
    kwargs["description"] = description;
    kwargs["css_classes"] = list_of({py::str(css_class)});
    kwargs["on_click"] = on_click;
    if (style) kwargs["style"] = style;
    return module_attr("Button")(**kwargs);
}

py::object ToggleRow_get_show_static_html_button(py::handle self) {
    py::object click = zdo::closure(kModule, "ToggleRow._get_show_static_html_button.<locals>.click",
                                    {p("button")}, zdo::body<click_show_static_html>, py::make_tuple(self));
    return new_button("Show static HTML", "zandoro-button-secondary-outline", click, nullptr);
}

py::object ToggleRow_get_show_zandoro_button(py::handle self) {
    if (zdo::truthy(self.attr("loading"))) return self.attr("_get_loading_widget")();
    py::object click = zdo::closure(kModule, "ToggleRow._get_show_zandoro_button.<locals>.click", {p("button")},
                                    zdo::body<click_show_zandoro_ui>, py::make_tuple(self));
    return new_button("Show zandoro UI", "zandoro-show-ui-button", click, "primary");
}

void ToggleRow_render(py::handle self) {
    py::object header;
    py::object static_html = self.attr("static_html");
    py::object ui_outlet = self.attr("zandoro_ui_outlet");
    if (zdo::truthy(self.attr("show_zandoro_ui"))) {
        header = self.attr("_get_show_static_html_button")();
        static_html.attr("add_class")(kHidden);
        ui_outlet.attr("remove_class")(kHidden);
    } else {
        header = self.attr("_get_show_zandoro_button")();
        static_html.attr("remove_class")(kHidden);
        ui_outlet.attr("add_class")(kHidden);
    }
    zdo::widgets::replace_children(self, list_of({header}), self);
}

void ToggleRow_maybe_notify_zandoro_ui(py::handle self) {
    // A window without show_ui (or the loading text standing in for it) is fine.
    try {
        self.attr("zandoro_ui").attr("show_ui")();
    } catch (py::error_already_set& failure) {
        if (!failure.matches(PyExc_AttributeError)) throw;
    }
}

void ToggleRow_register_ui(py::handle self, py::handle zandoro_ui) {
    self.attr("zandoro_ui") = zandoro_ui;
    zdo::widgets::replace_children(self.attr("zandoro_ui_outlet"), list_of({zandoro_ui}), self);
    self.attr("loading") = py::bool_(false);
    self.attr("render")();
    self.attr("_maybe_notify_zandoro_ui")();
}

// ------------------------------------------------------------------ the hook

// The frame's static forms: the ones the display built already, else built here.
py::object static_forms_of(py::handle df, py::handle static_data) {
    if (static_data.is_none()) return static_forms(df);
    return zdo::borrow(static_data);
}

// The static table is the Output widget's own output from its first state, never a
// display captured into it while the cell runs.  A capture names the running request
// as the widget's message id, and a headless client (nbclient, under nbconvert and
// papermill) then copies each captured output into its stand-in of the widget and sends
// that state back on the shell channel it is waiting on for the cell's reply; a reply
// that came in just before that send is then not noticed until the client's cell
// timeout, or never without one.  Given as state, the table reaches the page the same
// and the client sends nothing.
py::object get_df_html_output(py::handle df, py::handle given_static_data) {
    py::dict entry;
    entry["output_type"] = "display_data";
    entry["data"] = zdo::copy_of(static_forms_of(df, given_static_data));
    entry["metadata"] = py::dict();
    return module_attr("widgets").attr("Output")(py::arg("outputs") = py::make_tuple(entry));
}

void display_rich_df(py::handle df, py::handle app, py::handle static_data) {
    py::dict app_widget_data;
    app_widget_data["model_id"] = app.attr("_model_id");
    // A copy: the static forms may serve the static table too.
    py::dict full_widget_data =
        py::reinterpret_borrow<py::dict>(zdo::lookup("builtins", "dict")(static_forms_of(df, static_data)));
    full_widget_data["application/vnd.jupyter.widget-view+json"] = app_widget_data;
    display_raw(full_widget_data);
}

void zandoro_display_df(py::handle df, py::tuple /*args*/, py::dict /*kwargs*/) {
    py::object show_zandoro_ui = module_attr("_config").attr("SHOW_ZANDORO_UI");
    module_attr("log_jupyter_action")("other", "JupyterCell",
                                      zdo::truthy(show_zandoro_ui) ? "zandoro display(df) - UI"
                                                                   : "zandoro display(df) - static");
    // The text and HTML forms are built once and serve both the static table
    // and the published bundle.
    py::dict static_data = static_forms(df);
    py::object df_html_output = module_attr("get_df_html_output")(df, py::arg("static_data") = static_data);
    py::object VBox = module_attr("widgets").attr("VBox");
    py::object df_outlet = VBox(list_of({df_html_output}));
    py::object toggle_row =
        module_attr("ToggleRow")(df, df_outlet, df_html_output, py::arg("show_zandoro_ui") = show_zandoro_ui);
    // The view's box: once the kernel is gone, the whole window says so and takes no input.
    py::object app_outlet = module_attr("ViewBox")(list_of({toggle_row, df_outlet}));
    module_attr("display_rich_df")(df, app_outlet, py::arg("static_data") = static_data);
    // When the cell runs again, its output and with it this display are gone: the
    // window's widgets are closed then.
    zdo::lookup("zandoro.helper.closing", "track_display")(app_outlet);
    module_attr("lazy_load_zandoro_ui")(df, toggle_row);
}

// from <dotted> import <name>, with the interpreter's error for a missing name.
py::object import_from(const char* dotted, const char* name) {
    py::object module = zdo::steal(PyImport_ImportModule(dotted));
    PyObject* value = PyObject_GetAttrString(module.ptr(), name);
    if (value) return zdo::steal(value);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    zdo::raise(PyExc_ImportError, std::string("cannot import name '") + name + "' from '" + dotted + "'");
}

// The widget that stands in the window's place when it could not be built.
py::object load_error_widget(py::handle error) {
    std::string type_name = zdo::type_name(error);
    std::string message;
    try {
        message = py::str(error).cast<std::string>();
    } catch (...) {
        // An error whose text cannot be made is shown by its type alone.
    }
    // A ZandoroError carries HTML of our own; any other text is escaped.
    if (!zdo::is_instance(error, zdo::lookup("zandoro.helper.error", "ZandoroError")))
        message = zdo::html_text(message);
    std::string html = "The interactive window could not be built: <b>" + zdo::html_text(type_name) + "</b>";
    if (!message.empty()) html += ": " + message;
    // Point to the log only while it is written.
    py::object problem = zdo::lookup("zandoro.setup.journaler", "error_log_problem")();
    if (problem.is_none())
        html +=
            "<br>The details are in the error log, which "
            "<code>from zandoro.setup.journaler import print_log_contents; print_log_contents()</code> prints.";
    else
        html += "<br>The details could not be written to the error log (" + zdo::html_of(problem) + ").";
    py::object widget = zdo::lookup("zandoro.helper.utils", "notification")(html, py::arg("type") = "error");
    widget.attr("add_class")("zandoro-load-error");
    return widget;
}

void report_load_failure(py::handle toggle_row, py::handle error, py::handle trace) {
    if (trace && !trace.is_none()) PyException_SetTraceback(error.ptr(), trace.ptr());
    py::dict options;
    options["error"] = error;
    zdo::lookup("zandoro.helper.utils", "log_error")("shellshow", "load_zandoro_ui",
                                                     "the interactive window could not be built", **options);
    toggle_row.attr("register_ui")(load_error_widget(error));
}

// The deferred build.  bound: (df, toggle_row, create_ui_for_shellshow, symbols,
// df_name, import_failure); df is the frame as it was displayed (a shallow copy
// taken then), df_name the name found for it then; create_ui_for_shellshow is
// None when its import failed.
void load_zandoro_ui(py::handle df, py::handle toggle_row, py::handle create_ui_for_shellshow, py::handle symbols,
                     py::handle df_name, py::handle import_failure) {
    // The window is built for the toggle row: its cell may run again (and close the
    // row) before the build ends.  Everything the build makes belongs to the row
    // until then, so a row closed meanwhile closes the window made for it, which
    // else would stay open with its frame for the rest of the session.
    zdo::Within build(zdo::lookup("zandoro.helper.closing", "building")(toggle_row));
    py::object is_closed = zdo::lookup("zandoro.helper.closing", "is_closed");
    // The cell ran again before the build started: no one would see the window.
    if (zdo::truthy(is_closed(toggle_row))) return;
    py::object register_ui = toggle_row.attr("register_ui");
    if (!import_failure.is_none()) {
        report_load_failure(toggle_row, import_failure, py::none());
        return;
    }
    py::object zandoro_ui;
    try {
        zandoro_ui = zdo::borrow(create_ui_for_shellshow)(df, py::arg("symbols") = symbols,
                                                          py::arg("df_name") = df_name);
    } catch (py::error_already_set& failure) {
        if (!failure.matches(PyExc_Exception)) throw;
        // A row closed meanwhile closed what the build had made so far, which the
        // build may have gone on to use: the window went away, there is no one to tell.
        if (zdo::truthy(is_closed(toggle_row))) return;
        zdo::while_handling(failure, [&] { report_load_failure(toggle_row, failure.value(), failure.trace()); });
        return;
    }
    register_ui(zandoro_ui);
}

void lazy_load_zandoro_ui(py::handle df, py::handle toggle_row) {
    py::object create_ui_for_shellshow = py::none();
    py::object import_failure = py::none();
    try {
        create_ui_for_shellshow = import_from("zandoro.wrangler", "create_ui_for_shellshow");
    } catch (py::error_already_set& failure) {
        if (!failure.matches(PyExc_Exception)) throw;
        // Reported by the deferred call, in the window's place.
        py::object error = zdo::borrow(failure.value());
        if (failure.trace()) PyException_SetTraceback(error.ptr(), failure.trace().ptr());
        import_failure = error;
    }
    py::object symbols = import_from("zandoro.setup.nameshelf", "get_nameshelf")();
    // The window is built later, when the cells after this one may already have
    // changed the frame in place or rebound its name: it gets the frame as it is
    // now (a copy-on-write shallow copy, no data copied).
    py::object frame = df.attr("copy")(py::arg("deep") = false);
    // The window's name and where its frame came from are decided now, not when
    // the window is built: the name the cell showed the frame under (the first
    // that binds it, or a free name such as YOUR_DF bound now for an expression),
    // and the display's place in this cell's output or the export cell whose
    // result it is, unchanged since that cell ran.  The export cells below start
    // from that, also before the window is built (Run All runs them right after
    // this cell).
    py::object names = zdo::lookup("zandoro.helper.names", "variable_names_of")(df, symbols);
    py::object df_name = zdo::lookup("zandoro.setup.exportcell", "displayed")(df, frame, names);
    py::object load = zdo::closure(
        kModule, "lazy_load_zandoro_ui.<locals>.load_zandoro_ui", {}, zdo::body<load_zandoro_ui>,
        py::make_tuple(frame, toggle_row, create_ui_for_shellshow, symbols, df_name, import_failure));
    import_from("zandoro.helper", "execute_async_after_10ms")(load);
}

void extend_pandas_shellshow() {
    module_attr("pd").attr("DataFrame").attr("_ipython_display_") = module_attr("zandoro_display_df");
}

void reset_pandas_shellshow() {
    module_attr("pd").attr("DataFrame").attr("_ipython_display_") = module_attr("pandas_display_df");
}

constexpr const char* kToggleRowDoc =
    "Allows the user to switch from the static dataframe view to the zandoro UI and back\n"
    "\n"
    "    Attributes\n"
    "    ----------\n"
    "    show_zandoro_ui : bool\n"
    "        Whether the zandoro UI should automatically be opened once the zandoro ui is ready.\n"
    "        The user will activate this behaviour once she clicks on the \"Show zandoro UI\" button.\n"
    "    ";

}  // namespace

ZDO_MODULE(m) {
    m.attr("__doc__") = "How a notebook shows a pandas data frame: the static table under a toggle row, and "
                        "the interactive window built after the display.";
    m.attr("display") = zdo::lookup("IPython.display", "display");
    py::handle widgets = zdo::import("ipywidgets");
    m.attr("widgets") = widgets;
    m.attr("pd") = zdo::import("pandas");
    zdo::import_names(m, "zandoro.helper", {"log_jupyter_action", "log_action"});
    m.attr("_config") = zdo::import("zandoro.config");
    m.attr("Button") = zdo::lookup("zandoro.widgets", "Button");
    m.attr("ViewBox") = zdo::lookup("zandoro.helper.viewbox", "ViewBox");

    zdo::def(m, "pandas_display_df", {p("df"), zdo::varargs(), zdo::varkw()}, zdo::body<pandas_display_df>,
             "Show the frame's text and HTML forms, as pandas does.");

    zdo::ClassBuilder row(m, "ToggleRow", py::make_tuple(widgets.attr("HBox")), kToggleRowDoc);
    row.method("__init__",
               {p("df"), p("df_outlet"), p("static_html"), p("zandoro_ui", py::none()),
                p("show_zandoro_ui", false)},
               zdo::body<ToggleRow_init>);
    row.method("_get_loading_widget", {}, zdo::body<ToggleRow_get_loading_widget>);
    row.method("_get_show_static_html_button", {}, zdo::body<ToggleRow_get_show_static_html_button>);
    row.method("_get_show_zandoro_button", {}, zdo::body<ToggleRow_get_show_zandoro_button>);
    row.method("render", {}, zdo::body<ToggleRow_render>);
    row.method("_maybe_notify_zandoro_ui", {}, zdo::body<ToggleRow_maybe_notify_zandoro_ui>);
    row.method("register_ui", {p("zandoro_ui")}, zdo::body<ToggleRow_register_ui>);
    row.finish(&ToggleRow_cls);

    zdo::def(m, "get_df_html_output", {p("df"), p("static_data", py::none())}, zdo::body<get_df_html_output>,
             "An Output widget that holds the frame's static table (`static_data`: its text and HTML forms, "
             "when built already).");
    zdo::def(m, "display_rich_df", {p("df"), p("app"), p("static_data", py::none())}, zdo::body<display_rich_df>,
             "Publish the frame's text and HTML forms together with the view of the widget `app`.");
    zdo::def(m, "zandoro_display_df", {p("df"), zdo::varargs(), zdo::varkw()}, zdo::body<zandoro_display_df>,
             "Show the frame's static table under a toggle row; the interactive window follows 10 ms later.");
    zdo::def(m, "lazy_load_zandoro_ui", {p("df"), p("toggle_row")}, zdo::body<lazy_load_zandoro_ui>,
             "Build the interactive window on the frame 10 ms from now and hand it to the toggle row.");
    zdo::def(m, "extend_pandas_shellshow", {}, zdo::body<extend_pandas_shellshow>,
             "Show every displayed data frame with zandoro.");
    zdo::def(m, "reset_pandas_shellshow", {}, zdo::body<reset_pandas_shellshow>,
             "Show data frames as their plain text and HTML forms again.");
}
