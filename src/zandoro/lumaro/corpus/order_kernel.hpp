// Order statistics of a numeric column: pure C++, no interpreter.
//
// A column of integers whose values span a small range is sorted by counting
// (one pass for the extremes, one for the counts, one to write the values out),
// which beats a comparison sort several times over; the column summary takes
// its distinct count, quartiles, median and histogram from that one sorted copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zdo/arrow.hpp"

namespace order {

// Writes the n values (`stride` bytes apart from `data`) in ascending order to
// `out` (n values, contiguous, of type T or converted to double) when their
// range holds at most `max_range` + 1 values; returns false, leaving `out`
// unspecified, when it holds more.  Instantiated for the signed and unsigned
// integers of 1, 2, 4 and 8 bytes.
template <class T, class Out>
bool counting_sort(const char* data, int64_t n, std::ptrdiff_t stride, Out* out, uint64_t max_range);

// Copies the n doubles (`stride` bytes apart) that are not NaN (with
// `finite_only`, that are finite) to `out`, in their order; returns how many.
int64_t copy_present(const char* data, int64_t n, std::ptrdiff_t stride, double* out, bool finite_only);

// The number of distinct values among the n integers (`stride` bytes apart),
// counted in a table of their range; -1 when the range holds more than
// `max_range` + 1 values.
template <class T>
int64_t distinct_integers(const char* data, int64_t n, std::ptrdiff_t stride, uint64_t max_range);

// The distinct values among the n integers (`stride` bytes apart) as doubles,
// ascending, with the cumulative counts (cum[j]: how many values are at most
// values[j]); false when the range holds more than `max_range` + 1 values or
// a value is not exact as a double (beyond 2**53).
template <class T>
bool count_values(const char* data, int64_t n, std::ptrdiff_t stride, uint64_t max_range, std::vector<double>& values,
                  std::vector<int64_t>& cum);

// The same of the present values of an Arrow array of integers of type T.
template <class T>
bool count_arrow_values(const std::vector<zdo::arrow::Chunk>& chunks, uint64_t max_range, std::vector<double>& values,
                        std::vector<int64_t>& cum);

// The number of distinct values of an ascending sequence of n values (values
// that compare equal, 0.0 and -0.0 among them, are one value).
template <class T>
int64_t distinct_in_sorted(const T* sorted, int64_t n);

// Whether the n doubles (`stride` bytes apart) ascend (equal neighbours
// allowed) and none is NaN.
bool ascending_without_nan(const char* data, int64_t n, std::ptrdiff_t stride);

}  // namespace order
