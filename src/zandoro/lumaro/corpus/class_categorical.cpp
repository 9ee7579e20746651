// Two class columns against each other.
//
//   counts:    value_counts (categories in ascending order of value),
//              maybe_expand_value_counts (a subset's counts on every category)
//   views:     mosaic_plot, stacked_bar_chart_sorted_by_x, cat10_to_cat2_ovplot
//              (class shares per category), _relation_cat10_to_cat10_ovplot and
//              cat2_to_cat2_ovplot (column-frequency heat map), cat2_to_cat10_ovplot
//              (the categories per class side by side), cat2_to_cat2_facet_bar_plot,
//              cat300_downsample_cat10_plot (a view on the 20 most common values)
//
// The rows of every pair of classes are counted in one grouped pass
// (pair_counts), not one pass per class; the counts are those that counting
// each class's rows with value_counts and expanding them to every category
// gives.  Rows that miss either value count nowhere.

#include "class_plots.hpp"

namespace {

namespace py = pybind11;
using corpus::global;
using corpus::p;
using namespace classplots;

// Shares are percentages, so 100 is both the factor that turns a fraction into a share and the
// full length of the mosaic's two axes. As a double it also makes the products with integer counts
// floating point.
constexpr double kMaxShare = 100;

// The comparison runs element by element, so the result is a boolean array that can index arrays
// of the same length, not a single truth value.
py::object gt_zero(py::handle array) {
    return zdo::steal(PyObject_RichCompare(array.ptr(), py::int_(0).ptr(), Py_GT));
}

// numerator / denominator element by element; `empty` where the denominator is 0.
py::object divided(py::handle numerator, py::handle denominator, double empty) {
    // The two shapes may differ as long as they broadcast. A table of 3 by 4 divided by 4 totals
    // is divided column by column, while totals of shape 3 by 1 divide it row by row. The result
    // always has the common shape.
    py::object shape = np("broadcast_shapes")(numerator.attr("shape"), denominator.attr("shape"));
    // The output is filled with `empty` beforehand because the division skips the masked elements
    // and leaves whatever stands there. Without this array those places would hold uninitialised
    // memory.
    py::object out = np("full")(shape, empty, py::arg("dtype") = "float64");
    return np("divide")(numerator, denominator, py::arg("out") = out,
                        py::arg("where") = zdo::steal(PyObject_RichCompare(denominator.ptr(), py::int_(0).ptr(), Py_NE)));
}

// The table has one row for each label of the first label list given to pair_counts, so i must be
// the position of a label in that list.
py::object row_of(py::handle matrix, Py_ssize_t i) { return zdo::get_item(matrix, py::int_(i)); }

// NaN as None: the browser's JSON has no NaN, and the figure draws None as a gap.
py::object nested_for_figure(py::handle matrix) {
    // The conversion to float64 lets isfinite work on integer tables and nested lists as well.
    py::object array = np("asarray")(matrix, py::arg("dtype") = "float64");
    // Mixing numbers with None gives an object array, and tolist turns it into plain nested lists.
    // Infinite values fail the same test and become None too.
    return np("where")(np("isfinite")(array), array, py::none()).attr("tolist")();
}

// ------------------------------------------------------------------ counts

py::object value_counts(py::handle series) {
    // pandas orders this result by falling count; the sort by label that follows replaces that
    // order, and the counts stay attached to their labels.
    py::object counts = series.attr("value_counts")(py::arg("dropna") = true);
    try {
        return counts.attr("sort_index")();
    } catch (py::error_already_set& error) {
        // Only labels that cannot be compared with each other lead to the fallback below. Any
        // other error goes on to the caller.
        if (!error.matches(PyExc_TypeError)) throw;
    }
    // Values without a common order (numbers next to texts): in the order of their texts.
    py::object labels = np("array")(texts_of(counts.attr("index")), py::arg("dtype") = "object");
    // Order by text differs from order by number: for the labels 2, 10 and "a" the result runs 10,
    // 2, "a". The stable sort keeps labels with equal texts, such as 1 and "1", in the order
    // value_counts gave them. The positions from argsort need iloc, since the labels themselves
    // may be numbers.
    return zdo::get_item(counts.attr("iloc"), np("argsort")(labels, py::arg("kind") = "stable"));
}

// The labels of the subset must be among those of the total. Under that rule equal lengths mean
// that no label is missing, so the subset is returned as it is, with its own order and name; only
// the lengths are compared, not the labels.
py::object maybe_expand_value_counts(py::handle subset_value_count, py::handle total_value_count) {
    if (py::len(subset_value_count) == py::len(total_value_count)) return zdo::borrow(subset_value_count);
    // The result takes the labels and the order of the total. With a total on a, b, c and a subset
    // that has only b with 3, the counts become 0, 3, 0. The fill value also avoids the NaN that
    // reindex would otherwise put in for absent labels.
    py::object expanded = subset_value_count.attr("reindex")(total_value_count.attr("index"), py::arg("fill_value") = 0);
    // Only the expanded series gets this name; the early return above keeps the one it came with.
    return expanded.attr("rename")("value");
}

// ------------------------------------------------------------------ mosaic

py::object mosaic_plot(py::handle df, py::handle x, py::handle y, py::dict /*kwargs*/) {
    // Both columns are reduced together, so the two series describe the same rows and the counts
    // of x further down are valid denominators for the pair table. The extra keywords are accepted
    // for a common signature and not used.
    auto [x_series, y_series] = complete_pair(df, x, Read::classes, y, Read::classes);
    py::object x_counts = observed_counts(x_series);
    py::object x_labels = x_counts.attr("index").attr("tolist")();
    // A column with no class or just one ends here with a substitute view, so the code below can
    // rely on at least two bars.
    if (py::len(x_labels) < 2) return too_few_classes(x, y, x_labels);
    py::object counts = x_counts.attr("to_numpy")(py::arg("dtype") = "int64");
    // The width of a bar is the share of its x class among all rows. Counts of 30 and 10 give
    // widths of 75 and 25, which together fill the axis.
    py::object weights = np("divide")(np("multiply")(counts, kMaxShare), np("sum")(counts));
    py::list widths = weights.attr("tolist")();
    // The centre of every bar: the bars lie side by side from 0 to MAX_SHARE.
    py::list centres;
    // The left edge of the next bar, moved on by the width of each bar in turn.
    double left = 0;
    const Py_ssize_t n = py::len(widths);
    for (Py_ssize_t i = 0; i < n; ++i) {
        const double width = widths[i].cast<double>();
        // The last centre is measured from the right end of the axis, so rounding errors gathered
        // in `left` cannot push that bar past 100. Widths of 75 and 25 give the centres 37.5 and
        // 87.5.
        centres.append(py::float_(i + 1 < n ? left + width / 2 : kMaxShare - width / 2));
        left += width;
    }

    py::object y_labels = global("value_counts")(y_series).attr("index").attr("tolist")();
    // Rows are the classes of y and columns the classes of x. The x labels must be in the order of
    // `counts`, because the division below matches them by position.
    py::object table = pair_counts(y_series, y_labels, x_series, x_labels);
    // The one-dimensional counts divide column by column, so the segments of each x class add up
    // to 100. A class with 30 rows, split 6 to 24 between two y classes, gives segments of 20 and
    // 80.
    py::object shares = divided(np("multiply")(table, kMaxShare), counts, 0);
    py::list data;
    for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(py::len(y_labels)); ++i) {
        // Each y class is one trace that carries the centres and widths of all bars. These have to
        // be the same in every trace for the segments to stack exactly on top of each other.
        data.append(go("Bar")(
            py::arg("x") = centres, py::arg("y") = row_of(shares, i).attr("tolist")(), py::arg("orientation") = "v",
            py::arg("opacity") = global("BAR_OPACITY"), py::arg("name") = text(zdo::get_item(y_labels, py::int_(i))),
            py::arg("width") = widths, py::arg("textfont") = dict_of({{"family", py::str("Arial")}, {"size", py::int_(11)}}),
            py::arg("marker") = dict_of({{"line", dict_of({{"color", py::str("white")}, {"width", py::int_(2)}})}})));
    }
    py::list full_range = list_of({py::int_(0), py::int_(static_cast<int>(kMaxShare))});
    py::dict layout;
    layout["barmode"] = "stack";
    // The x axis is numeric here, because bars of different width need real positions. The class
    // names only appear as tick texts, paired by position with the centres.
    layout["xaxis"] = dict_of({{"ticktext", texts_of(x_labels)}, {"tickvals", centres}, {"title", title_text(x)},
                               {"range", full_range}});
    layout["yaxis"] = dict_of({{"tickvals", list_of({py::str(""), py::str("")})}, {"ticksuffix", py::str("%")},
                               {"title", title_text(y)}, {"range", full_range}, {"hoverformat", py::str(".1f")}});
    constexpr int kFigureMargin = 40;
    layout["margin"] = go("layout").attr("Margin")(py::arg("l") = kFigureMargin, py::arg("r") = kFigureMargin,
                                                   py::arg("b") = kFigureMargin, py::arg("t") = kFigureMargin,
                                                   py::arg("pad") = 0);
    layout["width"] = 500;
    layout["height"] = 300;
    return figure_of(data, layout_of(layout));
}

