// zandoro.transformations.rankorder: the form "Sort column(s)".
//
//   SortDimension    one row: a column, a direction (ascending or descending)
//                    and the row's delete button (an empty placeholder on the
//                    first row, which cannot be removed)
//   SortSection      the growable list of rows with the button "add column"
//   SortTransformer  the form: one line of sort_values code
//
// Both dropdowns of a row are soft single selects: a row always holds a column
// and a direction, so the code never has an empty entry.  The column list and
// the flag list enter the code as Python list literals (repr of every name);
// the description escapes the names it shows.  An object column whose values
// cannot be put in one order (texts and numbers), and an Arrow column pyarrow
// cannot sort (lists, structs, maps, dictionaries), is refused by name.

#include "zdo/glue.hpp"
#include "zdo/html.hpp"

#include <string>

namespace {

namespace py = pybind11;
using zdo::p;

constexpr const char* kAscending = "ascending (A-Z)";
constexpr const char* kDescending = "descending (Z-A)";

zdo::ClassRef SortDimension_cls;
zdo::ClassRef SortSection_cls;
zdo::ClassRef SortTransformer_cls;

using zdo::module_attr;
using zdo::text_of;

py::list direction_options() {
    py::list options;
    options.append(py::make_tuple(kAscending, true));
    options.append(py::make_tuple(kDescending, false));
    return options;
}

py::list css(const char* name) {
    py::list classes;
    classes.append(name);
    return classes;
}

// ------------------------------------------------------------------ row

void SortDimension_init(py::handle self, py::handle column_options, py::handle default_column, py::dict kwargs) {
    zdo::super(SortDimension_cls, self).attr("__init__")(**kwargs);
    self.attr("column_dropdown") = module_attr("SingleColumnSelector")(
        py::arg("options") = column_options, py::arg("value") = default_column, py::arg("focus_after_init") = true,
        py::arg("set_soft_value") = true, py::arg("width") = "sm",
        py::arg("css_classes") = css("zandoro-sort-column"));
    self.attr("direction_dropdown") =
        module_attr("Singleselect")(py::arg("options") = direction_options(), py::arg("set_soft_value") = true,
                                    py::arg("width") = "sm", py::arg("css_classes") = css("zandoro-sort-direction"));
    py::list children;
    children.append(self.attr("column_dropdown"));
    children.append(self.attr("direction_dropdown"));
    children.append(self.attr("delete_selector_button"));
    self.attr("children") = children;
}

void SortDimension_test_select_column(py::handle self, py::handle column_name) {
    self.attr("column_dropdown").attr("value") = column_name;
}

void SortDimension_test_select_sort_direction(py::handle self, py::handle sort_direction) {
    self.attr("direction_dropdown").attr("value") = sort_direction;
}

// ------------------------------------------------------------------ section

void SortSection_init(py::handle self, py::handle df, py::handle default_column) {
    zdo::super(SortSection_cls, self).attr("__init__")();
    self.attr("df") = df;
    self.attr("default_column") = default_column;
    self.attr("init_selector_group")(py::arg("add_button_text") = "add column");
    py::list children;
    children.append(self.attr("selector_group"));
    children.append(self.attr("add_selector_button"));
    self.attr("children") = children;
}

py::object SortSection_create_selector(py::handle self, py::handle default_column, py::handle show_delete_button) {
    // The names are read anew for every row, in the frame's column order.
    py::list names(self.attr("df").attr("columns"));
    return module_attr("SortDimension")(names, py::arg("default_column") = default_column,
                                        py::arg("show_delete_button") = show_delete_button,
                                        py::arg("selector_group") = self);
}

py::object SortSection_get_initial_selector(py::handle self) {
    return self.attr("create_selector")(py::arg("default_column") = self.attr("default_column"),
                                        py::arg("show_delete_button") = false);
}

py::list of_rows(py::handle self, const char* dropdown, const char* field) {
    py::list values;
    for (py::handle row : py::iter(self.attr("get_selectors")())) values.append(row.attr(dropdown).attr(field));
    return values;
}

py::object SortSection_get_columns(py::handle self) { return of_rows(self, "column_dropdown", "value"); }
py::object SortSection_get_directions(py::handle self) { return of_rows(self, "direction_dropdown", "value"); }
py::object SortSection_get_directions_string(py::handle self) { return of_rows(self, "direction_dropdown", "label"); }

py::object last_row(py::handle self) {
    py::list rows(self.attr("get_selectors")());
    return rows[py::len(rows) - 1];
}

void SortSection_test_select_column(py::handle self, py::handle column_name) {
    last_row(self).attr("test_select_column")(column_name);
}

void SortSection_test_select_sort_direction(py::handle self, py::handle sort_direction) {
    last_row(self).attr("test_select_sort_direction")(sort_direction);
}

// ------------------------------------------------------------------ form

void SortTransformer_init(py::handle self, py::tuple args, py::handle column, py::dict kwargs) {
    zdo::super(SortTransformer_cls, self).attr("__init__")(*args, **kwargs);
    zdo::lookup("zandoro.helper.transformation", "refuse_frame_without_columns")(
        self.attr("get_df")(), "to sort the rows by");
    self.attr("sort_section") =
        module_attr("SortSection")(self.attr("get_df")(), py::arg("default_column") = column);
}

void SortTransformer_render(py::handle self) {
    self.attr("set_title")("Sort column(s)");
    self.attr("set_content")(self.attr("sort_section"), self.attr("rename_df_group"));
}

py::object SortTransformer_get_description(py::handle self) {
    py::object section = self.attr("sort_section");
    py::list columns(section.attr("get_columns")());
    py::list labels(section.attr("get_directions_string")());
    std::string rows;
    for (size_t i = 0; i < py::len(columns); ++i) {
        if (i > 0) rows += ", ";
        rows += zdo::html_text(text_of(columns[i])) + " " + text_of(labels[i]);
    }
    return py::str("<b>Sort column(s)</b> " + rows);
}

// What pandas infers for an object column whose values Python can always put
// in one order: texts, bytes, numbers other than complex, booleans.
bool orderable_kind(const std::string& kind) {
    for (const char* known : {"string", "bytes", "integer", "floating", "mixed-integer-float", "boolean", "empty"})
        if (kind == known) return true;
    return false;
}

[[noreturn]] void refuse_unordered(py::handle column, py::error_already_set& error) {
    // numpy's own sentence for arrays compared as values says nothing to a user: the values are lists.
    const std::string why = error.matches(PyExc_ValueError) ? "lists, held as arrays" : zdo::html_of(error.value());
    zdo::raise_zandoro_error(
        "The column <b>" + zdo::html_of(column) + "</b> holds values that cannot be put in one order (" + why +
        "), so the rows cannot be sorted by it.<br>Please change the column's type first (to String, or to a number "
        "type if it holds numbers), or sort by other columns.");
}

// pandas' and numpy's failures to order values: a TypeError of values Python
// cannot compare, a ValueError of numpy arrays held as values (lists read from
// parquet), whose comparison gives no single truth value.
bool unordered(py::error_already_set& error) {
    return error.matches(PyExc_TypeError) || error.matches(PyExc_ValueError);
}

// The message that refuses a column pyarrow cannot sort (lists, structs,
// maps, a dictionary), or an empty text for any other column.
std::string arrow_refusal(py::handle column, py::handle dtype) {
    py::object kind = zdo::lookup("zandoro.arrow.kinds", "arrow_kind")(dtype);
    if (kind.is_none()) return "";
    const bool dictionary = zdo::truthy(zdo::lookup("zandoro.arrow.kinds", "is_arrow_dictionary")(dtype));
    if (!dictionary && text_of(kind) != "container") return "";
    const std::string type = zdo::html_text(text_of(dtype.attr("pyarrow_dtype")));
    return "The column <b>" + zdo::html_of(column) + "</b> holds " +
           (dictionary ? "an Arrow dictionary (" + type + ")" : "lists, structs or maps kept by Arrow (" + type + ")") +
           ", which pandas cannot put in order, so the rows cannot be sorted by it.<br>Please change the column's "
           "type first (" + (dictionary ? "to Category or String" : "to String") + "), or sort by other columns.";
}

// Sorting an object column that mixes texts and numbers (or holds complex
// numbers, Timestamps with and without a time zone, lists for a key among
// several) fails in pandas with a bare TypeError, and pyarrow sorts no Arrow
// lists, structs, maps or dictionaries: such columns are refused by name.  The object columns whose
// inferred kind is not plainly orderable are tried first, on their own and
// then as the sort has them, and a failure is refused with a message that
// names the column: nothing is recorded.
py::object SortTransformer_is_valid_transformation(py::handle self) {
    py::object section = self.attr("sort_section");
    py::list columns(section.attr("get_columns")());
    py::list directions(section.attr("get_directions")());
    py::object df = self.attr("get_df")();
    py::object frame_columns = df.attr("columns");
    py::object infer = zdo::lookup("pandas.api.types", "infer_dtype");
    py::object numpy_dtype = zdo::lookup("numpy", "dtype");
    py::list doubtful;
    for (py::handle column : columns) {
        if (!zdo::contains(frame_columns, column)) continue;
        py::object series = zdo::get_item(df, column);
        py::object dtype = series.attr("dtype");
        const std::string refusal = arrow_refusal(column, dtype);
        if (!refusal.empty()) {
            // Values Python cannot order either (dicts) are refused in the words the
            // same values in an object column get.
            if (zdo::lookup("zandoro.arrow.kinds", "arrow_kind")(dtype).equal(py::str("container"))) {
                try {
                    zdo::lookup("zandoro.arrow.counterparts", "counterpart")(series).attr("sort_values")();
                } catch (py::error_already_set& error) {
                    if (!unordered(error)) throw;
                    refuse_unordered(column, error);
                }
            }
            zdo::raise_zandoro_error(refusal);
        }
        if (!zdo::is_instance(dtype, numpy_dtype) || text_of(dtype.attr("kind")) != "O") continue;
        if (!orderable_kind(text_of(infer(series, py::arg("skipna") = true)))) doubtful.append(column);
    }
    if (py::len(doubtful) == 0) return py::bool_(true);

    for (py::handle column : doubtful) {
        try {
            zdo::get_item(df, column).attr("sort_values")();
        } catch (py::error_already_set& error) {
            if (!unordered(error)) throw;
            refuse_unordered(column, error);
        }
    }
    // Several keys are grouped before they are ordered, which values without a
    // hash (lists, dicts) refuse: the column named is the first that has such values.
    if (py::len(columns) > 1) {
        // The keys as the sort has them, each once (the frame of the keys holds each column once).
        py::list by, ascending;
        for (size_t i = 0; i < py::len(columns); ++i) {
            if (!zdo::contains(frame_columns, columns[i]) || zdo::contains(by, columns[i])) continue;
            by.append(columns[i]);
            ascending.append(directions[i]);
        }
        py::object culprit = doubtful[0];
        try {
            zdo::get_item(df, by).attr("sort_values")(py::arg("by") = by, py::arg("ascending") = ascending);
        } catch (py::error_already_set& error) {
            if (!unordered(error)) throw;
            for (py::handle column : doubtful) {
                try {
                    zdo::get_item(df, column).attr("drop_duplicates")();
                } catch (py::error_already_set& unhashable) {
                    if (!unhashable.matches(PyExc_TypeError)) throw;
                    culprit = py::reinterpret_borrow<py::object>(column);
                    break;
                }
            }
            refuse_unordered(culprit, error);
        }
    }
    return py::bool_(true);
}

py::object SortTransformer_get_code(py::handle self) {
    py::object section = self.attr("sort_section");
    return py::str(text_of(module_attr("DF_NEW")) + " = " + text_of(module_attr("DF_OLD")) +
                   ".sort_values(by=" + zdo::code_literal(section.attr("get_columns")()) +
                   ", ascending=" + zdo::code_literal(section.attr("get_directions")()) + ")");
}

py::object SortTransformer_get_metainfos(py::handle self) {
    py::dict facts;
    facts["sort_dimensions_count"] = py::int_(py::len(self.attr("sort_section").attr("get_selectors")()));
    return std::move(facts);
}

void SortTransformer_test_select_column(py::handle self, py::handle column_name) {
    self.attr("sort_section").attr("test_select_column")(column_name);
}

void SortTransformer_test_select_sort_direction(py::handle self, py::handle sort_direction) {
    bool ascending;
    if (py::str("ascending").equal(sort_direction)) {
        ascending = true;
    } else if (py::str("descending").equal(sort_direction)) {
        ascending = false;
    } else {
        zdo::raise(PyExc_Exception, "Invalid sort direction");
    }
    self.attr("sort_section").attr("test_select_sort_direction")(py::bool_(ascending));
}

}  // namespace

