// zandoro.transformations.keepfields: the form that keeps only the chosen
// columns of the frame, or drops them.
//
//   SelectColumns   a Select/Drop box and the column picker; the code is the
//                   picker's sub-frame (Select) or a drop of the picker's
//                   column list (Drop), one line; Drop with no column chosen
//                   is refused, as Select is
//
// The picker writes every chosen name as a Python literal and a special entry
// as its own code, so this form never pastes a name itself.  The description
// names the columns, escaped.

#include "zdo/glue.hpp"

#include <string>

namespace {

namespace py = pybind11;

zdo::ClassRef SelectColumns_cls;

using zdo::module_attr;

void SelectColumns_init(py::handle self, py::tuple args, py::dict kwargs) {
    zdo::super(SelectColumns_cls, self).attr("__init__")(*args, **kwargs);
    zdo::lookup("zandoro.helper.transformation", "refuse_frame_without_columns")(
        self.attr("get_df")(), "to select or drop");
    py::list kinds;
    kinds.append(py::make_tuple("Select", module_attr("KEEP")));
    kinds.append(py::make_tuple("Drop", module_attr("DROP")));
    self.attr("select_type") = module_attr("Singleselect")(py::arg("options") = kinds, py::arg("set_soft_value") = true,
                                                           py::arg("focus_after_init") = true, py::arg("width") = "sm");
    self.attr("columns") = module_attr("ColumnsSelector")(
        py::arg("transformation") = zdo::borrow(self), py::arg("show_all_columns") = false, py::arg("width") = "lg");
}

void SelectColumns_render(py::handle self) {
    self.attr("set_title")("Select or drop columns");
    self.attr("set_content")(self.attr("select_type"), self.attr("columns"), self.attr("rename_df_group"));
}

// The TRANSFORMATIONS entry of the chosen kind of step.
py::object chosen_entry(py::handle self) {
    return zdo::get_item(module_attr("TRANSFORMATIONS"), self.attr("select_type").attr("value"));
}

bool keeps(py::handle self) {
    py::object kind = self.attr("select_type").attr("value");
    return kind.equal(module_attr("KEEP"));
}

// The kind of step and the chosen columns as the code lists them (a special
// entry by the names it selects): "Drop columns ['wind', 'rain']".
py::object SelectColumns_get_description(py::handle self) {
    py::list names(self.attr("columns").attr("value"));
    return py::str(zdo::text_of(zdo::get_item(chosen_entry(self), py::str("description"))) + " " +
                   zdo::html_text(zdo::code_literal(names)));
}

py::object SelectColumns_get_code(py::handle self) {
    py::object picker = self.attr("columns");
    py::object subset = keeps(self) ? picker.attr("get_df_code")() : picker.attr("get_columns_code")();
    py::object code = zdo::get_item(chosen_entry(self), py::str("code"));
    // One-element tuple: the subset code fills the template's %s as it is.
    py::object filled = code.attr("__mod__")(py::make_tuple(subset));
    return zdo::concat(zdo::concat(module_attr("DF_NEW"), py::str(" = ")), filled);
}

// Drop with no column chosen would record a step that changes nothing: it is
// refused with the message Select gives for no column.
py::object SelectColumns_is_valid_transformation(py::handle self) {
    if (!keeps(self) && std::string(py::str(self.attr("columns").attr("get_columns_code")())) == "[]")
        zdo::raise_zandoro_error("No columns are selected.<br>Please select one or multiple columns");
    return py::bool_(true);
}

py::object SelectColumns_reset_preview_columns_selection(py::handle self) { return py::bool_(keeps(self)); }

py::object SelectColumns_get_metainfos(py::handle self) {
    py::dict facts;
    facts["keepfields_count"] = py::int_(py::len(self.attr("columns").attr("value")));
    facts["keepfields_type"] = self.attr("select_type").attr("value");
    return std::move(facts);
}

void choose(py::handle self, const char* kind, py::handle columns) {
    self.attr("select_type").attr("value") = module_attr(kind);
    self.attr("columns").attr("value") = columns;
}

void SelectColumns_test_keepfields(py::handle self, py::handle columns) { choose(self, "KEEP", columns); }

void SelectColumns_test_drop_columns(py::handle self, py::handle columns) { choose(self, "DROP", columns); }

}  // namespace

ZDO_MODULE(m) {
    using zdo::p;
    zdo::import_names(m, "zandoro.helper", {"Transformation", "DF_OLD", "DF_NEW"});
    m.attr("Singleselect") = zdo::import("zandoro.widgets.choicebox").attr("Singleselect");
    m.attr("ColumnsSelector") = zdo::import("zandoro.transformations.fieldpicker").attr("ColumnsSelector");

    m.attr("KEEP") = py::str("keep");
    m.attr("DROP") = py::str("drop");
    // The Drop template carries the input frame's placeholder as it reads now.
    py::dict keep;
    keep["description"] = py::str("<b>Select columns</b>");
    keep["code"] = py::str("%s");
    py::dict drop;
    drop["description"] = py::str("<b>Drop columns</b>");
    drop["code"] = zdo::concat(m.attr("DF_OLD"), py::str(".drop(columns=%s)"));
    py::dict transformations;
    transformations[m.attr("KEEP")] = keep;
    transformations[m.attr("DROP")] = drop;
    m.attr("TRANSFORMATIONS") = transformations;

    zdo::ClassBuilder cls(m, "SelectColumns", py::make_tuple(m.attr("Transformation")),
                          "Keeps only the chosen columns of the frame (Select) or drops them (Drop).");
    cls.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<SelectColumns_init>);
    cls.method("render", {}, zdo::body<SelectColumns_render>);
    cls.method("get_description", {}, zdo::body<SelectColumns_get_description>);
    cls.method("get_code", {}, zdo::body<SelectColumns_get_code>);
    cls.method("is_valid_transformation", {}, zdo::body<SelectColumns_is_valid_transformation>);
    cls.method("reset_preview_columns_selection", {}, zdo::body<SelectColumns_reset_preview_columns_selection>);
    cls.method("get_metainfos", {}, zdo::body<SelectColumns_get_metainfos>);
    cls.method("test_keepfields", {p("columns")}, zdo::body<SelectColumns_test_keepfields>);
    cls.method("test_drop_columns", {p("columns")}, zdo::body<SelectColumns_test_drop_columns>);
    cls.attr("reads_values", py::bool_(false));  // keeps or drops columns, never reads their values
    cls.finish(&SelectColumns_cls);
}
