#include "tree_kernel.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>

namespace nivola {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

uint64_t splitmix64(uint64_t& state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

inline uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// The threshold between two neighbouring values a < b: their midpoint, or a
// where the midpoint is not strictly below b (neighbouring doubles, infinities).
double split_threshold(double a, double b) {
    double t = a / 2.0 + b / 2.0;
    return (t >= a && t < b) ? t : a;
}

// The split of the node holding the sorted rows [lo, hi) of a regression:
// the first row of its right side, or -1 when the node is a leaf.  `value`
// gets the node's prediction, the mean of its targets.
int64_t split_regression(const double* x, const double* y, int64_t lo, int64_t hi, int64_t depth,
                         const Settings& s, double& value) {
    const int64_t n = hi - lo;
    const double head = y[lo];
    double sum = 0;
    bool constant = true;  // an equality test, not a chain of minima and maxima
    for (int64_t i = lo; i < hi; ++i) {
        sum += y[i];
        constant &= y[i] == head;
    }
    const double mean = sum / static_cast<double>(n);
    value = mean;
    int64_t split = -1;
    const int64_t leaf = s.min_samples_leaf;
    if (depth < s.max_depth && n >= 2 && n >= 2 * leaf && !constant && x[lo] < x[hi - 1]) {
        // Sum of squared errors of the two sides is smallest where
        // sum_left^2 / n_left + sum_right^2 / n_right is largest; on values
        // centred by the node's mean sum_right = -sum_left, which makes it
        // sum_left^2 * n / (n_left * n_right) and keeps the comparison
        // accurate far from zero.  Compared as sum_left^2 / (n_left * n_right)
        // by cross products: no division a row.
        double best_num = -1, best_den = 1;
        double left = 0;
        const int64_t last = hi - leaf;
        for (int64_t p = lo + 1; p <= last; ++p) {
            left += y[p - 1] - mean;
            const int64_t nl = p - lo, nr = hi - p;
            if (nl < leaf || !(x[p - 1] < x[p])) continue;
            const double num = left * left, den = static_cast<double>(nl) * static_cast<double>(nr);
            if (__builtin_expect(num * best_den > best_num * den, 0)) {  // rare: see split_classification
                best_num = num;
                best_den = den;
                split = p;
                __asm__ volatile("");
            }
        }
    }
    return split;
}

// Class counts of a node without counters incremented row by row (each
// increment would wait for the previous one of its class): every row of the fit
// knows how many earlier rows share its class, so within a node the count of a
// class before row i is occurrence[i] minus the occurrence of the class's first
// row in the node, and its total the last minus the first, plus one.
struct ClassCounts {
    std::vector<int64_t> occurrence;  // per row of the fit
    std::vector<int64_t> first, last;  // per class, for the node being grown
    std::vector<uint8_t> seen;         // per class, all zero between nodes
    std::vector<int32_t> present;      // the classes of the node being grown
};

// The split of the node holding the sorted rows [lo, hi) of a classification,
// or -1 for a leaf; `value` gets the node's most common class.
// Wide: an integer type that holds n^5 (the cross products of the split comparison).
template <class Wide>
int64_t split_classification(const double* x, const int32_t* y, int64_t lo, int64_t hi, int64_t depth,
                             const Settings& s, ClassCounts& k, double& value) {
    const int64_t n = hi - lo;
    const int64_t* occurrence = k.occurrence.data();
    int64_t* first = k.first.data();
    int64_t* last = k.last.data();
    uint8_t* seen = k.seen.data();
    std::vector<int32_t>& present = k.present;
    present.clear();
    for (int64_t i = lo; i < hi; ++i) {
        const int32_t c = y[i];
        if (__builtin_expect(!seen[c], 0)) {
            seen[c] = 1;
            first[c] = occurrence[i];
            present.push_back(c);
        }
        last[c] = occurrence[i];
    }
    auto total = [&](int32_t c) { return last[c] - first[c] + 1; };

    int64_t square_right = 0;  // sum of squared class counts
    int32_t majority = present.front();
    int64_t majority_count = 0;
    for (const int32_t c : present) {
        const int64_t count = total(c);
        square_right += count * count;
        if (count > majority_count || (count == majority_count && c < majority)) {
            majority = c;
            majority_count = count;
        }
        seen[c] = 0;
    }
    value = static_cast<double>(majority);
    int64_t split = -1;
    const int64_t leaf = s.min_samples_leaf;
    if (depth < s.max_depth && n >= 2 && n >= 2 * leaf && majority_count < n && x[lo] < x[hi - 1]) {
        // The Gini impurity of the two sides, weighted by their sizes, is
        // smallest where squares_left / n_left + squares_right / n_right is
        // largest; compared as exact fractions, so equal splits tie exactly
        // and the first of them wins.
        int64_t square_left = 0;
        Wide best_num = 0, best_den = 1;
        const int64_t last_split = hi - leaf;
        for (int64_t p = lo + 1; p <= last_split; ++p) {
            const int32_t c = y[p - 1];
            const int64_t before = occurrence[p - 1] - first[c];  // rows of class c left of row p-1
            square_left += 2 * before + 1;
            square_right -= 2 * (total(c) - before) - 1;
            const int64_t nl = p - lo, nr = hi - p;
            if (nl < leaf || !(x[p - 1] < x[p])) continue;
            const Wide num = static_cast<Wide>(square_left) * nr + static_cast<Wide>(square_right) * nl;
            const Wide den = static_cast<Wide>(nl) * nr;
            // Improvements are rare: a predicted branch, not a data dependency
            // of every step on the last (which a conditional move would be;
            // the empty statement keeps the compiler from making one).  Every
            // candidate beats the start, num being positive.
            if (__builtin_expect(num * best_den > best_num * den, 0)) {
                best_num = num;
                best_den = den;
                split = p;
                __asm__ volatile("");
            }
        }
    }
    return split;
}

// Grows a tree on the n rows sorted by x, depth first with the left side
// first, so the leaves come out in ascending order; an explicit stack, as a
// tree without a depth limit may be as deep as it has rows.
// split_node(lo, hi, depth, value) -> the node's split or -1, as above.
template <class SplitNode>
Tree grow(const double* x, int64_t n, SplitNode split_node) {
    Tree tree;
    struct Node {
        int64_t lo, hi, depth;
    };
    std::vector<Node> stack;
    if (n > 0) stack.push_back({0, n, 0});
    while (!stack.empty()) {
        const Node node = stack.back();
        stack.pop_back();
        double value = 0;
        const int64_t split = split_node(node.lo, node.hi, node.depth, value);
        if (split >= 0) {
            stack.push_back({split, node.hi, node.depth + 1});
            stack.push_back({node.lo, split, node.depth + 1});
            continue;
        }
        // Leaves meet where a node was split: between two different values.
        if (!tree.values.empty()) tree.thresholds.push_back(split_threshold(x[node.lo - 1], x[node.lo]));
        tree.values.push_back(value);
    }
    return tree;
}

// Codes 0..k-1 in the order of the values, NaN after every value; returns k.
int32_t dense_codes(const double* values, int64_t n, std::vector<int32_t>& codes) {
    struct Entry {
        double value;
        int64_t row;
    };
    std::vector<Entry> present;
    present.reserve(static_cast<std::size_t>(n));
    for (int64_t i = 0; i < n; ++i)
        if (values[i] == values[i]) present.push_back({values[i], i});
    std::sort(present.begin(), present.end(), [](const Entry& a, const Entry& b) { return a.value < b.value; });
    codes.assign(static_cast<std::size_t>(n), 0);
    int32_t k = 0;
    for (std::size_t j = 0; j < present.size(); ++j) {
        if (j > 0 && present[j - 1].value < present[j].value) ++k;
        codes[present[j].row] = k;
    }
    if (!present.empty()) ++k;
    if (static_cast<int64_t>(present.size()) < n) {
        for (int64_t i = 0; i < n; ++i)
            if (values[i] != values[i]) codes[i] = k;
        ++k;
    }
    return k;
}

}  // namespace

Rng::Rng(uint64_t seed0, uint64_t seed1) {
    s_[0] = splitmix64(seed0);
    s_[1] = splitmix64(seed0);
    s_[2] = splitmix64(seed1);
    s_[3] = splitmix64(seed1);
}

uint64_t Rng::next() {
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
}

uint64_t Rng::below(uint64_t bound) {
    // Lemire's multiply-and-reject.
    unsigned __int128 m = static_cast<unsigned __int128>(next()) * bound;
    uint64_t low = static_cast<uint64_t>(m);
    if (low < bound) {
        const uint64_t floor = (0 - bound) % bound;
        while (low < floor) {
            m = static_cast<unsigned __int128>(next()) * bound;
            low = static_cast<uint64_t>(m);
        }
    }
    return static_cast<uint64_t>(m >> 64);
}

double Tree::predict(double x) const {
    const auto leaf = std::lower_bound(thresholds.begin(), thresholds.end(), x) - thresholds.begin();
    return values[static_cast<size_t>(leaf)];
}

Tree fit_regression(const double* x, const double* y, int64_t n, const Settings& settings) {
    return grow(x, n, [&](int64_t lo, int64_t hi, int64_t depth, double& value) {
        return split_regression(x, y, lo, hi, depth, settings, value);
    });
}

Tree fit_classification(const double* x, const int32_t* y, int64_t n, int32_t n_classes,
                        const Settings& settings) {
    if (n == 0) return Tree{};
    ClassCounts counts;
    counts.occurrence.resize(static_cast<std::size_t>(n));
    std::vector<int64_t> running(static_cast<std::size_t>(n_classes), 0);
    for (int64_t i = 0; i < n; ++i) counts.occurrence[i] = running[y[i]]++;
    counts.first.assign(static_cast<std::size_t>(n_classes), 0);
    counts.last.assign(static_cast<std::size_t>(n_classes), 0);
    counts.seen.assign(static_cast<std::size_t>(n_classes), 0);
    // n^5 fits 64 bits up to n = 6208; beyond, 128-bit products.
    if (n <= 6000)
        return grow(x, n, [&](int64_t lo, int64_t hi, int64_t depth, double& value) {
            return split_classification<int64_t>(x, y, lo, hi, depth, settings, counts, value);
        });
    return grow(x, n, [&](int64_t lo, int64_t hi, int64_t depth, double& value) {
        return split_classification<__int128>(x, y, lo, hi, depth, settings, counts, value);
    });
}

double median(std::vector<double> values) {
    const size_t n = values.size();
    if (n == 0) return kNaN;
    const size_t k = n / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    const double upper = values[k];
    if (n % 2 == 1) return upper;
    const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k));
    const double mid = (lower + upper) / 2.0;
    return std::isinf(mid) && std::isfinite(lower) && std::isfinite(upper) ? lower / 2.0 + upper / 2.0 : mid;
}

