// Views of a categorical column with more than
// CATEGORICAL_WITH_HIGH_CARDINALITY_BREAKPOINT distinct values ("cat300"):
//
//   tab sets:     the relation workers of pairs with such a column: top-20
//                 plots (cat300_downsample_cat10_plot keeps the rows of the
//                 most common values) or a drill-down table
//   drill-down:   cat_to_cat_uniques_table and cat_to_any_drilldown_table, a
//                 grid of one row per value of a grouping column; selecting
//                 rows opens the subset of the frame under the pandas filter
//                 expression that selects it; numeric_to_cat_drilldown does
//                 the same per bin of a numeric column, with a bins slider.
//                 The subset's views work on a manager of the subset (details
//                 open below the subset's tabs) and show no function hint
//   older views:  the dropdown comparison (a histogram of a numeric column per
//                 chosen class), the table previews and their entry points,
//                 which no view of zandoro calls; they stay module functions
//   helper:       change_df_column_order
//
// Every collaborator (the grid, the previews, the column summary, the
// category plots) is looked up by name when a view runs; a view of a part of
// zandoro that is not installed yet shows a notice in its place.
//
// Texts: labels and values placed into HTML are escaped.  The filter
// expression writes the column name and every value as a Python literal, so
// it selects exactly the subset shown, also for numbers, truth values,
// timestamps and texts that hold quotes.

#include "corpus.hpp"
#include "zdo/html.hpp"

#include <string>
#include <vector>

namespace {

namespace py = pybind11;
using corpus::global;
using corpus::p;

using zdo::call;
using zdo::compare;
using zdo::copy_of;
using zdo::list_of;
using zdo::text_of;
using zdo::html_of;

py::object widgets() { return global("widgets"); }
py::object html_widget(const std::string& value) { return widgets().attr("HTML")(value); }
py::object info(const std::string& message) { return global("notification")(message, py::arg("type") = "info"); }

// ------------------------------------------------------------------ views of other parts

using corpus::view_or_notice;

// {"title": title, "content": new_lazy_widget_decorator(function, *args, **kwargs)}
py::dict lazy_entry(py::handle title, py::handle function, py::tuple args, py::handle kwargs) {
    py::tuple full(py::len(args) + 1);
    full[0] = function;
    for (size_t i = 0; i < py::len(args); ++i) full[i + 1] = args[i];
    py::dict entry;
    entry["title"] = title;
    entry["content"] = call(global("new_lazy_widget_decorator"), full, copy_of(kwargs));
    return entry;
}

py::object lazy_tabs(py::list entries) { return global("lazy_tabs")(entries); }

py::str breakpoint_text() { return py::str(global("CATEGORICAL_WITH_HIGH_CARDINALITY_BREAKPOINT")); }

// ------------------------------------------------------------------ column order

py::object change_df_column_order(py::handle df, py::handle top_columns, py::dict /*kwargs*/) {
    py::object old_columns_list = df.attr("columns").attr("tolist")();
    for (py::handle column : py::iter(top_columns)) old_columns_list.attr("remove")(column);
    py::object resorted_columns_list = zdo::steal(PyNumber_Add(top_columns.ptr(), old_columns_list.ptr()));
    return zdo::get_item(df, resorted_columns_list);
}

py::object reordered(py::handle df, py::handle first, py::handle second) {
    return global("change_df_column_order")(df, list_of({first, second}));
}

// ------------------------------------------------------------------ drill-down tables

// The group-by of the two columns by the first.  Pandas' default groups (each
// distinct non-missing value); bins of a numeric column (categories that are
// intervals) keep their empty bins, so that the table has one row per bin.
py::object grouped(py::handle df, py::handle grouping, py::handle target) {
    py::object column = zdo::get_item(df, grouping);
    py::object dtype = column.attr("dtype");
    bool bins = false;
    if (zdo::is_instance(dtype, global("pd").attr("CategoricalDtype"))) {
        bins = zdo::is_instance(dtype.attr("categories"), global("pd").attr("IntervalIndex"));
    }
    return zdo::get_item(df, list_of({grouping, target}))
        .attr("groupby")(grouping, py::arg("observed") = py::bool_(!bins));
}

// One column of a drill-down table, under its own name.  Each aggregate is
// taken as a series and named as a whole, so a label with levels (a tuple) is
// replaced, never renamed level by level as a frame's rename would.
py::object aggregated(py::handle groups, py::handle column, const char* how, py::handle new_name) {
    py::dict how_by_column;
    how_by_column[column] = how;
    py::object only = zdo::get_item(groups.attr("agg")(how_by_column).attr("iloc"),
                                    py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(0)));
    return only.attr("rename")(new_name).attr("to_frame")();
}

