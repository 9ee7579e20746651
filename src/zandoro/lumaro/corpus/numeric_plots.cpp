// Binned heat maps and scatter plots of numeric columns.
//
//   data:     get_heatmap_data, compute_numeric_to_numeric_heatmap_data (both
//             axes binned by the counting kernel of heatmap_kernel.cpp),
//             compute_numeric_to_cat_heatmap_data, heatmap_hovertext,
//             set_zero_to_nan
//   figure:   create_marginal_density_bar_chart,
//             create_numeric_heatmap_layout_with_marginal_densities and the two
//             trace updates, create_bin_slider
//   views:    hexbin (counts), numeric_to_numeric_ovplot (column frequencies),
//             each with an x and a y bin slider that re-bin the figure in place;
//             numeric_to_cat10_ovplot (a numeric column against classes,
//             binned by the same kernel; its slider moves are coalesced, so
//             that only the newest bin count is computed);
//             scatter (on at most 10,000 sampled rows)
//
// Binning follows pandas' `cut(..., right=False, precision=1)`: the edges are
// pandas' own (the two extremes of a column cut by pandas give the edges a cut
// of the whole column gives), and the kernel counts every pair of bins with
// the interpreter lock released.  Infinite values are treated like missing
// ones: a row with an infinite or missing value in either column counts
// nowhere and takes no part in the edges.  The caller's frame is never
// changed: no working column is added to it.

#include "corpus.hpp"
#include "heatmap_kernel.hpp"
#include "zdo/html.hpp"

#include <cmath>
#include <string>

namespace {

namespace py = pybind11;
using corpus::global;
using corpus::p;

// ------------------------------------------------------------------ small helpers

using corpus::go;
using corpus::np;
using corpus::pd;
using corpus::figure_widget;
using corpus::widgets;

using zdo::call;
using zdo::list_of;

py::dict merged(py::dict kwargs, py::handle more) {
    for (auto item : py::reinterpret_borrow<py::dict>(more)) kwargs[item.first] = item.second;
    return kwargs;
}

// The interpreter's text of a value; the name of a trace is the text of its
// column's label, since plotly takes only texts and numbers as names and a label
// may be a tuple (the columns of a frame with column levels).
py::str text_of(py::handle value) { return py::reinterpret_steal<py::str>(zdo::steal(PyObject_Str(value.ptr())).release()); }

// A column label as the title of an axis: plotly draws titles as HTML, so the
// label is escaped there, as in the hover texts (heatmap_hovertext).
py::str axis_title(py::handle label) { return py::str(zdo::html_text(std::string(text_of(label)))); }

py::list pair(double a, double b) { return list_of({py::float_(a), py::float_(b)}); }

// Sets every NaN of the numpy array `x` to `how`, in place; returns `x`.
py::object replace_nan(py::handle x, py::handle how) {
    zdo::set_item(x, np("isnan")(x), how);
    return zdo::borrow(x);
}

// Values as the figure sends them to the browser: nested lists in which a
// missing or infinite value is None (the browser's JSON has no NaN; the plot
// draws None as a gap, as it would NaN).
py::object for_figure(py::handle values) {
    py::object array = np("asarray")(values, py::arg("dtype") = "float64");
    return np("where")(np("isfinite")(array), array, py::none()).attr("tolist")();
}

using corpus::in_batch;

// ------------------------------------------------------------------ the counting kernel

// A one-dimensional float64 buffer, held while the kernel reads it.
class FloatBuffer {
public:
    explicit FloatBuffer(py::handle array) {
        zdo::check(PyObject_GetBuffer(array.ptr(), &view_, PyBUF_RECORDS_RO));
        if (view_.ndim != 1 || view_.itemsize != sizeof(double) || !view_.format ||
            std::string(view_.format).find('d') == std::string::npos) {
            PyBuffer_Release(&view_);
            zdo::raise(PyExc_TypeError, "expected a one-dimensional float64 array");
        }
    }
    ~FloatBuffer() { PyBuffer_Release(&view_); }
    FloatBuffer(const FloatBuffer&) = delete;
    FloatBuffer& operator=(const FloatBuffer&) = delete;

    int64_t size() const { return view_.shape[0]; }
    heatmap::Column column() const {
        heatmap::Column c;
        c.data = static_cast<const char*>(view_.buf);
        c.stride = view_.strides ? view_.strides[0] : static_cast<std::ptrdiff_t>(sizeof(double));
        return c;
    }
    const double* data() const { return static_cast<const double*>(view_.buf); }

private:
    Py_buffer view_{};
};

using zdo::Unlocked;

constexpr int kMaxThreads = 4;

// The values of a column as float64 (missing values as NaN); a float64 column
// is read where it is, without a copy.
py::object float_values(py::handle series) {
    return series.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = np("nan"));
}

// The edges and the interval categories of pandas' cut of a column with
// `n_bins` bins, from the column's extremes `low` and `high` among the rows
// that take part: pandas derives the edges from the extremes, the dtype and
// the bin count alone, so cutting the two extremes gives the edges of the
// whole column.  The extremes are read again from the column itself when they
// must be exact in its own dtype (integers beyond 2**53), among the rows in which
// both float values `x_values` and `y_values` are finite.
std::pair<py::object, py::object> cut_edges(py::handle series, double low, double high, py::handle n_bins,
                                            py::handle x_values, py::handle y_values) {
    py::object dtype = series.attr("dtype");
    py::object extremes;
    const std::string kind = py::str(dtype.attr("kind"));
    if ((kind == "i" || kind == "u") && std::max(std::fabs(low), std::fabs(high)) > 9007199254740992.0) {
        py::object rows_taking_part = np("isfinite")(x_values).attr("__and__")(np("isfinite")(y_values));
        py::object kept = zdo::get_item(series, rows_taking_part);
        extremes = pd("Series")(list_of({kept.attr("min")(), kept.attr("max")()}), py::arg("dtype") = dtype);
    } else {
        extremes = pd("Series")(pair(low, high)).attr("astype")(dtype);
    }
    py::tuple cut = pd("cut")(extremes, n_bins, py::arg("right") = false, py::arg("precision") = 1,
                              py::arg("retbins") = true);
    py::object categories = cut[0].attr("cat").attr("categories");
    py::object edges = np("ascontiguousarray")(cut[1], py::arg("dtype") = "float64");
    return {edges, categories};
}

