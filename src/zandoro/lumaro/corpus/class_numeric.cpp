// How a numeric column is distributed over the classes of a second column.
//
//   bins:      _get_bin_settings (equal-width bins as a plotly histogram's xbins / ybins)
//   views:     numeric_to_cat2_ovplot (share of each class per bin, with a bin slider),
//              cat2_to_numeric_ovplot (the two classes side by side, with a bin slider),
//              stacked_histogram and the two outlets around it,
//              box_or_violin_plot with boxplot and violin_plot,
//              compare_numeric_split_by_cat2 / _cat10 (overlaid histograms)
//
// The browser bins the values: the kernel sends the values of each class once,
// split from the column in one grouped pass, and a bin slider sends only new
// bin settings, computed once per move for all the histograms and sent in one
// update.  Infinite values count as missing ones.  Rows without a class are in
// no class trace, and the missing value is no class.  Classes come in
// ascending order, or in their order of first appearance when their values
// cannot be ordered (numbers next to texts).

#include "class_plots.hpp"

namespace {

namespace py = pybind11;
using corpus::global;
using corpus::p;
using namespace classplots;

// ------------------------------------------------------------------ bins

py::object get_bin_settings(py::handle series, py::handle n_bins) {
    // Only columns whose dtype numpy counts as a number are cast and filtered here. Booleans and
    // dates are no subtype of "number", so they go on to numpy unchanged. The filter is needed
    // because numpy refuses to derive a range that contains nan or infinity.
    py::object values = np("asarray")(series);
    if (zdo::truthy(np("issubdtype")(values.attr("dtype"), np("number")))) {
        values = values.attr("astype")("float64");
        values = zdo::get_item(values, np("isfinite")(values));  // infinite and missing values take no bin
    }
    // Equal widths let the first two edges describe the whole grid. Values from 0 to 10 with 5
    // bins give the edges 0, 2, 4, 6, 8, 10, hence start 0 and size 2. Without any values numpy
    // takes the range 0 to 1, and for a single distinct value v it takes v - 0.5 to v + 0.5, so
    // the size stays above zero. A bin count below 1 raises in numpy.
    py::object edges = np("histogram_bin_edges")(values, py::arg("bins") = n_bins);
    const double start = zdo::get_item(edges, py::int_(0)).cast<double>();
    const double second = zdo::get_item(edges, py::int_(1)).cast<double>();
    py::dict settings;
    settings["start"] = py::float_(start);
    // No upper limit is sent; the browser decides where the bins stop, while start and size fix
    // the grid.
    settings["end"] = py::none();
    settings["size"] = py::float_(second - start);
    return std::move(settings);
}

// Fetches the function by its registered name instead of calling get_bin_settings directly, so the
// first draw and each slider move go through the same Python-level function.
py::object bin_settings(py::handle values, py::handle n_bins) { return global("_get_bin_settings")(values, n_bins); }

// ------------------------------------------------------------------ classes

// The distinct values of a class column without missing ones, sorted; when
// they cannot be sorted, in the order in which they first appear.
py::list classes_of(py::handle series) {
    // Every Python exception from the sort leads to the fallback, not just a failed comparison. A
    // column holding 3, "a", nan, 3 cannot be sorted and yields 3, "a": dropna removes the gap and
    // unique keeps the order of appearance.
    try {
        return sorted_classes(series);
    } catch (py::error_already_set&) {
        return py::list(series.attr("dropna")().attr("unique")());
    }
}

// ------------------------------------------------------------------ class shares per bin

// Sets `key` of every trace of `traces` to `settings`, in one update of `figure`.
void rebin(py::handle figure, py::handle traces, const char* key, py::handle settings) {
    // All traces get the same settings object. Histograms that share an axis must keep one grid,
    // or their bars would no longer cover the same intervals.
    corpus::in_batch(figure, [&] {
        for (py::handle trace : traces) trace.attr(key) = settings;
    });
}

// bound: (the numeric values, the figure, its histogram traces)
void set_share_bin_size(py::handle values, py::handle figure, py::handle histograms, py::handle change) {
    // The grid is recomputed from the bound values of all classes together, not from what a single
    // trace holds, so start and size fit every histogram. change["new"] is the bin count the
    // slider has just reached.
    rebin(figure, histograms, "xbins", bin_settings(values, change["new"]));
}

// Builds three linked panels: the stacked class shares in the main area, the row counts of the
// numeric column above them, and the row counts of the classes at the right. The extra keyword
// arguments are accepted and ignored.
py::object numeric_to_cat2_ovplot(py::handle df, py::handle numeric, py::handle cat, py::dict /*kwargs*/) {
    auto [numeric_series, cat_series] = complete_pair(df, numeric, Read::numbers, cat, Read::classes);
    py::object values = float_values(numeric_series);
    py::list cat_classes = classes_of(cat_series);
    const Py_ssize_t k = py::len(cat_classes);
    py::object settings = bin_settings(values, global("DEFAULT_N_BINS"));
    // Gives each row the position of its class in cat_classes. The loop below compares these codes
    // with i, so the codes, the trace order and the class names all depend on this one list.
    py::object codes = class_codes(cat_series, cat_classes);
    py::object opacity = global("BAR_OPACITY");

    py::list data;
    // One trace per class, each over all rows. If a bin holds four rows with the codes 0, 1, 0, 0,
    // class 0 contributes 100, 0, 100, 100 and averages 75, class 1 averages 25, and the stack
    // reaches 100. Passing only the rows of the class would make every average 100.
    for (Py_ssize_t i = 0; i < k; ++i) {
        // 100 in the rows of the class, 0 elsewhere: its average over a bin is the class's share.
        py::object indicator = np("multiply")(np("equal")(codes, i), 100).attr("astype")("int64");
        data.append(go("Histogram")(py::arg("histfunc") = "avg", py::arg("y") = indicator, py::arg("x") = values,
                                    py::arg("name") = text(cat_classes[i]), py::arg("xbins") = settings,
                                    py::arg("orientation") = "v", py::arg("opacity") = opacity));
    }
    // Counts all rows regardless of class. It uses the same x axis and the same bins as the
    // shares, so each count bar stands over the share bar of its interval; only the y axis
    // differs.
    data.append(go("Histogram")(py::arg("x") = values, py::arg("xbins") = settings, py::arg("yaxis") = "y2",
                                py::arg("name") = text(numeric), py::arg("hoverinfo") = "x",
                                py::arg("opacity") = opacity, py::arg("showlegend") = false,
                                py::arg("marker") = marginal_marker()));
    // Negative codes are removed first because bincount raises on them. minlength makes the result
    // k long even when the last classes have no rows, so the counts pair up with the k class
    // names.
    py::object class_rows = np("bincount")(zdo::get_item(codes, np("greater_equal")(codes, 0)),
                                           py::arg("minlength") = k);
    // This has to stay the last trace: the loop that collects the histograms for the slider takes
    // everything except the final one, and a bar trace has no xbins to set.
    data.append(go("Bar")(py::arg("y") = texts_of(cat_classes), py::arg("x") = class_rows.attr("tolist")(),
                          py::arg("orientation") = "h", py::arg("yaxis") = "y3", py::arg("xaxis") = "x3",
                          py::arg("opacity") = opacity, py::arg("name") = text(cat), py::arg("showlegend") = false,
                          py::arg("hoverinfo") = "none", py::arg("marker") = marginal_marker()));

    py::dict layout;
    // The domains are fractions of the plotting area. The shares fill 0 to 0.73 of the height and
    // the counts 0.75 to 1, which leaves a gap of 0.02; across the width, 0 to 0.7 belongs to the
    // shares and 0.73 to 1 to the class counts.
    layout["yaxis"] = dict_of({{"title", title_joined(cat, " (share in %)")}, {"domain", span(0, 0.73)},
                               {"ticksuffix", py::str("%")}, {"hoverformat", py::str(".1f")}});
    layout["xaxis"] = dict_of({{"title", title_text(numeric)}, {"domain", span(0, 0.7)}});
    layout["yaxis2"] = dict_of({{"title", py::str("Count")}, {"anchor", py::str("x2")}, {"domain", span(0.75, 1)}});
    layout["xaxis3"] = dict_of({{"title", py::str("Count")}, {"domain", span(0.73, 1)}, {"anchor", py::str("y3")}});
    // The category type is set explicitly because plotly would otherwise read class names such as
    // "0" and "1" as numbers and draw a continuous axis.
    layout["yaxis3"] = dict_of({{"title", title_text(cat)}, {"domain", span(0, 0.7)}, {"anchor", py::str("x3")},
                                {"side", py::str("right")}, {"type", py::str("category")}});
    // Stacking is what turns the averages of the classes into one bar per bin. The two count
    // traces use y axes of their own and so are not piled onto the shares.
    layout["barmode"] = "stack";
    layout["bargap"] = 0.1;
    layout["legend"] = dict_of({{"orientation", py::str("h")}});
    layout["height"] = global("MULTIPLOT_FIGURE_HEIGHT");
    layout["margin"] = go("layout").attr("Margin")(py::arg("t") = 30);
    py::object fig_widget = figure_of(data, layout_of(layout));

    // The figure's own copies of the histograms: only changes to those reach the browser.
    py::list histograms;
    py::object traces = fig_widget.attr("data");
    // Takes every trace but the closing bar. With two classes the figure has four traces, and the
    // indices 0 to 2 are collected: two shares and the count histogram. Writing i + 1 on the left
    // avoids subtracting from an unsigned length.
    for (Py_ssize_t i = 0; i + 1 < static_cast<Py_ssize_t>(py::len(traces)); ++i) histograms.append(traces[py::int_(i)]);
    // The slider works with a lower limit of 2 bins, so the callback does not ask numpy for a bin
    // count it would refuse.
    py::object bin_slider = global("create_bin_slider")(
        py::arg("n_bins") = 10, py::arg("n_min_bins") = 2, py::arg("n_max_bins") = global("MAX_N_BINS"),
        py::arg("step") = 1, py::arg("description") = "Bins", py::arg("orientation") = "horizontal",
        py::arg("readout") = true, py::arg("readout_format") = "d");
    // The bound tuple supplies the leading arguments of set_share_bin_size and the slider's change
    // comes last, so the order here must match that signature. Binding the values also spares the
    // callback from reading the data frame again.
    py::object on_change = corpus::closure("numeric_to_cat2_ovplot.<locals>.set_bin_size", {p("change")},
                                           zdo::body<set_share_bin_size>,
                                           py::make_tuple(values, fig_widget, py::tuple(histograms)));
    // Restricting the observer to "value" keeps changes of other slider traits, such as its
    // limits, from triggering a new binning.
    bin_slider.attr("observe")(on_change, py::arg("names") = "value");
    return widgets("VBox")(list_of({fig_widget, bin_slider}));
}

// ------------------------------------------------------------------ the two classes side by side

// bound: (the numeric values, the figure, its two class histograms)
void set_mirrored_bin_size(py::handle values, py::handle figure, py::handle histograms, py::handle change) {
    // The histograms lie on their side with the numeric values on the y axis, so the grid goes to
    // ybins; setting xbins would have no effect on them.
    rebin(figure, histograms, "ybins", bin_settings(values, change["new"]));
}

// Draws the first two classes as horizontal histograms left and right of a common middle line,
// with the row counts per class above. Further classes get no histogram, but their rows still
// influence the bins and they appear among the counts.
py::object cat2_to_numeric_ovplot(py::handle df, py::handle cat2, py::handle numeric, py::handle same_y_axis,
                                  py::dict /*kwargs*/) {
    auto [cat2_series, numeric_series] = complete_pair(df, cat2, Read::classes, numeric, Read::numbers);
    py::list cat2_classes = classes_of(cat2_series);
    // Indices 0 and 1 are read from the class list and from the split values below, so a column
    // with fewer than two classes has to leave here with a substitute result.
    if (py::len(cat2_classes) < 2) return too_few_classes(cat2, numeric, cat2_classes);
    const Py_ssize_t k = py::len(cat2_classes);
    py::object values = float_values(numeric_series);
    py::object codes = class_codes(cat2_series, cat2_classes);
    py::list by_class = split_by_codes(values, codes, k);
    // Computed once from the values of all classes, so that a bar on the left and its neighbour on
    // the right cover the same interval of the numeric column.
    py::object settings = bin_settings(values, global("DEFAULT_N_BINS"));
    py::object opacity = global("BAR_OPACITY");
    py::str left_name = text(cat2_classes[0]), right_name = text(cat2_classes[1]);

    // Side 0 keeps the default x axis and side 1 moves to the second one, while both share the y
    // axis. Automatic binning is switched off so that the browser keeps to the given ybins.
    auto histogram = [&](Py_ssize_t side, py::str name) {
        py::dict keywords = dict_of({{"y", by_class[side]}, {"ybins", settings}, {"autobiny", py::bool_(false)},
                                     {"orientation", py::str("h")}, {"hoverinfo", py::str("none")},
                                     {"opacity", opacity}, {"name", name}});
        if (side == 1) keywords["xaxis"] = "x2";
        return call(go("Histogram"), py::tuple(), keywords);
    };
    py::list data = list_of({histogram(0, left_name), histogram(1, right_name)});
    py::object class_rows = np("bincount")(zdo::get_item(codes, np("greater_equal")(codes, 0)),
                                           py::arg("minlength") = k);
    // Goes in as the third trace, after both histograms; the slider callback relies on the
    // histograms holding the indices 0 and 1.
    data.append(go("Bar")(py::arg("x") = texts_of(cat2_classes), py::arg("y") = class_rows.attr("tolist")(),
                          py::arg("yaxis") = "y2", py::arg("xaxis") = "x3", py::arg("opacity") = opacity,
                          py::arg("hoverinfo") = "y", py::arg("marker") = marginal_marker(), py::arg("name") = ""));

    // The left half ends at 0.5, exactly where the right half begins, so the two histograms touch
    // in the middle.
    py::dict left_axis = dict_of({{"title", title_text(left_name)}, {"domain", span(0, 0.5)}});
    // Reversing the left axis puts its zero at the middle line, and its bars then grow leftwards
    // as a mirror image of the right side. Otherwise both sides grow to the right.
    if (zdo::truthy(same_y_axis)) left_axis["autorange"] = "reversed";
    py::dict layout;
    layout["xaxis"] = left_axis;
    layout["yaxis"] = dict_of({{"title", title_text(numeric)}, {"domain", span(0, 0.7)}});
    layout["xaxis2"] = dict_of({{"title", title_text(right_name)}, {"domain", span(0.5, 1)}});
    layout["yaxis2"] = dict_of({{"title", py::str("Count")}, {"domain", span(0.73, 1)}, {"anchor", py::str("x3")}});
    layout["xaxis3"] = dict_of({{"title", title_text(cat2)}, {"side", py::str("top")}, {"domain", span(0, 1)},
                                {"anchor", py::str("y2")}, {"tickvals", list_of({py::str(""), py::str("")})}});
    layout["bargap"] = 0.1;
    layout["showlegend"] = false;
    layout["height"] = global("MULTIPLOT_FIGURE_HEIGHT");
    py::object fig_widget = figure_of(data, layout_of(layout));

    py::object traces = fig_widget.attr("data");
    py::object bin_slider = global("create_bin_slider")(
        py::arg("n_bins") = 10, py::arg("n_min_bins") = 2, py::arg("n_max_bins") = 100, py::arg("step") = 1,
        py::arg("description") = "Bins", py::arg("readout") = true, py::arg("readout_format") = "d",
        py::arg("orientation") = "vertical");
    // The traces are taken from the finished figure, not from the data list, since changes to the
    // input objects would not reach the browser. Their order is that of data.
    py::object on_change =
        corpus::closure("cat2_to_numeric_ovplot.<locals>.set_bin_size", {p("change")}, zdo::body<set_mirrored_bin_size>,
                        py::make_tuple(values, fig_widget, py::make_tuple(traces[py::int_(0)], traces[py::int_(1)])));
    bin_slider.attr("observe")(on_change, py::arg("names") = "value");
    return widgets("HBox")(list_of({bin_slider, fig_widget}));
}

// ------------------------------------------------------------------ stacked histograms

py::object stacked_histogram(py::handle df, py::handle col_a, py::handle col_b, py::handle outlet,
                             py::handle /*loading*/, py::dict /*kwargs*/) {
    // Draws the rows of col_a in bins, with each bar divided by the classes of col_b, and places
    // the figure in the outlet. The outlet must be a widget with children by the time the body
    // runs, although the parameter defaults to None.
    py::object series_a = zdo::get_item(df, col_a);
    py::object classes_column = zdo::get_item(df, col_b);
    // Every row with a value takes part in the bins, also when its class is missing.
    py::object values = float_values(series_a);
    // The mask is kept because it has to be applied to both columns: the values here and the
    // classes below. Filtering only one of them would shift the codes against the values.
    py::object with_value = np("isfinite")(values);
    values = zdo::get_item(values, with_value);
    py::object settings = bin_settings(values, global("DEFAULT_N_BINS"));
    // The classes come from the unfiltered column. With the values 1, nan, 3 and the classes a, b,
    // a, class b keeps an empty trace instead of vanishing, so the set of traces does not depend
    // on gaps in col_a.
    py::list cat_classes = classes_of(classes_column);
    py::object codes = class_codes(zdo::get_item(classes_column, with_value), cat_classes);
    py::list by_class = split_by_codes(values, codes, py::len(cat_classes));

    py::list data;
    py::str prefix = joined(col_b, " ");
    for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(py::len(cat_classes)); ++i) {
        // The shared bins with automatic binning off keep the stacked parts on one grid. The name
        // carries the column as a prefix, since a bare class such as 1 would say little in the
        // legend.
        data.append(go("Histogram")(py::arg("x") = by_class[i], py::arg("autobinx") = false,
                                    py::arg("xbins") = settings, py::arg("name") = zdo::concat(prefix, text(cat_classes[i])),
                                    py::arg("opacity") = global("BAR_OPACITY")));
    }
    py::dict layout;
    layout["barmode"] = "stack";
    layout["xaxis"] = dict_of({{"title", title_text(col_a)}});
    // A fixed range stops the reader from zooming the counts, so zooming acts on the numeric axis
    // alone.
    layout["yaxis"] = dict_of({{"title", py::str("Count")}, {"fixedrange", py::bool_(true)}});
    layout["bargap"] = 0.05;
    outlet.attr("children") = list_of({figure_of(data, layout_of(layout))});
    return zdo::borrow(outlet);
}