// The pandas filter expression of a subset: every value written as a literal.
// Empty when a value has no literal form (an arbitrary object).
std::string subset_expression(py::handle column, py::handle values) {
    std::string list;
    try {
        for (py::handle value : py::iter(values)) {
            if (!list.empty()) list += ", ";
            list += zdo::code_literal(value);
        }
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_TypeError)) throw;
        return std::string();
    }
    return "df[df[" + zdo::code_literal(column) + "].isin([" + list + "])]";
}

// Which tabs a selection opens.
enum class SubsetTabs { TargetSummary, AllViews };

// The keyword options of a subset's views: the handler's own, with a
// data-frame manager of the subset and a tab section of that manager.  A
// click in a subset view (a glimpse row, a score, a heat-map cell) then opens
// the detail view of the subset's column in that section, never one of the
// whole frame.  The subset has no name in the notebook: its manager asks the
// views to leave their function hints out.
py::dict subset_options(py::handle subset_df, py::dict kwargs, py::object& tab_section) {
    py::object manager = zdo::lookup("zandoro.framekeeper", "DfManager")(subset_df);
    manager.attr("show_function_hints") = py::bool_(false);
    tab_section = zdo::lookup("zandoro.helper.tabsection", "TabSection")(manager);
    py::dict options = copy_of(kwargs);
    options["framekeeper"] = manager;
    options["parent_tabs"] = tab_section;
    return options;
}

// The selection handler of a drill-down table.
// bound: (tabs kind, df, grouping column, target, grid, filter outlet, [show expression])
void handle_selection_changed(py::handle kind, py::handle df, py::handle cat300, py::handle y_any, py::handle qwidget,
                              py::handle filter_outlet, py::handle show_df_subset_string_list, py::handle event,
                              py::handle /*qgrid_widget*/, py::dict kwargs) {
    py::object rows = zdo::get_item(event, py::str("new"));
    if (py::len(rows) == 0) return;
    // The rows as the user sees them: after sorting, filtering and edits.
    py::object visible_overview_df = qwidget.attr("get_changed_df")();
    py::object selected_overview_df = zdo::get_item(visible_overview_df.attr("iloc"), py::list(rows));
    py::object cat300_uniques = zdo::get_item(selected_overview_df, cat300).attr("unique")();

    std::string heading = "<h3>Selected subset:</h3>";
    if (zdo::truthy(zdo::get_item(show_df_subset_string_list, py::int_(0)))) {
        std::string expression = subset_expression(cat300, cat300_uniques.attr("tolist")());
        if (!expression.empty()) heading += "<br>" + zdo::html_text(expression);
    }
    py::object header = html_widget(heading);

    py::object mask = zdo::get_item(df, cat300).attr("isin")(cat300_uniques);
    py::object subset_df = reordered(zdo::get_item(df, mask), cat300, y_any);

    py::object tab_section;
    kwargs = subset_options(subset_df, kwargs, tab_section);

    py::list entries;
    py::str target_title = zdo::concat("Subset ", py::str(y_any));
    if (py::cast<int>(kind) == static_cast<int>(SubsetTabs::TargetSummary)) {
        // The column summary of a categorical column: generic_summary(column_object_distribution).
        py::object object_overview = view_or_notice("generic_summary");
        if (PyDict_GetItemString(corpus::module_namespace().ptr(), "generic_summary"))
            object_overview = call(object_overview, py::make_tuple(view_or_notice("column_object_distribution")),
                                   copy_of(kwargs));
        entries.append(lazy_entry(target_title, object_overview, py::make_tuple(subset_df, y_any), kwargs));
        entries.append(lazy_entry(py::str("Raw data view"), view_or_notice("preview"), py::make_tuple(subset_df),
                                  kwargs));
    } else {
        entries.append(lazy_entry(py::str("Raw data view"), view_or_notice("preview"), py::make_tuple(subset_df),
                                  kwargs));
        entries.append(lazy_entry(target_title, view_or_notice("_column_summary"), py::make_tuple(subset_df, y_any),
                                  kwargs));
        entries.append(lazy_entry(py::str("Subset overview"), view_or_notice("overview"), py::make_tuple(subset_df),
                                  kwargs));
    }
    filter_outlet.attr("children") = list_of({header, lazy_tabs(entries), tab_section});
}