// The kernel walks the edges: they must ascend strictly (which no NaN does).
void check_edges(const FloatBuffer& edges, py::handle column) {
    const double* e = edges.data();
    bool sound = edges.size() >= 2 && e[0] == e[0];
    for (int64_t i = 1; sound && i < edges.size(); ++i) sound = e[i - 1] < e[i];
    if (!sound) zdo::raise(PyExc_ValueError, "the bin edges of column " + zdo::repr(column) + " do not ascend");
}

py::tuple placeholder_heatmap_data() {
    py::object label = np("array")(list_of({py::str("[0, 1)")}));
    py::object zero = np("array")(list_of({py::int_(0)}));
    py::object matrix = np("zeros")(py::make_tuple(1, 1));
    return py::make_tuple(label, zero, np("array")(list_of({py::str("[0, 1)")})),
                          np("array")(list_of({py::int_(0)})), matrix);
}

// ------------------------------------------------------------------ heat-map data

py::object get_heatmap_data(py::handle df_wide, py::handle frequencies) {
    py::object counts = df_wide.attr("values");
    py::object x_counts = counts.attr("sum")(py::arg("axis") = 0);
    py::object values = counts;
    if (zdo::truthy(frequencies)) {
        // count / column total; a column without rows (0 / 0) gives 0.
        py::object quotient = np("zeros")(counts.attr("shape"), py::arg("dtype") = "float64");
        np("divide")(counts, x_counts, py::arg("out") = quotient,
                     py::arg("where") = zdo::steal(PyObject_RichCompare(x_counts.ptr(), py::int_(0).ptr(), Py_NE)));
        values = replace_nan(quotient, py::int_(0));
    }
    py::object y_counts = counts.attr("sum")(py::arg("axis") = 1);
    py::object builtin_str = global("str");
    py::object y_bins = df_wide.attr("index").attr("astype")(builtin_str);
    py::object x_bins = df_wide.attr("columns").attr("astype")(builtin_str);
    return py::make_tuple(x_bins, x_counts, y_bins, y_counts, values);
}

py::object compute_numeric_to_numeric_heatmap_data(py::handle df, py::handle x, py::handle y, py::handle n_bins,
                                                   py::handle frequencies) {
    if (zdo::truthy(df.attr("empty"))) return placeholder_heatmap_data();
    py::object x_series = zdo::get_item(df, x);
    py::object y_series = zdo::get_item(df, y);
    py::object x_values = float_values(x_series);
    py::object y_values = float_values(y_series);
    py::object x_count = zdo::get_item(n_bins, py::int_(0));
    py::object y_count = zdo::get_item(n_bins, py::int_(1));

    heatmap::PairRange range;
    {
        FloatBuffer xb(x_values), yb(y_values);
        if (xb.size() != yb.size()) zdo::raise(PyExc_ValueError, "the two columns differ in length");
        const int threads = heatmap::threads_for(xb.size(), kMaxThreads);
        Unlocked unlocked;
        range = heatmap::finite_pair_range(xb.column(), yb.column(), xb.size(), threads);
    }
    // No row holds two finite values: the answer of a frame without rows.
    if (range.rows == 0) return placeholder_heatmap_data();

    auto [x_edges, x_categories] = cut_edges(x_series, range.x_min, range.x_max, x_count, x_values, y_values);
    auto [y_edges, y_categories] = cut_edges(y_series, range.y_min, range.y_max, y_count, x_values, y_values);
    const int nx = static_cast<int>(py::len(x_edges)) - 1;
    const int ny = static_cast<int>(py::len(y_edges)) - 1;

    py::object counts = np("zeros")(py::make_tuple(ny, nx), py::arg("dtype") = "int64");
    {
        FloatBuffer xb(x_values), yb(y_values), xe(x_edges), ye(y_edges);
        check_edges(xe, x);
        check_edges(ye, y);
        Py_buffer out{};
        zdo::check(PyObject_GetBuffer(counts.ptr(), &out, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE));
        try {
            const heatmap::Bins x_bins(xe.data(), nx), y_bins(ye.data(), ny);
            const int threads = heatmap::threads_for(xb.size(), kMaxThreads);
            Unlocked unlocked;
            heatmap::count_pairs(xb.column(), yb.column(), xb.size(), x_bins, y_bins, static_cast<int64_t*>(out.buf),
                                 threads);
        } catch (...) {
            PyBuffer_Release(&out);
            throw;
        }
        PyBuffer_Release(&out);
    }

    // The wide table: one row per y bin, one column per x bin, counts as floats.
    py::object categorical_index = pd("CategoricalIndex");
    py::object index = categorical_index(y_categories, py::arg("categories") = y_categories,
                                         py::arg("ordered") = true, py::arg("name") = "bin_y");
    py::object columns = categorical_index(x_categories, py::arg("categories") = x_categories,
                                           py::arg("ordered") = true, py::arg("name") = "bin_x");
    py::object df_wide = pd("DataFrame")(counts.attr("astype")("float64"), py::arg("index") = index,
                                         py::arg("columns") = columns);
    return global("get_heatmap_data")(df_wide, frequencies);
}