// The stacked histogram, in an outlet of its own.
py::object numeric_to_cat2_bar_chart(py::handle df, py::handle numeric, py::handle cat2, py::handle outlet,
                                     py::handle /*loading*/, py::dict /*kwargs*/) {
    // Calls the registered function with the three data arguments only and nests what it returns,
    // replacing any earlier children of this outlet.
    outlet.attr("children") = list_of({global("stacked_histogram")(df, numeric, cat2)});
    return zdo::borrow(outlet);
}

// The first column takes the numeric role: stacked_histogram converts it to floats and bins it,
// while the second one supplies the classes. Swapping the arguments therefore changes the chart.
py::object stacked_bar_cat10_to_cat10(py::handle df, py::handle cat10_a, py::handle cat10_b, py::handle outlet,
                                      py::handle /*loading*/, py::dict /*kwargs*/) {
    outlet.attr("children") = list_of({global("stacked_histogram")(df, cat10_a, cat10_b)});
    return zdo::borrow(outlet);
}

// ------------------------------------------------------------------ box and violin plots

py::object box_or_violin_plot(py::handle df, py::handle x, py::handle y, py::handle plot_type, py::dict /*kwargs*/) {
    // Builds one box or violin per category of x, the row counts above them, and at the right one
    // shape for all rows together.
    auto [x_series, y_series] = complete_pair(df, x, Read::classes, y, Read::numbers);
    // Columns that are not numeric keep their own values instead of being forced into floats.
    py::object y_values = is_number_column(y_series) ? float_values(y_series) : y_series.attr("to_numpy")();
    // The index of the counts sets the category order for the whole figure. The split pieces,
    // labels and bars are all derived from it, so entry i means the same category in each; unlike
    // the histograms, this view does not use classes_of.
    py::object x_counts = global("value_counts")(x_series);
    py::object categories = x_counts.attr("index").attr("tolist")();
    const Py_ssize_t k = py::len(categories);
    py::list by_category = split_by_codes(y_values, class_codes(x_series, categories), k);

    // Uses Python equality, so a plot type passed in as any Python object can be compared.
    // Everything that does not equal "violin" is given the keys of a box.
    const bool violin = zdo::truthy(zdo::steal(PyObject_RichCompare(plot_type.ptr(), py::str("violin").ptr(), Py_EQ)));
    // Single points beside the distribution: a box calls them boxpoints, a violin points.
    auto add_shape_keys = [&](py::dict& trace) {
        // The branches must stay apart because plotly rejects keys that a trace type does not
        // know: "box" and "meanline" exist for violins only, and "boxpoints" for boxes only.
        if (violin) {
            trace["points"] = false;
            trace["box"] = dict_of({{"visible", py::bool_(true)}});
            trace["meanline"] = dict_of({{"visible", py::bool_(true)}});
        } else {
            trace["boxpoints"] = false;
        }
    };
    py::list data;
    for (Py_ssize_t i = 0; i < k; ++i) {
        py::str label = text(categories[py::int_(i)]);
        py::object piece = by_category[i];
        // Each y value needs an x entry that names its category. A piece of three values labelled
        // "a" gets "a", "a", "a", and an empty piece gets an empty list.
        py::object xs = zdo::steal(PySequence_Repeat(list_of({label}).ptr(), py::len(piece)));
        // Plain dictionaries are used because the trace type is known only at run time; plotly
        // picks the trace class from the "type" key.
        py::dict trace = dict_of({{"type", zdo::borrow(plot_type)}, {"x", xs}, {"y", piece}, {"name", label}});
        add_shape_keys(trace);
        data.append(trace);
    }
    // Shares the x axis with the shapes and uses the same labels, so each count stands directly
    // above its category.
    data.append(go("Bar")(py::arg("x") = texts_of(categories), py::arg("y") = x_counts.attr("tolist")(),
                          py::arg("yaxis") = "y2", py::arg("hoverinfo") = "y", py::arg("showlegend") = false,
                          py::arg("marker") = marginal_marker(), py::arg("opacity") = global("BAR_OPACITY")));
    // Covers the undivided values and moves to the second x axis, but stays on the main y axis, so
    // its quartiles can be compared directly with those of the categories.
    py::dict total = dict_of({{"type", zdo::borrow(plot_type)}, {"y", y_values}, {"xaxis", py::str("x2")},
                              {"name", joined(y, " (total)")}, {"showlegend", py::bool_(false)},
                              {"marker", marginal_marker()}});
    add_shape_keys(total);
    data.append(total);

    py::dict layout;
    // Forces categories, so labels that look like numbers are evenly spaced instead of being
    // placed by their value.
    layout["xaxis"] = dict_of({{"title", title_text(x)}, {"type", py::str("category")}, {"domain", span(0, 0.8)}});
    layout["yaxis"] = dict_of({{"zeroline", py::bool_(true)}, {"title", title_text(y)}, {"domain", span(0, 0.7)}});
    layout["xaxis2"] = dict_of({{"title", py::str("")}, {"domain", span(0.83, 1)}});
    layout["yaxis2"] = dict_of({{"title", py::str("Count")}, {"domain", span(0.73, 1)}});
    return figure_of(data, layout_of(layout));
}

