// The column summary's tables: the numeric distribution view (histogram beside
// the statistics and sign-count tables), the statistics and sign-count widgets,
// the value tables of common, smallest and largest values, the categorical
// value counts with their toggle of all counts, and the subset drill-down grid.
//
// Every statistic is the value of the named pandas operation on the column;
// the quartiles and the median of a long numeric column are read from one
// sorted copy of it (order_stats.hpp) instead of a partition each.  The sign
// counts of a column of a plain numpy dtype are counted on its buffer in one
// vectorised comparison each, which gives the numbers of the masked selections
// without copying the selected values.

#include "summary.hpp"
#include "order_stats.hpp"

#include <cmath>
#include <string>

namespace {

namespace py = pybind11;
using corpus::global;
using corpus::np;
using corpus::p;
using namespace summary;

py::object none() { return py::none(); }

// From this many non-missing values on, the statistics table reads its
// quartiles and median from a sorted copy of the column.
constexpr Py_ssize_t kSortedStatisticsRows = 1000;

// Counts of the non-missing values equal to, less than and greater than 0.
struct SignCounts {
    py::object zero, negative, positive;
};

py::object count_where(py::handle series, int op) {
    py::object mask = zdo::steal(PyObject_RichCompare(series.ptr(), py::int_(0).ptr(), op));
    return zdo::get_item(series.attr("loc"), mask).attr("count")();
}

py::object count_on_buffer(py::handle values, int op) {
    py::object mask = zdo::steal(PyObject_RichCompare(values.ptr(), py::int_(0).ptr(), op));
    return np("count_nonzero")(mask);
}

SignCounts sign_counts(py::handle df, py::handle series_name) {
    py::object series = column_of(df, series_name);
    // In the numeric distribution view: positions of 0 in the shared sorted copy.
    order::Ordered ordered = order::shared_ordered(series);
    if (ordered) {
        const int64_t below = ordered.count_below(0.0, false), up_to = ordered.count_below(0.0, true);
        return {py::int_(up_to - below), py::int_(below), py::int_(ordered.n - up_to)};
    }
    py::object dtype = series.attr("dtype");
    if (zdo::is_instance(dtype, np("dtype"))) {
        const std::string kind = py::str(dtype.attr("kind"));
        // NaN compares false with everything, so the buffer counts are the
        // counts of the non-missing selections.
        if (kind == "i" || kind == "u" || kind == "f" || kind == "b") {
            py::object values = series.attr("to_numpy")();
            return {count_on_buffer(values, Py_EQ), count_on_buffer(values, Py_LT), count_on_buffer(values, Py_GT)};
        }
    }
    return {count_where(series, Py_EQ), count_where(column_of(df, series_name), Py_LT),
            count_where(column_of(df, series_name), Py_GT)};
}

// A styled two-column table: labels in bold under the empty header, numbers
// with an in-cell bar under `value_header`, white cells, no index.
py::object styled_label_table(py::list labels, py::list values, const char* value_header) {
    py::object table = global("pd").attr("Series")(values, labels).attr("to_frame")().attr("reset_index")();
    table = table.attr("set_axis")(list_of({py::str(""), py::str(value_header)}), py::arg("axis") = 1);
    py::object styled = bar(table.attr("style"), py::str(value_header), themed_colour("COLOR_BLUE_LIGHT"));
    py::dict formats;
    formats[""] = "<b>{}</b>";
    styled = styled.attr("format")(formats);
    return hide_index(white_background(styled));
}

// ------------------------------------------------------------------ statistics

// The column the mean, the deviation and the variance are calculated of: an
// Arrow decimal column as the floats pandas calculates with on its
// counterpart, where pyarrow's own mean is rounded to the column's scale
// (arrow.counterparts.calculated_form).  The smallest and largest values stay
// the column's own exact numbers.
py::object calculated_form(py::handle series) {
    return zdo::lookup("zandoro.arrow.counterparts", "calculated_form")(series);
}

// While it lives, numpy's warning about invalid floating-point results is off
// (numpy keeps that state per thread and context).  The statistics of a column
// holding infinities are what pandas gives (a quartile or mean between -inf and
// inf is a missing number); the warning pandas' quantile, mean and std raise on
// the way (inf - inf) would reach the user's cell.
class QuietInvalidResults : zdo::Within {
   public:
    QuietInvalidResults() : zdo::Within(global("np").attr("errstate")(py::arg("invalid") = "ignore")) {}
};

py::object numeric_dist_stats_df(py::handle df, py::handle series_name, py::dict) {
    QuietInvalidResults quiet;
    py::list names = list_of({py::str("Min"), py::str("Q1"), py::str("Median"), py::str("Q3"), py::str("Max"),
                              py::str("Mean"), py::str("StdDev")});
    py::object series = column_of(df, series_name);
    py::object q1, median, q3;
    // Quartiles and median of a long column of integers or float64 from one
    // sorted copy of its values, read at their interpolation points: the
    // values pandas gives, without a partition of the column for each.  (Below
    // 600 values numpy's median takes another road; short columns are cheap.)
    order::Ordered ordered;
    py::object lowest, highest;
    if (py::len(series) >= kSortedStatisticsRows) ordered = order::ordered_for_statistics(series);
    if (ordered && ordered.n >= kSortedStatisticsRows) {
        py::object quartiles = order::percentiles(ordered, {25.0, 75.0});
        q1 = zdo::get_item(quartiles, py::int_(0));
        q3 = zdo::get_item(quartiles, py::int_(1));
        median = order::median(ordered);
        // The ends of the sorted whole numbers: their smallest and largest
        // (the same numbers in the table; a pass each spared).
        if (zdo::truthy(global("pd").attr("api").attr("types").attr("is_integer_dtype")(series))) {
            py::object ends = ordered.at(np("asarray")(list_of({py::int_(0), py::int_(ordered.n - 1)}),
                                                       py::arg("dtype") = np("intp")));
            lowest = zdo::get_item(ends, py::int_(0));
            highest = zdo::get_item(ends, py::int_(1));
        }
    } else {
        // Both quartiles from one call: pandas takes them from one partition
        // of the values, each with the value quantile(q) alone gives.
        py::object quartiles = series.attr("quantile")(list_of({py::float_(0.25), py::float_(0.75)}));
        q1 = zdo::get_item(quartiles.attr("iloc"), py::int_(0));
        q3 = zdo::get_item(quartiles.attr("iloc"), py::int_(1));
        median = series.attr("median")();
    }
    ordered = order::Ordered();
    py::list values;
    values.append(lowest ? lowest : py::object(column_of(df, series_name).attr("min")()));
    values.append(q1);
    values.append(median);
    values.append(q3);
    values.append(highest ? highest : py::object(column_of(df, series_name).attr("max")()));
    py::object calculated = calculated_form(column_of(df, series_name));
    values.append(calculated.attr("mean")());
    values.append(calculated.attr("std")());
    // Missing statistics of a nullable column (pd.NA) are shown as missing numbers.
    py::object missing = global("pd").attr("isna");
    for (size_t i = 0; i < py::len(values); ++i) {
        if (zdo::truthy(missing(values[i]))) values[i] = py::float_(std::nan(""));
    }
    return styled_label_table(names, values, "Statistics");
}

py::object title_columns_widget(py::handle title, py::handle contents, py::dict) {
    py::list titles, values;
    for (py::handle entry : py::iter(contents)) titles.append(widget_class("HTML")(zdo::get_item(entry, py::str("title"))));
    for (py::handle entry : py::iter(contents)) values.append(widget_class("HTML")(zdo::get_item(entry, py::str("value"))));
    py::object columns = hbox(list_of({vbox(titles), vbox(values)}));
    return vbox(list_of({widget_class("HTML")(title), columns}));
}

py::dict entry(const char* title, py::handle value) {
    py::dict item;
    item["title"] = title;
    item["value"] = py::str(value);
    return item;
}

py::object numeric_dist_stats(py::handle df, py::handle series_name, py::dict) {
    QuietInvalidResults quiet;
    py::list contents;
    py::object calculated = calculated_form(column_of(df, series_name));
    contents.append(entry("Min", column_of(df, series_name).attr("min")()));
    contents.append(entry("Mean", calculated.attr("mean")()));
    contents.append(entry("Median&nbsp;&nbsp;", column_of(df, series_name).attr("median")()));
    contents.append(entry("Max", column_of(df, series_name).attr("max")()));
    contents.append(entry("StdDev", calculated.attr("std")()));
    contents.append(entry("Var", calculated.attr("var")()));
    return global("title_columns_widget")("<h3>Statistics</h3>", contents);
}

py::object numeric_pos_neg_stats(py::handle df, py::handle series_name, py::dict) {
    SignCounts counts = sign_counts(df, series_name);
    py::object title = html("<h3>Value counts</h3>");
    py::object title_col = vbox(list_of({html("Positive values"), html("Zero values"), html("Negative values&nbsp;&nbsp;")}));
    py::object value_col = vbox(list_of({widget_class("HTML")(py::str(counts.positive)),
                                         widget_class("HTML")(py::str(counts.zero)),
                                         widget_class("HTML")(py::str(counts.negative))}));
    return vbox(list_of({title, hbox(list_of({title_col, value_col}))}));
}

py::object numeric_pos_neg_stats_df(py::handle df, py::handle series_name, py::dict) {
    SignCounts counts = sign_counts(df, series_name);
    py::list names = list_of({py::str("Positive values"), py::str("Zero values"), py::str("Negative values")});
    py::list values = list_of({counts.positive, counts.zero, counts.negative});
    return styled_label_table(names, values, "Value counts");
}

py::object numeric_stats(py::handle df, py::handle series_name, py::dict) {
    return vbox(list_of({global("numeric_dist_stats")(df, series_name), global("numeric_pos_neg_stats")(df, series_name)}));
}

py::object output_of(py::handle styled) {
    return styled_output(styled, "zandoro-styled-table");
}

py::object numeric_stats_dense(py::handle df, py::handle series_name, py::handle outlet, py::handle /*loading*/,
                               py::dict) {
    py::object dist_stats = output_of(global("numeric_dist_stats_df")(df, series_name));
    py::object pos_neg_stats = output_of(global("numeric_pos_neg_stats_df")(df, series_name));
    outlet.attr("children") = list_of({dist_stats, pos_neg_stats});
    return zdo::borrow(outlet);
}

py::object column_numeric_distribution(py::handle df, py::handle series_name, py::handle /*target*/,
                                       py::handle outlet, py::handle /*loading*/, py::dict kwargs) {
    py::object stats = global("numeric_stats_dense")(df, series_name);
    py::object histogram = call(global("InteractiveHistogram"), py::make_tuple(df, series_name), kwargs);
    outlet.attr("children") = list_of({hbox(list_of({histogram, stats}))});
    return zdo::borrow(outlet);
}

// ------------------------------------------------------------------ common, smallest and largest values

py::object unique_values_base(py::handle df, py::handle series_name, py::handle sort_by_count,
                              py::handle values_ascending, py::dict) {
    py::object series = column_of(df, series_name);
    py::object table = value_count_table(series, series_name, true, !zdo::truthy(sort_by_count),
                                         zdo::truthy(values_ascending));
    py::object rows = zdo::steal(PyNumber_Add(global("category_count")(series).ptr(), py::int_(2).ptr()));
    return view_or_notice("preview")(table, py::arg("show_rows") = rows);
}

py::object numeric_extreme(py::handle df, py::handle series_name, py::handle ascending, py::dict) {
    return global("unique_values_base")(df, series_name, py::arg("sort_by_count") = false,
                                        py::arg("values_ascending") = ascending);
}

py::object unique_values(py::handle df, py::handle series_name, py::handle outlet, py::handle /*loading*/, py::dict) {
    py::object series = column_of(df, series_name);
    const long long valid_values_count = series.attr("count")().cast<long long>();
    const long long unique_n = global("category_count")(series).cast<long long>();
    std::string line = "<b>" + std::to_string(unique_n) + "</b> unique values - ";
    if (valid_values_count > 0) {
        py::object unique_p = py::float_(double(unique_n) * 1.0 / double(valid_values_count));
        line += std::string(py::str(global("percent_string")(unique_p))) + " of the valid values are unique";
    } else {
        line += "there are no valid values";
    }
    outlet.attr("children") = list_of({html("<h3>" + escaped(series_name) + " - Common/Unique values</h3>"), html(line),
                                       global("unique_values_base")(df, series_name)});
    return zdo::borrow(outlet);
}

py::object extreme_values(py::handle df, py::handle series_name, py::handle outlet, bool ascending) {
    py::object title = html("<h3>" + escaped(series_name) + (ascending ? " - Smallest Values</h3>" : " - Largest Values</h3>"));
    py::object content = global("numeric_extreme")(df, series_name, py::arg("ascending") = ascending);
    outlet.attr("children") = list_of({title, content});
    return zdo::borrow(outlet);
}

py::object numeric_smallest(py::handle df, py::handle series_name, py::handle outlet, py::handle /*loading*/,
                            py::dict) {
    return extreme_values(df, series_name, outlet, true);
}

py::object numeric_largest(py::handle df, py::handle series_name, py::handle outlet, py::handle /*loading*/,
                           py::dict) {
    return extreme_values(df, series_name, outlet, false);
}

py::object numeric_value_counts(py::handle df, py::handle series_name, py::handle outlet, py::handle /*loading*/,
                                py::dict kwargs) {
    py::tuple column = py::make_tuple(df, series_name);
    py::list tab_contents;
    tab_contents.append(tab_entry("Common values", lazy(global("unique_values"), column, kwargs)));
    tab_contents.append(tab_entry("Smallest values", lazy(global("numeric_smallest"), column, kwargs)));
    tab_contents.append(tab_entry("Largest values", lazy(global("numeric_largest"), column, kwargs)));
    outlet.attr("children") = list_of({global("lazy_tabs")(tab_contents)});
    return zdo::borrow(outlet);
}

// ------------------------------------------------------------------ categorical value counts

py::object column_object_distribution(py::handle df, py::handle series_name, py::handle /*target*/,
                                      py::handle outlet, py::handle /*loading*/, py::dict kwargs) {
    py::object series = column_of(df, series_name);
    // The table has a row per entry of the value counts: as many as category_count gives.
    py::object values_df = value_count_table(series, py::str("value"), true);
    const long long categories_count = static_cast<long long>(py::len(values_df));
    const long long shown_categories = categories_count > 10 ? 10 : categories_count;
    py::str header(categories_count > 10 ? "Top " + std::to_string(shown_categories) + " values of column"
                                         : std::string("All value counts of column"));
    py::list labels = list_of({header, py::str("Count"), py::str("%"), py::str("Cum. count"), py::str("Cum. %")});
    values_df = values_df.attr("set_axis")(labels, py::arg("axis") = 1);

    double cumulative_width = 0.0;
    if (shown_categories > 0) {
        py::object last = zdo::get_item(values_df.attr("iloc"), py::make_tuple(py::int_(shown_categories - 1), py::int_(4)));
        cumulative_width = last.cast<double>();
    }
    py::object styled = values_df.attr("head")(10).attr("style");
    styled = bar(styled, py::str("Count"), themed_colour("COLOR_BLUE_LIGHT"));
    styled = bar(styled, py::str("Cum. %"), themed_colour("COLOR_BLUE_LIGHT"), cumulative_width);
    py::dict formats;
    formats["%"] = "{:.1f}";
    formats["Cum. %"] = "{:.1f}";
    styled = styled.attr("format")(formats);
    styled = hide_index(white_background(styled));
    styled = escape_column(styled, header);

    py::list final_output = list_of({styled_widget(styled)});
    if (zdo::truthy(global("SHOW_SUBSET_ON_VALUE_COUNTS"))) {
        final_output.append(html("<h3>Subset drilldown</h3>"));
        // The view's options (the data-frame manager among them) reach the
        // subset's overview, whose function hint needs the manager.
        final_output.append(call(global("show_embeddable_on_subset"),
                                 py::make_tuple(df, series_name, values_df, header,
                                                view_or_notice("overview_with_preview")),
                                 kwargs));
    } else if (categories_count > 10) {
        py::object content = lazy(view_or_notice("preview"), py::make_tuple(values_df), kwargs);
        final_output.append(toggle_box(py::str("all value counts"), content));
    }
    outlet.attr("children") = final_output;
    return zdo::borrow(outlet);
}

// ------------------------------------------------------------------ subset drill-down

// The grid's handler of "selection_changed".  bound: (filter_column, result_callback)
void handle_selection_changed(py::handle filter_column, py::handle result_callback, py::handle event,
                              py::handle qgrid_widget) {
    py::object selected = zdo::get_item(event, py::str("new"));
    if (!zdo::truthy(selected)) return;
    py::object frame = qgrid_widget.attr("get_changed_df")();
    py::object value = zdo::get_item(zdo::get_item(frame, filter_column).attr("iloc"), zdo::get_item(selected, py::int_(0)));
    zdo::borrow(result_callback)(value);
}

py::object selectable_qwidget(py::handle df, py::handle filter_column, py::handle result_callback) {
    py::object make_grid = bound_or_null("qgrid_widget");
    if (!make_grid) return not_available_notice("qgrid_widget");
    py::object grid = make_grid(df);
    py::object handler = corpus::closure("selectable_qwidget.<locals>.handle_selection_changed",
                                         {p("event"), p("qgrid_widget")}, zdo::body<handle_selection_changed>,
                                         py::make_tuple(filter_column, result_callback));
    grid.attr("on")("selection_changed", handler);
    return grid;
}

// The drill-down's result callback.
// bound: (full_df, column_in_full_df, subset_embeddable, outlet, options of the subset view)
void on_selected_value(py::handle full_df, py::handle column_in_full_df, py::handle subset_embeddable,
                       py::handle outlet, py::handle options, py::handle filter_value) {
    py::object subset = zdo::steal(PyObject_RichCompare(column_of(full_df, column_in_full_df).ptr(), filter_value.ptr(), Py_EQ));
    outlet.attr("children") = list_of({global("get_loading_widget")()});
    py::object view = call(subset_embeddable, py::make_tuple(zdo::get_item(full_df, subset)),
                           py::reinterpret_borrow<py::dict>(options));
    outlet.attr("children") = list_of({view});
}

py::object show_embeddable_on_subset(py::handle full_df, py::handle column_in_full_df, py::handle filter_df,
                                     py::handle column_in_filter_df, py::handle subset_embeddable, py::dict kwargs) {
    py::object outlet = widget_class("VBox")();
    py::object callback = corpus::closure("show_embeddable_on_subset.<locals>.on_selected_value", {p("filter_value")},
                                          zdo::body<on_selected_value>,
                                          py::make_tuple(full_df, column_in_full_df, subset_embeddable, outlet, kwargs));
    py::object grid = global("selectable_qwidget")(filter_df, column_in_filter_df, callback);
    return py::make_tuple(grid, outlet);
}

// ------------------------------------------------------------------ definitions

zdo::Params outlet_params(std::initializer_list<zdo::Param> leading) {
    zdo::Params params(leading);
    params.push_back(p("outlet", none()));
    params.push_back(p("loading", none()));
    params.push_back(zdo::varkw());
    return params;
}

const corpus::Definitions definitions{
    {"unique_values",
     [](py::handle) {
         return corpus::function("unique_values", outlet_params({p("df"), p("series_name")}), zdo::body<unique_values>);
     },
     {"embeddable_with_outlet_blocking"}},
    {"column_numeric_distribution",
     [](py::handle) {
         return corpus::function("column_numeric_distribution",
                                 outlet_params({p("df"), p("series_name"), p("target", none())}),
                                 zdo::body<column_numeric_distribution>);
     },
     {"embeddable_with_outlet_blocking"}},
    {"numeric_value_counts",
     [](py::handle) {
         return corpus::function("numeric_value_counts", outlet_params({p("df"), p("series_name")}),
                                 zdo::body<numeric_value_counts>);
     },
     {"embeddable_with_outlet_blocking"}},
    {"column_object_distribution",
     [](py::handle) {
         return corpus::function("column_object_distribution",
                                 outlet_params({p("df"), p("series_name"), p("target", none())}),
                                 zdo::body<column_object_distribution>);
     },
     {"embeddable_with_outlet_blocking"}},
    {"selectable_qwidget",
     [](py::handle) {
         return corpus::function("selectable_qwidget", {p("df"), p("filter_column"), p("result_callback")},
                                 zdo::body<selectable_qwidget>);
     },
     {"embeddable_plain_blocking"}},
    {"show_embeddable_on_subset",
     [](py::handle) {
         return corpus::function("show_embeddable_on_subset",
                                 {p("full_df"), p("column_in_full_df"), p("filter_df"), p("column_in_filter_df"),
                                  p("subset_embeddable"), zdo::varkw()},
                                 zdo::body<show_embeddable_on_subset>);
     },
     {"embeddable_plain_blocking"}},
    {"numeric_stats",
     [](py::handle) {
         return corpus::function("numeric_stats", {p("df"), p("series_name"), zdo::varkw()}, zdo::body<numeric_stats>);
     }},
    {"numeric_stats_dense",
     [](py::handle) {
         return corpus::function("numeric_stats_dense", outlet_params({p("df"), p("series_name")}),
                                 zdo::body<numeric_stats_dense>);
     },
     {"embeddable_with_outlet_blocking"}},
    {"numeric_dist_stats_df",
     [](py::handle) {
         return corpus::function("numeric_dist_stats_df", {p("df"), p("series_name"), zdo::varkw()},
                                 zdo::body<numeric_dist_stats_df>);
     }},
    {"numeric_pos_neg_stats_df",
     [](py::handle) {
         return corpus::function("numeric_pos_neg_stats_df", {p("df"), p("series_name"), zdo::varkw()},
                                 zdo::body<numeric_pos_neg_stats_df>);
     }},
    {"title_columns_widget",
     [](py::handle) {
         return corpus::function("title_columns_widget", {p("title"), p("contents"), zdo::varkw()},
                                 zdo::body<title_columns_widget>);
     }},
    {"numeric_dist_stats",
     [](py::handle) {
         return corpus::function("numeric_dist_stats", {p("df"), p("series_name"), zdo::varkw()},
                                 zdo::body<numeric_dist_stats>);
     }},
    {"numeric_pos_neg_stats",
     [](py::handle) {
         return corpus::function("numeric_pos_neg_stats", {p("df"), p("series_name"), zdo::varkw()},
                                 zdo::body<numeric_pos_neg_stats>);
     }},
    {"unique_values_base",
     [](py::handle) {
         return corpus::function("unique_values_base",
                                 {p("df"), p("series_name"), p("sort_by_count", true), p("values_ascending", true),
                                  zdo::varkw()},
                                 zdo::body<unique_values_base>);
     }},
    {"numeric_extreme",
     [](py::handle) {
         return corpus::function("numeric_extreme", {p("df"), p("series_name"), p("ascending"), zdo::varkw()},
                                 zdo::body<numeric_extreme>);
     }},
    {"numeric_smallest",
     [](py::handle) {
         return corpus::function("numeric_smallest", outlet_params({p("df"), p("series_name")}),
                                 zdo::body<numeric_smallest>);
     },
     {"embeddable_with_outlet_blocking"}},
    {"numeric_largest",
     [](py::handle) {
         return corpus::function("numeric_largest", outlet_params({p("df"), p("series_name")}),
                                 zdo::body<numeric_largest>);
     },
     {"embeddable_with_outlet_blocking"}},
};

}  // namespace
