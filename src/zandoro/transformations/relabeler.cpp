// zandoro.transformations.relabeler: renaming columns.
//
//   RenameColumnTransformation          the form "Rename column": one column,
//                                       renamed in place
//   RenameColumnQuickAccess             a text field and a "Rename" button that
//                                       rename one known column without showing
//                                       the form
//   RenameEntry                         one row of the several-column rename: old
//                                       column, new name, delete button
//   RenameSection                       the growable list of those rows
//   RenameMultipleColumnsTransformation the form "Rename column(s)", written into
//                                       a new frame
//
// Old and new names enter the code as Python literals (repr), descriptions
// escape them.  A rename whose old column is not chosen, or is not a column of
// the step's input any more, is refused instead of recording a step that
// changes nothing; so is one in which every column keeps its name, and one
// that would give two columns the same name.

#include "zdo/glue.hpp"
#include "zdo/html.hpp"

#include <string>

namespace {

namespace py = pybind11;
using zdo::p;

constexpr const char* kModule = "zandoro.transformations.relabeler";

zdo::ClassRef RenameColumnTransformation_cls;
zdo::ClassRef RenameColumnQuickAccess_cls;
zdo::ClassRef RenameEntry_cls;
zdo::ClassRef RenameSection_cls;
zdo::ClassRef RenameMultipleColumnsTransformation_cls;

using zdo::module_attr;

std::string df_old() { return py::str(module_attr("DF_OLD")); }

using zdo::html_of;

py::object text(const std::string& s) { return py::str(s); }

using zdo::list_of;

[[noreturn]] void raise_not_a_column(py::handle name) {
    zdo::raise_zandoro_error("The column '" + html_of(name) +
                             "' is not a column of the dataframe.<br>It may have been renamed or removed by an "
                             "earlier step; please choose another column");
}

// The old column of a rename, checked against the frame the step transforms.
// `asked` is the column the form was opened for (None: none): when the frame
// has no such column, the dropdown holds nothing and the message names it.
void check_old_column(py::handle transformation, py::handle old_name, py::handle asked = py::none()) {
    py::object columns = transformation.attr("get_df")().attr("columns");
    if (old_name.is_none()) {
        if (!asked.is_none() && !zdo::contains(columns, asked)) raise_not_a_column(asked);
        zdo::raise_zandoro_error("No column is chosen to rename.<br>Please choose the column you want to rename");
    }
    if (!zdo::contains(columns, old_name)) raise_not_a_column(old_name);
}

// The columns after a rename must have names of their own: a new name that a
// column outside the rename keeps, or one new name for two columns, is refused
// (the manager would otherwise rename one of them without a word).  Renaming
// a column to its own name, or swapping names in one step, is fine.
void check_new_names(py::handle transformation, py::handle old_names, py::handle new_names) {
    zdo::lookup("zandoro.helper.names", "check_new_columns")(
        new_names, transformation.attr("get_df")().attr("columns"), py::arg("may_replace") = old_names,
        py::arg("advice") = "Please type another name, or rename or drop the existing column first.");
}

// A rename in which every column keeps its name would record a step that
// changes nothing (Enter on the form as it opened): it is refused.  `mapping`
// holds old name -> new name.
void check_something_renamed(py::handle mapping) {
    std::string kept;
    Py_ssize_t count = 0;
    for (py::handle old_name : py::iter(mapping)) {
        py::object new_name = zdo::get_item(mapping, old_name);
        if (!new_name.equal(old_name)) return;
        if (count < 5) kept += std::string(count ? ", " : "") + "<b>" + html_of(old_name) + "</b>";
        ++count;
    }
    if (count > 5) kept += ", " + std::to_string(count - 5) + " more";
    if (count == 1)
        zdo::raise_zandoro_error("Nothing to rename: the column " + kept + " keeps its name.<br>Please type a new "
                                 "name for the column.");
    zdo::raise_zandoro_error("Nothing to rename: every chosen column keeps its name (" + kept +
                             ").<br>Please type a new name for at least one of them.");
}

py::object chosen_old_column(py::handle self) {
    py::object old_name = self.attr("column_dropdown").attr("value");
    check_old_column(self, old_name, self.attr("_asked_column"));
    return old_name;
}

// ------------------------------------------------------------------ one column

void RenameColumnTransformation_init(py::handle self, py::tuple args, py::handle column, py::handle new_name,
                                     py::dict kwargs) {
    zdo::super(RenameColumnTransformation_cls, self).attr("__init__")(*args, **kwargs);
    zdo::lookup("zandoro.helper.transformation", "refuse_frame_without_columns")(
        self.attr("get_df")(), "to rename");
    self.attr("_asked_column") = column;
    py::object start = zdo::borrow(new_name.is_none() ? column : new_name);
    // Opened without a column (from the menu): the field starts empty.
    py::object start_text = start.is_none() ? py::str("") : py::str(start);
    py::list options(self.attr("get_df")().attr("columns"));
    self.attr("column_dropdown") = module_attr("SingleColumnSelector")(py::arg("options") = options,
                                                                       py::arg("value") = column,
                                                                       py::arg("width") = "md");
    self.attr("new_name_input") = module_attr("Text")(py::arg("value") = start_text, py::arg("focus_after_init") = true,
                                                      py::arg("execute") = self);
}

void RenameColumnTransformation_render(py::handle self) {
    py::object HTML = zdo::lookup("ipywidgets", "HTML");
    self.attr("set_title")("Rename column");
    // Enter in "To" runs the step, and so does the Execute button, as in the other forms.
    self.attr("set_content")(HTML("Rename"), self.attr("column_dropdown"), HTML("To"), self.attr("new_name_input"),
                             self.attr("_new_execute_button")());
}

py::object RenameColumnTransformation_get_description(py::handle self) {
    py::object old_name = chosen_old_column(self);
    return text("<b>Rename column</b> '" + html_of(old_name) + "' to '" +
                html_of(self.attr("new_name_input").attr("value")) + "'");
}

py::object RenameColumnTransformation_get_code(py::handle self) {
    py::object old_name = chosen_old_column(self);
    py::str new_name(self.attr("new_name_input").attr("value"));
    py::dict mapping;
    zdo::set_item(mapping, old_name, new_name);
    check_something_renamed(mapping);
    check_new_names(self, zdo::list_of({old_name}), zdo::list_of({new_name}));
    const std::string frame = df_old();
    return text(frame + " = " + frame + ".rename(columns={" + zdo::code_literal(old_name) + ": " +
                zdo::code_literal(new_name) + "})");
}

// ------------------------------------------------------------------ quick access

void relabeler(py::handle box, py::handle /*widget*/) {
    py::object column = box.attr("column");
    py::object typed = box.attr("new_name_input").attr("value");
    if (typed.equal(column)) return;
    py::object step = module_attr("RenameColumnTransformation")(
        box.attr("framekeeper"), py::arg("column") = column,
        py::arg("new_name") = box.attr("new_name_input").attr("value"));
    step.attr("outlet") = box.attr("parent_view").attr("outlet");
    step.attr("execute")();
}

void RenameColumnQuickAccess_init(py::handle self, py::handle framekeeper, py::handle column,
                                  py::handle parent_view) {
    zdo::super(RenameColumnQuickAccess_cls, self).attr("__init__")();
    self.attr("framekeeper") = framekeeper;
    self.attr("column") = column;
    self.attr("parent_view") = parent_view;
    py::object field = module_attr("Text")(py::arg("value") = column, py::arg("focus_after_init") = true);
    self.attr("new_name_input") = field;
    py::object handler = zdo::closure(kModule, "RenameColumnQuickAccess.__init__.<locals>.relabeler", {p("widget")},
                                      zdo::body<relabeler>, py::make_tuple(self));
    field.attr("on_submit")(handler);
    py::object button = module_attr("Button")(py::arg("description") = "Rename", py::arg("on_click") = handler);
    self.attr("children") = list_of({field, button});
}

// ------------------------------------------------------------------ several columns

void adjust_new_name(py::handle row, py::handle dropdown) {
    row.attr("new_name").attr("value") = dropdown.attr("value");
}

void RenameEntry_init(py::handle self, py::handle column_options, py::dict kwargs) {
    zdo::super(RenameEntry_cls, self).attr("__init__")(**kwargs);
    py::object dropdown = module_attr("SingleColumnSelector")(
        py::arg("options") = column_options, py::arg("set_soft_value") = true, py::arg("focus_after_init") = true,
        py::arg("width") = "sm");
    self.attr("column_dropdown") = dropdown;
    py::object group = self.attr("selector_group");
    py::object execute = group.is_none() ? py::none() : py::object(group.attr("transformation"));
    self.attr("new_name") = module_attr("Text")(py::arg("value") = dropdown.attr("value"), py::arg("execute") = execute);
    dropdown.attr("on_change")(zdo::closure(kModule, "RenameEntry.__init__.<locals>.adjust_new_name", {p("dropdown")},
                                            zdo::body<adjust_new_name>, py::make_tuple(self)));
    self.attr("children") = list_of({dropdown, zdo::lookup("ipywidgets", "HTML")("&nbsp;to&nbsp;"),
                                         self.attr("new_name"), self.attr("delete_selector_button")});
}

void RenameEntry_test_set_rename(py::handle self, py::handle old_column_name, py::handle new_column_name) {
    self.attr("column_dropdown").attr("value") = old_column_name;
    self.attr("new_name").attr("value") = new_column_name;
}

void RenameSection_init(py::handle self, py::handle transformation, py::handle df) {
    zdo::super(RenameSection_cls, self).attr("__init__")();
    self.attr("df") = df;
    self.attr("transformation") = transformation;
    self.attr("init_selector_group")("add column");
    self.attr("children") = list_of({self.attr("selector_group"), self.attr("add_selector_button")});
}

py::object RenameSection_create_selector(py::handle self, py::handle show_delete_button, py::dict /*kwargs*/) {
    py::list options(self.attr("df").attr("columns"));
    return module_attr("RenameEntry")(options, py::arg("selector_group") = self,
                                      py::arg("show_delete_button") = show_delete_button);
}

// Old name -> new name, in the order of the rows; a repeated old column keeps
// its first position and takes the new name of its last row.
py::object RenameSection_get_rename_dict(py::handle self) {
    py::dict mapping;
    for (py::handle row : py::iter(self.attr("get_selectors")()))
        zdo::set_item(mapping, row.attr("column_dropdown").attr("value"), row.attr("new_name").attr("value"));
    return mapping;
}

void RenameMultipleColumnsTransformation_init(py::handle self, py::tuple args, py::handle /*column*/,
                                              py::dict kwargs) {
    zdo::super(RenameMultipleColumnsTransformation_cls, self).attr("__init__")(*args, **kwargs);
    zdo::lookup("zandoro.helper.transformation", "refuse_frame_without_columns")(
        self.attr("get_df")(), "to rename");
    self.attr("rename_section") = module_attr("RenameSection")(self, self.attr("get_df")());
}

void RenameMultipleColumnsTransformation_render(py::handle self) {
    self.attr("set_title")("Rename column(s)");
    self.attr("set_content")(self.attr("rename_section"), self.attr("rename_df_group"));
}

// Each rename of the code, in its order, as "Rename column" writes one:
// "Rename multiple column(s) 'a' to 'x', 'b' to 'y'".
py::object RenameMultipleColumnsTransformation_get_description(py::handle self) {
    std::string renames;
    for (auto item : py::dict(self.attr("rename_section").attr("get_rename_dict")())) {
        if (!renames.empty()) renames += ", ";
        renames += "'" + html_of(item.first) + "' to '" + html_of(item.second) + "'";
    }
    return text("<b>Rename multiple column(s)</b> " + renames);
}

py::object RenameMultipleColumnsTransformation_get_code(py::handle self) {
    py::object mapping = self.attr("rename_section").attr("get_rename_dict")();
    for (py::handle old_name : py::iter(mapping)) check_old_column(self, old_name);
    check_something_renamed(mapping);
    check_new_names(self, mapping.attr("keys")(), mapping.attr("values")());
    return text(std::string(py::str(module_attr("DF_NEW"))) + " = " + df_old() +
                ".rename(columns=" + zdo::code_literal(mapping) + ")");
}

void RenameMultipleColumnsTransformation_test_set_rename(py::handle self, py::handle old_column_name,
                                                         py::handle new_column_name) {
    py::object rows = self.attr("rename_section").attr("get_selectors")();
    zdo::get_item(rows, py::int_(-1)).attr("test_set_rename")(old_column_name, new_column_name);
}

}  // namespace

