// What the class plots share (class_numeric.cpp, class_categorical.cpp): the
// complete rows of a pair of columns, the classes of a column, one grouped pass
// that splits values or counts pairs by class, texts for the figures, and the
// notice of a two-class view that has fewer than two classes to show.
//
// Every category or class shown on a figure goes there as its text (`str`):
// the figure then takes any label a column can hold (intervals of a binned
// column, timedeltas, booleans), and axis labels read as the legend does.
#pragma once

#include "corpus.hpp"
#include "zdo/html.hpp"

#include <initializer_list>
#include <string>
#include <utility>

namespace classplots {

namespace py = pybind11;
using corpus::global;

using corpus::go;
using corpus::np;
using corpus::pd;
using corpus::figure_widget;
using corpus::widgets;

using zdo::call;
using zdo::copy_of;

// The interpreter's text of a value.
inline py::str text(py::handle value) {
    return py::reinterpret_steal<py::str>(zdo::steal(PyObject_Str(value.ptr())).release());
}
inline py::str joined(py::handle a, const char* b) { return zdo::concat(text(a), py::str(b)); }
// A label or value as HTML text content (escaped).
inline std::string html(py::handle value) { return zdo::html_text(std::string(text(value))); }

// A label as the title of an axis: plotly draws titles as HTML, so the label
// is escaped there, as hover texts are.
inline py::str title_text(py::handle value) { return py::str(html(value)); }
inline py::str title_joined(py::handle a, const char* b) { return zdo::concat(title_text(a), py::str(b)); }

using zdo::list_of;
inline py::list span(double a, double b) { return list_of({py::float_(a), py::float_(b)}); }

inline py::dict dict_of(std::initializer_list<std::pair<const char*, py::object>> entries) {
    py::dict out;
    for (const auto& entry : entries) out[entry.first] = entry.second;
    return out;
}

inline py::dict marginal_marker() { return dict_of({{"color", global("MARGINAL_DENSITY_COLOR")}}); }

// A plotly Layout of `entries` and the transparent background.
inline py::object layout_of(py::dict entries) {
    for (auto item : py::reinterpret_borrow<py::dict>(global("PLOTLY_BACKGROUND"))) entries[item.first] = item.second;
    return call(go("Layout"), py::tuple(), entries);
}

inline py::object figure_of(py::list data, py::handle layout) {
    return figure_widget(data, layout);
}

// The texts of the labels of `index` (a list).
inline py::list texts_of(py::handle index) {
    py::list out;
    for (py::handle label : py::iter(index)) out.append(text(label));
    return out;
}

// ------------------------------------------------------------------ rows and classes

// True for a column of numbers (booleans are classes, not numbers).
inline bool is_number_column(py::handle series) {
    py::object dtype = series.attr("dtype");
    return zdo::truthy(global("is_numeric_dtype")(dtype)) && !zdo::truthy(global("is_bool_dtype")(dtype));
}

// How a view reads a column: as classes, or as numbers to bin and draw.
enum class Read { classes, numbers };

// Where a column holds a value: not missing; read as numbers, also not
// infinite (an infinite value cannot be binned or drawn and counts as
// missing).  As a class, an infinite number is a value like any other.
inline py::object has_value(py::handle series, Read read) {
    if (read == Read::classes || !is_number_column(series))
        return series.attr("notna")().attr("to_numpy")(py::arg("dtype") = "bool");
    py::object values = series.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = np("nan"));
    return np("isfinite")(values);
}

// The two columns `a` and `b` of `df` on the rows in which both have a value:
// (series a, series b).  Works when `a` and `b` name the same column too.
inline std::pair<py::object, py::object> complete_pair(py::handle df, py::handle a, Read read_a, py::handle b,
                                                       Read read_b) {
    py::object series_a = zdo::get_item(df, a);
    py::object series_b = zdo::get_item(df, b);
    py::object keep = np("logical_and")(has_value(series_a, read_a), has_value(series_b, read_b));
    return {zdo::get_item(series_a, keep), zdo::get_item(series_b, keep)};
}