// ------------------------------------------------------------------ stacked bars of counts

py::object stacked_bar_chart_sorted_by_x(py::handle df, py::handle x, py::handle y, py::dict /*kwargs*/) {
    auto [x_series, y_series] = complete_pair(df, x, Read::classes, y, Read::classes);
    py::object y_groups = global("value_counts")(y_series).attr("index").attr("tolist")();
    py::object x_labels = global("value_counts")(x_series).attr("index").attr("tolist")();
    // The classes of y form the rows, so that each row can serve as one trace of the stack.
    py::object table = pair_counts(y_series, y_groups, x_series, x_labels);
    py::list x_texts = texts_of(x_labels);
    py::list data;
    for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(py::len(y_groups)); ++i) {
        // The heights are row counts and not shares, so the full height of a stack is the number
        // of complete rows in that x class.
        data.append(go("Bar")(py::arg("x") = x_texts, py::arg("y") = row_of(table, i).attr("tolist")(),
                              py::arg("orientation") = "v", py::arg("opacity") = global("BAR_OPACITY"),
                              py::arg("name") = text(zdo::get_item(y_groups, py::int_(i)))));
    }
    py::dict layout;
    layout["barmode"] = "stack";
    layout["hovermode"] = "x";
    // The category type keeps the classes in the order given. Without it plotly could read texts
    // such as "1" or "2020" as numbers or dates and space the bars accordingly.
    layout["xaxis"] = dict_of({{"type", py::str("category")}, {"title", title_text(x)}});
    layout["yaxis"] = dict_of({{"title", title_text(y)}});
    layout["margin"] = go("layout").attr("Margin")(py::arg("t") = 30);
    return figure_of(data, layout_of(layout));
}

