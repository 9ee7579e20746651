// zandoro.transformations.clusterlabel: group by columns and calculate one
// function of one column per row, under a result name the user may type.
//
//   AGGREGATION_OPTIONS    the functions a row offers, (label, pandas name)
//   AggregationSelector    one row: function, " of " column, "as" result name,
//                          delete button
//   AggregationSection     the growable list of rows; renders agg's argument as
//                          keyword items (name=('column', 'function')) when
//                          every result name can be a keyword, else as one
//                          unpacked dictionary that takes any name
//   GroupbyWithRename      the form: one line of pandas code, a new table or the
//                          results merged back as columns (a left merge, so rows
//                          whose key is missing stay)
//
// Names enter the code as Python literals (repr); the description escapes them.

#include "zdo/glue.hpp"
#include "zdo/widgets.hpp"
#include "zdo/html.hpp"

#include "aggregation_code.hpp"

#include <string>

namespace {

namespace py = pybind11;
using zdo::p;

// Python class objects, kept for zdo::super in the constructors. The module body passes their
// addresses to finish(), so each class has to be finished before an instance of it is made.
zdo::ClassRef AggregationSelector_cls;
zdo::ClassRef AggregationSection_cls;
zdo::ClassRef GroupbyWithRename_cls;

using zdo::module_attr;
using zdo::text_of;

using zdo::widgets::html_widget;

// None and a text of length 0 count as empty; a column label that is not a text, such as the
// number 0, counts as a choice.
bool is_empty(py::handle value) { return value.is_none() || (PyUnicode_Check(value.ptr()) && py::len(value) == 0); }

// The row hooks take texts; None stands for "nothing".
void check_text(py::handle value, const char* argument) {
    // PyUnicode_Check also accepts subclasses of str; a number is refused here even if the frame
    // has a column labelled with it.
    if (!value.is_none() && !PyUnicode_Check(value.ptr()))
        zdo::raise(PyExc_TypeError, std::string(argument) + " must be a str or None, not " + zdo::type_name(value));
}

// ------------------------------------------------------------------ row

void AggregationSelector_init(py::handle self, py::handle df_columns, py::handle show_delete_button, py::dict kwargs) {
    // The remaining keywords go on to the next __init__ in line; create_selector sends
    // selector_group this way. That call has to come first, because the code below reads
    // selector_group and delete_selector_button from self and sets neither.
    py::dict base;
    base["show_delete_button"] = show_delete_button;
    for (auto item : kwargs) base[item.first] = item.second;
    zdo::super(AggregationSelector_cls, self).attr("__init__")(**base);

    // The row asks for the focus only if it has a delete button. truthy() turns None, which
    // create_selector has as its default, into a plain false.
    self.attr("aggregation_dropdown") = module_attr("Singleselect")(
        py::arg("options") = module_attr("AGGREGATION_OPTIONS"), py::arg("placeholder") = "Choose aggregation",
        py::arg("set_soft_value") = true, py::arg("width") = "sm",
        py::arg("focus_after_init") = zdo::truthy(show_delete_button));
    self.attr("column_dropdown") = module_attr("SingleColumnSelector")(py::arg("options") = df_columns,
                                                                       py::arg("width") = "sm");
    // The text field gets the section as its execute target, and AggregationSection's execute
    // forwards the call to the form, so the transformation can be run from here.
    self.attr("new_column_name") = module_attr("Text")(py::arg("placeholder") = "Column name (optional)",
                                                       py::arg("execute") = self.attr("selector_group"));

    py::object HBox = zdo::lookup("ipywidgets", "HBox");
    py::list of_line;
    of_line.append(html_widget(" of "));
    of_line.append(self.attr("column_dropdown"));
    py::list as_line;
    as_line.append(html_widget("as"));
    as_line.append(self.attr("new_column_name"));
    py::list lines;
    lines.append(HBox(of_line));
    lines.append(HBox(as_line));
    py::list children;
    children.append(self.attr("aggregation_dropdown"));
    children.append(zdo::lookup("ipywidgets", "VBox")(lines));
    children.append(self.attr("delete_selector_button"));
    // The row is itself an HBox, so its children stand side by side: the function, then the two
    // lines stacked in a VBox, then the delete button.
    self.attr("children") = children;
}

// Both helpers read the dropdowns at each call and cache nothing, so validation, description and
// code each see the current choice. Either may return None while nothing is chosen.
py::object column_of(py::handle self) { return self.attr("column_dropdown").attr("value"); }
py::object function_of(py::handle self) { return self.attr("aggregation_dropdown").attr("value"); }

// Returns True or raises, never False, so callers ignore the result and rely on the exception. The
// column is tested first: a row with neither choice made reports the missing column.
py::object AggregationSelector_has_valid_value(py::handle self) {
    py::object column = column_of(self);
    py::object function = function_of(self);
    if (is_empty(column)) zdo::raise_zandoro_error(groupby_code::kMissingColumnMessage);
    if (is_empty(function)) zdo::raise_zandoro_error(groupby_code::kMissingFunctionMessage);
    return py::bool_(true);
}

// The typed name, unchanged; without one, <column>_<function>.
py::object result_name(py::handle self) {
    // Only the length decides, so a single space counts as a typed name and is kept as it is.
    py::object typed = self.attr("new_column_name").attr("value");
    if (py::len(typed) > 0) return typed;
    // str() lets labels that are not texts take part: column 2020 with function sum gives
    // "2020_sum". With nothing chosen the same step gives "None_None", which is why code that uses
    // the name for good calls has_valid_value first.
    return zdo::concat(zdo::concat(py::str(column_of(self)), py::str("_")), py::str(function_of(self)));
}

// Tells whether this row can be written as name=('column', 'function'). The name judged is the
// final one, typed or derived, so a column label with a space can rule out the keyword form even
// if the user typed nothing.
py::object AggregationSelector_has_valid_simple_syntax(py::handle self) {
    try {
        return py::bool_(groupby_code::has_valid_simple_syntax(result_name(self), column_of(self)));
    } catch (py::error_already_set&) {
        // A Python error while the name is built or judged counts as "not simple";
        // get_aggregation_code then uses the dictionary form, which takes any name.
        return py::bool_(false);
    }
}

// One entry for the section to merge, for example {'n': ('price', 'count')}. The values stay
// Python objects here; they become code text only once all rows are merged.
py::object AggregationSelector_get_robust_aggregation_dict(py::handle self) {
    py::dict entry;
    entry[result_name(self)] = py::make_tuple(column_of(self), function_of(self));
    return std::move(entry);
}

// Writes the item without testing whether the name can be a keyword; the section calls it only
// after every row has passed has_valid_simple_syntax.
py::object AggregationSelector_get_simple_aggregation_syntax(py::handle self) {
    return py::str(groupby_code::named_item_code(result_name(self), column_of(self), function_of(self)));
}

void AggregationSelector_test_select_aggregation_functions(py::handle self, py::handle aggregation_function,
                                                           py::handle column_name, py::handle new_column_name) {
    // All three arguments are checked before the first widget changes, so a wrong type in the last
    // one leaves the row as it was.
    check_text(aggregation_function, "aggregation_function");
    check_text(column_name, "column_name");
    check_text(new_column_name, "new_column_name");
    self.attr("aggregation_dropdown").attr("value") = aggregation_function;
    self.attr("column_dropdown").attr("value") = column_name;
    // The text field holds text only: None empties it.
    self.attr("new_column_name").attr("value") = new_column_name.is_none() ? py::str("") : py::str(new_column_name);
}

// ------------------------------------------------------------------ section

void AggregationSection_init(py::handle self, py::handle transformation) {
    zdo::super(AggregationSection_cls, self).attr("__init__")();
    self.attr("transformation") = transformation;
    // The labels are copied once, when the section is built; rows added later offer this same
    // list. create_selector reads df_columns, so it is set before init_selector_group, the first
    // call that may need a row.
    py::list names;
    for (py::handle name : py::iter(transformation.attr("get_df")().attr("columns"))) names.append(name);
    self.attr("df_columns") = names;
    self.attr("init_selector_group")(py::arg("add_button_text") = "add calculation");
    // selector_group and add_selector_button are not set in this function, so they can be read
    // only after the calls above.
    py::list children;
    children.append(html_widget("<h4>and Calculate</h4>"));
    children.append(self.attr("selector_group"));
    children.append(self.attr("add_selector_button"));
    self.attr("children") = children;
}

// Makes one row and passes the section itself as selector_group, which links the row back to the
// form. Further keywords are accepted but dropped.
py::object AggregationSection_create_selector(py::handle self, py::handle show_delete_button, py::dict /*kwargs*/) {
    return module_attr("AggregationSelector")(self.attr("df_columns"), py::arg("selector_group") = self,
                                              py::arg("show_delete_button") = show_delete_button);
}

// Joins the rows' items with commas, for example n=('price', 'count'), qty_sum=('qty', 'sum'). The
// first incomplete row raises and no text is returned. Python refuses a repeated keyword in a
// call, so the names must differ; is_valid_transformation sees to that beforehand.
py::object AggregationSection_get_simple_aggregation_syntax(py::handle self) {
    std::string code;
    bool first = true;
    // The iterator holds its own reference to what it walks over, so the temporary result of
    // get_selectors may go away while the loop runs.
    for (py::handle row : py::iter(self.attr("get_selectors")())) {
        row.attr("has_valid_value")();
        if (!first) code += ", ";
        first = false;
        code += text_of(row.attr("get_simple_aggregation_syntax")());
    }
    return py::str(code);
}

// Used as soon as one name cannot be a keyword, such as 'total price'. All rows go into one
// dictionary, the simple ones too, so that agg gets a single unpacked argument and the order of
// the rows is kept.
py::object AggregationSection_get_robust_aggregation_syntax(py::handle self) {
    py::dict merged;  // a result name seen before keeps its place and takes the later pair
    for (py::handle row : py::iter(self.attr("get_selectors")())) {
        row.attr("has_valid_value")();
        for (auto item : py::dict(row.attr("get_robust_aggregation_dict")())) merged[item.first] = item.second;
    }
    return py::str(groupby_code::unpacked_map_code(merged));
}

// Chooses one form for the whole argument. With the names n and 'total price' the second row is
// not simple, so both are written in the dictionary; with n and qty_sum both become keywords.
py::object AggregationSection_get_aggregation_code(py::handle self) {
    bool all_simple = true;
    // The loop does not stop at the first name that is not simple, so the remaining rows are still
    // checked for a missing column or function.
    for (py::handle row : py::iter(self.attr("get_selectors")())) {
        row.attr("has_valid_value")();
        if (!zdo::truthy(row.attr("has_valid_simple_syntax")())) all_simple = false;
    }
    // Both writers are looked up by name on the Python object, so a subclass can replace them; the
    // strings here must match the names registered in the module body.
    if (all_simple) return self.attr("_get_simple_aggregation_syntax")();
    return self.attr("_get_robust_aggregation_syntax")();
}

void AggregationSection_execute(py::handle self) { self.attr("transformation").attr("execute")(); }

void AggregationSection_test_select_aggregation_functions(py::handle self, py::handle aggregation_function,
                                                          py::handle column_name, py::handle new_column_name) {
    // Fills the last row, so a test adds a row first and then calls this to set it. The list must
    // hold at least one row.
    py::list rows(self.attr("get_selectors")());
    rows[py::len(rows) - 1].attr("test_select_aggregation_functions")(aggregation_function, column_name,
                                                                        new_column_name);
}

// ------------------------------------------------------------------ form

void GroupbyWithRename_init(py::handle self, py::tuple args, py::dict kwargs) {
    // The base constructor runs first because get_df() is needed by the lines below and again by
    // the section's own constructor.
    zdo::super(GroupbyWithRename_cls, self).attr("__init__")(*args, **kwargs);
    // Stops before any widget is built when the frame has no columns, since there would be nothing
    // to offer in the dropdowns.
    zdo::lookup("zandoro.helper.transformation", "refuse_frame_without_columns")(
        self.attr("get_df")(), "to group by");
    py::list names;
    for (py::handle name : py::iter(self.attr("get_df")().attr("columns"))) names.append(name);
    self.attr("groupby_columns") = module_attr("Multiselect")(
        py::arg("options") = names, py::arg("placeholder") = "Choose column(s)", py::arg("focus_after_init") = true);
    // The section keeps the form as its transformation: it reads the frame through it now and
    // calls its execute later.
    self.attr("aggregation_section") = module_attr("AggregationSection")(self);
    // Pairs of label and value. merges() reads the value, true for new columns; get_metainfos
    // reports the label. A changed label therefore alters the reported facts but not the generated
    // code.
    py::list styles;
    styles.append(py::make_tuple("New Table", false));
    styles.append(py::make_tuple("New Columns", true));
    self.attr("merge_result") = module_attr("Singleselect")(py::arg("placeholder") = "Choose style",
                                                            py::arg("options") = styles,
                                                            py::arg("set_soft_value") = true);
}

// Only arranges the input widgets that the constructor made, so rendering again keeps the user's
// choices. rename_df_group is not created in this class and comes from the base.
void GroupbyWithRename_render(py::handle self) {
    self.attr("set_title")("Group by with column rename");
    py::list children;
    children.append(html_widget("<h4>Group By</h4>"));
    children.append(self.attr("groupby_columns"));
    children.append(html_widget("<br>"));
    children.append(self.attr("aggregation_section"));
    children.append(html_widget("and store result as"));
    children.append(self.attr("merge_result"));
    children.append(self.attr("rename_df_group"));
    self.attr("set_content")(zdo::lookup("ipywidgets", "VBox")(children));
}

// The one place that interprets the style. No choice (None) counts as false, that is, as a new
// table; description, validation, code and preview all follow this answer.
bool merges(py::handle self) { return zdo::truthy(self.attr("merge_result").attr("value")); }

// The group-by columns, then each row's function of its column and the name of
// its result (the code's), as Group by and aggregate writes them: "Group by
// region and calculate new column(s) count of price as 'n'; sum of qty as 'qty_sum'".
py::object GroupbyWithRename_get_description(py::handle self) {
    // The names come back as one plain text, which is escaped as a whole below. The bold tags are
    // added outside the escaping so that they still work as markup.
    py::object names = module_attr("list_to_string")(self.attr("groupby_columns").attr("value"),
                                                     py::arg("quoted") = false);
    std::string calculations;
    for (py::handle row : py::iter(self.attr("aggregation_section").attr("get_selectors")())) {
        // The text is no longer empty after the first row, since " of " is always added, so this
        // test places the separator only between rows.
        if (!calculations.empty()) calculations += "; ";
        calculations += zdo::html_of(function_of(row)) + " of " + zdo::html_of(column_of(row)) + " as '" +
                        zdo::html_of(result_name(row)) + "'";
    }
    std::string description = "<b>Group by</b> " + zdo::html_text(text_of(names)) +
                              " <b>and calculate new column(s)</b> " + calculations;
    // Merging puts its words in front of the same sentence: "Add new column(s) based on Group by
    // region and calculate ...".
    if (merges(self)) description = "<b>Add new column(s)</b> based on " + description;
    return py::str(description);
}

// Every row's result column must be new: two rows with one name would leave
// one calculation out (or not run at all), a name of the frame's own columns
// would make the merge rename both (price_x, price_y), and in a new table a
// name of a group-by column cannot stand beside it.
py::object GroupbyWithRename_is_valid_transformation(py::handle self) {
    py::object keys = self.attr("groupby_columns").attr("value");
    if (py::len(keys) == 0)
        zdo::raise_zandoro_error("You did not select any columns to group by.<br>Please select some groupby column(s)");
    groupby_code::check_group_keys(self.attr("get_df")(), keys);
    groupby_code::check_groupable_keys(self.attr("get_df")(), keys);
    // The names and the (column, function) pairs are collected in row order. has_valid_value comes
    // before result_name so that a name made from a missing choice never reaches the name check.
    py::list names;
    py::list pairs;
    for (py::handle row : py::iter(self.attr("aggregation_section").attr("get_selectors")())) {
        row.attr("has_valid_value")();
        names.append(result_name(row));
        pairs.append(py::make_tuple(column_of(row), function_of(row)));
    }
    groupby_code::check_complex_calculations(self.attr("get_df")(), pairs);
    py::object check = zdo::lookup("zandoro.helper.names", "check_new_columns");
    // The names to avoid depend on the style. In a frame with region and price, grouped by region,
    // the result name price is refused for a merge but allowed in a new table, where the old price
    // column is gone; region is refused in both.
    if (merges(self))
        check(names, self.attr("get_df")().attr("columns"),
              py::arg("advice") = "Please type another result name, or rename or drop the existing column first.");
    else
        check(names, keys, py::arg("where") = "The grouped table",
              py::arg("advice") = "Please type another result name.");
    return py::bool_(true);
}

// pandas' refusal of a calculation that does not fit a column, in words.
py::object GroupbyWithRename_get_exception_message(py::handle /*self*/, py::handle exception) {
    return groupby_code::exception_message(exception);
}

// Arrow columns whose calculation pyarrow would change are read as pandas
// holds them without Arrow before the grouping (groupby_code::reading_code).
py::object GroupbyWithRename_get_code(py::handle self) {
    // Worked example, with old and new for the two frame names and nothing to convert: keys
    // ['region'] and one row counting price as n give new =
    // old.groupby(['region']).agg(n=('price', 'count')).reset_index().
    std::string aggregation = text_of(self.attr("aggregation_section").attr("get_aggregation_code")());
    py::object keys = self.attr("groupby_columns").attr("value");
    // Always written as a list, even for one key, because pandas takes a tuple as a single label.
    // The same literal serves groupby and the merge's on, so both use the same keys.
    std::string columns = zdo::code_literal(py::list(keys));
    py::list pairs;
    for (py::handle row : py::iter(self.attr("aggregation_section").attr("get_selectors")()))
        pairs.append(py::make_tuple(column_of(row), function_of(row)));
    // The conversion follows the frame's name inside the grouped expression only; the left side of
    // the merge is the frame as it was, so its own columns keep their types.
    std::string reading = groupby_code::reading_code(self.attr("get_df")(), keys, pairs);
    std::string df_old = text_of(module_attr("DF_OLD"));
    std::string df_new = text_of(module_attr("DF_NEW"));
    // reset_index turns the group keys from the index back into ordinary columns, so they stand
    // beside the results.
    std::string grouped = df_old + reading + ".groupby(" + columns + ").agg(" + aggregation + ").reset_index()";
    // The grouped table has one row per key combination, so the merge adds columns without
    // multiplying rows: regions N, N, S with a count of price, none missing, get n = 2, 2, 1.
    if (merges(self)) return py::str(df_new + " = " + df_old + ".merge(" + grouped + ", on=" + columns + ", how=\"left\")");
    return py::str(df_new + " = " + grouped);
}

// Reports the label of the style and the number of keys, not the names of the columns.
py::object GroupbyWithRename_get_metainfos(py::handle self) {
    py::dict facts;
    facts["groupby_type"] = self.attr("merge_result").attr("label");
    facts["groupby_columns_count"] = py::int_(py::len(self.attr("groupby_columns").attr("value")));
    return std::move(facts);
}

// True for a new table, whose columns differ from the frame's; False for a merge, where the old
// columns remain and a selection among them still makes sense.
py::object GroupbyWithRename_reset_preview_columns_selection(py::handle self) { return py::bool_(!merges(self)); }

py::object GroupbyWithRename_test_select_groupby_columns(py::handle self, py::handle groupby_columns) {
    self.attr("groupby_columns").attr("value") = groupby_columns;
    // Returns the form itself so that a test can chain calls. borrow takes a new reference,
    // because the returned object gives one up when it is destroyed.
    return zdo::borrow(self);
}

// Passes the texts to the section, which sets its last row. An empty result name leaves the name
// to be derived from column and function.
void GroupbyWithRename_test_select_aggregation(py::handle self, py::handle aggregation_function,
                                               py::handle column_name, py::handle new_column_name) {
    self.attr("aggregation_section")
        .attr("test_select_aggregation_functions")(aggregation_function, column_name, new_column_name);
}

// Expects the value, true or false, not the label shown in the dropdown.
void GroupbyWithRename_test_select_merge_result(py::handle self, py::handle merge_result) {
    self.attr("merge_result").attr("value") = merge_result;
}

}  // namespace