// The values of a numeric series as a float64 array (missing ones as NaN).
inline py::object float_values(py::handle series) {
    return series.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = np("nan"));
}

// The distinct values of `series` without missing ones, sorted ascending.
inline py::list sorted_classes(py::handle series) {
    py::object distinct = series.attr("dropna")().attr("unique")();
    return global("sorted")(distinct);
}

// The class of every row as its position in `classes` (-1: none of them).
inline py::object class_codes(py::handle series, py::handle classes) {
    if (py::len(classes) == 0) return np("full")(py::len(series), -1, py::arg("dtype") = "intp");
    py::object index = pd("Index")(classes, py::arg("dtype") = "object");
    return index.attr("get_indexer")(series.attr("astype")("object"));
}

// One grouped pass: the entries of the array `values` of the rows of each
// class, in the order of `classes`, each in row order.  `codes` from class_codes.
inline py::list split_by_codes(py::handle values, py::handle codes, Py_ssize_t n_classes) {
    py::list pieces;
    if (n_classes == 0) return pieces;
    // Codes that fit 16 bits sort by counting (numpy's stable sort is a radix sort for them).
    py::object sortable = codes.attr("astype")(n_classes < 32767 ? "int16" : "intp");
    py::object order = np("argsort")(sortable, py::arg("kind") = "stable");
    py::object shifted = zdo::steal(PyNumber_Add(codes.ptr(), py::int_(1).ptr()));
    py::object bounds = np("cumsum")(np("bincount")(shifted, py::arg("minlength") = n_classes + 1)).attr("tolist")();
    py::object grouped = zdo::get_item(values, order);
    for (Py_ssize_t i = 0; i < n_classes; ++i) {
        py::object slice = zdo::steal(PySlice_New(zdo::get_item(bounds, py::int_(i)).ptr(),
                                                  zdo::get_item(bounds, py::int_(i + 1)).ptr(), nullptr));
        pieces.append(zdo::get_item(grouped, slice));
    }
    return pieces;
}

// One grouped pass over two class columns: the number of rows of every pair
// (row class i of `row_classes`, column class j of `column_classes`), as an
// int64 array of shape (len(row_classes), len(column_classes)).
inline py::object pair_counts(py::handle row_series, py::handle row_classes, py::handle column_series,
                              py::handle column_classes) {
    const Py_ssize_t rows = py::len(row_classes), columns = py::len(column_classes);
    py::object shape = py::make_tuple(rows, columns);
    if (rows == 0 || columns == 0) return np("zeros")(shape, py::arg("dtype") = "int64");
    py::object r = class_codes(row_series, row_classes);
    py::object c = class_codes(column_series, column_classes);
    py::object both = np("logical_and")(np("greater_equal")(r, 0), np("greater_equal")(c, 0));
    py::object cell = np("add")(np("multiply")(zdo::get_item(r, both), columns), zdo::get_item(c, both));
    return np("bincount")(cell, py::arg("minlength") = rows * columns).attr("astype")("int64").attr("reshape")(shape);
}

// The counts of a column by value_counts of the analysis module, without the
// values counted with no row (a category that a categorical type keeps).
inline py::object observed_counts(py::handle series) {
    py::object counts = global("value_counts")(series);
    return zdo::get_item(counts, zdo::steal(PyObject_RichCompare(counts.ptr(), py::int_(0).ptr(), Py_GT)));
}

// The notice of a view drawn for two classes of `column` when the rows that
// hold both columns have fewer than two: `classes` are those left.
inline py::object too_few_classes(py::handle column, py::handle other, py::handle classes) {
    const std::string name = html(column);
    std::string left;
    if (py::len(classes) == 0) {
        left = "no row holds a value in both '" + name + "' and '" + html(other) + "'";
    } else {
        left = "the rows that hold a value in both '" + name + "' and '" + html(other) + "' only have the class '" +
               html(zdo::get_item(classes, py::int_(0))) + "'";
    }
    std::string message = "<b>Nothing to compare.</b> This view compares the two classes of '" + name + "', but " +
                          left + ".";
    return global("notification")(message, py::arg("type") = "info");
}

}  // namespace classplots
