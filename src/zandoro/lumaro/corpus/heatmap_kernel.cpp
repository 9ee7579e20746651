#include "heatmap_kernel.hpp"

#include "zdo/workers.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

namespace heatmap {

namespace {

// Runs body(first, last, part) on `threads` contiguous parts of [0, n), the
// last part on the calling thread.  What a part throws is raised here, once
// every thread is joined.
template <class Body>
void in_parts(int64_t n, int threads, Body&& body) {
    threads = std::max(1, threads);
    if (threads == 1 || n < threads) {
        body(int64_t{0}, n, 0);
        return;
    }
    const int64_t chunk = n / threads;
    zdo::run_parts(threads, [&body, chunk, threads, n](int part) {
        body(part * chunk, part + 1 == threads ? n : (part + 1) * chunk, part);
    });
}

}  // namespace

PairRange finite_pair_range(Column x, Column y, int64_t n, int threads) {
    threads = std::max(1, threads);
    std::vector<PairRange> parts(threads);
    in_parts(n, threads, [&](int64_t first, int64_t last, int part) {
        PairRange r;
        double x_min = HUGE_VAL, x_max = -HUGE_VAL, y_min = HUGE_VAL, y_max = -HUGE_VAL;
        int64_t rows = 0;
        for (int64_t i = first; i < last; ++i) {
            const double a = x[i], b = y[i];
            // a - a is 0 only for a finite a (NaN for NaN and for ±inf).
            if (a - a == 0 && b - b == 0) {
                ++rows;
                x_min = std::min(x_min, a);
                x_max = std::max(x_max, a);
                y_min = std::min(y_min, b);
                y_max = std::max(y_max, b);
            }
        }
        r.rows = rows;
        r.x_min = x_min, r.x_max = x_max, r.y_min = y_min, r.y_max = y_max;
        parts[part] = r;
    });
    PairRange total;
    for (const PairRange& r : parts) {
        if (r.rows == 0) continue;
        if (total.rows == 0) {
            total = r;
            continue;
        }
        total.rows += r.rows;
        total.x_min = std::min(total.x_min, r.x_min);
        total.x_max = std::max(total.x_max, r.x_max);
        total.y_min = std::min(total.y_min, r.y_min);
        total.y_max = std::max(total.y_max, r.y_max);
    }
    return total;
}

Bins::Bins(const double* edges, int n_bins)
    : e_(edges, edges + n_bins + 1), n_(n_bins), e0_(edges[0]), en_(edges[n_bins]), last_(n_bins - 1) {
    // The inner edges of pandas' bins are evenly spaced; the last one is
    // moved out a little so that the largest value falls into the last bin.
    const int last_inner = n_ > 1 ? n_ - 1 : n_;
    const double span = e_[last_inner] - e_[0];
    scale_ = span > 0 && std::isfinite(span) ? last_inner / span : 0.0;
}

void count_pairs(Column x, Column y, int64_t n, const Bins& x_bins, const Bins& y_bins, int64_t* counts,
                 int threads) {
    threads = std::max(1, threads);
    const size_t cells = static_cast<size_t>(x_bins.size()) * static_cast<size_t>(y_bins.size());
    std::vector<std::vector<int64_t>> parts(threads, std::vector<int64_t>(cells, 0));
    in_parts(n, threads, [&](int64_t first, int64_t last, int part) {
        int64_t* local = parts[part].data();
        const int nx = x_bins.size();
        // Bins of a block of rows column by column, then the counts: simple
        // loops, each predicted better than one that does all three.
        constexpr int64_t kBlock = 1024;
        int ix[kBlock], iy[kBlock];
        for (int64_t start = first; start < last; start += kBlock) {
            const int64_t m = std::min(kBlock, last - start);
            for (int64_t i = 0; i < m; ++i) ix[i] = x_bins.of(x[start + i]);
            for (int64_t i = 0; i < m; ++i) iy[i] = y_bins.of(y[start + i]);
            for (int64_t i = 0; i < m; ++i)
                if ((ix[i] | iy[i]) >= 0) ++local[static_cast<size_t>(iy[i]) * nx + ix[i]];
        }
    });
    std::fill(counts, counts + cells, int64_t{0});
    for (const std::vector<int64_t>& part : parts)
        for (size_t c = 0; c < cells; ++c) counts[c] += part[c];
}

int threads_for(int64_t n, int limit) {
    if (n < 1'000'000 || limit <= 1) return 1;
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const int64_t by_size = n / 1'000'000;
    return static_cast<int>(std::min<int64_t>({by_size, static_cast<int64_t>(hardware), limit}));
}

}  // namespace heatmap
