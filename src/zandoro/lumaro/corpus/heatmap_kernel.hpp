// The counting kernel of the binned heat maps: pure C++, no interpreter.
//
// Two float columns are binned into the bins of pandas' `cut` with
// `right=False`: bin i holds the values v with edges[i] <= v < edges[i + 1];
// a value below the first edge, at or above the last, or not a number is in
// no bin (pandas gives it a missing category).  Infinite values count as
// missing: a row takes part only where both of its values are finite.
//
// The edges themselves come from pandas (the caller cuts the two extremes of
// each column, which gives the very edges a cut of the whole column gives);
// this kernel finds the extremes and counts the rows of every pair of bins.
// With several threads, what one of them throws (std::bad_alloc) is raised
// on the calling thread once every thread is joined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zdo/kernel.hpp"

namespace heatmap {

// One column of doubles as a numpy buffer holds it: the first value and the
// distance in bytes from one value to the next.
struct Column {
    const char* data = nullptr;
    std::ptrdiff_t stride = sizeof(double);

    double operator[](int64_t i) const { return zdo::kernel::load<double>(data + i * stride); }
};

// The rows in which both values are finite: how many, and the smallest and
// largest value of each column among them (unset while `rows` is 0).
struct PairRange {
    int64_t rows = 0;
    double x_min = 0, x_max = 0, y_min = 0, y_max = 0;
};

PairRange finite_pair_range(Column x, Column y, int64_t n, int threads = 1);

// Bins of strictly ascending edges edges[0] .. edges[n_bins].
class Bins {
public:
    Bins(const double* edges, int n_bins);

    int size() const { return n_; }
    // The bin of `v`, or -1 when `v` is in none (outside the edges, NaN).
    int of(double v) const {
        if (!(v >= e0_ && v < en_)) return -1;
        // A guess from the width of the inner bins, then the exact bin from
        // the edges themselves, so that a value on an edge lands where
        // searching the edges puts it.  With evenly spaced edges the guess is
        // right or one off, and the two loops are predicted well (they beat
        // a branch-free correction, which makes each row wait for its loads).
        double t = (v - e0_) * scale_;
        t = t >= 0 ? t : 0;  // also for a NaN guess
        t = t < last_ ? t : last_;
        int i = static_cast<int>(t);
        while (v < e_[i]) --i;
        while (v >= e_[i + 1]) ++i;
        return i;
    }

private:
    std::vector<double> e_;
    int n_;
    double e0_, en_, last_, scale_;
};

// counts[iy * x_bins.size() + ix] receives the number of rows whose x value
// is in x bin ix and whose y value is in y bin iy; rows with a value in no
// bin, or an infinite value, are counted nowhere.  `counts` holds
// x_bins.size() * y_bins.size() cells and is overwritten.
void count_pairs(Column x, Column y, int64_t n, const Bins& x_bins, const Bins& y_bins, int64_t* counts,
                 int threads = 1);

// Worker threads worth using for `n` rows (1 below a million rows), at most `limit`.
int threads_for(int64_t n, int limit);

}  // namespace heatmap