// The grid of a drill-down table, its outlet and their selection handler.
py::object drilldown_view(SubsetTabs kind, py::handle df, py::handle cat300, py::handle y_any,
                          py::handle overview_df, py::handle show_df_subset_string, const std::string& hint,
                          const char* owner) {
    py::object qwidget = global("qgrid_widget")(overview_df);
    py::object filter_outlet = widgets().attr("VBox")();
    filter_outlet.attr("children") = list_of({info(hint)});
    py::list show_df_subset_string_list = list_of({show_df_subset_string});
    py::object handler = corpus::closure(
        std::string(owner) + ".<locals>.handle_selection_changed", {p("event"), p("qgrid_widget"), zdo::varkw()},
        zdo::body<handle_selection_changed>,
        py::make_tuple(py::int_(static_cast<int>(kind)), df, cat300, y_any, qwidget, filter_outlet,
                       show_df_subset_string_list));
    qwidget.attr("on")("selection_changed", handler);
    return py::make_tuple(qwidget, filter_outlet);
}

py::object cat_to_cat_uniques_table(py::handle df, py::handle cat300, py::handle y_any,
                                    py::handle show_df_subset_string, py::dict /*kwargs*/) {
    py::object groups = grouped(df, cat300, y_any);
    py::object cat300_value_counts = aggregated(groups, cat300, "count", py::str("Subset row count"));
    py::object y_any_nunique =
        aggregated(groups, y_any, "nunique", zdo::concat("Unique values of ", py::str(y_any)));
    py::object overview_df = global("pd").attr("concat")(list_of({y_any_nunique, cat300_value_counts}),
                                                         py::arg("axis") = 1)
                                 .attr("reset_index")();
    // The groups come in ascending order of their value already; a column
    // whose values cannot be compared (texts and numbers mixed) keeps the
    // order of the groups instead of failing in a second sort.
    std::string hint = "Click on a row in the interactive table to see the distribution of " + html_of(y_any) +
                       " in the selected subset.";
    return drilldown_view(SubsetTabs::TargetSummary, df, cat300, y_any, overview_df, show_df_subset_string, hint,
                          "cat_to_cat_uniques_table");
}

py::object cat_to_any_drilldown_table(py::handle df, py::handle cat300, py::handle y_any,
                                      py::handle /*y_is_high_cat*/, py::handle y_is_numeric,
                                      py::handle show_df_subset_string, py::dict /*kwargs*/) {
    py::object groups = grouped(df, cat300, y_any);
    py::list columns;
    columns.append(aggregated(groups, cat300, "count", py::str("Subset row count")));
    py::str target(y_any);
    if (zdo::truthy(y_is_numeric)) {
        // The variance and the mean of an Arrow decimal column are those of the floats pandas calculates with
        // on its counterpart: pyarrow's own mean is rounded to the column's scale (arrow).
        py::object calculated = groups;
        py::object column = zdo::get_item(df, y_any);
        py::object form = py::isinstance(column, global("pd").attr("Series"))
                              ? zdo::lookup("zandoro.arrow.counterparts", "calculated_form")(column)
                              : column;
        if (!form.is(column)) {
            py::object read = df.attr("copy")(py::arg("deep") = false);
            zdo::set_item(read, y_any, form);
            calculated = grouped(read, cat300, y_any);
        }
        columns.append(aggregated(calculated, y_any, "var", zdo::concat("Variance of ", target)));
        columns.append(aggregated(calculated, y_any, "mean", zdo::concat("Mean of ", target)));
        columns.append(aggregated(groups, y_any, "min", zdo::concat("Min of ", target)));
        columns.append(aggregated(groups, y_any, "max", zdo::concat("Max of ", target)));
    } else {
        columns.append(aggregated(groups, y_any, "nunique", zdo::concat("Nunique of ", target)));
    }
    // Largest categories first; among equal counts, ascending category order.
    py::object overview_df = global("pd").attr("concat")(columns, py::arg("axis") = 1)
                                 .attr("reset_index")()
                                 .attr("sort_values")(py::arg("by") = "Subset row count", py::arg("ascending") = false,
                                                      py::arg("kind") = "stable");
    return drilldown_view(SubsetTabs::AllViews, df, cat300, y_any, overview_df, show_df_subset_string,
                          "Click on a row in the interactive table to drill down on the subset",
                          "cat_to_any_drilldown_table");
}