// The share of each class per bin of a numeric column: the numeric values
// are binned with pandas' edges and counted against the classes' codes by
// the kernel of the numeric heat maps (a class code k stands in the bin
// [k - 0.5, k + 0.5) of a second axis).  The classes are the rows: every
// category of a categorical column, else the sorted classes of the rows that
// take part.  A row takes part where its value is finite and its class not
// missing; the edges come from the values of those rows.
py::object compute_numeric_to_cat_heatmap_data(py::handle df, py::handle numeric, py::handle cat,
                                               py::handle n_bins) {
    py::object series = zdo::get_item(df, numeric);
    py::object classes = zdo::get_item(df, cat);
    py::object values = float_values(series);
    // Codes of the classes (-1: missing) and the classes in row order.
    py::object codes, labels;
    const bool categorical = zdo::is_instance(classes.attr("dtype"), pd("CategoricalDtype"));
    if (categorical) {
        codes = classes.attr("cat").attr("codes").attr("to_numpy")();
        labels = classes.attr("cat").attr("categories");
    } else {
        py::tuple factorized = pd("factorize")(classes, py::arg("sort") = true);
        codes = factorized[0];
        labels = factorized[1];
    }
    // The codes as floats, a missing class as NaN: a row takes part where both are
    // finite.  (np.where of NaN and integer codes is float64 already: no second copy.)
    py::object code_values = np("where")(zdo::steal(PyObject_RichCompare(codes.ptr(), py::int_(0).ptr(), Py_LT)),
                                         np("nan"), codes);
    code_values = np("ascontiguousarray")(code_values, py::arg("dtype") = "float64");
    const int n_classes = static_cast<int>(py::len(labels));

    heatmap::PairRange range;
    {
        FloatBuffer xb(values), cb(code_values);
        if (xb.size() != cb.size()) zdo::raise(PyExc_ValueError, "the two columns differ in length");
        const int threads = heatmap::threads_for(xb.size(), kMaxThreads);
        Unlocked unlocked;
        range = heatmap::finite_pair_range(xb.column(), cb.column(), xb.size(), threads);
    }
    // No row holds a finite value and a class.
    if (range.rows == 0) return placeholder_heatmap_data();

    auto [edges, categories] = cut_edges(series, range.x_min, range.x_max, n_bins, values, code_values);
    const int nx = static_cast<int>(py::len(edges)) - 1;
    py::object class_edges = np("arange")(n_classes + 1, py::arg("dtype") = "float64");
    class_edges = zdo::steal(PyNumber_Subtract(class_edges.ptr(), py::float_(0.5).ptr()));
    py::object counts = np("zeros")(py::make_tuple(n_classes, nx), py::arg("dtype") = "int64");
    {
        FloatBuffer xb(values), cb(code_values), xe(edges), ce(class_edges);
        check_edges(xe, numeric);
        Py_buffer out{};
        zdo::check(PyObject_GetBuffer(counts.ptr(), &out, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE));
        try {
            const heatmap::Bins x_bins(xe.data(), nx), class_bins(ce.data(), n_classes);
            const int threads = heatmap::threads_for(xb.size(), kMaxThreads);
            Unlocked unlocked;
            heatmap::count_pairs(xb.column(), cb.column(), xb.size(), x_bins, class_bins,
                                 static_cast<int64_t*>(out.buf), threads);
        } catch (...) {
            PyBuffer_Release(&out);
            throw;
        }
        PyBuffer_Release(&out);
    }
    // Rows for the classes of the rows that take part (every category).
    py::object index = pd("Index")(labels, py::arg("name") = cat);
    if (!categorical) {
        py::object seen = zdo::steal(
            PyObject_RichCompare(counts.attr("sum")(py::arg("axis") = 1).ptr(), py::int_(0).ptr(), Py_GT));
        counts = zdo::get_item(counts, seen);
        index = zdo::get_item(index, seen);
    }
    py::object columns = pd("CategoricalIndex")(categories, py::arg("categories") = categories,
                                                py::arg("ordered") = true, py::arg("name") = "bin");
    py::object wide = pd("DataFrame")(counts.attr("astype")("float64"), py::arg("index") = index,
                                      py::arg("columns") = columns);
    return global("get_heatmap_data")(wide, true);
}

// One text per tile: "x_label: x<br />y_label: y<br />z_label: z"; the labels
// and values are escaped, since the plot reads the text as markup.
py::object heatmap_hovertext(py::handle x, py::handle y, py::handle z, py::handle x_label, py::handle y_label,
                             py::handle z_label) {
    auto escaped = [](py::handle value) { return py::str(zdo::html_text(std::string(text_of(value)))); };
    py::object xs = zdo::as_sequence(x);
    py::object ys = zdo::as_sequence(y);
    py::str x_head = zdo::concat(escaped(x_label), py::str(": "));
    py::str middle = zdo::concat(py::str("<br />"), escaped(y_label));
    middle = zdo::concat(middle, py::str(": "));
    py::str z_head = zdo::concat(py::str("<br />"), escaped(z_label));
    z_head = zdo::concat(z_head, py::str(": "));
    py::list column_parts;
    for (py::handle value : xs) column_parts.append(zdo::concat(x_head, escaped(value)));
    py::list result;
    Py_ssize_t i = 0;
    for (py::handle row_value : ys) {
        py::str row_part = zdo::concat(zdo::concat(middle, escaped(row_value)), z_head);
        py::object z_row = zdo::get_item(z, py::int_(i));
        py::list texts;
        Py_ssize_t j = 0;
        for (py::handle column_part : column_parts) {
            py::object cell = zdo::get_item(z_row, py::int_(j));
            texts.append(zdo::concat(zdo::concat(column_part, row_part), escaped(cell)));
            ++j;
        }
        result.append(texts);
        ++i;
    }
    return std::move(result);
}