int32_t most_common(const int32_t* y, int64_t n, int32_t n_classes) {
    std::vector<int64_t> counts(static_cast<size_t>(n_classes), 0);
    for (int64_t i = 0; i < n; ++i) ++counts[y[i]];
    return static_cast<int32_t>(std::max_element(counts.begin(), counts.end()) - counts.begin());
}

double mean_absolute_error(const double* truth, const double* predicted, int64_t n) {
    double sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += std::fabs(truth[i] - predicted[i]);
    return n > 0 ? sum / static_cast<double>(n) : kNaN;
}

double weighted_f1(const int32_t* truth, const int32_t* predicted, int64_t n, int32_t n_classes) {
    if (n == 0) return kNaN;
    std::vector<int64_t> true_count(static_cast<size_t>(n_classes), 0), predicted_count(true_count),
        hits(true_count);
    for (int64_t i = 0; i < n; ++i) {
        ++true_count[truth[i]];
        ++predicted_count[predicted[i]];
        if (truth[i] == predicted[i]) ++hits[truth[i]];
    }
    double sum = 0;
    for (int32_t c = 0; c < n_classes; ++c) {
        if (true_count[c] == 0) continue;
        const double f1 = 2.0 * hits[c] / static_cast<double>(true_count[c] + predicted_count[c]);
        sum += f1 * static_cast<double>(true_count[c]);
    }
    return sum / static_cast<double>(n);
}