// ------------------------------------------------------------------ numeric drill-down

// The bins slider's function.  bound: (df copy, x, y, kwargs, [bin count], binned column name, plot outlet)
void set_bin_size(py::handle df, py::handle x, py::handle y, py::handle kwargs, py::handle bin_size,
                  py::handle new_x_name, py::handle plot_outlet, py::handle bins) {
    zdo::set_item(bin_size, py::int_(0), bins);
    // Infinite values are binned like missing ones.
    py::object np = global("np");
    py::list infinities = list_of({np.attr("inf"), zdo::steal(PyNumber_Negative(np.attr("inf").ptr()))});
    py::object values = zdo::get_item(df, x).attr("replace")(infinities, np.attr("nan"));
    if (!zdo::truthy(values.attr("notna")().attr("any")())) {
        plot_outlet.attr("children") =
            list_of({info("There are no finite values of '" + html_of(x) + "' to cut into bins.")});
        return;
    }
    py::object cut = global("pd").attr("cut")(values, py::arg("bins") = zdo::get_item(bin_size, py::int_(0)),
                                              py::arg("right") = false, py::arg("retbins") = true);
    zdo::set_item(df, new_x_name, zdo::get_item(cut, py::int_(0)));
    py::dict table_kwargs = copy_of(kwargs);
    table_kwargs["show_df_subset_string"] = py::bool_(false);
    plot_outlet.attr("children") =
        list_of({call(global("cat_to_cat_uniques_table"), py::make_tuple(df, new_x_name, y), table_kwargs)});
}

py::object numeric_to_cat_drilldown(py::handle df_in, py::handle x, py::handle y, py::dict kwargs) {
    // A copy of our own: the binned column never reaches the caller's frame.
    py::object df = df_in.attr("copy")();
    py::list bin_size = list_of({py::int_(10)});
    py::object new_x_name = zdo::concat("binned ", py::str(x));
    // Columns with levels take a label with one entry per level: the name on
    // the first, empty texts below it (as pandas fills a shorter key).
    const Py_ssize_t levels = df.attr("columns").attr("nlevels").cast<Py_ssize_t>();
    if (levels > 1) {
        py::list label = list_of({new_x_name});
        for (Py_ssize_t level = 1; level < levels; ++level) label.append(py::str(""));
        new_x_name = py::tuple(label);
    }
    py::object plot_outlet = widgets().attr("VBox")();
    py::object setter = corpus::closure("numeric_to_cat_drilldown.<locals>.set_bin_size", {p("bins", 10)},
                                        zdo::body<set_bin_size>,
                                        py::make_tuple(df, x, y, kwargs, bin_size, new_x_name, plot_outlet));
    // The slider calls set_bin_size with its starting value as it is made.
    py::object slider = global("interactive")(setter, py::arg("bins") = py::make_tuple(2, 100, 1));
    if (py::len(plot_outlet.attr("children")) == 0) setter();
    return py::make_tuple(slider, plot_outlet);
}

// ------------------------------------------------------------------ dropdown comparison

// What the handlers of one dropdown comparison share: a dict with df, cat300,
// numeric, hist_series, max_bin_count, fig_widget, fig_placeholder, bin_slider
// and qgrid_widget.
py::object shared(py::handle view, const char* name) { return zdo::get_item(view, py::str(name)); }

// The values of a numeric series as plotly draws them: floats, missing as NaN.
py::object plotted(py::handle series) {
    return series.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = global("np").attr("nan"));
}

bool series_has_valid_values(py::handle series) {
    return compare(series.attr("notna")().attr("sum")(), py::int_(0), Py_GT);
}

void update_hist_figure(py::handle view, py::handle new_series, const std::string& new_title) {
    view["hist_series"] = new_series;
    py::object trace = global("go").attr("Histogram")(py::arg("x") = plotted(new_series),
                                                      py::arg("nbinsx") = shared(view, "max_bin_count"));
    py::object figure = shared(view, "fig_widget");
    figure.attr("update")(py::arg("data") = list_of({trace}));
    figure.attr("layout").attr("title") = py::str(new_title);
}