py::object set_zero_to_nan(py::handle x) {
    py::object x_copy = x.attr("copy")();
    py::object zeros = zdo::steal(PyObject_RichCompare(x_copy.ptr(), py::int_(0).ptr(), Py_EQ));
    if (zdo::truthy(zeros.attr("any")())) zdo::set_item(x_copy, zeros, np("nan"));
    return x_copy;
}

// ------------------------------------------------------------------ figure

void update_count_figure_data(py::handle figure_data, py::handle x, py::handle y) {
    figure_data.attr("x") = x;
    figure_data.attr("y") = y;
}

void update_heatmap_figure_data(py::handle figure_data, py::handle x, py::handle y, py::handle z,
                                py::handle hovertext) {
    if (!x.is_none()) figure_data.attr("x") = x;
    if (!y.is_none()) figure_data.attr("y") = y;
    if (!z.is_none()) figure_data.attr("z") = z;
    if (!hovertext.is_none()) figure_data.attr("hovertext") = hovertext;
}

py::object create_marginal_density_bar_chart(py::handle x, py::handle y, py::handle orientation, py::handle name,
                                             py::handle xaxis, py::handle yaxis) {
    py::dict marker;
    marker["color"] = global("MARGINAL_DENSITY_COLOR");
    return go("Bar")(py::arg("x") = x, py::arg("y") = y, py::arg("orientation") = orientation,
                     py::arg("opacity") = global("BAR_OPACITY"), py::arg("showlegend") = false,
                     py::arg("marker") = marker, py::arg("name") = name, py::arg("xaxis") = xaxis,
                     py::arg("yaxis") = yaxis);
}

py::object create_numeric_heatmap_layout_with_marginal_densities(py::handle x, py::handle y) {
    auto heatmap_axis = [](py::handle title) {
        py::dict axis;
        axis["title"] = title;
        axis["domain"] = pair(0, 0.7);
        axis["showline"] = false;
        axis["zeroline"] = false;
        axis["showgrid"] = false;
        return axis;
    };
    auto bar_x_axis = [](const char* anchor) {
        py::dict axis;
        axis["anchor"] = anchor;
        axis["title"] = "";
        axis["domain"] = pair(0, 0.7);
        axis["showticklabels"] = false;
        return axis;
    };
    auto bar_y_axis = [](const char* anchor) {
        py::dict axis;
        axis["anchor"] = anchor;
        axis["title"] = "Count";
        axis["domain"] = pair(0.76, 1);
        return axis;
    };
    py::dict layout;
    layout["xaxis"] = heatmap_axis(axis_title(x));
    layout["yaxis"] = heatmap_axis(axis_title(y));
    layout["xaxis2"] = bar_x_axis("y2");
    layout["yaxis2"] = bar_y_axis("x2");
    layout["xaxis3"] = bar_y_axis("y3");
    layout["yaxis3"] = bar_x_axis("x3");
    layout["bargap"] = 0.01;
    layout["height"] = global("MULTIPLOT_FIGURE_HEIGHT");
    layout["margin"] = go("layout").attr("Margin")(py::arg("t") = 30, py::arg("r") = 10);
    return call(go("Layout"), py::tuple(), merged(layout, global("PLOTLY_BACKGROUND")));
}

py::object create_bin_slider(py::handle n_bins, py::handle n_min_bins, py::handle n_max_bins, py::handle step,
                             py::handle description, py::handle readout, py::handle readout_format,
                             py::handle orientation) {
    py::object slider = widgets("IntSlider")(
        py::arg("value") = n_bins, py::arg("min") = n_min_bins, py::arg("max") = n_max_bins, py::arg("step") = step,
        py::arg("description") = description, py::arg("readout") = readout,
        py::arg("readout_format") = readout_format, py::arg("orientation") = orientation);
    slider.attr("add_class")("zandoro-slider");
    return slider;
}

// ------------------------------------------------------------------ numeric heat-map views

// What one view of two numeric columns shares with its slider callbacks.
enum Bound : Py_ssize_t {
    kFrame,      // df_notnull
    kX,          // x label
    kY,          // y label
    kOther,      // the slider of the other axis
    kFigure,     // fig_widget
    kHeatmap,    // trace 0
    kBars,       // the bar trace of the callback's own axis
    kFrequency,  // True: the column-frequency view
    kBoundSize
};

const char* hover_label(bool frequency) { return frequency ? "Col. Freq." : "Count"; }
constexpr int kRoundDigits = 2;

// The shown matrix of the view: counts, or frequencies rounded to two decimals.
py::object shown_matrix(py::handle matrix, bool frequency) {
    return frequency ? np("round")(matrix, kRoundDigits) : zdo::borrow(matrix);
}

py::tuple bin_pair(py::handle df_notnull, py::handle x, py::handle y, py::handle x_count, py::handle y_count,
                   bool frequency) {
    py::list n_bins = list_of({x_count, y_count});
    py::object compute = global("compute_numeric_to_numeric_heatmap_data");
    py::object result = frequency ? compute(df_notnull, x, y, n_bins)
                                  : compute(df_notnull, x, y, n_bins, py::arg("frequencies") = false);
    return py::reinterpret_borrow<py::tuple>(zdo::steal(PySequence_Tuple(result.ptr())));
}