// ------------------------------------------------------------------ class shares per category

py::object cat10_to_cat2_ovplot(py::handle df, py::handle cat10, py::handle cat2, py::dict /*kwargs*/) {
    auto [cat10_series, cat2_series] = complete_pair(df, cat10, Read::classes, cat2, Read::classes);
    py::object cat10_counts = global("value_counts")(cat10_series);
    py::object cat2_counts = global("value_counts")(cat2_series);
    py::object categories = cat10_counts.attr("index").attr("tolist")();
    py::object classes = cat2_counts.attr("index").attr("tolist")();
    // The columns follow the order of cat10_counts, which is also the denominator below. The two
    // must stay in step, as the division knows positions and not labels.
    py::object table = pair_counts(cat2_series, classes, cat10_series, categories);
    // A category without rows shares nothing: 0 for every class.
    py::object shares = divided(np("multiply")(table, kMaxShare), cat10_counts.attr("to_numpy")(), 0);
    py::list category_texts = texts_of(categories);
    py::object opacity = global("BAR_OPACITY");

    py::list data;
    for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(py::len(classes)); ++i) {
        // These traces name no axes and so land on the main panel, where the class shares of each
        // category stack to 100. A category with 8 rows, 2 of them in the first class, gets
        // segments of 25 and 75 when there are two classes.
        data.append(go("Bar")(py::arg("x") = category_texts, py::arg("y") = row_of(shares, i).attr("tolist")(),
                              py::arg("orientation") = "v", py::arg("name") = text(zdo::get_item(classes, py::int_(i))),
                              py::arg("opacity") = opacity));
    }
    // The bar names only a y axis of its own and keeps the default x axis, so each count stands
    // exactly above the stack of its category.
    data.append(go("Bar")(py::arg("x") = category_texts, py::arg("y") = cat10_counts.attr("tolist")(),
                          py::arg("yaxis") = "y2", py::arg("name") = text(cat10), py::arg("opacity") = opacity,
                          py::arg("showlegend") = false, py::arg("marker") = marginal_marker()));
    // This panel has both axes to itself. The bars lie on their side, which is why the classes go
    // to y and the counts to x.
    data.append(go("Bar")(py::arg("y") = texts_of(classes), py::arg("x") = cat2_counts.attr("tolist")(),
                          py::arg("orientation") = "h", py::arg("xaxis") = "x3", py::arg("yaxis") = "y3",
                          py::arg("name") = text(cat2), py::arg("opacity") = opacity, py::arg("showlegend") = false,
                          py::arg("marker") = marginal_marker()));

    py::dict layout;
    // The domains divide the figure: the main panel ends at 0.73 of the height and the upper
    // counts start at 0.75, while across the width it ends at 0.7 and the right-hand counts start
    // at 0.73. When one changes, its neighbour has to change as well or the panels overlap.
    layout["yaxis"] = dict_of({{"title", title_joined(cat2, " (share in %)")}, {"domain", span(0, 0.73)},
                               {"ticksuffix", py::str("%")}, {"hoverformat", py::str(".1f")}});
    layout["xaxis"] = dict_of({{"title", title_text(cat10)}, {"domain", span(0, 0.7)}, {"type", py::str("category")}});
    layout["yaxis2"] = dict_of({{"title", py::str("Count")}, {"anchor", py::str("x2")}, {"domain", span(0.75, 1)}});
    layout["xaxis3"] = dict_of({{"title", py::str("Count")}, {"domain", span(0.73, 1)}, {"anchor", py::str("y3")}});
    layout["yaxis3"] = dict_of({{"title", title_text(cat2)}, {"domain", span(0, 0.7)}, {"anchor", py::str("x3")},
                                {"side", py::str("right")}, {"type", py::str("category")}});
    // Stacking is set for the whole figure, but it only shows in the main panel, since each of the
    // two count panels holds a single trace.
    layout["barmode"] = "stack";
    layout["bargap"] = 0.2;
    layout["legend"] = dict_of({{"orientation", py::str("h")}});
    layout["height"] = global("MULTIPLOT_FIGURE_HEIGHT");
    layout["margin"] = go("layout").attr("Margin")(py::arg("l") = 80, py::arg("r") = 80, py::arg("b") = 50,
                                                   py::arg("t") = 30);
    return figure_of(data, layout_of(layout));
}