double share_guess_f1(const int32_t* truth, int64_t n, int32_t n_classes) {
    if (n == 0) return kNaN;
    std::vector<int64_t> counts(static_cast<size_t>(n_classes), 0);
    for (int64_t i = 0; i < n; ++i) ++counts[truth[i]];
    // sum (count / n)^2 as one division of exact integers (long double: n^2
    // may pass 2^53 outside the sample limit)
    long double squares = 0;
    for (int64_t count : counts) squares += static_cast<long double>(count) * count;
    return static_cast<double>(squares / (static_cast<long double>(n) * n));
}

std::vector<int64_t> sample_rows(int64_t n, int64_t limit, Rng& rng, const bool* usable_a, const bool* usable_b) {
    auto usable = [=](int64_t i) { return (!usable_a || usable_a[i]) && (!usable_b || usable_b[i]); };
    const bool every_row = !usable_a && !usable_b;
    int64_t m = n;
    if (!every_row) {
        m = 0;
        for (int64_t i = 0; i < n; ++i) m += usable(i) ? 1 : 0;
    }
    std::vector<int64_t> rows;
    if (m <= limit) {
        rows.reserve(static_cast<std::size_t>(m));
        for (int64_t i = 0; i < n; ++i)
            if (usable(i)) rows.push_back(i);
        return rows;
    }
    // Floyd's algorithm picks `limit` of the m usable positions, marked in a bit set.
    std::vector<uint64_t> chosen(static_cast<std::size_t>((m + 63) / 64), 0);
    auto is_set = [&](uint64_t p) { return (chosen[p >> 6] >> (p & 63)) & 1u; };
    auto set = [&](uint64_t p) { chosen[p >> 6] |= uint64_t{1} << (p & 63); };
    for (int64_t j = m - limit; j < m; ++j) {
        const uint64_t t = rng.below(static_cast<uint64_t>(j) + 1);
        set(is_set(t) ? static_cast<uint64_t>(j) : t);
    }
    rows.reserve(static_cast<std::size_t>(limit));
    if (every_row) {
        for (std::size_t w = 0; w < chosen.size(); ++w)
            for (uint64_t bits = chosen[w]; bits; bits &= bits - 1)
                rows.push_back(static_cast<int64_t>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits))));
        return rows;
    }
    int64_t position = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (!usable(i)) continue;
        if (is_set(static_cast<uint64_t>(position))) rows.push_back(i);
        ++position;
    }
    return rows;
}