// bound: (the plot type)
py::object box_or_violin_of(py::handle plot_type, py::handle df, py::handle x, py::handle y, py::dict kwargs) {
    // Mirrors what Python does when an argument is given twice. Without this check,
    // violin_plot(df, x, y, plot_type="box") would have its value silently overwritten below and
    // still draw a violin.
    if (kwargs.contains("plot_type"))
        zdo::raise(PyExc_TypeError, "box_or_violin_plot() got multiple values for keyword argument 'plot_type'");
    // Works on a copy so that adding the plot type leaves the received keywords as they were.
    py::dict keywords = copy_of(kwargs);
    keywords["plot_type"] = plot_type;
    return call(global("box_or_violin_plot"), py::make_tuple(df, x, y), keywords);
}

// ------------------------------------------------------------------ overlaid histograms

py::object compare_numeric_split_by_cat2(py::handle df, py::handle numeric, py::handle cat2, py::handle outlet,
                                         py::handle /*loading*/, py::dict /*kwargs*/) {
    // Draws one histogram per class on top of each other, under a question and an example that
    // tell the reader what to look for.
    py::object classes_column = zdo::get_item(df, cat2);
    py::list cat_classes = classes_of(classes_column);
    py::object values = float_values(zdo::get_item(df, numeric));
    // One mask filters values and classes alike, which keeps code i next to value i. The class
    // list was taken before the filter, so a class without finite values still has a trace.
    py::object with_value = np("isfinite")(values);
    py::object codes = class_codes(zdo::get_item(classes_column, with_value), cat_classes);
    py::list by_class = split_by_codes(zdo::get_item(values, with_value), codes, py::len(cat_classes));

    py::list data;
    py::str prefix = joined(cat2, " ");
    for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(py::len(cat_classes)); ++i) {
        // No bins are passed here, unlike in the stacked histogram, so the browser chooses them,
        // and this view has no slider to change them.
        data.append(go("Histogram")(py::arg("x") = by_class[i], py::arg("name") = zdo::concat(prefix, text(cat_classes[i])),
                                    py::arg("opacity") = global("BAR_OPACITY")));
    }
    py::dict layout;
    // Each class starts from zero instead of sitting on the one before, which makes the shapes
    // comparable; the opacity is what keeps covered bars visible.
    layout["barmode"] = "overlay";
    layout["hovermode"] = "closest";
    py::object fig = figure_of(data, layout_of(layout));
    // The column names pass through html() because this widget renders its text as markup.
    py::object title = widgets("HTML")("Answers the question: How do the " + html(numeric) +
                                       " distributions compare if you split them by the " + html(cat2) + " class?");
    py::object subtitle = widgets("HTML")("For example: for a given " + html(numeric) +
                                          " bin, which is the most frequent " + html(cat2) + " class?");
    outlet.attr("children") = list_of({title, subtitle, fig});
    return zdo::borrow(outlet);
}

