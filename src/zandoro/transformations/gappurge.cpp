// zandoro.transformations.gappurge: the form that drops rows with missing
// values, in any column or in the chosen ones.
//
//   DropNaTransformation   one multiple choice: "[All columns]" (chosen at
//                          first) and the frame's columns; the code is one
//                          dropna line, with the chosen names as a Python
//                          list literal when "[All columns]" is not chosen
//                          (or, where an Arrow float column holds NaN, the
//                          rows whose columns all hold a value)
//
// An empty choice counts as every column.  The description escapes the names.

#include "zdo/glue.hpp"
#include "zdo/html.hpp"

#include <string>

namespace {

namespace py = pybind11;

zdo::ClassRef DropNaTransformation_cls;

using zdo::module_attr;
using zdo::text_of;

void DropNaTransformation_init(py::handle self, py::tuple args, py::dict kwargs) {
    zdo::super(DropNaTransformation_cls, self).attr("__init__")(*args, **kwargs);
    zdo::lookup("zandoro.helper.transformation", "refuse_frame_without_columns")(
        self.attr("get_df")(), "to look for missing values in");
    py::object all_columns = module_attr("ALL_COLUMNS_DESCRIPTOR");
    py::list options;
    options.append(all_columns);
    for (py::handle name : py::iter(self.attr("get_df")().attr("columns"))) options.append(name);
    py::list initial;
    initial.append(all_columns);
    self.attr("column_choicebox") = module_attr("Multiselect")(
        py::arg("options") = options, py::arg("placeholder") = "Choose column(s)", py::arg("value") = initial,
        py::arg("focus_after_init") = true, py::arg("width") = "lg");
}

void DropNaTransformation_render(py::handle self) {
    py::object html = module_attr("widgets").attr("HTML");
    self.attr("set_title")("Drop missing values");
    self.attr("set_content")(html("Drop rows with any missing value in"), self.attr("column_choicebox"),
                             self.attr("rename_df_group"));
}

py::list chosen(py::handle self) { return py::list(self.attr("column_choicebox").attr("value")); }

bool all_columns_chosen(const py::list& values) {
    return zdo::contains(values, module_attr("ALL_COLUMNS_DESCRIPTOR"));
}

bool in_all_columns(const py::list& values) { return all_columns_chosen(values) || py::len(values) == 0; }

py::object DropNaTransformation_get_description(py::handle self) {
    py::list values = chosen(self);
    std::string shown = all_columns_chosen(values) ? text_of(module_attr("ALL_COLUMNS_DESCRIPTOR"))
                                                   : zdo::code_literal(values);
    return py::str("<b>Drop missing values</b> in " + zdo::html_text(shown));
}

py::object DropNaTransformation_drop_na_in_all_columns(py::handle self) { return py::bool_(in_all_columns(chosen(self))); }

// An Arrow float column that holds NaN as a value (arrow.values) is read
// as numpy's floats, where that NaN is missing as it is without Arrow: dropna()
// on the Arrow column keeps its row.  The code then keeps the rows whose chosen
// columns all hold a value, which is what dropna() does.
py::object DropNaTransformation_get_code(py::handle self) {
    py::list values = chosen(self);
    const bool every_column = in_all_columns(values);
    const std::string frame = text_of(module_attr("DF_OLD"));
    const std::string assigned = text_of(module_attr("DF_NEW")) + " = ";
    std::string reading = text_of(zdo::lookup("zandoro.arrow.values", "nan_reading")(
        self.attr("get_df")(), every_column ? py::object(py::none()) : py::object(values)));
    if (!reading.empty()) {
        std::string read = every_column ? frame : frame + "[" + zdo::code_literal(values) + "]";
        return py::str(assigned + frame + "[" + read + reading + ".notna().all(axis=1)]");
    }
    std::string subset = every_column ? "" : "subset=" + zdo::code_literal(values);
    return py::str(assigned + frame + ".dropna(" + subset + ")");
}

py::object DropNaTransformation_get_metainfos(py::handle self) {
    py::list values = chosen(self);
    py::dict facts;
    facts["drop_na_columns_count"] = py::int_(py::len(values));
    facts["drop_na_in_all_columns"] = py::bool_(in_all_columns(values));
    return std::move(facts);
}

}  // namespace

ZDO_MODULE(m) {
    m.attr("widgets") = zdo::import("ipywidgets");
    zdo::import_names(m, "zandoro.helper", {"Transformation", "DF_OLD", "DF_NEW"});
    m.attr("Multiselect") = zdo::import("zandoro.widgets.choicebox").attr("Multiselect");
    m.attr("ALL_COLUMNS_DESCRIPTOR") = py::str("[All columns]");

    zdo::ClassBuilder cls(m, "DropNaTransformation", py::make_tuple(m.attr("Transformation")),
                          "Drops the rows with a missing value in any column or in the chosen columns.");
    cls.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<DropNaTransformation_init>);
    cls.method("render", {}, zdo::body<DropNaTransformation_render>);
    cls.method("get_description", {}, zdo::body<DropNaTransformation_get_description>);
    cls.method("_drop_na_in_all_columns", {}, zdo::body<DropNaTransformation_drop_na_in_all_columns>);
    cls.method("get_code", {}, zdo::body<DropNaTransformation_get_code>);
    cls.method("get_metainfos", {}, zdo::body<DropNaTransformation_get_metainfos>);
    cls.finish(&DropNaTransformation_cls);
}