// One re-binning after a move of a slider; `x_axis` tells which slider moved.
void rebin(py::tuple state, py::handle change, bool x_axis) {
    const bool frequency = zdo::truthy(state[kFrequency]);
    py::object moved = change.attr("new");
    py::object other = state[kOther].attr("value");
    py::handle x = state[kX], y = state[kY];
    py::tuple data = x_axis ? bin_pair(state[kFrame], x, y, moved, other, frequency)
                            : bin_pair(state[kFrame], x, y, other, moved, frequency);
    py::object x_bins = data[0], x_counts = data[1], y_bins = data[2], y_counts = data[3];
    py::object z_heatmap = shown_matrix(data[4], frequency);
    in_batch(state[kFigure], [&] {
        py::object lower_bounds = global("get_lower_bounds_of_bins");
        py::object x_heatmap = lower_bounds(x_bins);
        py::object y_heatmap = lower_bounds(y_bins);
        py::object z = for_figure(global("set_zero_to_nan")(z_heatmap));
        py::object hovertext =
            global("heatmap_hovertext")(x_bins, y_bins, z_heatmap, x, y, py::str(hover_label(frequency)));
        global("_update_heatmap_figure_data")(state[kHeatmap], py::arg("x") = x_heatmap, py::arg("y") = y_heatmap,
                                              py::arg("z") = z, py::arg("hovertext") = hovertext);
        if (x_axis) global("_update_count_figure_data")(state[kBars], lower_bounds(x_bins), x_counts);
        else global("_update_count_figure_data")(state[kBars], y_counts, lower_bounds(y_bins));
    });
}

void set_x_bin_size(py::tuple state, py::handle change) { rebin(state, change, true); }
void set_y_bin_size(py::tuple state, py::handle change) { rebin(state, change, false); }

// The count view (frequency false) or the column-frequency view (true).
py::object numeric_heatmap(py::handle df, py::handle x, py::handle y, bool frequency) {
    py::object df_notnull = zdo::get_item(df, list_of({x, y})).attr("dropna")();
    py::object n_bins = global("DEFAULT_N_BINS");
    py::tuple data = bin_pair(df_notnull, x, y, n_bins, n_bins, frequency);
    py::object x_bins = data[0], x_counts = data[1], y_bins = data[2], y_counts = data[3];
    py::object lower_bounds = global("get_lower_bounds_of_bins");
    py::object x_heatmap = lower_bounds(x_bins);
    py::object y_heatmap = lower_bounds(y_bins);
    py::object z_heatmap = shown_matrix(data[4], frequency);
    py::object hovertext = global("heatmap_hovertext")(x_bins, y_bins, z_heatmap, x, y, py::str(hover_label(frequency)));
    z_heatmap = global("set_zero_to_nan")(z_heatmap);

    py::object padding = global("HEATMAP_TILE_PADDING");
    py::object heatmap = go("Heatmap")(py::arg("z") = for_figure(z_heatmap), py::arg("x") = x_heatmap,
                                       py::arg("y") = y_heatmap, py::arg("xgap") = padding, py::arg("ygap") = padding,
                                       py::arg("hovertext") = hovertext, py::arg("hoverinfo") = "text",
                                       py::arg("colorscale") = "Reds", py::arg("showscale") = false);
    py::object bar_chart = global("create_marginal_density_bar_chart");
    py::object top = bar_chart(x_heatmap, x_counts, "v", text_of(x), "x2", "y2");
    py::object right = bar_chart(y_counts, y_heatmap, "h", text_of(y), "x3", "y3");
    py::object layout = global("create_numeric_heatmap_layout_with_marginal_densities")(x, y);
    py::object fig_widget = figure_widget(list_of({heatmap, top, right}), layout);
    py::object traces = fig_widget.attr("data");
    py::object heatmap_data = zdo::get_item(traces, py::int_(0));
    py::object top_counts_data = zdo::get_item(traces, py::int_(1));
    py::object right_counts_data = zdo::get_item(traces, py::int_(2));

    py::object slider = global("create_bin_slider");
    py::object min_bins = global("MIN_N_BINS"), max_bins = global("MAX_N_BINS");
    py::object x_bin_slider = slider(py::arg("n_bins") = n_bins, py::arg("n_min_bins") = min_bins,
                                     py::arg("n_max_bins") = max_bins, py::arg("orientation") = "horizontal");
    py::object y_bin_slider = slider(py::arg("n_bins") = n_bins, py::arg("n_min_bins") = min_bins,
                                     py::arg("n_max_bins") = max_bins, py::arg("orientation") = "vertical");

    const char* qualname = frequency ? "numeric_to_numeric_ovplot.<locals>." : "hexbin.<locals>.";
    py::object on_x = corpus::closure(
        std::string(qualname) + "set_x_bin_size", {p("change")}, zdo::body<set_x_bin_size>,
        py::make_tuple(py::make_tuple(df_notnull, x, y, y_bin_slider, fig_widget, heatmap_data, top_counts_data,
                                      py::bool_(frequency))));
    py::object on_y = corpus::closure(
        std::string(qualname) + "set_y_bin_size", {p("change")}, zdo::body<set_y_bin_size>,
        py::make_tuple(py::make_tuple(df_notnull, x, y, x_bin_slider, fig_widget, heatmap_data, right_counts_data,
                                      py::bool_(frequency))));
    x_bin_slider.attr("observe")(on_x, py::arg("names") = "value");
    y_bin_slider.attr("observe")(on_y, py::arg("names") = "value");

    py::object output = widgets("VBox")();
    py::object slider_with_plot = widgets("HBox")(list_of({y_bin_slider, fig_widget}));
    output.attr("children") = list_of({slider_with_plot, x_bin_slider});
    return output;
}

