// zandoro.transformations.dummifier: one-hot encoding.
//
//   OneHotEncoderTransformation   replaces the chosen columns by dummy columns,
//                                 one per distinct value (pd.get_dummies; the
//                                 dummies are boolean on pandas 3)
//
// The chosen names enter the code as a Python list literal and the description
// as escaped HTML text.

#include "zdo/glue.hpp"
#include "zdo/html.hpp"

#include <string>

namespace {

namespace py = pybind11;
using zdo::p;

constexpr const char* kModule = "zandoro.transformations.dummifier";

zdo::ClassRef OneHotEncoderTransformation_cls;

py::object module_attr(const char* name) { return zdo::lookup(kModule, name); }

py::object checkbox(const char* description) {
    py::object box = zdo::lookup("ipywidgets", "Checkbox")(py::arg("value") = false, py::arg("description") = description);
    box.attr("add_class")("zandoro-checkbox");
    return box;
}

void OneHotEncoderTransformation_init(py::handle self, py::tuple args, py::dict kwargs) {
    zdo::super(OneHotEncoderTransformation_cls, self).attr("__init__")(*args, **kwargs);
    self.attr("column") = py::none();
    self.attr("fieldpicker") = module_attr("Multiselect")(
        py::arg("options") = py::list(self.attr("get_df")().attr("columns")),
        py::arg("placeholder") = "Choose column(s)", py::arg("focus_after_init") = true);
    self.attr("drop_first_dummy_checkbox") = checkbox("Remove the first dummy (k-1 instead of k dummies)");
    self.attr("create_na_dummy_checkbox") = checkbox("Create dummy for missing values");
}

void OneHotEncoderTransformation_render(py::handle self) {
    self.attr("set_title")("One Hot Encode column(s)");
    // The form has no field for a result name, so it shows its own execute button.
    self.attr("set_content")(self.attr("fieldpicker"), zdo::lookup("ipywidgets", "HTML")("<br>"),
                             self.attr("drop_first_dummy_checkbox"), self.attr("create_na_dummy_checkbox"),
                             self.attr("_new_execute_button")());
}

py::object OneHotEncoderTransformation_get_description(py::handle self) {
    std::string names;
    bool first = true;
    for (py::handle name : py::iter(self.attr("fieldpicker").attr("value"))) {
        if (!first) names += ", ";
        first = false;
        names += zdo::html_text(std::string(py::str(name)));
    }
    return py::str("<b>OneHotEncode column(s)</b> " + names);
}

py::object OneHotEncoderTransformation_get_code(py::handle self) {
    const char* drop_first = zdo::truthy(self.attr("drop_first_dummy_checkbox").attr("value")) ? "True" : "False";
    const char* dummy_na = zdo::truthy(self.attr("create_na_dummy_checkbox").attr("value")) ? "True" : "False";
    py::list names(self.attr("fieldpicker").attr("value"));
    // A step without columns would change nothing.
    if (py::len(names) == 0) zdo::raise_zandoro_error("No columns are selected.<br>Please select one or multiple columns");
    std::string frame = py::str(module_attr("DF_OLD"));
    return py::str(frame + " = pd.get_dummies(" + frame + ", columns=" + zdo::code_literal(names) +
                   ", drop_first=" + drop_first + ", dummy_na=" + dummy_na + ")");
}

}  // namespace

ZDO_MODULE(m) {
    py::handle helper = zdo::import("zandoro.helper");
    for (const char* name : {"DF_OLD", "ZandoroError", "Transformation"}) m.attr(name) = helper.attr(name);
    m.attr("Multiselect") = zdo::import("zandoro.widgets").attr("Multiselect");

    zdo::ClassBuilder form(m, "OneHotEncoderTransformation", py::make_tuple(helper.attr("Transformation")),
                           "One-hot encoding: replaces the chosen columns by one dummy column per distinct value.");
    form.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<OneHotEncoderTransformation_init>);
    form.method("render", {}, zdo::body<OneHotEncoderTransformation_render>);
    form.method("get_description", {}, zdo::body<OneHotEncoderTransformation_get_description>);
    form.method("get_code", {}, zdo::body<OneHotEncoderTransformation_get_code>);
    form.finish(&OneHotEncoderTransformation_cls);
}