void update_hist(py::handle view, py::handle new_series, py::handle cat300_sample) {
    const std::string numeric = text_of(shared(view, "numeric"));
    const std::string cat300 = text_of(shared(view, "cat300"));
    const std::string sample = text_of(cat300_sample);
    if (series_has_valid_values(new_series)) {
        // Plotly draws the title as HTML: the labels and the value are escaped.
        update_hist_figure(view, new_series,
                           zdo::html_text(numeric) + ", where " + zdo::html_text(cat300) + " is " +
                               zdo::html_text(sample));
        shared(view, "fig_placeholder").attr("children") =
            list_of({shared(view, "fig_widget"), shared(view, "bin_slider")});
    } else {
        shared(view, "fig_placeholder").attr("children") =
            list_of({html_widget("<h3>There are no valid " + zdo::html_text(numeric) + " values, where " +
                                 zdo::html_text(cat300) + " is " + zdo::html_text(sample) + "</h3>")});
    }
}

// bound: (view,)
void handle_zoom(py::handle view, py::handle /*xaxis*/, py::handle xrange) {
    py::object figure = shared(view, "fig_widget");
    if (py::len(figure.attr("data")) == 0) return;
    py::object series = shared(view, "hist_series");
    py::object selected = series;
    if (!xrange.is_none()) {
        py::object low = zdo::get_item(xrange, py::int_(0));
        py::object high = zdo::get_item(xrange, py::int_(1));
        // Both bounds included; missing values are never selected.
        py::object mask = series.attr("ge")(low).attr("__and__")(series.attr("le")(high));
        mask = mask.attr("fillna")(false).attr("astype")("bool");
        selected = zdo::get_item(series, mask);
    }
    zdo::get_item(figure.attr("data"), py::int_(0)).attr("x") = plotted(selected);
}

// bound: (view,)
void set_histogram_bins(py::handle view, py::handle bins) {
    view["max_bin_count"] = bins;
    py::object figure = shared(view, "fig_widget");
    // The slider calls this as it is made, before the first histogram exists.
    if (py::len(figure.attr("data")) == 0) return;
    zdo::get_item(figure.attr("data"), py::int_(0)).attr("nbinsx") = bins;
}

// bound: (view,)
void on_cat300_dropdown_change(py::handle view, py::handle value) {
    py::object chosen = zdo::get_item(value, py::str("new"));
    py::object df = shared(view, "df");
    py::object mask = zdo::get_item(df, shared(view, "cat300")).attr("eq")(chosen);
    mask = mask.attr("fillna")(false).attr("astype")("bool");
    py::object rows = zdo::get_item(df, mask);
    shared(view, "qgrid_widget").attr("df") = rows;
    update_hist(view, zdo::get_item(rows, shared(view, "numeric")), chosen);
}

