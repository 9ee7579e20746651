// zandoro.transformations.longifier: the form that melts the frame from wide
// to long format.
//
//   MeltTransformation   a picture of the change, and the chooser of the index
//                        columns (preset with the keyword `column`); every
//                        other column is melted into pandas' default
//                        variable and value columns
//
// The chosen names enter the code as a Python list literal; the description
// escapes them.

#include "zdo/glue.hpp"
#include "zdo/html.hpp"

#include "reshape_pictures.hpp"

#include <string>

namespace {

namespace py = pybind11;

zdo::ClassRef MeltTransformation_cls;

using zdo::module_attr;
using zdo::text_of;

void MeltTransformation_init(py::handle self, py::tuple args, py::handle column, py::dict kwargs) {
    zdo::super(MeltTransformation_cls, self).attr("__init__")(*args, **kwargs);
    zdo::lookup("zandoro.helper.transformation", "refuse_frame_without_columns")(
        self.attr("get_df")(), "to melt");
    py::list options;
    for (py::handle name : py::iter(self.attr("get_df")().attr("columns"))) options.append(name);
    py::list preset;
    preset.append(column);
    self.attr("fieldpicker") =
        module_attr("Multiselect")(py::arg("options") = options, py::arg("placeholder") = "Choose column(s)",
                                   py::arg("value") = preset, py::arg("focus_after_init") = true);
    py::object image = module_attr("widgets").attr("Image")(py::arg("value") = picture("wide_to_long.png"),
                                                           py::arg("format") = "png");
    image.attr("add_class")("zandoro-hint-img");
    self.attr("explanation_image") = image;
}

void MeltTransformation_render(py::handle self) {
    py::object html = module_attr("widgets").attr("HTML");
    self.attr("set_title")("Unpivot / Melt wide to long format");
    self.attr("set_content")(self.attr("explanation_image"), html("Melts all columns except the index column(s)."),
                             html("<h4>Select index column(s):</h4>"), self.attr("fieldpicker"),
                             self.attr("rename_df_group"));
}

py::object MeltTransformation_get_description(py::handle self) {
    std::string names;
    bool first = true;
    for (py::handle name : py::iter(self.attr("fieldpicker").attr("value"))) {
        if (!first) names += ", ";
        names += zdo::html_text(text_of(name));
        first = false;
    }
    // No index column: every column is melted.
    if (first) return py::str("<b>Melt columns</b> without index columns");
    return py::str("<b>Melt columns</b> based on the index columns " + names);
}

// Whether melting would name the column of the melted column names after the
// column labels and that name cannot stand: labels named '' or blanks (the
// column would have no name to show; pandas takes any name but None) or
// "value" (the name of the column of the values, which pandas refuses as a
// duplicate).  The step then names that column "variable" itself.
bool labels_name_unusable(py::handle columns) {
    py::object labels_name = columns.attr("name");
    if (!PyUnicode_Check(labels_name.ptr())) return false;
    if (zdo::truthy(zdo::lookup("zandoro.helper.names", "is_blank_name")(labels_name))) return true;
    return std::string(py::str(labels_name)) == "value";
}

// The melted frame holds the index columns, then the column of the melted
// column names ("variable", or the name of the frame's column labels) and the
// column of their values ("value"): an index column of one of these names, or
// any column named "value", would clash with them, which pandas refuses with its
// own message.  The form has no fields for other names, so it asks for a rename.
py::object MeltTransformation_is_valid_transformation(py::handle self) {
    py::object columns = self.attr("get_df")().attr("columns");
    py::list index_columns(self.attr("fieldpicker").attr("value"));
    py::object labels_name = columns.attr("name");
    py::object variable_name =
        labels_name.is_none() || labels_name_unusable(columns) ? py::object(py::str("variable")) : labels_name;
    py::str value_name("value");
    const std::string advice = "<br>Please rename that column first.";
    if (zdo::contains(columns, value_name))
        zdo::raise_zandoro_error("The dataframe has a column named <b>value</b>, the name melting gives the column "
                                 "of the values." + advice);
    if (zdo::contains(index_columns, variable_name))
        zdo::raise_zandoro_error("The index column <b>" + zdo::html_text(text_of(variable_name)) +
                                 "</b> has the name melting gives the column of the melted column names." + advice);
    return py::bool_(true);
}

py::object MeltTransformation_get_code(py::handle self) {
    py::list index_columns(self.attr("fieldpicker").attr("value"));
    std::string names = labels_name_unusable(self.attr("get_df")().attr("columns")) ? ", var_name='variable'" : "";
    return py::str(text_of(module_attr("DF_NEW")) + " = " + text_of(module_attr("DF_OLD")) +
                   ".melt(id_vars=" + zdo::code_literal(index_columns) + names + ")");
}

}  // namespace

ZDO_MODULE(m) {
    using zdo::p;
    m.attr("widgets") = zdo::import("ipywidgets");
    zdo::import_names(m, "zandoro.helper", {"Transformation", "DF_OLD", "DF_NEW"});
    m.attr("ZANDORO_LIBRARY_ROOT_PATH") = zdo::import("zandoro._path").attr("ZANDORO_LIBRARY_ROOT_PATH");
    m.attr("Multiselect") = zdo::import("zandoro.widgets.choicebox").attr("Multiselect");

    zdo::ClassBuilder cls(m, "MeltTransformation", py::make_tuple(m.attr("Transformation")),
                          "Melts the frame from wide to long format: the chosen index columns stay, every other "
                          "column becomes pairs of variable name and value.");
    cls.method("__init__", {zdo::varargs(), zdo::kwonly("column", py::none()), zdo::varkw()},
               zdo::body<MeltTransformation_init>);
    cls.method("render", {}, zdo::body<MeltTransformation_render>);
    cls.method("get_description", {}, zdo::body<MeltTransformation_get_description>);
    cls.method("is_valid_transformation", {}, zdo::body<MeltTransformation_is_valid_transformation>);
    cls.method("get_code", {}, zdo::body<MeltTransformation_get_code>);
    cls.finish(&MeltTransformation_cls);
}