py::object hexbin(py::handle df, py::handle x, py::handle y, py::dict /*kwargs*/) {
    return numeric_heatmap(df, x, y, false);
}

py::object numeric_to_numeric_ovplot(py::handle df, py::handle x, py::handle y, py::dict /*kwargs*/) {
    return numeric_heatmap(df, x, y, true);
}

// ------------------------------------------------------------------ numeric to classes

// bound: (df_notnull, x, y, heatmap trace, top bar trace)
void draw_bin_size(py::handle df_notnull, py::handle x, py::handle y, py::handle heatmap_data,
                   py::handle top_counts_data, py::handle n_bins) {
    py::object data = global("compute_numeric_to_cat_heatmap_data")(df_notnull, x, y, n_bins);
    py::object x_bins = zdo::get_item(data, py::int_(0));
    py::object x_counts = zdo::get_item(data, py::int_(1));
    py::object y_categories = zdo::get_item(data, py::int_(2));
    py::object x_heatmap = global("get_lower_bounds_of_bins")(x_bins);
    py::object z_heatmap = shown_matrix(zdo::get_item(data, py::int_(4)), true);
    py::object hovertext = global("heatmap_hovertext")(x_bins, y_categories, z_heatmap, x, y, "Col. Freq.");
    heatmap_data.attr("x") = x_heatmap;
    heatmap_data.attr("z") = for_figure(z_heatmap);
    heatmap_data.attr("hovertext") = hovertext;
    top_counts_data.attr("x") = x_heatmap;
    top_counts_data.attr("y") = x_counts;
}

// Slider moves are coalesced: a move only records the newest bin count, and
// one background run at a time draws the newest count until no newer one is
// waiting, so a drag computes the count it ends on, not every count it
// passes.  The state is [newest count not drawn yet (None: none), whether a
// run is going]; it is read and written with the interpreter lock held.
constexpr int kNewest = 0, kRunning = 1;

// bound: (state, draw): draw(n_bins) draws one count
void draw_newest_bin_sizes(py::handle state, py::handle draw) {
    for (;;) {
        py::object newest = zdo::get_item(state, py::int_(kNewest));
        if (newest.is_none()) {
            zdo::set_item(state, py::int_(kRunning), Py_False);
            return;
        }
        zdo::set_item(state, py::int_(kNewest), py::none());
        try {
            zdo::borrow(draw)(newest);
        } catch (...) {
            // A failed count ends the run (the failure is logged); the next move starts another.
            zdo::set_item(state, py::int_(kNewest), py::none());
            zdo::set_item(state, py::int_(kRunning), Py_False);
            throw;
        }
    }
}

// bound: (state, draw)
void set_bin_size(py::handle state, py::handle draw, py::handle change) {
    zdo::set_item(state, py::int_(kNewest), change.attr("new"));
    if (zdo::truthy(zdo::get_item(state, py::int_(kRunning)))) return;
    zdo::set_item(state, py::int_(kRunning), Py_True);
    py::object run = corpus::closure("numeric_to_cat10_ovplot.<locals>.draw_newest_bin_sizes", {},
                                     zdo::body<draw_newest_bin_sizes>, py::make_tuple(state, draw));
    try {
        global("execute_asynchronously")(run);
    } catch (...) {
        zdo::set_item(state, py::int_(kRunning), Py_False);
        throw;
    }
}

// The rows of the view with the classes as a categorical column, so that a
// slider move reads their codes instead of sorting the classes again: its
// categories are the classes of the rows with a finite value (the rows that
// take part), in sorted order.  A categorical column is kept as it is.
py::object with_class_codes(py::handle df_notnull, py::handle x, py::handle y) {
    py::object classes = zdo::get_item(df_notnull, y);
    if (zdo::is_instance(classes.attr("dtype"), pd("CategoricalDtype"))) return zdo::borrow(df_notnull);
    py::tuple factorized = pd("factorize")(classes, py::arg("sort") = true);
    py::object finite = np("isfinite")(float_values(zdo::get_item(df_notnull, x)));
    py::object codes = np("where")(finite, factorized[0], -1);
    py::object categorical = pd("Categorical").attr("from_codes")(codes, py::arg("categories") = factorized[1])
                                 .attr("remove_unused_categories")();
    // Set by position: the index of the rows may repeat labels.
    py::object copy = df_notnull.attr("copy")(py::arg("deep") = false);
    zdo::set_item(copy, y, categorical);
    return copy;
}