// Hands over three arguments and returns the inner result, so extra keywords end here and are not
// forwarded.
py::object compare_numeric_split_by_cat10(py::handle df, py::handle numeric, py::handle cat10, py::dict /*kwargs*/) {
    return global("compare_numeric_split_by_cat2")(df, numeric, cat10);
}

// ------------------------------------------------------------------ bindings

zdo::Params outlet_params(const char* a, const char* b, const char* c) {
    // The order of these parameters has to match the C++ bodies: three data arguments, outlet,
    // loading, then the keywords. With the two defaults, callers such as numeric_to_cat2_bar_chart
    // can pass the data arguments alone.
    return {p(a), p(b), p(c), p("outlet", py::none()), p("loading", py::none()), zdo::varkw()};
}

// Both lists must be defined above the table. Objects at namespace scope in one source file are
// initialised from top to bottom, and the table reads these lists while it is being built.
const std::vector<const char*> kPlain = {"embeddable_plain_blocking"};
const std::vector<const char*> kOutlet = {"embeddable_with_outlet_blocking"};

// Each entry pairs a Python name with a factory for the function and, for most, a list from above.
// The bodies look up several of these names as strings, for example "stacked_histogram" and
// "box_or_violin_plot", so renaming one here means changing those calls too.
const corpus::Definitions definitions{
    {"_get_bin_settings",
     [](py::handle) {
         return corpus::function("_get_bin_settings", {p("series"), p("n_bins")}, zdo::body<get_bin_settings>);
     }},
    {"cat2_to_numeric_ovplot",
     [](py::handle) {
         // same_y_axis is false by default, so the left histogram is mirrored only on request.
         return corpus::function("cat2_to_numeric_ovplot",
                                 {p("df"), p("cat2"), p("numeric"), p("same_y_axis", false), zdo::varkw()},
                                 zdo::body<cat2_to_numeric_ovplot>);
     },
     kPlain},
    {"compare_numeric_split_by_cat2",
     [](py::handle) {
         return corpus::function("compare_numeric_split_by_cat2", outlet_params("df", "numeric", "cat2"),
                                 zdo::body<compare_numeric_split_by_cat2>);
     },
     kOutlet},
    {"stacked_histogram",
     [](py::handle) {
         return corpus::function("stacked_histogram", outlet_params("df", "col_a", "col_b"),
                                 zdo::body<stacked_histogram>);
     },
     kOutlet},
    {"_relation_numeric_to_cat2_bar_chart",
     [](py::handle) {
         return corpus::function("_relation_numeric_to_cat2_bar_chart", outlet_params("df", "numeric", "cat2"),
                                 zdo::body<numeric_to_cat2_bar_chart>);
     },
     kOutlet},
    {"numeric_to_cat2_ovplot",
     [](py::handle) {
         return corpus::function("numeric_to_cat2_ovplot", {p("df"), p("numeric"), p("cat"), zdo::varkw()},
                                 zdo::body<numeric_to_cat2_ovplot>);
     },
     kPlain},
    {"box_or_violin_plot",
     [](py::handle) {
         return corpus::function("box_or_violin_plot",
                                 {p("df"), p("x"), p("y"), p("plot_type", "violin"), zdo::varkw()},
                                 zdo::body<box_or_violin_plot>);
     },
     kPlain},
    {"violin_plot",
     [](py::handle) {
         // The bound string becomes the first argument of box_or_violin_of. This entry and boxplot
         // differ in that string and in their name; the drawing happens in the registered
         // box_or_violin_plot.
         py::object fn = corpus::closure("violin_plot", {p("df"), p("x"), p("y"), zdo::varkw()},
                                         zdo::body<box_or_violin_of>, py::make_tuple(py::str("violin")));
         // Stores the module namespace among the function's own attributes, under the name by
         // which ordinary Python functions expose their globals.
         fn.attr("__dict__")["__globals__"] = corpus::module_namespace();
         return fn;
     },
     kPlain},
    {"boxplot",
     [](py::handle) {
         py::object fn = corpus::closure("boxplot", {p("df"), p("x"), p("y"), zdo::varkw()},
                                         zdo::body<box_or_violin_of>, py::make_tuple(py::str("box")));
         fn.attr("__dict__")["__globals__"] = corpus::module_namespace();
         return fn;
     },
     kPlain},
    {"compare_numeric_split_by_cat10",
     [](py::handle) {
         // Takes no outlet and names no list, in contrast to the entry of the function it calls.
         return corpus::function("compare_numeric_split_by_cat10", {p("df"), p("numeric"), p("cat10"), zdo::varkw()},
                                 zdo::body<compare_numeric_split_by_cat10>);
     }},
    {"_stacked_bar_cat10_to_cat10",
     [](py::handle) {
         return corpus::function("_stacked_bar_cat10_to_cat10", outlet_params("df", "cat10_a", "cat10_b"),
                                 zdo::body<stacked_bar_cat10_to_cat10>);
     }, kOutlet},
};

}  // namespace