std::vector<int32_t> fold_ids(int64_t n, int folds, Rng& rng) {
    std::vector<int64_t> permutation(static_cast<size_t>(n));
    std::iota(permutation.begin(), permutation.end(), int64_t{0});
    for (int64_t i = n - 1; i > 0; --i)
        std::swap(permutation[i], permutation[rng.below(static_cast<uint64_t>(i) + 1)]);
    std::vector<int32_t> ids(static_cast<size_t>(n), 0);
    if (n == 0 || folds < 1) return ids;
    const int64_t base = n / folds, extra = n % folds;
    int64_t position = 0;
    for (int32_t f = 0; f < folds; ++f) {
        const int64_t size = base + (f < extra ? 1 : 0);
        for (int64_t i = 0; i < size; ++i) ids[permutation[position++]] = f;
    }
    return ids;
}

Result score_sample(const double* x, bool x_categorical, const double* y, bool y_categorical, int64_t n,
                    const int32_t* folds, int n_folds, const Settings& settings) {
    Result result;
    result.rows = n;
    result.model_score = result.baseline_score = kNaN;
    if (n == 0) return result;

    std::vector<int32_t> y_codes;
    int32_t n_classes = 0;
    if (y_categorical) {
        n_classes = dense_codes(y, n, y_codes);
        if (n_classes == 1) {
            result.kind = kTargetIsConstant;
            return result;
        }
        if (n_classes == n) {
            result.kind = kTargetIsId;
            return result;
        }
    } else if (*std::min_element(y, y + n) == *std::max_element(y, y + n)) {
        result.kind = kTargetIsConstant;
        return result;
    }

    std::vector<double> feature(x, x + n);
    if (x_categorical) {
        std::vector<int32_t> codes;
        if (dense_codes(x, n, codes) == n) {
            result.kind = kFeatureIsId;
            return result;
        }
        std::copy(codes.begin(), codes.end(), feature.begin());
    }

    // Sorted once (equal values in row order); every training fold is this
    // order without its test rows, and the test rows are walked in the same
    // order through the leaves.
    struct Row {
        double x;
        int64_t row;
    };
    std::vector<Row> sorted(static_cast<std::size_t>(n));
    for (int64_t i = 0; i < n; ++i) sorted[i] = {feature[i], i};
    std::sort(sorted.begin(), sorted.end(),
              [](const Row& a, const Row& b) { return a.x < b.x || (a.x == b.x && a.row < b.row); });
    std::vector<double> xs(static_cast<std::size_t>(n)), ys(static_cast<std::size_t>(n));
    std::vector<int32_t> codes(static_cast<std::size_t>(y_categorical ? n : 0)), fold(static_cast<std::size_t>(n));
    for (int64_t j = 0; j < n; ++j) {
        const int64_t i = sorted[j].row;
        xs[j] = sorted[j].x;
        ys[j] = y[i];
        if (y_categorical) codes[j] = y_codes[i];
        fold[j] = folds[i];
    }

    std::vector<double> train_x(static_cast<std::size_t>(n)), train_y(static_cast<std::size_t>(n));
    std::vector<int32_t> train_codes(static_cast<std::size_t>(y_categorical ? n : 0));
    std::vector<double> model(static_cast<std::size_t>(n)), baseline(static_cast<std::size_t>(n));
    for (int f = 0; f < n_folds; ++f) {
        int64_t m = 0;
        for (int64_t j = 0; j < n; ++j) {  // without branches: the fold ids are random
            train_x[m] = xs[j];
            if (y_categorical)
                train_codes[m] = codes[j];
            else
                train_y[m] = ys[j];
            m += fold[j] != f;
        }
        Tree tree;
        double base;
        if (y_categorical) {
            tree = fit_classification(train_x.data(), train_codes.data(), m, n_classes, settings);
            base = static_cast<double>(most_common(train_codes.data(), m, n_classes));
        } else {
            tree = fit_regression(train_x.data(), train_y.data(), m, settings);
            base = median(std::vector<double>(train_y.begin(), train_y.begin() + m));
        }
        if (m == 0) tree.values.assign(1, base);
        const std::size_t cuts = tree.thresholds.size();
        std::size_t leaf = 0;
        for (int64_t j = 0; j < n; ++j) {
            while (leaf < cuts && tree.thresholds[leaf] < xs[j]) ++leaf;
            const bool test = fold[j] == f;
            model[j] = test ? tree.values[leaf] : model[j];
            baseline[j] = test ? base : baseline[j];
        }
    }

    if (y_categorical) {
        std::vector<int32_t> model_codes(model.begin(), model.end()), baseline_codes(baseline.begin(), baseline.end());
        result.kind = kClassification;
        result.model_score = weighted_f1(codes.data(), model_codes.data(), n, n_classes);
        result.baseline_score = std::max(weighted_f1(codes.data(), baseline_codes.data(), n, n_classes),
                                         share_guess_f1(codes.data(), n, n_classes));
        const double room = 1.0 - result.baseline_score;
        result.score = room > 0 ? (result.model_score - result.baseline_score) / room : 0.0;
    } else {
        result.kind = kRegression;
        result.model_score = mean_absolute_error(ys.data(), model.data(), n);
        result.baseline_score = mean_absolute_error(ys.data(), baseline.data(), n);
        result.score = result.baseline_score > 0 ? 1.0 - result.model_score / result.baseline_score : 0.0;
    }
    // Worse than the baseline is no improvement; NaN (no fold trained) neither.
    if (!(result.score > 0)) result.score = 0;
    if (result.score > 1) result.score = 1;
    return result;
}