py::object numeric_to_cat10_ovplot(py::handle df, py::handle x, py::handle y, py::dict /*kwargs*/) {
    py::object df_notnull = zdo::get_item(df, list_of({x, y})).attr("dropna")();
    // Only when x and y are two columns (the same label twice would be one column).
    if (zdo::compare(x, y, Py_NE)) df_notnull = with_class_codes(df_notnull, x, y);
    py::object data = global("compute_numeric_to_cat_heatmap_data")(df_notnull, x, y, global("DEFAULT_N_BINS"));
    py::object x_bins = zdo::get_item(data, py::int_(0));
    py::object x_counts = zdo::get_item(data, py::int_(1));
    py::object y_categories = zdo::get_item(data, py::int_(2));
    py::object y_counts = zdo::get_item(data, py::int_(3));
    py::object x_heatmap = global("get_lower_bounds_of_bins")(x_bins);
    py::object y_heatmap = y_categories;
    py::object z_heatmap = shown_matrix(zdo::get_item(data, py::int_(4)), true);
    py::object hovertext = global("heatmap_hovertext")(x_bins, y_heatmap, z_heatmap, x, y, "Col. Freq.");

    py::object padding = global("HEATMAP_TILE_PADDING");
    py::object heatmap = go("Heatmap")(py::arg("z") = for_figure(z_heatmap), py::arg("x") = x_heatmap,
                                       py::arg("y") = y_heatmap, py::arg("xgap") = padding, py::arg("ygap") = padding,
                                       py::arg("hoverinfo") = "text", py::arg("hovertext") = hovertext,
                                       py::arg("colorscale") = "Reds", py::arg("showscale") = false);
    py::dict marker;
    marker["color"] = global("MARGINAL_DENSITY_COLOR");
    py::object top = go("Bar")(py::arg("x") = x_heatmap, py::arg("y") = x_counts, py::arg("orientation") = "v",
                               py::arg("opacity") = global("BAR_OPACITY"), py::arg("showlegend") = false,
                               py::arg("marker") = marker, py::arg("name") = text_of(x), py::arg("yaxis") = "y2");
    py::object right = go("Bar")(py::arg("x") = y_counts, py::arg("y") = y_heatmap, py::arg("orientation") = "h",
                                 py::arg("opacity") = global("BAR_OPACITY"), py::arg("showlegend") = false,
                                 py::arg("marker") = marker, py::arg("name") = text_of(y), py::arg("xaxis") = "x3",
                                 py::arg("yaxis") = "y3");

    auto axis = [](std::initializer_list<std::pair<const char*, py::object>> entries) {
        py::dict out;
        for (const auto& entry : entries) out[entry.first] = entry.second;
        return out;
    };
    py::list empty_ticks;
    for (Py_ssize_t i = 0, n = py::len(y_heatmap); i < n; ++i) empty_ticks.append(py::str(""));
    py::dict layout;
    layout["xaxis"] = axis({{"title", axis_title(x)}, {"domain", pair(0, 0.7)}, {"showline", py::bool_(false)},
                            {"zeroline", py::bool_(false)}});
    layout["yaxis"] = axis({{"type", py::str("category")}, {"title", axis_title(y)}, {"domain", pair(0, 0.7)},
                            {"showline", py::bool_(false)}, {"zeroline", py::bool_(false)}});
    layout["yaxis2"] = axis({{"title", py::str("Count")}, {"domain", pair(0.73, 1)}, {"anchor", py::str("x2")}});
    layout["xaxis3"] = axis({{"title", py::str("Count")}, {"domain", pair(0.73, 1)}, {"anchor", py::str("y3")}});
    layout["yaxis3"] = axis({{"tickvals", empty_ticks}, {"domain", pair(0, 0.7)}, {"anchor", py::str("x3")},
                             {"side", py::str("right")}, {"type", py::str("category")}});
    layout["bargap"] = 0.01;
    layout["height"] = global("MULTIPLOT_FIGURE_HEIGHT");
    py::object figure_layout = call(go("Layout"), py::tuple(), merged(layout, global("PLOTLY_BACKGROUND")));
    py::object figure = figure_widget(list_of({heatmap, top, right}), figure_layout);
    py::object traces = figure.attr("data");
    py::object heatmap_data = zdo::get_item(traces, py::int_(0));
    py::object top_counts_data = zdo::get_item(traces, py::int_(1));

    py::object slider = global("create_bin_slider")(
        py::arg("n_bins") = 10, py::arg("n_min_bins") = 2, py::arg("n_max_bins") = 100, py::arg("step") = 1,
        py::arg("description") = "Bins", py::arg("readout") = true, py::arg("readout_format") = "d",
        py::arg("orientation") = "horizontal");
    py::object draw = corpus::closure("numeric_to_cat10_ovplot.<locals>.draw_bin_size", {p("n_bins")},
                                      zdo::body<draw_bin_size>,
                                      py::make_tuple(df_notnull, x, y, heatmap_data, top_counts_data));
    py::object on_change = corpus::closure("numeric_to_cat10_ovplot.<locals>.set_bin_size", {p("change")},
                                           zdo::body<set_bin_size>,
                                           py::make_tuple(list_of({py::none(), py::bool_(false)}), draw));
    slider.attr("observe")(on_change, py::arg("names") = "value");
    return widgets("VBox")(list_of({figure, slider}));
}

// ------------------------------------------------------------------ scatter

constexpr int kScatterRows = 10000;

// bound: (numeric1, numeric2)
py::object scatter_figure(py::handle numeric1, py::handle numeric2, py::handle frame) {
    auto values = [&](py::handle column) {
        py::object series = zdo::get_item(frame, column);
        return for_figure(series.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = np("nan")));
    };
    py::object trace =
        go("Scatter")(py::arg("x") = values(numeric1), py::arg("y") = values(numeric2), py::arg("mode") = "markers");
    py::dict x_axis, y_axis;
    x_axis["title"] = axis_title(numeric1);
    y_axis["title"] = axis_title(numeric2);
    py::dict layout;
    layout["hovermode"] = "closest";
    layout["xaxis"] = x_axis;
    layout["yaxis"] = y_axis;
    layout["autosize"] = false;
    layout["width"] = 500;
    layout["height"] = 300;
    layout["margin"] =
        go("layout").attr("Margin")(py::arg("l") = 50, py::arg("r") = 20, py::arg("b") = 40, py::arg("t") = 20);
    py::object figure_layout = call(go("Layout"), py::tuple(), merged(layout, global("PLOTLY_BACKGROUND")));
    return figure_widget(list_of({trace}), figure_layout);
}

