// Order statistics of numeric columns from one sorted copy of their values:
// the column summary's distinct count, quartiles, median, sign counts and
// histogram, each equal to the numpy or pandas call it stands for, without
// the full partition that call makes of the column.
#pragma once

#include "corpus.hpp"

#include <cstdint>
#include <initializer_list>

namespace order {

namespace py = pybind11;

// A column's non-missing values in ascending order: `values` itself, or, for
// integers of a small range, their distinct values (float64) with `cum`, the
// cumulative counts (cum[j]: how many values are at most values[j]).
struct Ordered {
    py::object values;           // null: no ordered values
    py::object cum = py::none(); // None: every entry of `values` counts once
    int64_t n = 0;               // how many values

    explicit operator bool() const { return static_cast<bool>(values); }
    // The values at the order positions `positions` (an intp array).
    py::object at(py::handle positions) const;
    // How many values are below x (with `inclusive`: at most x).
    int64_t count_below(double x, bool inclusive) const;
    int64_t distinct() const;
};

// The non-missing values of a column of a plain numpy integer dtype, of
// float64 or of a nullable integer dtype, ascending, as a new array of the
// column's (numpy) dtype (integers of a small range sorted by counting); None
// for a column of any other dtype.
// With `as_float64` the values are float64 (integers converted, in the same
// order) and only the finite ones are kept.
py::object sorted_present(py::handle series, bool as_float64 = false);

// An ascending array as ordered values.
Ordered ordered_of_sorted(py::handle sorted);

// What the calls below read of an Arrow column (pd.ArrowDtype) of numbers,
// made by Arrow from the column's buffers: of floats (32 and 64 bits) their
// numpy counterpart, as zandoro.arrow.counterparts.counterpart gives it (a
// null becomes NaN in its place: a null and a NaN are both missing); of
// integers their present values as a numpy array in a Series (nothing read
// here depends on where they are; no copy for one chunk without nulls); a
// null object for any other column.
py::object numeric_form(py::handle series);

// While an instance lives, the calls below on the thread that made it share
// one ordered copy of the column `series` (the same buffer), and its distinct
// count is made once (a column of any dtype): the column summary reads its
// distinct count, statistics, sign counts and histogram from it.  The copy is made by the first call that asks and dropped with
// the instance.  An Arrow column of numbers is read through its numeric
// form, made once for the scope: the calls below take the Arrow column for it.
class SharedSorted {
public:
    explicit SharedSorted(py::handle series);
    ~SharedSorted();
    SharedSorted(const SharedSorted&) = delete;
    SharedSorted& operator=(const SharedSorted&) = delete;

private:
    bool owner_ = false;
};

// The column whose values a summary of `series` reads where pandas on an
// Arrow column would not give what its counterpart holds: the numpy
// counterpart of the Arrow float column a SharedSorted scope is open for on
// this thread (the scope's one copy: a NaN held as a value is missing there),
// else `series` itself.  An Arrow column of integers is summarised as
// itself: it holds no value that pandas reads otherwise than in its
// counterpart, and pandas' statistics of it are read by Arrow.
py::object summarised(py::handle series);

// The distinct count of the column whose values are `series.array`, as
// remembered while a SharedSorted is open for it on this thread; -1 when none is.
int64_t remembered_distinct(py::handle series);
void remember_distinct(py::handle series, int64_t distinct);
// Likewise its number of missing values.
int64_t remembered_missing(py::handle series);
void remember_missing(py::handle series, int64_t missing);
// Likewise its value counts (a null object when none are remembered).
py::object remembered_value_counts(py::handle series);
void remember_value_counts(py::handle series, py::handle counts);

// The shared ordered copy of the column (float64 values, infinities kept),
// or nothing when none is open for it.
Ordered shared_ordered(py::handle series);

// The values to read the quartiles and median from: the shared copy where it
// holds every value exactly (float64 columns, integers within +-2**53), else
// the sorted values of the column; nothing for other dtypes.
Ordered ordered_for_statistics(py::handle series);

// The number of distinct non-missing values of a column of a plain numpy
// integer dtype, of float64 or of a nullable integer dtype (integers of a small range counted in a table
// of their range, without a sorted copy); -1 for a column of another dtype.
int64_t distinct_present(py::handle series);

// np.percentile of the values (at least one, no NaN), read at the
// interpolation points instead of partitioning them: the same values, as a
// float64 array.
py::object percentiles(const Ordered& ordered, std::initializer_list<double> percents);

// Series.median() of the column whose non-missing values these are (at least
// one): the mean of the middle value or values as float64.
py::object median(const Ordered& ordered);

// Whether `values` is a one-dimensional float64 array that ascends and holds no NaN.
bool ascending_float64(py::handle values);

}  // namespace order