// The imported names are put on the module first: the class statements below take their bases from
// it, and the methods look up widgets and helpers there through module_attr when they run.
ZDO_MODULE(m) {
    py::handle ipywidgets = zdo::import("ipywidgets");
    m.attr("widgets") = ipywidgets;
    zdo::import_names(m, "zandoro.helper", {"Transformation", "list_to_string", "DF_OLD", "DF_NEW", "ZandoroError"});
    zdo::import_names(m, "zandoro.widgets", {"Multiselect", "Singleselect", "Text"});
    zdo::import_names(m, "zandoro.transformations.groundparts",
                      {"SelectorGroupMixin", "SelectorMixin", "SingleColumnSelector"});
    // Each row reads this through module_attr when it is built, so it has to exist on the module
    // under exactly this name.
    m.attr("AGGREGATION_OPTIONS") = groupby_code::aggregation_options();

    // The mixin stands before HBox, so Python finds its methods first and the super call in
    // __init__ reaches it before the widget class. The section below follows the same order.
    zdo::ClassBuilder row(m, "AggregationSelector", py::make_tuple(m.attr("SelectorMixin"), ipywidgets.attr("HBox")),
                          "One calculation row: a function of a column, stored under an optional result name.");
    row.method("__init__", {p("df_columns"), p("show_delete_button", true), zdo::varkw()},
               zdo::body<AggregationSelector_init>);
    row.method("has_valid_value", {}, zdo::body<AggregationSelector_has_valid_value>);
    row.method("has_valid_simple_syntax", {}, zdo::body<AggregationSelector_has_valid_simple_syntax>);
    row.method("get_robust_aggregation_dict", {}, zdo::body<AggregationSelector_get_robust_aggregation_dict>);
    row.method("get_simple_aggregation_syntax", {}, zdo::body<AggregationSelector_get_simple_aggregation_syntax>);
    row.method("test_select_aggregation_functions", {p("aggregation_function"), p("column_name"), p("new_column_name")},
               zdo::body<AggregationSelector_test_select_aggregation_functions>);
    // Ends the class and gets the address of the reference that AggregationSelector_init passes to
    // zdo::super.
    row.finish(&AggregationSelector_cls);

    zdo::ClassBuilder section(m, "AggregationSection",
                              py::make_tuple(m.attr("SelectorGroupMixin"), ipywidgets.attr("VBox")),
                              "The growable list of calculation rows and the argument of the aggregation call.");
    section.method("__init__", {p("transformation")}, zdo::body<AggregationSection_init>);
    // The default None gives a row without a delete button and without the focus.
    section.method("create_selector", {p("show_delete_button", py::none()), zdo::varkw()},
                   zdo::body<AggregationSection_create_selector>);
    // get_aggregation_code finds these two by their strings, underscore included; a rename has to
    // be made in both places.
    section.method("_get_simple_aggregation_syntax", {}, zdo::body<AggregationSection_get_simple_aggregation_syntax>);
    section.method("_get_robust_aggregation_syntax", {}, zdo::body<AggregationSection_get_robust_aggregation_syntax>);
    section.method("get_aggregation_code", {}, zdo::body<AggregationSection_get_aggregation_code>);
    section.method("execute", {}, zdo::body<AggregationSection_execute>);
    section.method("test_select_aggregation_functions",
                   {p("aggregation_function"), p("column_name"), p("new_column_name")},
                   zdo::body<AggregationSection_test_select_aggregation_functions>);
    section.finish(&AggregationSection_cls);

    zdo::ClassBuilder form(m, "GroupbyWithRename", py::make_tuple(m.attr("Transformation")),
                           "Group by columns and calculate one function of one column per row, each under an "
                           "optional result name; the result is a new table or new columns merged into the frame.");
    form.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<GroupbyWithRename_init>);
    form.method("render", {}, zdo::body<GroupbyWithRename_render>);
    form.method("get_description", {}, zdo::body<GroupbyWithRename_get_description>);
    form.method("is_valid_transformation", {}, zdo::body<GroupbyWithRename_is_valid_transformation>);
    form.method("get_code", {}, zdo::body<GroupbyWithRename_get_code>);
    form.method("get_exception_message", {p("exception")}, zdo::body<GroupbyWithRename_get_exception_message>);
    form.method("get_metainfos", {}, zdo::body<GroupbyWithRename_get_metainfos>);
    form.method("reset_preview_columns_selection", {}, zdo::body<GroupbyWithRename_reset_preview_columns_selection>);
    form.method("test_select_groupby_columns", {p("groupby_columns")},
                zdo::body<GroupbyWithRename_test_select_groupby_columns>);
    // Each argument defaults to an empty text, which is_empty treats as no choice: a call that
    // leaves out the function or the column makes a row that fails has_valid_value.
    form.method("test_select_aggregation",
                {p("aggregation_function", ""), p("column_name", ""), p("new_column_name", "")},
                zdo::body<GroupbyWithRename_test_select_aggregation>);
    form.method("test_select_merge_result", {p("merge_result")},
                zdo::body<GroupbyWithRename_test_select_merge_result>);
    form.finish(&GroupbyWithRename_cls);
}