py::object scatter(py::handle df, py::handle numeric1, py::handle numeric2, py::handle outlet, py::handle /*loading*/,
                   py::dict /*kwargs*/) {
    py::object on_render = corpus::closure("scatter.<locals>.scatter_figure", {p("df")}, zdo::body<scatter_figure>,
                                           py::make_tuple(numeric1, numeric2));
    const std::string limit = "10,000";
    const std::string text = "Plotting scatter plots with more than " + limit +
                             " rows is not recommended because it takes a long time, it might freeze your browser "
                             "and the plot is hardly interpretable due to overplotting. Therefore, we randomly "
                             "sampled " +
                             limit + " rows.";
    py::object sampler = global("RowsSampler")(py::arg("df") = df, py::arg("max_rows") = kScatterRows,
                                               py::arg("notification_text") = text, py::arg("on_render") = on_render);
    outlet.attr("children") = list_of({sampler});
    return zdo::borrow(outlet);
}

// ------------------------------------------------------------------ bindings

py::dict numpy_annotations() {
    py::dict annotations;
    annotations["x"] = global("np").attr("ndarray");
    annotations["return"] = global("np").attr("ndarray");
    return annotations;
}

const corpus::Definitions definitions{
    {"get_heatmap_data",
     [](py::handle) {
         return corpus::function("get_heatmap_data", {p("df_wide"), p("frequencies", true)},
                                 zdo::body<get_heatmap_data>);
     }},
    {"compute_numeric_to_cat_heatmap_data",
     [](py::handle) {
         return corpus::function("compute_numeric_to_cat_heatmap_data", {p("df"), p("numeric"), p("cat"), p("n_bins")},
                                 zdo::body<compute_numeric_to_cat_heatmap_data>);
     }},
    {"compute_numeric_to_numeric_heatmap_data",
     [](py::handle) {
         return corpus::function("compute_numeric_to_numeric_heatmap_data",
                                 {p("df"), p("x"), p("y"), p("n_bins"), p("frequencies", true)},
                                 zdo::body<compute_numeric_to_numeric_heatmap_data>);
     }},
    {"heatmap_hovertext",
     [](py::handle) {
         return corpus::function("heatmap_hovertext",
                                 {p("x"), p("y"), p("z"), p("x_label"), p("y_label"), p("z_label")},
                                 zdo::body<heatmap_hovertext>);
     }},
    {"set_zero_to_nan",
     [](py::handle) {
         return corpus::function("set_zero_to_nan", {p("x")}, zdo::body<set_zero_to_nan>, nullptr,
                                 numpy_annotations());
     }},
    {"_update_count_figure_data",
     [](py::handle) {
         return corpus::function("_update_count_figure_data", {p("figure_data"), p("x"), p("y")},
                                 zdo::body<update_count_figure_data>);
     }},
    {"_update_heatmap_figure_data",
     [](py::handle) {
         return corpus::function("_update_heatmap_figure_data",
                                 {p("figure_data"), p("x", py::none()), p("y", py::none()), p("z", py::none()),
                                  p("hovertext", py::none())},
                                 zdo::body<update_heatmap_figure_data>);
     }},
    {"create_numeric_heatmap_layout_with_marginal_densities",
     [](py::handle) {
         return corpus::function("create_numeric_heatmap_layout_with_marginal_densities", {p("x"), p("y")},
                                 zdo::body<create_numeric_heatmap_layout_with_marginal_densities>);
     }},
    {"create_marginal_density_bar_chart",
     [](py::handle) {
         return corpus::function("create_marginal_density_bar_chart",
                                 {p("x"), p("y"), p("orientation"), p("name"), p("xaxis"), p("yaxis")},
                                 zdo::body<create_marginal_density_bar_chart>);
     }},
    {"hexbin",
     [](py::handle) {
         return corpus::function("hexbin", {p("df"), p("x"), p("y"), zdo::varkw()}, zdo::body<hexbin>);
     },
     {"embeddable_plain_blocking"}},
    {"create_bin_slider",
     [](py::handle) {
         return corpus::function("create_bin_slider",
                                 {p("n_bins"), p("n_min_bins"), p("n_max_bins"), p("step", 1),
                                  p("description", "Max bins"), p("readout", true), p("readout_format", "d"),
                                  p("orientation", "vertical")},
                                 zdo::body<create_bin_slider>);
     }},
    {"numeric_to_numeric_ovplot",
     [](py::handle) {
         return corpus::function("numeric_to_numeric_ovplot", {p("df"), p("x"), p("y"), zdo::varkw()},
                                 zdo::body<numeric_to_numeric_ovplot>);
     },
     {"embeddable_plain_blocking"}},
    {"scatter",
     [](py::handle) {
         return corpus::function("scatter",
                                 {p("df"), p("numeric1"), p("numeric2"), p("outlet", py::none()),
                                  p("loading", py::none()), zdo::varkw()},
                                 zdo::body<scatter>);
     },
     {"embeddable_with_outlet_blocking"}},
    {"numeric_to_cat10_ovplot",
     [](py::handle) {
         return corpus::function("numeric_to_cat10_ovplot", {p("df"), p("x"), p("y"), zdo::varkw()},
                                 zdo::body<numeric_to_cat10_ovplot>);
     },
     {"embeddable_plain_blocking"}},
};

}  // namespace
