// zandoro.transformations.reorderer: the form that moves columns to a new
// place in the frame.
//
//   PositionSelector   the target position: start or end of the frame, or
//                      before or after a column, whose dropdown is shown only
//                      for the last two
//   MoveColumns        the columns to move, the position and the code form:
//                      explicit (every column by name, as the frame has them
//                      now) or abstract (only the moved columns by name; the
//                      others found by a list comprehension when it runs);
//                      moving no column is refused
//
// Every name, the anchor of the abstract form included, enters the code as a
// Python literal of a plain Python value.

#include "zdo/glue.hpp"

#include <string>

namespace {

namespace py = pybind11;

zdo::ClassRef PositionSelector_cls;
zdo::ClassRef MoveColumns_cls;

using zdo::module_attr;
using zdo::text_of;

bool is(py::handle value, const char* constant) { return value.equal(module_attr(constant)); }

py::list column_names(py::handle df) { return py::list(df.attr("columns").attr("tolist")()); }

// ------------------------------------------------------------------ position

void PositionSelector_init(py::handle self, py::handle df) {
    zdo::super(PositionSelector_cls, self).attr("__init__")();
    self.attr("df") = df;
    py::list positions;
    for (const char* constant :
         {"START_OF_DATAFRAME", "END_OF_DATAFRAME", "AFTER_SELECTED_COLUMN", "BEFORE_SELECTED_COLUMN"})
        positions.append(module_attr(constant));
    self.attr("type_dropdown") = module_attr("Singleselect")(
        py::arg("options") = positions, py::arg("placeholder") = "Choose position", py::arg("set_soft_value") = true,
        py::arg("width") = "md", py::arg("on_change") = self.attr("update_layout"));
    self.attr("column_box") = module_attr("widgets").attr("HBox")(py::list());
    py::list children;
    children.append(self.attr("type_dropdown"));
    children.append(self.attr("column_box"));
    self.attr("children") = children;
    self.attr("create_column_dropdown")();
}

void PositionSelector_create_column_dropdown(py::handle self) {
    self.attr("column_dropdown") = module_attr("Singleselect")(
        py::arg("options") = column_names(self.attr("df")), py::arg("placeholder") = "Choose column",
        py::arg("focus_after_init") = true, py::arg("set_soft_value") = true, py::arg("width") = "md");
}

void PositionSelector_update_layout(py::handle self, py::tuple /*args*/, py::dict /*kwargs*/) {
    py::object position = self.attr("type_dropdown").attr("value");
    py::list children;
    if (is(position, "AFTER_SELECTED_COLUMN") || is(position, "BEFORE_SELECTED_COLUMN")) {
        self.attr("create_column_dropdown")();
        children.append(self.attr("column_dropdown"));
    }
    self.attr("column_box").attr("children") = children;
}

py::object PositionSelector_get_column(py::handle self) { return self.attr("column_dropdown").attr("value"); }

// ------------------------------------------------------------------ the form

void MoveColumns_init(py::handle self, py::tuple args, py::handle column, py::dict kwargs) {
    zdo::super(MoveColumns_cls, self).attr("__init__")(*args, **kwargs);
    zdo::lookup("zandoro.helper.transformation", "refuse_frame_without_columns")(
        self.attr("get_df")(), "to move");
    py::list preset;
    preset.append(column);
    self.attr("fieldpicker") = module_attr("Multiselect")(
        py::arg("options") = column_names(self.attr("get_df")()), py::arg("placeholder") = "Choose column(s)",
        py::arg("value") = preset, py::arg("focus_after_init") = true, py::arg("width") = "lg");
    // From 30 columns on, naming every column makes long code: the abstract form comes first.
    py::list code_types;
    bool wide = py::len(self.attr("get_df")().attr("columns")) > 29;
    code_types.append(module_attr(wide ? "CODE_TYPE_ABSTRACT" : "CODE_TYPE_DISCRETE"));
    code_types.append(module_attr(wide ? "CODE_TYPE_DISCRETE" : "CODE_TYPE_ABSTRACT"));
    self.attr("code_type") = module_attr("Singleselect")(py::arg("options") = code_types,
                                                         py::arg("placeholder") = "Choose type",
                                                         py::arg("set_soft_value") = true, py::arg("width") = "lg");
    self.attr("position_selector") = module_attr("PositionSelector")(self.attr("get_df")());
}

void MoveColumns_render(py::handle self) {
    py::object html = module_attr("widgets").attr("HTML");
    self.attr("set_title")("Change column order");
    self.attr("set_content")(html("Move the columns"), self.attr("fieldpicker"), html("to the position"),
                             self.attr("position_selector"), self.attr("spacer"), html("Code type"),
                             self.attr("code_type"), self.attr("rename_df_group"));
}

py::list moved_columns(py::handle self) { return py::list(self.attr("fieldpicker").attr("value")); }

// The moved columns as the code lists them and where they went: "Rearranged the
// order of the columns: moved ['b'] to the start of the dataframe" (or the end,
// or before or after the column 'a').
py::object MoveColumns_get_description(py::handle self) {
    py::object selector = self.attr("position_selector");
    py::object position = selector.attr("type_dropdown").attr("value");
    std::string where;
    if (is(position, "START_OF_DATAFRAME")) {
        where = "to the start of the dataframe";
    } else if (is(position, "END_OF_DATAFRAME")) {
        where = "to the end of the dataframe";
    } else {
        where = std::string(is(position, "BEFORE_SELECTED_COLUMN") ? "before" : "after") + " the column '" +
                zdo::html_of(selector.attr("get_column")()) + "'";
    }
    return py::str("<b>Rearranged the order of the columns</b>: moved " +
                   zdo::html_text(zdo::code_literal(moved_columns(self))) + " " + where);
}

py::object MoveColumns_get_code(py::handle self) {
    if (is(self.attr("code_type").attr("value"), "CODE_TYPE_DISCRETE")) return self.attr("get_discrete_code")();
    return self.attr("get_abstract_code")();
}

std::string lit(py::handle names) { return zdo::code_literal(names); }

std::string assignment_head() {
    return text_of(module_attr("DF_NEW")) + " = " + text_of(module_attr("DF_OLD")) + "[";
}

py::object MoveColumns_get_discrete_code(py::handle self) {
    py::object position = self.attr("position_selector").attr("type_dropdown").attr("value");
    py::list moved = moved_columns(self);
    py::list rest;
    for (py::handle name : column_names(self.attr("get_df")()))
        if (!zdo::contains(moved, name)) rest.append(name);

    if (is(position, "START_OF_DATAFRAME")) return py::str(assignment_head() + lit(moved) + " + " + lit(rest) + "]");
    if (is(position, "END_OF_DATAFRAME")) return py::str(assignment_head() + lit(rest) + " + " + lit(moved) + "]");

    py::object anchor = self.attr("position_selector").attr("get_column")();
    long offset = is(position, "BEFORE_SELECTED_COLUMN") ? 0 : 1;
    // The anchor is never among the moved columns (is_valid_transformation).
    long insert_index = rest.attr("index")(anchor).cast<long>() + offset;
    py::object before = rest[py::slice(0, insert_index, 1)];
    py::object after = rest[py::slice(insert_index, static_cast<Py_ssize_t>(py::len(rest)), 1)];
    return py::str(assignment_head() + lit(before) + " + " + lit(moved) + " + " + lit(after) + "]");
}

py::object MoveColumns_get_abstract_code(py::handle self) {
    py::object position = self.attr("position_selector").attr("type_dropdown").attr("value");
    std::string moved = lit(moved_columns(self));
    std::string remaining = "[x for x in " + text_of(module_attr("DF_OLD")) + ".columns if x not in " + moved + "]";

    if (is(position, "START_OF_DATAFRAME")) return py::str(assignment_head() + moved + " + " + remaining + "]");
    if (is(position, "END_OF_DATAFRAME")) return py::str(assignment_head() + remaining + " + " + moved + "]");

    std::string offset = is(position, "BEFORE_SELECTED_COLUMN") ? "" : " + 1";
    py::object anchor = self.attr("position_selector").attr("get_column")();
    return py::str("old_columns = " + remaining + "\n" + "insert_index = old_columns.index(" + zdo::code_literal(anchor) +
                   ")" + offset + "\n" + assignment_head() + "old_columns[:insert_index] + " + moved +
                   " + old_columns[insert_index:]]");
}

// Before or after a column that is itself moved, the moved columns have no place to go
// (the only such move a one-column frame offers): said in words, and so is a position
// beside no column.
void check_anchor(py::handle self, py::handle moved) {
    py::object position = self.attr("position_selector").attr("type_dropdown").attr("value");
    if (!is(position, "AFTER_SELECTED_COLUMN") && !is(position, "BEFORE_SELECTED_COLUMN")) return;
    const std::string where = is(position, "AFTER_SELECTED_COLUMN") ? "after" : "before";
    py::object anchor = self.attr("position_selector").attr("get_column")();
    if (anchor.is_none())
        zdo::raise_zandoro_error("No column is chosen to move the columns " + where + ".<br>Please choose a column.");
    if (!zdo::contains(moved, anchor)) return;
    std::string message = "The column <b>" + zdo::html_of(anchor) + "</b> is among the columns to move, so they "
                          "cannot be moved " + where + " it.<br>";
    py::list rest;
    for (py::handle name : column_names(self.attr("get_df")()))
        if (!zdo::contains(moved, name)) rest.append(name);
    if (py::len(rest) == 0)
        message += "Every column of the dataframe is to be moved, so there is no other column to place them " + where +
                   ": please choose the start or the end of the dataframe.";
    else
        message += "Please choose a column that is not moved, or the start or the end of the dataframe.";
    zdo::raise_zandoro_error(message);
}

// Moving no column would record a step that changes nothing: refused.
py::object MoveColumns_is_valid_transformation(py::handle self) {
    py::list moved = moved_columns(self);
    if (py::len(moved) == 0)
        zdo::raise_zandoro_error("No columns are selected.<br>Please select the column(s) to move");
    check_anchor(self, moved);
    return py::bool_(true);
}

}  // namespace