py::object dropdown_comparison_cat300_to_numeric(py::handle df_in, py::handle cat300, py::handle numeric,
                                                 py::handle outlet, py::handle /*loading*/, py::dict /*kwargs*/) {
    py::object df = reordered(df_in, cat300, numeric);
    py::object counts = zdo::get_item(df, cat300).attr("value_counts")();
    py::object cat300_sample = zdo::get_item(counts.attr("index"), py::int_(0));
    py::object sample_mask = zdo::get_item(df, cat300).attr("eq")(cat300_sample).attr("fillna")(false).attr("astype")(
        "bool");
    py::object cat300_sample_df = zdo::get_item(df, sample_mask);

    py::dict view;
    view["df"] = df;
    view["cat300"] = cat300;
    view["numeric"] = numeric;
    // The grid itself (the grid preview's own content): the dropdown assigns
    // the rows of the chosen class to it.
    view["qgrid_widget"] = global("qgrid_widget")(cat300_sample_df);
    view["hist_series"] = zdo::get_item(cat300_sample_df, numeric);
    view["max_bin_count"] = py::int_(10);

    py::object go = global("go");
    py::dict xaxis;
    py::object values = zdo::get_item(df, numeric);
    py::object low = values.attr("min")(), high = values.attr("max")();
    if (!zdo::truthy(global("pd").attr("isna")(low)) && !zdo::truthy(global("pd").attr("isna")(high))) {
        xaxis["range"] = list_of({zdo::lookup("builtins", "float")(low), zdo::lookup("builtins", "float")(high)});
    }
    xaxis["title"] = py::str(html_of(numeric));
    py::dict yaxis;
    yaxis["title"] = "count";
    py::dict layout_kwargs;
    layout_kwargs["xaxis"] = xaxis;
    layout_kwargs["yaxis"] = yaxis;
    layout_kwargs["bargap"] = 0.05;
    layout_kwargs["autosize"] = false;
    layout_kwargs["width"] = 500;
    layout_kwargs["height"] = 500;
    for (auto item : py::reinterpret_borrow<py::dict>(global("PLOTLY_BACKGROUND"))) layout_kwargs[item.first] = item.second;
    py::object fig_widget =
        corpus::figure_widget(py::list(), call(go.attr("Layout"), py::tuple(), layout_kwargs));
    view["fig_widget"] = fig_widget;
    view["fig_placeholder"] = widgets().attr("VBox")();

    const char* owner = "_dropdown_comparison_cat300_to_numeric.<locals>.";
    py::object zoom = corpus::closure(std::string(owner) + "handle_zoom", {p("xaxis"), p("xrange")},
                                      zdo::body<handle_zoom>, py::make_tuple(view));
    fig_widget.attr("layout").attr("xaxis").attr("on_change")(zoom, "range");
    py::object bins = corpus::closure(std::string(owner) + "set_bin_size", {p("bins", 10)},
                                      zdo::body<set_histogram_bins>, py::make_tuple(view));
    view["bin_slider"] = global("interactive")(bins, py::arg("bins") = py::make_tuple(2, 100, 1));
    update_hist(view, shared(view, "hist_series"), cat300_sample);

    py::object dropdown = widgets().attr("Dropdown")(
        py::arg("value") = cat300_sample, py::arg("options") = counts.attr("index").attr("tolist")(),
        py::arg("description") = zdo::concat(py::str(cat300), py::str(" Category")), py::arg("disabled") = false);
    py::object on_change = corpus::closure(std::string(owner) + "on_cat300_dropdown_change", {p("value")},
                                           zdo::body<on_cat300_dropdown_change>, py::make_tuple(view));
    dropdown.attr("observe")(on_change, py::arg("names") = "value");

    py::object title = html_widget("Answers the question: Given a '" + html_of(cat300) + "' class, how is '" +
                                   html_of(numeric) + "' distributed?");
    py::object subtitle = html_widget("For example: if '" + html_of(cat300) + "' = " + html_of(cat300_sample) +
                                      ", how is '" + html_of(numeric) + "' distributed?");
    outlet.attr("children") =
        list_of({title, subtitle, dropdown, shared(view, "fig_placeholder"), shared(view, "qgrid_widget")});
    return zdo::borrow(outlet);
}

// ------------------------------------------------------------------ table previews

// The whole frame sorted by `given`, with `given` and `asked` first, under the
// question it answers and an example with its first value.
py::object table_preview(py::handle df, py::handle given, py::handle asked, py::handle outlet) {
    py::object sorted_df = reordered(df, given, asked).attr("sort_values")(py::arg("by") = given);
    py::object title = html_widget("Answers the question: Given a value of '" + html_of(given) +
                                   "', what are the values of '" + html_of(asked) + "'?");
    py::object subtitle;
    if (py::len(sorted_df) > 0) {
        py::object first = zdo::get_item(zdo::get_item(sorted_df, given).attr("iloc"), py::int_(0));
        subtitle = html_widget("For example: If '" + html_of(given) + "' = " + html_of(first) +
                               ", what are the values of '" + html_of(asked) + "'?");
    } else {
        subtitle = html_widget("The dataframe has no rows.");
    }
    py::object rows = view_or_notice("preview")(sorted_df);
    outlet.attr("children") = list_of({title, subtitle, rows});
    return zdo::borrow(outlet);
}

py::object table_preview_any_to_cat300(py::handle df, py::handle any_col, py::handle cat300, py::handle outlet,
                                       py::handle /*loading*/, py::dict /*kwargs*/) {
    return table_preview(df, any_col, cat300, outlet);
}

py::object table_preview_cat300_to_any(py::handle df, py::handle cat300, py::handle any_col, py::handle outlet,
                                       py::handle /*loading*/, py::dict /*kwargs*/) {
    return table_preview(df, cat300, any_col, outlet);
}

// ------------------------------------------------------------------ older entry points

py::object relation_numeric_cat300(py::handle df, py::handle numeric, py::handle cat300, py::dict /*kwargs*/) {
    py::object rel_to = global("_dropdown_comparison_cat300_to_numeric")(df, cat300, numeric);
    py::object rel_from = global("_table_preview_cat300_to_any")(df, cat300, numeric);
    return widgets().attr("VBox")(list_of({rel_to, rel_from}));
}

