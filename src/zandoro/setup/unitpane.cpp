// zandoro.setup.unitpane: the package module that a notebook can display.
//
//   setup_unitpane(name)    puts a ZandoroModuleWrapper in the place of the module
//                           sys.modules holds under `name`
//   ZandoroModuleWrapper    carries every attribute of the module; displaying it
//                           shows a new ZandoroModuleWindow
//   ZandoroModuleWindow     a box with a headerless main window (the start view)
//                           above a modal outlet in which the loaders open; one of
//                           the two is shown at a time
//   Overview                the start view: "Read CSV file", then a button per
//                           loader plug-in, the version and the module's text
//                           form
//   ReadCSV                 the CSV reader: reads the file in the notebook's
//                           namespace, puts the frame under a data-frame manager
//                           and shows a tab section (the reader, the main window)
//                           in the place of the module window's content
//
// The names the module binds when it is loaded are read from the module at each
// call, as a Python module's globals are.  The main window (zandoro.wrangler) is
// imported when a file is opened, not when the package is imported.

#include "zdo/glue.hpp"
#include "zdo/html.hpp"

#include <string>

namespace {

namespace py = pybind11;
using zdo::p;

constexpr const char* kModule = "zandoro.setup.unitpane";

zdo::ClassRef ZandoroModuleWrapper_cls;
zdo::ClassRef ZandoroModuleWindow_cls;
zdo::ClassRef Overview_cls;
zdo::ClassRef ReadCSV_cls;

using zdo::module_attr;
using zdo::list_of;

// format(value), as an f-string writes it.
py::str formatted(py::handle value) {
    return py::reinterpret_steal<py::str>(zdo::steal(PyObject_Format(value.ptr(), py::str("").ptr())).release());
}

// ------------------------------------------------------------------ the wrapper

void setup_unitpane(py::handle module_name) {
    py::object modules = module_attr("sys").attr("modules");
    py::object original_module = zdo::get_item(modules, module_name);
    py::object wrapper = module_attr("ZandoroModuleWrapper")(original_module);
    zdo::set_item(modules, module_name, wrapper);
}

void ZandoroModuleWrapper_init(py::handle self, py::handle original_module) {
    zdo::super(ZandoroModuleWrapper_cls, self).attr("__init__")();
    zdo::check(PyObject_SetAttrString(self.ptr(), "__original_module__", original_module.ptr()));
    zdo::check(PyObject_SetAttrString(self.ptr(), "__nameshelf__", py::dict().ptr()));
    py::object names = zdo::steal(PyObject_Dir(self.attr("__original_module__").ptr()));
    for (py::handle name : names) {
        py::object value = zdo::steal(PyObject_GetAttr(self.attr("__original_module__").ptr(), name.ptr()));
        zdo::check(PyObject_SetAttr(self.ptr(), name.ptr(), value.ptr()));
    }
}

// The wrapper is a copy made once; only names the module itself binds when
// first asked for (through its module-level __getattr__) are asked of it.
py::object ZandoroModuleWrapper_getattr(py::handle self, py::handle name) {
    const std::string missing = "'ZandoroModuleWrapper' object has no attribute '" + std::string(py::str(name)) + "'";
    if (py::str(name).equal(py::str("__original_module__"))) throw py::attribute_error(missing);
    py::object original = zdo::steal(PyObject_GenericGetAttr(self.ptr(), py::str("__original_module__").ptr()));
    py::object namespace_ = zdo::steal(PyObject_GetAttrString(original.ptr(), "__dict__"));
    PyObject* hook = PyDict_GetItemString(namespace_.ptr(), "__getattr__");  // borrowed
    if (!hook) throw py::attribute_error(missing);
    return zdo::borrow(hook)(name);
}

void ZandoroModuleWrapper_ipython_display(py::handle self, py::tuple /*args*/, py::dict /*kwargs*/) {
    zdo::check(PyObject_SetAttrString(self.ptr(), "__nameshelf__", module_attr("get_nameshelf")().ptr()));
    py::object window = module_attr("ZandoroModuleWindow")(self);
    module_attr("display")(window);
}

// ------------------------------------------------------------------ the module window

// The modal outlet's on_show and on_hide.  bound: (window,)
py::object hide_main_window(py::handle window) { return window.attr("main_window").attr("hide")(); }
py::object show_main_window(py::handle window) { return window.attr("main_window").attr("show")(); }

void ZandoroModuleWindow_init(py::handle self, py::handle module_wrapper) {
    zdo::super(ZandoroModuleWindow_cls, self).attr("__init__")();
    self.attr("add_class")("zandoro-ui");
    self.attr("main_window") = module_attr("Window")(
        py::arg("show_header") = false, py::arg("css_classes") = list_of({py::str("zandoro-window-without-border")}));
    const std::string where = "ZandoroModuleWindow.__init__.<locals>.<lambda>";
    py::object on_show = zdo::closure(kModule, where, {}, zdo::body<hide_main_window>, py::make_tuple(self));
    py::object on_hide = zdo::closure(kModule, where, {}, zdo::body<show_main_window>, py::make_tuple(self));
    self.attr("modal_outlet") = module_attr("WindowWithLoaderAndErrorModal")(
        py::arg("show_header") = true, py::arg("on_show") = on_show, py::arg("on_hide") = on_hide);
    self.attr("children") = list_of({self.attr("main_window"), self.attr("modal_outlet")});
    module_attr("Overview")(module_wrapper, self).attr("render_in")(self.attr("main_window"));
}

// ------------------------------------------------------------------ the start view

void Overview_init(py::handle self, py::handle module_wrapper, py::handle module_outlet, py::dict kwargs) {
    zdo::super(Overview_cls, self).attr("__init__")(**kwargs);
    self.attr("_module_wrapper") = module_wrapper;
    self.attr("_module_outlet") = module_outlet;
    self.attr("modal_outlet") = module_outlet.attr("modal_outlet");
}

// The loaders' buttons, a spacer, the version line and the module's text form.
void Overview_render(py::handle self) {
    // The module's text form, its angle brackets shown as such (nothing else in it is escaped).
    py::object module_text = py::str(self.attr("_module_wrapper").attr("__original_module__"));
    module_text = module_text.attr("replace")("<", "&lt;").attr("replace")(">", "&gt;");

    py::list buttons;
    py::object create_button = self.attr("_create_plugin_button");
    for (py::handle entry : self.attr("_get_plugins")()) buttons.append(create_button(entry));

    py::object version_line = zdo::concat("zandoro version ", formatted(module_attr("__version__")));
    self.attr("set_content")(module_attr("widgets").attr("VBox")(buttons), module_attr("VSpace")("xxl"),
                             self.attr("_grey_html")(version_line), self.attr("_grey_html")(module_text));
}

py::object Overview_grey_html(py::handle /*self*/, py::handle text) {
    py::str value = zdo::concat(zdo::concat("<p style='color:#808080'>", formatted(text)), py::str("</p>"));
    return module_attr("widgets").attr("HTML")(value);
}

// The click handler of a loader's button.  bound: (view, entry); the button is ignored.
void open_plugin_click(py::handle view, py::handle entry, py::handle /*button*/) {
    view.attr("_open_plugin")(zdo::get_item(entry, py::str("loader")));
}

py::object Overview_create_plugin_button(py::handle self, py::handle plugin) {
    py::object on_click = zdo::closure(kModule, "Overview._create_plugin_button.<locals>.<lambda>",
                                       {p("button")}, zdo::body<open_plugin_click>,
                                       py::make_tuple(self, plugin));
    py::dict kwargs;
    kwargs["description"] = zdo::get_item(plugin, py::str("name"));
    kwargs["style"] = zdo::get_item(plugin, py::str("style"));
    kwargs["on_click"] = on_click;
    return module_attr("Button")(**kwargs);
}

void Overview_open_plugin(py::handle self, py::handle loader) {
    py::object instance = zdo::borrow(loader)(
        py::arg("symbols") = self.attr("_module_wrapper").attr("__nameshelf__"),
        py::arg("parent_outlet") = self.attr("_module_outlet"));
    instance.attr("render_in")(self.attr("modal_outlet"));
}

py::dict loader_entry(py::handle name, py::handle loader, const char* style) {
    py::dict entry;
    entry["name"] = name;
    entry["loader"] = loader;
    entry["style"] = style;
    return entry;
}

py::object Overview_get_plugins(py::handle self) {
    py::list plugins;
    plugins.append(loader_entry(py::str("Read CSV file"), module_attr("ReadCSV"), "primary"));
    for (py::handle entry : self.attr("_get_loader_plugins")()) plugins.append(entry);
    return plugins;
}

py::object Overview_get_loader_plugins(py::handle /*self*/) {
    py::list plugins;
    py::object classes = module_attr("LoaderPlugin").attr("get_plugins")();
    for (py::handle plugin : classes) {
        // A plug-in whose entry cannot be made is left out; the others keep their order.
        try {
            plugins.append(loader_entry(plugin.attr("name"), plugin, "secondary"));
        } catch (py::error_already_set& failure) {
            if (!failure.matches(PyExc_Exception)) throw;
        }
    }
    return plugins;
}

// ------------------------------------------------------------------ the CSV reader

void ReadCSV_init(py::handle self, py::handle symbols, py::handle parent_outlet, py::dict kwargs) {
    zdo::super(ReadCSV_cls, self).attr("__init__")(**kwargs);
    self.attr("csv_loader") = module_attr("CSVLoader")(py::arg("on_open_csv") = self.attr("open_csv"));
    self.attr("symbols") = symbols;
    self.attr("_parent_outlet") = parent_outlet;
    self.attr("framekeeper") = py::none();
    // Opens started while one runs wait for it: their updates never interleave.
    self.attr("_open_lock") = zdo::lookup("threading", "Lock")();
}

void ReadCSV_render(py::handle self) {
    self.attr("set_title")("Read CSV");
    self.attr("set_content")(self.attr("csv_loader"));
}

void open_csv_locked(py::handle self, py::handle df_name, py::handle code) {
    // The name is bound in the notebook and written as code: it must be a valid variable name.
    zdo::lookup("zandoro.helper.names", "check_variable_name")(df_name);

    py::object framekeeper = self.attr("framekeeper");
    py::object initial_user_code =
        framekeeper.is_none() ? py::object(py::none()) : framekeeper.attr("get_initial_user_code")();
    py::str statement = zdo::concat(zdo::concat(zdo::concat(formatted(df_name), py::str(" = ")), formatted(code)),
                                    py::str("\n"));
    py::object symbols = self.attr("symbols");
    py::object df =
        module_attr("exec_code")(statement, py::arg("symbols") = symbols, py::arg("result_name") = df_name);

    py::dict manager_options;
    manager_options["setup_code"] = statement;
    manager_options["df_name"] = df_name;
    manager_options["initial_user_code"] = initial_user_code;
    self.attr("framekeeper") = module_attr("DfManager")(df, symbols, **manager_options);
    // The statement ran on a copy of the namespace: the notebook gets the new
    // frame here, as a copy-on-write shallow copy (no data copied), so that what
    // a cell does to it in place never reaches the window's starting frame.
    zdo::set_item(symbols, df_name, df.attr("copy")(py::arg("deep") = false));

    py::object tab_section = module_attr("TabSection")(self.attr("framekeeper"));
    tab_section.attr("add_tab")(self, py::arg("closable") = false);
    py::object wrangler = zdo::lookup("zandoro.wrangler", "Wrangler")(
        py::arg("framekeeper") = self.attr("framekeeper"), py::arg("parent_tabs") = tab_section);
    tab_section.attr("add_tab")(wrangler, py::arg("closable") = false);
    self.attr("_parent_outlet").attr("children") = list_of({tab_section});
}

void ReadCSV_open_csv(py::handle self, py::handle df_name, py::handle code) {
    py::object lock = self.attr("_open_lock");
    lock.attr("acquire")();
    try {
        open_csv_locked(self, df_name, code);
    } catch (...) {
        lock.attr("release")();
        throw;
    }
    lock.attr("release")();
}

}  // namespace