ZDO_MODULE(m) {
    py::handle ipywidgets = zdo::import("ipywidgets");
    m.attr("widgets") = ipywidgets;
    zdo::import_names(m, "zandoro.helper", {"Transformation", "DF_OLD", "DF_NEW"});
    m.attr("Singleselect") = zdo::import("zandoro.widgets.choicebox").attr("Singleselect");
    zdo::import_names(m, "zandoro.transformations.groundparts",
                      {"SelectorGroupMixin", "SelectorMixin", "SingleColumnSelector"});

    zdo::ClassBuilder row(m, "SortDimension", py::make_tuple(m.attr("SelectorMixin"), ipywidgets.attr("HBox")),
                          "One sort key: a column and a direction, with the row's delete button. Built with the "
                          "column names to offer and the keyword `default_column`.");
    row.method("__init__", {p("column_options"), p("default_column", py::none()), zdo::varkw()},
               zdo::body<SortDimension_init>);
    row.method("test_select_column", {p("column_name")}, zdo::body<SortDimension_test_select_column>);
    row.method("test_select_sort_direction", {p("sort_direction")},
               zdo::body<SortDimension_test_select_sort_direction>);
    row.finish(&SortDimension_cls);

    zdo::ClassBuilder section(m, "SortSection",
                              py::make_tuple(m.attr("SelectorGroupMixin"), ipywidgets.attr("VBox")),
                              "The sort keys in order, with the button \"add column\"; the first row starts at "
                              "`default_column` (or the first column) and cannot be removed.");
    section.method("__init__", {p("df"), p("default_column", py::none())}, zdo::body<SortSection_init>);
    section.method("create_selector", {p("default_column", py::none()), p("show_delete_button", py::none())},
                   zdo::body<SortSection_create_selector>);
    section.method("get_initial_selector", {}, zdo::body<SortSection_get_initial_selector>);
    section.method("get_columns", {}, zdo::body<SortSection_get_columns>);
    section.method("get_directions", {}, zdo::body<SortSection_get_directions>);
    section.method("get_directions_string", {}, zdo::body<SortSection_get_directions_string>);
    section.method("test_select_column", {p("column_name")}, zdo::body<SortSection_test_select_column>);
    section.method("test_select_sort_direction", {p("sort_direction")},
                   zdo::body<SortSection_test_select_sort_direction>);
    section.finish(&SortSection_cls);
    // Its frame is held weakly: once the history lets the frame go, the form does not keep it.
    zdo::lookup("zandoro.helper.transformation", "hold_frame_weakly")(m.attr("SortSection"));

    zdo::ClassBuilder form(m, "SortTransformer", py::make_tuple(m.attr("Transformation")),
                           "Sorts the frame by one or more columns, each ascending or descending. The keyword "
                           "`column` presets the first sort key.");
    form.method("__init__", {zdo::varargs(), zdo::kwonly("column", py::none()), zdo::varkw()},
                zdo::body<SortTransformer_init>);
    form.method("render", {}, zdo::body<SortTransformer_render>);
    form.method("get_description", {}, zdo::body<SortTransformer_get_description>);
    form.method("get_code", {}, zdo::body<SortTransformer_get_code>);
    form.method("is_valid_transformation", {}, zdo::body<SortTransformer_is_valid_transformation>);
    form.method("get_metainfos", {}, zdo::body<SortTransformer_get_metainfos>);
    form.method("test_select_column", {p("column_name")}, zdo::body<SortTransformer_test_select_column>);
    form.method("test_select_sort_direction", {p("sort_direction")},
                zdo::body<SortTransformer_test_select_sort_direction>);
    form.finish(&SortTransformer_cls);
}