namespace {

// The rows of a pair and their folds.
struct Draw {
    std::vector<int64_t> rows;
    std::vector<int32_t> folds;
    int n_folds = 0;
};

Draw draw(int64_t n_rows, const bool* usable_target, const bool* usable_feature, uint64_t seed0, uint64_t seed1,
          const Settings& settings) {
    Rng rng(seed0, seed1);
    Draw d;
    d.rows = sample_rows(n_rows, settings.sample_limit, rng, usable_target, usable_feature);
    const int64_t n = static_cast<int64_t>(d.rows.size());
    d.n_folds = static_cast<int>(std::min<int64_t>(settings.folds, n));
    d.folds = fold_ids(n, d.n_folds, rng);
    return d;
}

Result score_drawn(const Column& x, const Column& y, const Draw& d, const Settings& settings) {
    const int64_t n = static_cast<int64_t>(d.rows.size());
    std::vector<double> xs(static_cast<size_t>(n)), ys(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        xs[i] = x.values[d.rows[i]];
        ys[i] = y.values[d.rows[i]];
    }
    return score_sample(xs.data(), x.categorical, ys.data(), y.categorical, n, d.folds.data(), d.n_folds, settings);
}

}  // namespace

Result score_pair(const Column& x, const Column& y, int64_t n_rows, uint64_t seed0, uint64_t seed1,
                  const Settings& settings) {
    return score_drawn(x, y, draw(n_rows, y.usable_as_target, x.usable_as_feature, seed0, seed1, settings), settings);
}

