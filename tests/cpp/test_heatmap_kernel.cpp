// The counting kernel of the binned heat maps: bins as pandas' cut with
// right=False gives them (edges[i] <= v < edges[i + 1]), rows with a missing
// or infinite value counted nowhere, the same counts on any number of threads.
#include "heatmap_kernel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

// Tests bin lookup, finite ranges and pair counts against hand-written cases and a slow reference
// built here. The reference bins each value by binary search over the edges and adds up row by
// row, so it shares no code with the kernel under test. Random inputs come from fixed seeds and
// mix ordinary values with missing, infinite and exactly-on-an-edge ones, where rounding mistakes
// would show. The kernel gets raw pointers into vectors that the tests own.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The result only points into `values`, so the vector must outlive it and must not reallocate. The
// stride is in bytes, not elements.
heatmap::Column column(const std::vector<double>& values, std::ptrdiff_t stride = sizeof(double)) {
    heatmap::Column c;
    c.data = reinterpret_cast<const char*>(values.data());
    c.stride = stride;
    return c;
}

// Edges as pandas makes them for `n` bins between `low` and `high`: evenly
// spaced (numpy's linspace), the last one moved up by 0.1 % of the range.
std::vector<double> pandas_edges(double low, double high, int n) {
    std::vector<double> edges(n + 1);
    const double step = (high - low) / n;
    for (int i = 0; i < n; ++i) edges[i] = i * step + low;
    // The loop stops before n because this edge is set apart. With low -4, high 4 it becomes
    // 4.008, so a value equal to `high` still falls into the last bin although bins are open on
    // the right.
    edges[n] = high + (high - low) * 0.001;
    return edges;
}

// The bin by searching the edges (numpy's searchsorted, side "right").
int searched_bin(const std::vector<double>& edges, double v) {
    if (std::isnan(v)) return -1;
    // k is the number of edges <= v. For edges 0, 2.5, 5 and v = 2.5, k is 2 and the bin is 1. k =
    // 0 means v is below the first edge, k = size means it is at or above the last one; both give
    // -1.
    const auto k = std::upper_bound(edges.begin(), edges.end(), v) - edges.begin();
    if (k == 0 || k == static_cast<long>(edges.size())) return -1;
    return static_cast<int>(k - 1);
}