ZDO_MODULE(m) {
    m.attr("__doc__") = "The package module as a notebook shows it: a start view with the data loaders.";
    m.attr("sys") = zdo::import("sys");
    m.attr("display") = zdo::lookup("IPython.display", "display");
    py::handle widgets = zdo::import("ipywidgets");
    m.attr("widgets") = widgets;
    m.attr("__version__") = zdo::lookup("zandoro._version", "__version__");
    m.attr("get_nameshelf") = zdo::lookup("zandoro.setup.nameshelf", "get_nameshelf");
    zdo::import_names(m, "zandoro.helper",
                      {"TabSection", "VSpace", "Window", "Viewable", "TabViewable", "WindowWithLoaderAndErrorModal",
                       "show_loader_and_maybe_error_modal", "exec_code"});
    m.attr("DfManager") = zdo::lookup("zandoro.framekeeper", "DfManager");
    m.attr("Button") = zdo::lookup("zandoro.widgets", "Button");
    m.attr("CSVLoader") = zdo::lookup("zandoro.views.intakedesk", "CSVLoader");
    m.attr("LoaderPlugin") = zdo::lookup("zandoro.plugins", "LoaderPlugin");

    zdo::def(m, "setup_unitpane", {p("module_name")}, zdo::body<setup_unitpane>,
             "Put a displayable wrapper in the place of the module sys.modules holds under `module_name`.");

    zdo::ClassBuilder wrapper(m, "ZandoroModuleWrapper", py::make_tuple(zdo::lookup("builtins", "object")));
    wrapper.method("__init__", {p("original_module")}, zdo::body<ZandoroModuleWrapper_init>);
    wrapper.method("__getattr__", {p("name")}, zdo::body<ZandoroModuleWrapper_getattr>);
    wrapper.method("_ipython_display_", {zdo::varargs(), zdo::varkw()},
                   zdo::body<ZandoroModuleWrapper_ipython_display>);
    wrapper.finish(&ZandoroModuleWrapper_cls);

    zdo::ClassBuilder window(m, "ZandoroModuleWindow",
                             py::make_tuple(zdo::lookup("zandoro.helper.viewbox", "ViewBox")),
                             "The package module in a notebook: the start view above the outlet in which "
                             "the data loaders open; once the kernel is gone it says so and takes no input.");
    window.method("__init__", {p("module_wrapper")}, zdo::body<ZandoroModuleWindow_init>);
    window.finish(&ZandoroModuleWindow_cls);

    zdo::ClassBuilder overview(m, "Overview", py::make_tuple(m.attr("Viewable")));
    overview.method("__init__", {p("module_wrapper"), p("module_outlet"), zdo::varkw()}, zdo::body<Overview_init>);
    overview.method("render", {}, zdo::body<Overview_render>);
    overview.method("_grey_html", {p("text")}, zdo::body<Overview_grey_html>);
    overview.method("_create_plugin_button", {p("plugin")}, zdo::body<Overview_create_plugin_button>);
    overview.method("_open_plugin", {p("loader")}, zdo::body<Overview_open_plugin>);
    overview.method("_get_plugins", {}, zdo::body<Overview_get_plugins>);
    overview.method("_get_loader_plugins", {}, zdo::body<Overview_get_loader_plugins>);
    overview.finish(&Overview_cls);

    zdo::ClassBuilder reader(m, "ReadCSV", py::make_tuple(m.attr("TabViewable")));
    reader.method("__init__", {p("symbols"), p("parent_outlet"), zdo::varkw()}, zdo::body<ReadCSV_init>);
    reader.method("render", {}, zdo::body<ReadCSV_render>);
    py::object open_csv = reader.make_method("open_csv", {p("df_name", py::none()), p("code", py::none())},
                                             zdo::body<ReadCSV_open_csv>);
    reader.attr("open_csv", m.attr("show_loader_and_maybe_error_modal")(open_csv));
    reader.finish(&ReadCSV_cls);
}