py::object relation_cat300_cat300(py::handle df, py::handle cat300_a, py::handle cat300_b, py::dict /*kwargs*/) {
    py::object rel_to = global("_table_preview_cat300_to_any")(df, cat300_a, cat300_b);
    py::object rel_from = global("_table_preview_cat300_to_any")(df, cat300_b, cat300_a);
    return widgets().attr("VBox")(list_of({rel_to, rel_from}));
}

// The forwarding entry points: the columns in the target's order, no keywords.
// bound: (target name, True when the two columns go swapped)
py::object forward(py::handle target, py::handle swapped, py::handle df, py::handle a, py::handle b,
                   py::dict /*kwargs*/) {
    py::object function = global(text_of(target).c_str());
    return zdo::truthy(swapped) ? function(df, b, a) : function(df, a, b);
}

// ------------------------------------------------------------------ relation tab sets

py::object downsampled(py::handle df, py::handle x, py::handle y, py::handle kwargs, const char* title,
                       const char* base_plot) {
    return lazy_entry(py::str(title), view_or_notice("cat300_downsample_cat10_plot"),
                      py::make_tuple(view_or_notice(base_plot), df, x, y), kwargs);
}

py::object relation_cat300_to_numeric(py::handle df, py::handle x, py::handle y, py::dict kwargs) {
    std::string title = "Top" + text_of(breakpoint_text());
    return lazy_tabs(list_of({downsampled(df, x, y, kwargs, title.c_str(), "boxplot")}));
}

py::object relation_cat300_to_cat10(py::handle df, py::handle x, py::handle y, py::dict kwargs) {
    std::string title = "Top" + text_of(breakpoint_text());
    return lazy_tabs(list_of({downsampled(df, x, y, kwargs, title.c_str(), "_relation_cat10_to_cat10_ovplot")}));
}

py::object relation_cat300_to_cat2(py::handle df, py::handle x, py::handle y, py::dict kwargs) {
    std::string second = "Top " + text_of(breakpoint_text()) + " OV Plot";
    return lazy_tabs(list_of({downsampled(df, x, y, kwargs, "Stacked Bar Chart", "stacked_bar_chart_sorted_by_x"),
                              downsampled(df, x, y, kwargs, second.c_str(), "cat10_to_cat2_ovplot")}));
}

py::object relation_cat300_to_cat300(py::handle df, py::handle cat300_a, py::handle cat300_b, py::dict kwargs) {
    return lazy_tabs(list_of({downsampled(df, cat300_a, cat300_b, kwargs, "Drilldown", "cat_to_cat_uniques_table")}));
}

py::object relation_cat2_to_cat300(py::handle df, py::handle x, py::handle y, py::dict kwargs) {
    if (kwargs.contains("y_is_high_cat"))
        zdo::raise(PyExc_TypeError, "cat_to_cat_uniques_table() got multiple values for keyword argument 'y_is_high_cat'");
    py::dict table_kwargs = copy_of(kwargs);
    table_kwargs["y_is_high_cat"] = py::bool_(true);
    return lazy_tabs(list_of({lazy_entry(py::str("Drilldown"), global("cat_to_cat_uniques_table"),
                                         py::make_tuple(df, x, y), table_kwargs)}));
}

py::object relation_cat10_to_cat300(py::handle df, py::handle x, py::handle y, py::dict kwargs) {
    return lazy_tabs(list_of({lazy_entry(py::str("Drilldown"), global("cat_to_cat_uniques_table"),
                                         py::make_tuple(df, x, y), kwargs)}));
}

py::object relation_numeric_to_cat300(py::handle df, py::handle x, py::handle y, py::dict kwargs) {
    return lazy_tabs(list_of({lazy_entry(py::str("Drilldown"), global("numeric_to_cat_drilldown"),
                                         py::make_tuple(df, x, y), kwargs)}));
}

// ------------------------------------------------------------------ bindings

zdo::Params pair_params(const char* a, const char* b) { return {p("df"), p(a), p(b), zdo::varkw()}; }
zdo::Params outlet_params(const char* a, const char* b) {
    return {p("df"), p(a), p(b), p("outlet", py::none()), p("loading", py::none()), zdo::varkw()};
}

py::object forwarding(const char* name, const char* a, const char* b, const char* target, bool swapped) {
    py::object fn = corpus::closure(name, pair_params(a, b), zdo::body<forward>,
                                    py::make_tuple(py::str(target), py::bool_(swapped)));
    fn.attr("__dict__")["__globals__"] = corpus::module_namespace();
    return fn;
}