TEST(HeatmapBins, ValuesOnAndAroundTheEdges) {
    const std::vector<double> edges = {0.0, 2.5, 5.0, 7.5, 10.01};
    // The second argument counts bins, one less than the number of edges.
    const heatmap::Bins bins(edges.data(), 4);
    struct Case {
        double value;
        int bin;
    };
    const Case cases[] = {
        {0.0, 0},   {2.5, 1},    {5.0, 2},   {7.5, 3},  {10.0, 3},  {std::nextafter(2.5, 0.0), 0},
        {10.01, -1}, {-0.0, 0},  {-1e-300, -1}, {kNaN, -1}, {kInf, -1}, {-kInf, -1}, {1e308, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(bins.of(c.value), c.bin) << "value " << c.value;
}

TEST(HeatmapBins, UnevenEdgesAreSearchedNotGuessed) {
    // The widths are 1, 99, 0.5 and 999.5. Dividing the range of 1100 into four equal parts of 275
    // would put 0.5 in bin 0, while it belongs in bin 3.
    const std::vector<double> edges = {-100.0, -99.0, 0.0, 0.5, 1000.0};
    const heatmap::Bins bins(edges.data(), 4);
    for (double v : {-100.0, -99.5, -99.0, -1.0, 0.0, 0.25, 0.5, 999.0, 1000.0, -100.5})
        EXPECT_EQ(bins.of(v), searched_bin(edges, v)) << "value " << v;
}

TEST(HeatmapBins, AgreeWithSearchingTheEdgesOnRandomValuesAndEveryEdge) {
    std::mt19937_64 rng(7);
    for (int n : {1, 2, 3, 7, 50, 100}) {
        for (auto [low, high] : {std::pair{-3.0, 4.0}, std::pair{1e-9, 3e-9}, std::pair{-1e12, 1e15}}) {
            const std::vector<double> edges = pandas_edges(low, high, n);
            const heatmap::Bins bins(edges.data(), n);
            // The 1 % margin reaches past the first edge and past the last one, which is raised by
            // only 0.1 %, so values outside the bins are drawn too.
            std::uniform_real_distribution<double> within(low - (high - low) * 0.01, high + (high - low) * 0.01);
            std::vector<double> values;
            for (int i = 0; i < 20000; ++i) values.push_back(within(rng));
            for (double e : edges) {
                values.push_back(e);
                // The closest doubles on either side of an edge are where a computed bin is most
                // easily off by one.
                values.push_back(std::nextafter(e, -kInf));
                values.push_back(std::nextafter(e, kInf));
            }
            for (double v : values) ASSERT_EQ(bins.of(v), searched_bin(edges, v)) << "n " << n << " value " << v;
        }
    }
}

TEST(HeatmapRange, OnlyRowsWithTwoFiniteValuesCount) {
    // Only rows 0, 3 and 5 are finite in both columns. The 50 in x and the 100 in y sit beside an
    // infinite and a missing partner, so a range taken per column would wrongly give them as
    // maxima.
    const std::vector<double> x = {1.0, kNaN, 50.0, 3.0, -kInf, -7.0, 2.0};
    const std::vector<double> y = {4.0, 100.0, kInf, -2.0, 9.0, 0.5, kNaN};
    const heatmap::PairRange r = heatmap::finite_pair_range(column(x), column(y), 7);
    EXPECT_EQ(r.rows, 3);
    EXPECT_EQ(r.x_min, -7.0);
    EXPECT_EQ(r.x_max, 3.0);
    EXPECT_EQ(r.y_min, -2.0);
    EXPECT_EQ(r.y_max, 4.0);
}

TEST(HeatmapRange, NoCompleteRowGivesNoRows) {
    const std::vector<double> x = {kNaN, 1.0, kInf};
    const std::vector<double> y = {1.0, kNaN, 2.0};
    EXPECT_EQ(heatmap::finite_pair_range(column(x), column(y), 3).rows, 0);
    EXPECT_EQ(heatmap::finite_pair_range(column(x), column(y), 0).rows, 0);
}

// Random columns with missing and infinite values and values on the edges.
struct Data {
    std::vector<double> x, y, x_edges, y_edges;
};

Data random_data(int64_t n, int nx, int ny, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    Data d;
    d.x_edges = pandas_edges(-4.0, 4.0, nx);
    d.y_edges = pandas_edges(-2.0, 6.0, ny);
    std::uniform_int_distribution<int> pick(0, 99);
    for (int64_t i = 0; i < n; ++i) {
        double a = normal(rng), b = normal(rng) * 2 + 1;
        // One draw per row decides its fate, so each special case hits about 1 % of rows and a row
        // gets at most one.
        const int r = pick(rng);
        if (r == 0) a = kNaN;
        if (r == 1) b = kInf;
        if (r == 2) a = -kInf;
        // The remainder runs over edge indices, not bins: with nx = 50 it can be 50, the last
        // edge, which belongs to no bin.
        if (r == 3) a = d.x_edges[pick(rng) % (nx + 1)];
        if (r == 4) b = d.y_edges[pick(rng) % (ny + 1)];
        d.x.push_back(a);
        d.y.push_back(b);
    }
    return d;
}

std::vector<int64_t> brute_force(const Data& d) {
    const int nx = static_cast<int>(d.x_edges.size()) - 1, ny = static_cast<int>(d.y_edges.size()) - 1;
    std::vector<int64_t> counts(static_cast<size_t>(nx) * ny, 0);
    for (size_t i = 0; i < d.x.size(); ++i) {
        const int ix = searched_bin(d.x_edges, d.x[i]), iy = searched_bin(d.y_edges, d.y[i]);
        // Counts lie row by row in y, with x running fastest: for nx = 3, ix = 2, iy = 1 the cell
        // is 5. A row outside the bins on either axis is dropped whole.
        if (ix >= 0 && iy >= 0) ++counts[static_cast<size_t>(iy) * nx + ix];
    }
    return counts;
}

TEST(HeatmapCounts, EqualCountingRowByRowOnAnyNumberOfThreads) {
    for (auto [nx, ny] : {std::pair{50, 50}, std::pair{3, 5}, std::pair{1, 1}, std::pair{100, 2}}) {
        // 200003 rows do not divide evenly by 2, 4 or 7, so the threads cannot all get equal
        // shares and a lost remainder would show.
        const Data d = random_data(200003, nx, ny, 11 + nx);
        const heatmap::Bins xb(d.x_edges.data(), nx), yb(d.y_edges.data(), ny);
        const std::vector<int64_t> expected = brute_force(d);
        for (int threads : {1, 2, 4, 7}) {
            // Starting from -1 shows that the kernel sets every cell itself, empty ones included,
            // rather than adding to what the caller left there.
            std::vector<int64_t> counts(static_cast<size_t>(nx) * ny, -1);
            heatmap::count_pairs(column(d.x), column(d.y), static_cast<int64_t>(d.x.size()), xb, yb, counts.data(),
                                 threads);
            EXPECT_EQ(counts, expected) << nx << " x " << ny << " bins on " << threads << " threads";
        }
    }
}

TEST(HeatmapCounts, ReadStridedColumns) {
    // Every second value of one buffer is x, the others y (a two-column block).
    const Data d = random_data(1001, 4, 3, 5);
    std::vector<double> block;
    for (size_t i = 0; i < d.x.size(); ++i) {
        block.push_back(d.x[i]);
        block.push_back(d.y[i]);
    }
    // Both columns step 16 bytes through the same buffer, and y starts one double later.
    heatmap::Column x{reinterpret_cast<const char*>(block.data()), 2 * sizeof(double)};
    heatmap::Column y{reinterpret_cast<const char*>(block.data() + 1), 2 * sizeof(double)};
    const heatmap::Bins xb(d.x_edges.data(), 4), yb(d.y_edges.data(), 3);
    std::vector<int64_t> counts(12);
    heatmap::count_pairs(x, y, static_cast<int64_t>(d.x.size()), xb, yb, counts.data());
    EXPECT_EQ(counts, brute_force(d));
    const heatmap::PairRange strided = heatmap::finite_pair_range(x, y, static_cast<int64_t>(d.x.size()));
    const heatmap::PairRange plain =
        heatmap::finite_pair_range(column(d.x), column(d.y), static_cast<int64_t>(d.x.size()), 3);
    EXPECT_EQ(strided.rows, plain.rows);
    EXPECT_EQ(strided.x_min, plain.x_min);
    EXPECT_EQ(strided.y_max, plain.y_max);
}

TEST(HeatmapCounts, ThreadsOnlyForLongColumns) {
    // One row short of a million must stay on a single thread even though four are allowed.
    EXPECT_EQ(heatmap::threads_for(999'999, 4), 1);
    EXPECT_EQ(heatmap::threads_for(50'000'000, 1), 1);
    // For long columns only the bounds 1 to 4 are checked, not an exact number.
    EXPECT_LE(heatmap::threads_for(50'000'000, 4), 4);
    EXPECT_GE(heatmap::threads_for(50'000'000, 4), 1);
}

}  // namespace