ZDO_MODULE(m) {
    py::handle ipywidgets = zdo::import("ipywidgets");
    m.attr("widgets") = ipywidgets;
    py::handle helper = zdo::import_names(m, "zandoro.helper", {"Transformation", "DF_OLD", "DF_NEW"});
    py::handle parts = zdo::import_names(m, "zandoro.transformations.groundparts",
                                         {"SelectorGroupMixin", "SelectorMixin", "SingleColumnSelector"});
    zdo::import_names(m, "zandoro.widgets", {"Text", "Button"});
    py::object Transformation = helper.attr("Transformation");

    zdo::ClassBuilder one(m, "RenameColumnTransformation", py::make_tuple(Transformation),
                          "The form \"Rename column\": renames one column of the frame in place. Keywords: column "
                          "(the column, preselected) and new_name (the starting new name; default the column's).");
    one.method("__init__", {zdo::varargs(), zdo::kwonly("column", py::none()), zdo::kwonly("new_name", py::none()),
                            zdo::varkw()},
               zdo::body<RenameColumnTransformation_init>);
    one.method("render", {}, zdo::body<RenameColumnTransformation_render>);
    one.method("get_description", {}, zdo::body<RenameColumnTransformation_get_description>);
    one.method("get_code", {}, zdo::body<RenameColumnTransformation_get_code>);
    one.attr("reads_values", py::bool_(false));  // names columns, never reads their values
    one.finish(&RenameColumnTransformation_cls);

    zdo::ClassBuilder quick(m, "RenameColumnQuickAccess", py::make_tuple(ipywidgets.attr("HBox")),
                            "A text field and a \"Rename\" button that rename one column at once, as a step "
                            "executed in the parent view's outlet. Arguments: framekeeper, column, parent_view.");
    quick.method("__init__", {p("framekeeper"), p("column"), p("parent_view")},
                 zdo::body<RenameColumnQuickAccess_init>);
    quick.finish(&RenameColumnQuickAccess_cls);

    zdo::ClassBuilder row(m, "RenameEntry", py::make_tuple(parts.attr("SelectorMixin"), ipywidgets.attr("HBox")),
                          "One row of the several-column rename: the old column, the new name, a delete button.");
    row.method("__init__", {p("column_options"), zdo::varkw()}, zdo::body<RenameEntry_init>);
    row.method("test_set_rename", {p("old_column_name"), p("new_column_name")},
               zdo::body<RenameEntry_test_set_rename>);
    row.finish(&RenameEntry_cls);

    zdo::ClassBuilder section(m, "RenameSection",
                              py::make_tuple(parts.attr("SelectorGroupMixin"), ipywidgets.attr("VBox")),
                              "The rows of the several-column rename with the \"add column\" button.");
    section.method("__init__", {p("transformation"), p("df")}, zdo::body<RenameSection_init>);
    section.method("create_selector", {p("show_delete_button", py::none()), zdo::varkw()},
                   zdo::body<RenameSection_create_selector>);
    section.method("get_rename_dict", {}, zdo::body<RenameSection_get_rename_dict>);
    section.finish(&RenameSection_cls);
    // Its frame is held weakly: once the history lets the frame go, the form does not keep it.
    zdo::lookup("zandoro.helper.transformation", "hold_frame_weakly")(m.attr("RenameSection"));

    zdo::ClassBuilder many(m, "RenameMultipleColumnsTransformation", py::make_tuple(Transformation),
                           "The form \"Rename column(s)\": renames any number of columns into a new frame.");
    many.method("__init__", {zdo::varargs(), zdo::kwonly("column", py::none()), zdo::varkw()},
                zdo::body<RenameMultipleColumnsTransformation_init>);
    many.method("render", {}, zdo::body<RenameMultipleColumnsTransformation_render>);
    many.method("get_description", {}, zdo::body<RenameMultipleColumnsTransformation_get_description>);
    many.method("get_code", {}, zdo::body<RenameMultipleColumnsTransformation_get_code>);
    many.method("test_set_rename", {p("old_column_name"), p("new_column_name")},
                zdo::body<RenameMultipleColumnsTransformation_test_set_rename>);
    many.attr("reads_values", py::bool_(false));
    many.finish(&RenameMultipleColumnsTransformation_cls);
}