// ------------------------------------------------------------------ column-frequency heat map

py::object cat10_to_cat10_ovplot(py::handle df, py::handle x, py::handle y, py::dict /*kwargs*/) {
    auto [x_series, y_series] = complete_pair(df, x, Read::classes, y, Read::classes);
    py::object x_counts = global("value_counts")(x_series);
    py::object y_counts = global("value_counts")(y_series);
    py::object x_labels = x_counts.attr("index").attr("tolist")();
    py::object y_labels = y_counts.attr("index").attr("tolist")();
    // Here the classes of x are the rows, the other way round from the stacked bar charts, because
    // the shares are taken within each class of x.
    py::object table = pair_counts(x_series, x_labels, y_series, y_labels);
    // The share of every class of y among the rows of each class of x; a class
    // of x without rows has no shares (empty tiles).
    py::object totals = table.attr("sum")(py::arg("axis") = 1, py::arg("keepdims") = true);
    // These shares are fractions from 0 to 1, not percentages: a row with the counts 1 and 3
    // becomes 0.25 and 0.75.
    py::object shares = divided(table, totals, std::nan(""));
    // A heat map takes one inner list per y value, so the table is transposed to put the classes
    // of y in the rows. With no class of x at all, the matrix is a plain empty list rather than a
    // list of empty rows.
    py::object matrix = py::len(x_labels) == 0 ? py::object(py::list()) : nested_for_figure(shares.attr("T"));
    py::list x_texts = texts_of(x_labels), y_texts = texts_of(y_labels);
    py::object padding = global("HEATMAP_TILE_PADDING");
    py::object opacity = global("BAR_OPACITY");

    py::object heatmap = go("Heatmap")(py::arg("z") = matrix, py::arg("x") = x_texts, py::arg("y") = y_texts,
                                       py::arg("xgap") = padding, py::arg("ygap") = padding,
                                       py::arg("hoverinfo") = "z", py::arg("colorscale") = "Reds",
                                       py::arg("showscale") = false);
    // The bar shares the heat map's x axis and the same texts, which puts each count above the
    // column it belongs to.
    py::object x_bar = go("Bar")(py::arg("x") = x_texts, py::arg("y") = x_counts.attr("tolist")(),
                                 py::arg("yaxis") = "y2", py::arg("name") = text(x), py::arg("hoverinfo") = "none",
                                 py::arg("opacity") = opacity, py::arg("showlegend") = false,
                                 py::arg("marker") = marginal_marker());
    py::object y_bar = go("Bar")(py::arg("y") = y_texts, py::arg("x") = y_counts.attr("tolist")(),
                                 py::arg("orientation") = "h", py::arg("xaxis") = "x3", py::arg("yaxis") = "y3",
                                 py::arg("name") = text(y), py::arg("hoverinfo") = "none", py::arg("opacity") = opacity,
                                 py::arg("showlegend") = false, py::arg("marker") = marginal_marker());

    py::dict layout;
    layout["xaxis"] = dict_of({{"type", py::str("category")}, {"title", title_text(x)}, {"domain", span(0, 0.7)}});
    layout["yaxis"] = dict_of({{"type", py::str("category")}, {"title", title_text(y)}, {"domain", span(0, 0.7)}});
    layout["yaxis2"] = dict_of({{"title", py::str("Count")}, {"anchor", py::str("x2")}, {"domain", span(0.75, 1)}});
    layout["xaxis3"] = dict_of({{"title", py::str("Count")}, {"domain", span(0.73, 1)}, {"anchor", py::str("y3")}});
    layout["yaxis3"] = dict_of({{"title", title_text(y)}, {"domain", span(0, 0.7)}, {"anchor", py::str("x3")},
                                {"side", py::str("right")}, {"type", py::str("category")}});
    layout["height"] = global("MULTIPLOT_FIGURE_HEIGHT");
    layout["margin"] = go("layout").attr("Margin")(py::arg("t") = 30);
    return figure_of(list_of({heatmap, x_bar, y_bar}), layout_of(layout));
}

