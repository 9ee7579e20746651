/*
 * Builds the parts from which ipywidgets classes are put together, and forwards closing and child
 * replacement to Python helpers. The version that setup_module returns is what front_end_names
 * expects for its two version traits. Callback methods and message handlers meet only through an
 * attribute name: one registers on the dispatcher stored there, the other calls it. Both read that
 * attribute from the instance when they run, so the dispatcher must be in place before the first
 * registration or matching message.
 */
#include <pybind11/pybind11.h>

#include "zdo/widgets.hpp"

namespace zdo::widgets {

py::object setup_module(py::handle m) {
    m.attr("widgets") = import("ipywidgets");
    py::handle versions = import("zandoro._version");
    // Checked by hand so that a missing name raises ImportError, as a Python from-import would,
    // and not the AttributeError of a plain attribute read.
    if (!py::hasattr(versions, "__widgets_version__"))
        raise(PyExc_ImportError, "cannot import name '__widgets_version__' from 'zandoro._version'");
    py::object version = versions.attr("__widgets_version__");
    m.attr("__widgets_version__") = version;
    return version;
}

py::object html_widget(const std::string& value) { return lookup("ipywidgets", "HTML")(py::str(value)); }

py::object synced(const char* trait_type, py::object default_value, py::dict options) {
    py::object trait = lookup("traitlets", trait_type)(default_value, **options);
    // tag() returns the trait itself, so the result can be assigned directly as a class attribute.
    return trait.attr("tag")(py::arg("sync") = true);
}

void front_end_names(ClassBuilder& cls, const char* view_name, const char* model_name, py::handle version) {
    py::object v = py::reinterpret_borrow<py::object>(version);
    cls.attr("_view_name", synced("Unicode", py::str(view_name)));
    cls.attr("_model_name", synced("Unicode", py::str(model_name)));
    cls.attr("_view_module", synced("Unicode", py::str("zandoro")));
    cls.attr("_model_module", synced("Unicode", py::str("zandoro")));
    cls.attr("_view_module_version", synced("Unicode", v));
    cls.attr("_model_module_version", synced("Unicode", v));
}

py::tuple kernel_owned_bases(py::handle base) {
    // KernelOwned stands first so that its methods come before those of the base in Python's
    // method resolution order.
    return py::make_tuple(import("zandoro._messages").attr("KernelOwned"), base);
}

void kernel_owned(ClassBuilder& cls, std::vector<const char*> names) {
    // The tuple starts with empty slots, so each one must be filled before Python code sees it.
    py::tuple owned(names.size());
    for (size_t i = 0; i < names.size(); ++i) owned[i] = py::str(names[i]);
    cls.attr("_kernel_owned", owned);
}

py::object register_class(py::object cls) { return lookup("ipywidgets", "register")(cls); }

py::object new_dispatcher() { return lookup("ipywidgets", "CallbackDispatcher")(); }

void replace_children(py::handle container, py::handle children, py::handle owner) {
    lookup("zandoro.helper.closing", "replace_children")(container, children, owner);
}

void replace_outlet_children(py::handle container, py::handle children, py::handle owner) {
    lookup("zandoro.helper.closing", "replace_children")(container, children, owner,
                                                         py::arg("disposable_only") = true);
}

py::object disposable(py::handle widget) { return lookup("zandoro.helper.closing", "disposable")(widget); }

void close_tree(py::handle widget) {
    py::list widgets;
    widgets.append(widget);
    lookup("zandoro.helper.closing", "close_trees")(widgets);
}

py::object message_type(py::handle content) { return lookup("zandoro._messages", "message_type")(content); }

namespace {

void register_body(py::handle list_attr, py::handle self, py::handle callback, py::handle remove) {
    self.attr(list_attr).attr("register_callback")(callback, py::arg("remove") = remove);
}

// table: ((type, list_attr), ...)
void handler_body(py::tuple table, py::handle self, py::handle /*widget*/, py::handle content, py::handle /*buffers*/) {
    py::object type = message_type(content);
    if (type.is_none()) return;
    for (py::handle entry : table) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(entry);
        // With the pair ("click", "_clicks"), a "click" message calls self._clicks(self). The loop
        // does not stop at a match, so a type listed twice calls both dispatchers, in table order.
        if (type.equal(pair[0])) self.attr(pair[1])(self);
    }
}

}  // namespace

void callback_registration(ClassBuilder& cls, const char* method, const char* list_attr) {
    cls.method(method, {p("callback"), p("remove", false)}, body<register_body>, nullptr,
               py::make_tuple(py::str(list_attr)));
}

void message_handler(ClassBuilder& cls, const char* name, std::vector<std::pair<const char*, const char*>> types) {
    py::list table;
    // The names are copied into Python strings, so the table outlives the vector passed in.
    for (auto& [type, attr] : types) table.append(py::make_tuple(py::str(type), py::str(attr)));
    cls.method(name, {p("widget"), p("content"), p("buffers", py::none())}, body<handler_body>, nullptr,
               py::make_tuple(py::tuple(table)));
}

}  // namespace zdo::widgets