const std::vector<const char*> kPlain = {"embeddable_plain_blocking"};
const std::vector<const char*> kOutlet = {"embeddable_with_outlet_blocking"};

#define ZDO_TAB_SET(NAME, A, B, BODY) \
    {NAME, [](py::handle) { return corpus::function(NAME, pair_params(A, B), zdo::body<BODY>); }, kPlain}
#define ZDO_FORWARD(NAME, A, B, TARGET, SWAPPED) \
    {NAME, [](py::handle) { return forwarding(NAME, A, B, TARGET, SWAPPED); }}

const corpus::Definitions definitions{
    {"change_df_column_order",
     [](py::handle) {
         return corpus::function("change_df_column_order", {p("df"), p("top_columns"), zdo::varkw()},
                                 zdo::body<change_df_column_order>);
     }},
    {"_dropdown_comparison_cat300_to_numeric",
     [](py::handle) {
         return corpus::function("_dropdown_comparison_cat300_to_numeric", outlet_params("cat300", "numeric"),
                                 zdo::body<dropdown_comparison_cat300_to_numeric>);
     },
     kOutlet},
    ZDO_TAB_SET("_relation_numeric_to_cat300", "x", "y", relation_numeric_to_cat300),
    ZDO_TAB_SET("numeric_to_cat_drilldown", "x", "y", numeric_to_cat_drilldown),
    ZDO_TAB_SET("_relation_cat300_to_numeric", "x", "y", relation_cat300_to_numeric),
    {"_table_preview_any_to_cat300",
     [](py::handle) {
         return corpus::function("_table_preview_any_to_cat300", outlet_params("any_col", "cat300"),
                                 zdo::body<table_preview_any_to_cat300>);
     },
     kOutlet},
    {"_table_preview_cat300_to_any",
     [](py::handle) {
         return corpus::function("_table_preview_cat300_to_any", outlet_params("cat300", "any_col"),
                                 zdo::body<table_preview_cat300_to_any>);
     },
     kOutlet},
    ZDO_FORWARD("_relation_cat300_numeric", "cat300", "numeric", "_relation_numeric_cat300", true),
    {"_relation_numeric_cat300",
     [](py::handle) {
         return corpus::function("_relation_numeric_cat300", pair_params("numeric", "cat300"),
                                 zdo::body<relation_numeric_cat300>);
     }},
    ZDO_TAB_SET("_relation_cat2_to_cat300", "x", "y", relation_cat2_to_cat300),
    ZDO_TAB_SET("_relation_cat300_to_cat2", "x", "y", relation_cat300_to_cat2),
    ZDO_TAB_SET("_relation_cat300_to_cat10", "x", "y", relation_cat300_to_cat10),
    {"cat_to_cat_uniques_table",
     [](py::handle) {
         return corpus::function("cat_to_cat_uniques_table",
                                 {p("df"), p("cat300"), p("y_any"), p("show_df_subset_string", true), zdo::varkw()},
                                 zdo::body<cat_to_cat_uniques_table>);
     },
     kPlain},
    {"cat_to_any_drilldown_table",
     [](py::handle) {
         return corpus::function("cat_to_any_drilldown_table",
                                 {p("df"), p("cat300"), p("y_any"), p("y_is_high_cat", false),
                                  p("y_is_numeric", false), p("show_df_subset_string", true), zdo::varkw()},
                                 zdo::body<cat_to_any_drilldown_table>);
     },
     kPlain},
    ZDO_TAB_SET("_relation_cat300_to_cat300", "cat300_a", "cat300_b", relation_cat300_to_cat300),
    ZDO_FORWARD("_relation_cat300_cat2", "cat300", "cat2", "_relation_cat2_cat300", true),
    ZDO_FORWARD("_relation_cat2_cat300", "cat2", "cat300", "_relation_cat300_cat300", false),
    ZDO_TAB_SET("_relation_cat10_to_cat300", "x", "y", relation_cat10_to_cat300),
    ZDO_FORWARD("_relation_cat300_cat10", "cat300", "cat10", "_relation_cat10_cat300", true),
    ZDO_FORWARD("_relation_cat10_cat300", "cat10", "cat300", "_relation_cat300_cat300", false),
    {"_relation_cat300_cat300",
     [](py::handle) {
         return corpus::function("_relation_cat300_cat300", pair_params("cat300_a", "cat300_b"),
                                 zdo::body<relation_cat300_cat300>);
     }},
};

#undef ZDO_TAB_SET
#undef ZDO_FORWARD

}  // namespace
