// Order statistics of numeric columns from one sorted copy of their values:
// the column summary's distinct count, quartiles and median, and the
// histogram's bin-count rule, each equal to the numpy or pandas call it
// stands for, without the full partition that call makes of the column.
#pragma once

#include "corpus.hpp"

#include <cstdint>
#include <initializer_list>

namespace order {

namespace py = pybind11;

// The non-missing values of a column of a plain numpy integer dtype or of
// float64, ascending, as a new array of the column's dtype (integers of a
// small range sorted by counting); None for a column of any other dtype.
// With `as_float64` the values are float64 (integers converted, in the same
// order) and only the finite ones are kept.
py::object sorted_present(py::handle series, bool as_float64 = false);

// The number of distinct non-missing values of a column of a plain numpy
// integer dtype or of float64 (integers of a small range counted in a table
// of their range, without a sorted copy); -1 for a column of another dtype.
int64_t distinct_present(py::handle series);

// The number of distinct values of such a sorted array.
int64_t distinct_of_sorted(py::handle sorted);

// np.percentile(sorted, percents) of a non-empty ascending array without NaN,
// read at the interpolation points instead of partitioning the array: the
// same values, as a float64 array.
py::object percentiles_of_sorted(py::handle sorted, std::initializer_list<double> percents);

// Series.median() of the column whose non-missing values `sorted` holds
// (at least one): the mean of the middle value or values as float64.
py::object median_of_sorted(py::handle sorted);

// While an instance lives, the calls below on the thread that made it share
// one sorted copy of the column `series` (the same buffer): the numeric
// distribution view builds its statistics, sign counts and histogram from it.
// The copy holds the non-missing values as float64; it is made by the first
// call that asks and dropped with the instance.
class SharedSorted {
public:
    explicit SharedSorted(py::handle series);
    ~SharedSorted();
    SharedSorted(const SharedSorted&) = delete;
    SharedSorted& operator=(const SharedSorted&) = delete;

private:
    bool owner_ = false;
};

// The non-missing values of the column as float64, ascending, from the shared
// copy when one is open for this column, else None.
py::object shared_sorted(py::handle series);

// The values to read the quartiles and median from: the shared copy where it
// holds every value exactly (float64 columns, integers within +-2**53), else
// sorted_present(series).
py::object sorted_for_statistics(py::handle series);

// Whether `values` is a one-dimensional float64 array that ascends and holds no NaN.
bool ascending_float64(py::handle values);

}  // namespace order