// Two binary columns get the same heat map as the general case, which is looked up by its
// registered name. Extra keywords are handed on, although that view does not use them.
py::object cat2_to_cat2_ovplot(py::handle df, py::handle x, py::handle y, py::dict kwargs) {
    return call(global("_relation_cat10_to_cat10_ovplot"), py::make_tuple(df, x, y), copy_of(kwargs));
}

// ------------------------------------------------------------------ the categories per class side by side

py::list empty_ticks() { return list_of({py::str(""), py::str("")}); }

// The two classes become two panels of horizontal bars that meet in the middle over one common
// category axis, with the size of each class in a panel above.
py::object cat2_to_cat10_ovplot(py::handle df, py::handle cat2, py::handle cat10, py::handle same_y_axis,
                                py::dict /*kwargs*/) {
    auto [cat2_series, cat10_series] = complete_pair(df, cat2, Read::classes, cat10, Read::classes);
    py::object class_counts = observed_counts(cat2_series);
    py::object classes = class_counts.attr("index").attr("tolist")();
    if (py::len(classes) < 2) return too_few_classes(cat2, cat10, classes);
    py::object category_counts = global("value_counts")(cat10_series);
    py::object categories = category_counts.attr("index").attr("tolist")();
    // This is the slice [:2]. Only the first two classes get a panel, even if there are more; the
    // count panel above still shows them all.
    py::object first_two = zdo::get_item(classes, zdo::steal(PySlice_New(nullptr, py::int_(2).ptr(), nullptr)));
    // Every category keeps its column even where a class has no rows for it, so both panels list
    // the same categories in the same order.
    py::object table = pair_counts(cat2_series, first_two, cat10_series, categories);
    py::list category_texts = texts_of(categories);
    py::object opacity = global("BAR_OPACITY");
    py::str left_name = text(zdo::get_item(classes, py::int_(0)));
    py::str right_name = text(zdo::get_item(classes, py::int_(1)));

    py::list data;
    // Both panels use the default y axis and differ only in the x axis, which keeps the bars of
    // one category on one line.
    data.append(go("Bar")(py::arg("x") = row_of(table, 0).attr("tolist")(), py::arg("y") = category_texts,
                          py::arg("orientation") = "h", py::arg("xaxis") = "x", py::arg("name") = left_name,
                          py::arg("opacity") = opacity));
    data.append(go("Bar")(py::arg("x") = row_of(table, 1).attr("tolist")(), py::arg("y") = category_texts,
                          py::arg("orientation") = "h", py::arg("xaxis") = "x2", py::arg("name") = right_name,
                          py::arg("opacity") = opacity));
    data.append(go("Bar")(py::arg("x") = texts_of(classes), py::arg("y") = class_counts.attr("tolist")(),
                          py::arg("xaxis") = "x3", py::arg("yaxis") = "y2", py::arg("name") = "",
                          py::arg("marker") = marginal_marker(), py::arg("opacity") = opacity));

    py::dict left_axis = dict_of({{"title", title_text(left_name)}, {"domain", span(0, 0.5)}});
    // Reversing the left axis makes its bars grow leftwards from the middle, so that the two
    // panels stand back to back. Otherwise both grow to the right.
    if (zdo::truthy(same_y_axis)) left_axis["autorange"] = "reversed";
    py::dict layout;
    layout["xaxis"] = left_axis;
    layout["yaxis"] = dict_of({{"title", title_text(cat10)}, {"domain", span(0, 0.7)}, {"type", py::str("category")}});
    layout["xaxis2"] = dict_of({{"title", title_text(right_name)}, {"domain", span(0.5, 1)}});
    layout["yaxis2"] = dict_of({{"title", py::str("Count")}, {"domain", span(0.73, 1)}, {"anchor", py::str("x3")}});
    layout["xaxis3"] = dict_of({{"title", title_text(cat2)}, {"side", py::str("top")}, {"domain", span(0, 1)},
                                {"anchor", py::str("y2")}, {"tickvals", empty_ticks()}});
    layout["bargap"] = 0.2;
    layout["showlegend"] = false;
    layout["height"] = global("MULTIPLOT_FIGURE_HEIGHT");
    layout["margin"] = go("layout").attr("Margin")(py::arg("t") = 40);
    return figure_of(data, layout_of(layout));
}