bool score_pairs(const std::vector<Column>& columns, int64_t n_rows, const int64_t* pairs, int64_t n_pairs,
                 uint64_t seed0, uint64_t seed1, const Settings& settings, int threads, Result* out,
                 const std::function<bool(int64_t)>& report, double report_every) {
    // The rows depend only on the two masks (the seed is the same for every
    // pair): each combination of masks is drawn once, by the first thread
    // that needs it.
    std::map<std::pair<const bool*, const bool*>, std::size_t> slot_of;
    std::vector<std::size_t> slots(static_cast<std::size_t>(n_pairs));
    for (int64_t k = 0; k < n_pairs; ++k) {
        const auto key = std::make_pair(columns[static_cast<size_t>(pairs[2 * k + 1])].usable_as_target,
                                        columns[static_cast<size_t>(pairs[2 * k])].usable_as_feature);
        slots[k] = slot_of.emplace(key, slot_of.size()).first->second;
    }
    std::vector<Draw> draws(slot_of.size());
    std::unique_ptr<std::once_flag[]> drawn(new std::once_flag[slot_of.size()]);

    std::atomic<int64_t> next{0}, done{0};
    std::atomic<bool> stopped{false};
    std::exception_ptr failure;
    std::mutex failure_lock;
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(report_every));
    auto work = [&](bool reporting) {
        auto last_report = Clock::now();
        try {
            for (int64_t k = next.fetch_add(1); k < n_pairs; k = next.fetch_add(1)) {
                const Column& x = columns[static_cast<size_t>(pairs[2 * k])];
                const Column& y = columns[static_cast<size_t>(pairs[2 * k + 1])];
                const std::size_t slot = slots[k];
                std::call_once(drawn[slot], [&] {
                    draws[slot] = draw(n_rows, y.usable_as_target, x.usable_as_feature, seed0, seed1, settings);
                });
                out[k] = score_drawn(x, y, draws[slot], settings);
                const int64_t finished = done.fetch_add(1) + 1;
                if (reporting && Clock::now() - last_report >= interval) {
                    last_report = Clock::now();
                    if (!report(finished)) {
                        stopped.store(true);
                        next.store(n_pairs);
                    }
                }
            }
        } catch (...) {
            std::lock_guard<std::mutex> hold(failure_lock);
            if (!failure) failure = std::current_exception();
            next.store(n_pairs);
        }
    };
    const int count = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(threads, n_pairs)));
    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(count - 1));
    for (int t = 1; t < count; ++t) {
        try {
            pool.emplace_back(work, false);
        } catch (const std::system_error&) {
            break;  // fewer threads then; the others share the pairs
        }
    }
    work(static_cast<bool>(report));
    for (auto& thread : pool) thread.join();
    if (failure) std::rethrow_exception(failure);
    return !stopped.load();
}

}  // namespace nivola
