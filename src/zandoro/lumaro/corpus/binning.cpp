// Histogram binning rules and bin-label parsing.
//
//   bin count: the Freedman-Diaconis rule (iqr, _freedman_diaconis_bins), held
//              between two limits (_get_bins_within_range), one count for both
//              axes of a grid (optimal_number_of_bins)
//   labels:    the bounds of left-closed bins written as "[a, b)", the text
//              pandas gives an interval of `cut(..., right=False)`
//
// The arithmetic is numpy's (percentiles with linear interpolation, ceil,
// sqrt), so counts equal those of the same formulas written with numpy; errors
// of numpy and of the interpreter reach the caller as they are raised.

#include "corpus.hpp"
#include "order_stats.hpp"

#include <climits>
#include <cmath>

namespace {

namespace py = pybind11;
using corpus::global;
using corpus::np;
using corpus::p;
using zdo::compare;

py::object as_int(py::handle value) { return zdo::steal(PyNumber_Long(value.ptr())); }
py::object as_float(py::handle value) { return zdo::steal(PyNumber_Float(value.ptr())); }
py::object minus(py::handle a, py::handle b) { return zdo::steal(PyNumber_Subtract(a.ptr(), b.ptr())); }
py::object times(py::handle a, py::handle b) { return zdo::steal(PyNumber_Multiply(a.ptr(), b.ptr())); }
py::object divided(py::handle a, py::handle b) { return zdo::steal(PyNumber_TrueDivide(a.ptr(), b.ptr())); }
py::object slice(py::handle text, Py_ssize_t start, Py_ssize_t stop) {
    return zdo::steal(PySequence_GetSlice(text.ptr(), start, stop));
}

// ------------------------------------------------------------------ bin count

// 75th minus 25th percentile.
py::object iqr(py::handle x) {
    // Sorted values (the histogram keeps its values sorted) are read at the
    // two quartiles instead of being partitioned again.
    if (order::ascending_float64(x) && py::len(x) > 0) {
        py::object pair = order::percentiles(order::ordered_of_sorted(x), {75.0, 25.0});
        return np("subtract")(zdo::get_item(pair, py::int_(0)), zdo::get_item(pair, py::int_(1)));
    }
    py::list quantiles;
    quantiles.append(75);
    quantiles.append(25);
    py::object pair = np("percentile")(x, quantiles);
    return np("subtract")(zdo::get_item(pair, py::int_(0)), zdo::get_item(pair, py::int_(1)));
}

// The rule on n values with the given interquartile range and extremes.
py::object freedman_diaconis_rule(py::handle iqr_value, Py_ssize_t n, py::handle max, py::handle min) {
    py::object h = divided(times(py::int_(2), iqr_value), py::float_(std::pow(double(n), 1.0 / 3.0)));
    if (compare(h, py::int_(0), Py_EQ)) return as_int(np("sqrt")(py::int_(n)));
    return as_int(np("ceil")(divided(minus(max, min), h)));
}

py::object freedman_diaconis_bins(py::handle values) {
    py::object a = np("asarray")(values);
    const Py_ssize_t n = py::len(a);
    if (n < 2) return py::int_(1);
    return freedman_diaconis_rule(global("iqr")(a), n, a.attr("max")(), a.attr("min")());
}

// The upper limit first, the lower last: a lower limit above the upper wins.
py::object get_bins_within_range(py::handle x, py::handle lower_bound, py::handle upper_bound) {
    py::object count = global("_freedman_diaconis_bins")(x);
    if (compare(upper_bound, count, Py_LT)) count = zdo::borrow(upper_bound);
    if (compare(lower_bound, count, Py_GT)) count = zdo::borrow(lower_bound);
    return count;
}

// optimal_number_of_bins(x, min_n_bins, max_n_bins) of the float64 values
// that (values, cum) stand for (as _ordered_values gives them), without
// spelling them out.
py::object histogram_bin_count(py::handle values, py::handle cum, py::handle min_n_bins, py::handle max_n_bins) {
    order::Ordered ordered = order::ordered_of_sorted(values);
    if (!cum.is_none()) {
        ordered.cum = zdo::borrow(cum);
        ordered.n = py::len(cum) == 0 ? 0 : zdo::get_item(cum, py::int_(-1)).cast<int64_t>();
    }
    py::object count = py::int_(1);
    if (ordered.n >= 2) {
        py::object pair = order::percentiles(ordered, {75.0, 25.0});
        py::object spread = np("subtract")(zdo::get_item(pair, py::int_(0)), zdo::get_item(pair, py::int_(1)));
        count = freedman_diaconis_rule(spread, static_cast<Py_ssize_t>(ordered.n), zdo::get_item(values, py::int_(-1)),
                                       zdo::get_item(values, py::int_(0)));
    }
    if (compare(max_n_bins, count, Py_LT)) count = zdo::borrow(max_n_bins);
    if (compare(min_n_bins, count, Py_GT)) count = zdo::borrow(min_n_bins);
    py::list both;
    both.append(count);
    both.append(count);
    return as_int(np("mean")(both));
}

py::object optimal_number_of_bins(py::handle x, py::handle y, py::handle min_n_bins, py::handle max_n_bins) {
    py::object within = global("_get_bins_within_range");
    py::object x_bins = within(x, min_n_bins, max_n_bins);
    py::object y_bins = y.is_none() ? x_bins : within(y, min_n_bins, max_n_bins);
    py::list both;
    both.append(x_bins);
    both.append(y_bins);
    return as_int(np("mean")(both));
}

// ------------------------------------------------------------------ labels

// "[0.5, 1.5)" -> 0.5: the text before the first comma, without its first character.
py::object lower_bound(py::handle bin_) {
    py::object first = zdo::get_item(bin_.attr("split")(","), py::int_(0));
    return as_float(slice(first, 1, PY_SSIZE_T_MAX));
}

// "[0.5, 1.5)" -> 1.5: the text after the first ", " (up to a second one), without its last character.
py::object upper_bound(py::handle bin_) {
    py::object second = zdo::get_item(bin_.attr("split")(", "), py::int_(1));
    return as_float(slice(second, 0, -1));
}

py::object bounds_of(py::handle bins, const char* parser) {
    py::object parse = global(parser);
    py::list bounds;
    for (py::handle label : py::iter(bins)) bounds.append(parse(label));
    return std::move(bounds);
}

py::object get_lower_bounds_of_bins(py::handle bins) { return bounds_of(bins, "_lower_bound"); }

py::object get_upper_bounds_of_bins(py::handle bins) { return bounds_of(bins, "_upper_bound"); }

// Width of the first bin, which stands for all.
py::object get_bin_width(py::handle bins) {
    py::object first_bin = zdo::get_item(bins, py::int_(0));
    py::object upper = global("_upper_bound")(first_bin);
    return minus(upper, global("_lower_bound")(first_bin));
}

// [lowest lower bound - 2 * padding, highest upper bound].
py::object get_range_of_bins(py::handle bins, py::handle padding) {
    py::object low = minus(np("min")(global("get_lower_bounds_of_bins")(bins)), times(py::int_(2), padding));
    py::object high = np("max")(global("get_upper_bounds_of_bins")(bins));
    py::list range;
    range.append(low);
    range.append(high);
    return std::move(range);
}

// Annotations, made before the function (an annotation given as a name is
// looked up in the module namespace then; one given as text stays text).
py::dict annotations(std::initializer_list<std::pair<const char*, py::object>> entries) {
    py::dict out;
    for (const auto& entry : entries) out[entry.first] = entry.second;
    return out;
}

py::object numpy_array() { return global("np").attr("array"); }

const corpus::Definitions definitions{
    {"iqr", [](py::handle) { return corpus::function("iqr", {p("x")}, zdo::body<iqr>); }},
    {"_freedman_diaconis_bins",
     [](py::handle) {
         return corpus::function("_freedman_diaconis_bins", {p("a")}, zdo::body<freedman_diaconis_bins>,
                                 "Calculate number of hist bins using Freedman-Diaconis rule.");
     }},
    {"_get_bins_within_range",
     [](py::handle) {
         return corpus::function("_get_bins_within_range", {p("x"), p("lower_bound"), p("upper_bound")},
                                 zdo::body<get_bins_within_range>);
     }},
    {"_histogram_bin_count",
     [](py::handle) {
         return corpus::function("_histogram_bin_count", {p("values"), p("cum"), p("min_n_bins"), p("max_n_bins")},
                                 zdo::body<histogram_bin_count>,
                                 "optimal_number_of_bins of the values that (values, cum) of _ordered_values "
                                 "stand for.");
     }},
    {"optimal_number_of_bins",
     [](py::handle) {
         return corpus::function("optimal_number_of_bins",
                                 {p("x"), p("y", py::none()), p("min_n_bins", 1), p("max_n_bins", 100)},
                                 zdo::body<optimal_number_of_bins>,
                                 "Calculater the optimal number of bins for a histogram or hexbin plot");
     }},
    {"get_bin_width",
     [](py::handle) {
         py::dict ann = annotations({{"bins", numpy_array()}, {"return", py::str("float")}});
         return corpus::function("get_bin_width", {p("bins")}, zdo::body<get_bin_width>, nullptr, ann);
     }},
    {"_lower_bound",
     [](py::handle) {
         py::dict ann = annotations({{"bin_", py::str("[a, b)")}, {"return", py::str("float")}});
         return corpus::function("_lower_bound", {p("bin_")}, zdo::body<lower_bound>, nullptr, ann);
     }},
    {"get_lower_bounds_of_bins",
     [](py::handle) {
         py::dict ann = annotations({{"bins", numpy_array()}, {"return", numpy_array()}});
         return corpus::function("get_lower_bounds_of_bins", {p("bins")}, zdo::body<get_lower_bounds_of_bins>,
                                 nullptr, ann);
     }},
    {"_upper_bound",
     [](py::handle) {
         py::dict ann = annotations({{"bin_", py::str("[a, b)")}, {"return", py::str("float")}});
         return corpus::function("_upper_bound", {p("bin_")}, zdo::body<upper_bound>, nullptr, ann);
     }},
    {"get_upper_bounds_of_bins",
     [](py::handle) {
         py::dict ann = annotations({{"bins", numpy_array()}, {"return", numpy_array()}});
         return corpus::function("get_upper_bounds_of_bins", {p("bins")}, zdo::body<get_upper_bounds_of_bins>,
                                 nullptr, ann);
     }},
    {"get_range_of_bins",
     [](py::handle) {
         py::dict ann = annotations({{"bins", numpy_array()}, {"return", py::str("list")}});
         return corpus::function("get_range_of_bins", {p("bins"), p("padding", 0)}, zdo::body<get_range_of_bins>,
                                 nullptr, ann);
     }},
};

}  // namespace