// ------------------------------------------------------------------ four panels of two binary columns

py::object cat2_to_cat2_facet_bar_plot(py::handle df, py::handle x, py::handle y, py::dict /*kwargs*/) {
    auto [x_series, y_series] = complete_pair(df, x, Read::classes, y, Read::classes);
    py::object x_counts = observed_counts(x_series);
    py::object x_classes = x_counts.attr("index").attr("tolist")();
    if (py::len(x_classes) < 2) return too_few_classes(x, y, x_classes);
    py::object y_counts = global("value_counts")(y_series);
    py::object y_labels = y_counts.attr("index").attr("tolist")();
    py::object first_two = zdo::get_item(x_classes, zdo::steal(PySlice_New(nullptr, py::int_(2).ptr(), nullptr)));
    // Row 0 and row 1 belong to the first two classes of x, the order in which `side` is called
    // for them below.
    py::object table = pair_counts(x_series, first_two, y_series, y_labels);
    // An array is needed because `side` selects from it with a boolean mask, which a Python list
    // does not allow.
    py::object y_texts = np("array")(texts_of(y_labels), py::arg("dtype") = "object");
    py::object opacity = global("BAR_OPACITY");

    // A class of y that a side's rows lack has no bar on that side.
    auto side = [&](Py_ssize_t i, const char* axis) {
        py::object row = row_of(table, i);
        py::object present = gt_zero(row);
        // Counts and texts pass through the same mask and so stay paired. Counts of 5, 0, 2 for a,
        // b, c leave the bars 5 and 2 with the texts a and c.
        py::dict keywords = dict_of({{"x", zdo::get_item(row, present).attr("tolist")()},
                                     {"y", zdo::get_item(y_texts, present).attr("tolist")()},
                                     {"orientation", py::str("h")},
                                     {"name", text(zdo::get_item(x_classes, py::int_(i)))},
                                     {"hoverinfo", py::str("x")}, {"opacity", opacity}});
        // A null axis leaves the key out, and the trace then falls on the default x axis, that of
        // the left panel.
        if (axis) keywords["xaxis"] = axis;
        return call(go("Bar"), py::tuple(), keywords);
    };
    py::list data = list_of({side(0, nullptr), side(1, "x2")});
    data.append(go("Bar")(py::arg("x") = texts_of(x_classes), py::arg("y") = x_counts.attr("tolist")(),
                          py::arg("xaxis") = "x3", py::arg("yaxis") = "y2", py::arg("hoverinfo") = "y",
                          py::arg("marker") = marginal_marker(), py::arg("opacity") = opacity));
    // This trace names no y axis, so it shares the one of the two side panels and its bars line up
    // with theirs. It is not masked and therefore holds every class of y, including those that a
    // side leaves out.
    data.append(go("Bar")(py::arg("x") = y_counts.attr("tolist")(), py::arg("y") = texts_of(y_labels),
                          py::arg("orientation") = "h", py::arg("xaxis") = "x4", py::arg("hoverinfo") = "x",
                          py::arg("marker") = marginal_marker(), py::arg("opacity") = opacity));

    py::dict layout;
    // The two sides take 0 to 0.35 and 0.35 to 0.7 of the width, and the counts of y follow from
    // 0.73. The panel with the counts of x spans both sides, so its domain must end where the
    // second one does.
    layout["xaxis"] = dict_of({{"title", title_text(zdo::get_item(x_classes, py::int_(0)))}, {"domain", span(0, 0.35)}});
    layout["yaxis"] = dict_of({{"title", title_text(y)}, {"domain", span(0, 0.7)}, {"type", py::str("category")}});
    layout["xaxis2"] = dict_of({{"title", title_text(zdo::get_item(x_classes, py::int_(1)))}, {"domain", span(0.35, 0.7)},
                                {"anchor", py::str("y")}});
    layout["yaxis2"] = dict_of({{"title", py::str("Count")}, {"domain", span(0.73, 1)}, {"anchor", py::str("x3")}});
    layout["xaxis3"] = dict_of({{"title", title_text(x)}, {"side", py::str("top")}, {"domain", span(0, 0.7)},
                                {"anchor", py::str("y2")}, {"tickvals", empty_ticks()}});
    layout["xaxis4"] = dict_of({{"title", py::str("Count")}, {"domain", span(0.73, 1)}, {"anchor", py::str("y")}});
    layout["bargap"] = 0.1;
    layout["showlegend"] = false;
    layout["height"] = global("MULTIPLOT_FIGURE_HEIGHT");
    return figure_of(data, layout_of(layout));
}