ZDO_MODULE(m) {
    using zdo::p;
    py::handle ipywidgets = zdo::import("ipywidgets");
    m.attr("widgets") = ipywidgets;
    zdo::import_names(m, "zandoro.helper", {"Transformation", "DF_OLD", "DF_NEW"});
    zdo::import_names(m, "zandoro.widgets.choicebox", {"Multiselect", "Singleselect"});

    m.attr("START_OF_DATAFRAME") = py::str("Start of dataframe");
    m.attr("END_OF_DATAFRAME") = py::str("End of dataframe");
    m.attr("BEFORE_SELECTED_COLUMN") = py::str("Before the column");
    m.attr("AFTER_SELECTED_COLUMN") = py::str("After the column");
    m.attr("CODE_TYPE_DISCRETE") = py::str("Explicit - list columns by name");
    m.attr("CODE_TYPE_ABSTRACT") = py::str("Abstract - use list comprehension");

    zdo::ClassBuilder position(m, "PositionSelector", py::make_tuple(ipywidgets.attr("VBox")),
                               "The target position of moved columns: start or end of the frame, or before or after "
                               "a column chosen in a second dropdown.");
    position.method("__init__", {p("df")}, zdo::body<PositionSelector_init>);
    position.method("create_column_dropdown", {}, zdo::body<PositionSelector_create_column_dropdown>);
    position.method("update_layout", {zdo::varargs(), zdo::varkw()}, zdo::body<PositionSelector_update_layout>);
    position.method("get_column", {}, zdo::body<PositionSelector_get_column>);
    position.finish(&PositionSelector_cls);
    // Its frame is held weakly: once the history lets the frame go, the form does not keep it.
    zdo::lookup("zandoro.helper.transformation", "hold_frame_weakly")(m.attr("PositionSelector"));

    zdo::ClassBuilder cls(m, "MoveColumns", py::make_tuple(m.attr("Transformation")),
                          "Moves the chosen columns to the start or end of the frame, or before or after a column.");
    cls.method("__init__", {zdo::varargs(), zdo::kwonly("column", py::none()), zdo::varkw()},
               zdo::body<MoveColumns_init>);
    cls.method("render", {}, zdo::body<MoveColumns_render>);
    cls.method("get_description", {}, zdo::body<MoveColumns_get_description>);
    cls.method("get_discrete_code", {}, zdo::body<MoveColumns_get_discrete_code>);
    cls.method("get_abstract_code", {}, zdo::body<MoveColumns_get_abstract_code>);
    cls.method("get_code", {}, zdo::body<MoveColumns_get_code>);
    cls.method("is_valid_transformation", {}, zdo::body<MoveColumns_is_valid_transformation>);
    cls.attr("reads_values", py::bool_(false));  // moves columns, never reads their values
    cls.finish(&MoveColumns_cls);
}