// ------------------------------------------------------------------ the 20 most common values

py::object cat300_downsample_cat10_plot(py::handle base_plot, py::handle df, py::handle x, py::handle y,
                                        py::dict kwargs) {
    py::object breakpoint = global("CATEGORICAL_WITH_HIGH_CARDINALITY_BREAKPOINT");
    const std::string name = html(x);
    std::string message = "The column '" + name +
                          "' has many unique values. In order to provide a suitable analysis, we filtered the " +
                          std::string(text(breakpoint)) + " most common values of '" + name + "'";
    py::object top_hint = global("notification")(message, py::arg("type") = "warning");
    py::object column = zdo::get_item(df, x);
    // This is the column's own value_counts, which runs from the most common value down, so head
    // keeps the top ones. The function of the same name in this module sorts by label and would
    // keep the lowest labels instead.
    py::object top_list = column.attr("value_counts")().attr("head")(breakpoint).attr("index");
    // The filter works on whole rows, and rows with a missing x drop out too, as missing values
    // are not in the list. All counts and shares in the view therefore refer to the kept rows
    // only.
    py::object top_df = zdo::get_item(df, column.attr("isin")(top_list));
    py::object view = call(base_plot, py::make_tuple(top_df, x, y), copy_of(kwargs));
    // The caller gets a pair, the notice first and the view second, not a single figure as from
    // the plots above.
    return py::make_tuple(top_hint, view);
}

// ------------------------------------------------------------------ bindings

zdo::Params plain_pair() { return {p("df"), p("x"), p("y"), zdo::varkw()}; }

// This vector has to stay above `definitions`, which copies it during static initialisation;
// objects in one file are initialised in the order they are written.
const std::vector<const char*> kPlain = {"embeddable_plain_blocking"};

const char* kExpandDoc =
    "\n    The subset_value_count series needs to have all indices that total_value_count has\n"
    "    If an index does not exist, the value should be filled with a 0\n    ";

// The names are what global() looks up, so renaming an entry also means changing the calls that
// use it, such as those for value_counts and the heat map. The order of the parameters in each
// entry has to match that of the C++ function behind it.
const corpus::Definitions definitions{
    {"cat300_downsample_cat10_plot",
     [](py::handle) {
         return corpus::function("cat300_downsample_cat10_plot", {p("base_plot"), p("df"), p("x"), p("y"), zdo::varkw()},
                                 zdo::body<cat300_downsample_cat10_plot>);
     },
     kPlain},
    {"mosaic_plot",
     [](py::handle) { return corpus::function("mosaic_plot", plain_pair(), zdo::body<mosaic_plot>); },
     kPlain},
    {"cat2_to_cat2_ovplot",
     [](py::handle) { return corpus::function("cat2_to_cat2_ovplot", plain_pair(), zdo::body<cat2_to_cat2_ovplot>); },
     kPlain},
    {"cat2_to_cat2_facet_bar_plot",
     [](py::handle) {
         return corpus::function("cat2_to_cat2_facet_bar_plot", plain_pair(), zdo::body<cat2_to_cat2_facet_bar_plot>);
     },
     kPlain},
    {"cat2_to_cat10_ovplot",
     [](py::handle) {
         // The flag is off by default, so both panels grow to the right unless the caller asks for
         // the mirrored form.
         return corpus::function("cat2_to_cat10_ovplot",
                                 {p("df"), p("cat2"), p("cat10"), p("same_y_axis", false), zdo::varkw()},
                                 zdo::body<cat2_to_cat10_ovplot>);
     },
     kPlain},
    {"value_counts",
     [](py::handle) { return corpus::function("value_counts", {p("series")}, zdo::body<value_counts>); }},
    {"maybe_expand_value_counts",
     [](py::handle) {
         return corpus::function("maybe_expand_value_counts", {p("subset_value_count"), p("total_value_count")},
                                 zdo::body<maybe_expand_value_counts>, kExpandDoc);
     }},
    {"stacked_bar_chart_sorted_by_x",
     [](py::handle) {
         return corpus::function("stacked_bar_chart_sorted_by_x", plain_pair(),
                                 zdo::body<stacked_bar_chart_sorted_by_x>);
     },
     kPlain},
    {"cat10_to_cat2_ovplot",
     [](py::handle) {
         return corpus::function("cat10_to_cat2_ovplot", {p("df"), p("cat10"), p("cat2"), zdo::varkw()},
                                 zdo::body<cat10_to_cat2_ovplot>);
     },
     kPlain},
    {"_relation_cat10_to_cat10_ovplot",
     [](py::handle) {
         return corpus::function("_relation_cat10_to_cat10_ovplot", plain_pair(), zdo::body<cat10_to_cat10_ovplot>);
     },
     kPlain},
};

}  // namespace
