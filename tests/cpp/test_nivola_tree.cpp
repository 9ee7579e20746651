#include "tree_kernel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

using nivola::Settings;
using nivola::Tree;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Settings shallow(int depth, int64_t leaf) {
    Settings s;
    s.max_depth = depth;
    s.min_samples_leaf = leaf;
    return s;
}

// Rows of each leaf of a tree fitted on sorted x.
std::vector<int64_t> leaf_sizes(const Tree& tree, const std::vector<double>& x) {
    std::vector<int64_t> sizes(tree.values.size(), 0);
    for (double v : x) {
        auto leaf = std::lower_bound(tree.thresholds.begin(), tree.thresholds.end(), v) - tree.thresholds.begin();
        ++sizes[static_cast<size_t>(leaf)];
    }
    return sizes;
}

TEST(Rng, SameSeedSameStreamAndBoundsHold) {
    nivola::Rng a(7, 11), b(7, 11), c(7, 12);
    bool differs = false;
    for (int i = 0; i < 1000; ++i) {
        const uint64_t bound = static_cast<uint64_t>(i % 13) + 1;
        const uint64_t va = a.below(bound);
        EXPECT_EQ(va, b.below(bound));
        EXPECT_LT(va, bound);
        differs = differs || va != c.below(bound);
    }
    EXPECT_TRUE(differs);
}

TEST(SampleRows, DrawsEveryUsableRowEquallyOftenAndNoOther) {
    // 12 rows, rows 3 and 7 unusable: each of the other 10 must be drawn in
    // about limit/10 of the draws, in ascending order, without repeats.
    const int64_t n = 12, limit = 4, draws = 20000;
    bool usable[n];
    for (int64_t i = 0; i < n; ++i) usable[i] = i != 3 && i != 7;
    std::vector<int64_t> seen(n, 0);
    for (int64_t d = 0; d < draws; ++d) {
        nivola::Rng rng(static_cast<uint64_t>(d), 99);
        const auto rows = nivola::sample_rows(n, limit, rng, usable, nullptr);
        ASSERT_EQ(static_cast<int64_t>(rows.size()), limit);
        ASSERT_TRUE(std::is_sorted(rows.begin(), rows.end()));
        ASSERT_EQ(std::set<int64_t>(rows.begin(), rows.end()).size(), rows.size());
        for (int64_t r : rows) ++seen[r];
    }
    for (int64_t i = 0; i < n; ++i) {
        if (!usable[i]) {
            EXPECT_EQ(seen[i], 0) << i;
        } else {
            EXPECT_NEAR(static_cast<double>(seen[i]) / draws, 0.4, 0.02) << i;
        }
    }
}

TEST(SampleRows, TakesEveryUsableRowWhenThereAreNoMoreThanTheLimit) {
    const bool a[] = {true, false, true, true, true};
    const bool b[] = {true, true, true, false, true};
    nivola::Rng rng(1, 2);
    EXPECT_EQ(nivola::sample_rows(5, 3, rng, a, b), (std::vector<int64_t>{0, 2, 4}));
    EXPECT_EQ(nivola::sample_rows(3, 3, rng, nullptr, nullptr), (std::vector<int64_t>{0, 1, 2}));
    EXPECT_TRUE(nivola::sample_rows(0, 3, rng, nullptr, nullptr).empty());
}

TEST(FoldIds, BlocksDifferByAtMostOneAndTheLargerComeFirst) {
    struct Case {
        int64_t n;
        int folds;
        std::vector<int64_t> sizes;
    };
    for (const Case& c : std::vector<Case>{{10, 4, {3, 3, 2, 2}}, {8, 4, {2, 2, 2, 2}}, {3, 3, {1, 1, 1}}}) {
        nivola::Rng rng(5, 6);
        const auto ids = nivola::fold_ids(c.n, c.folds, rng);
        std::vector<int64_t> sizes(static_cast<size_t>(c.folds), 0);
        for (int32_t f : ids) ++sizes[static_cast<size_t>(f)];
        EXPECT_EQ(sizes, c.sizes) << c.n;
    }
    nivola::Rng one(1, 1), other(2, 1);
    EXPECT_NE(nivola::fold_ids(40, 4, one), nivola::fold_ids(40, 4, other));
}

TEST(FitRegression, FindsTheStepAndPredictsLeafMeans) {
    const std::vector<double> x = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<double> y = {0, 0, 0, 0, 10, 10, 10, 12};
    const Tree tree = nivola::fit_regression(x.data(), y.data(), 8, shallow(1, 1));
    ASSERT_EQ(tree.thresholds, std::vector<double>{4.5});
    EXPECT_EQ(tree.values, (std::vector<double>{0.0, 10.5}));
    EXPECT_EQ(tree.predict(4.5), 0.0);  // a value on the threshold goes left
    EXPECT_EQ(tree.predict(4.6), 10.5);
}

TEST(FitRegression, NeverSplitsEqualValuesAndKeepsTheLeafMinimum) {
    // The best cut for y would fall inside the run of 2s; it must move to a
    // boundary between different values.
    const std::vector<double> x = {1, 2, 2, 2, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<double> y = {0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    for (int64_t leaf : {1, 2, 3}) {
        const Tree tree = nivola::fit_regression(x.data(), y.data(), 12, shallow(8, leaf));
        for (double t : tree.thresholds)
            EXPECT_TRUE(std::find(x.begin(), x.end(), t) == x.end()) << t;
        for (int64_t size : leaf_sizes(tree, x)) EXPECT_GE(size, leaf);
    }
    // Too few rows for two leaves, a constant target, a constant feature: no split.
    const std::vector<double> same(12, 3.0);
    EXPECT_TRUE(nivola::fit_regression(x.data(), y.data(), 12, shallow(8, 7)).thresholds.empty());
    EXPECT_TRUE(nivola::fit_regression(x.data(), same.data(), 12, shallow(8, 1)).thresholds.empty());
    EXPECT_TRUE(nivola::fit_regression(same.data(), y.data(), 12, shallow(8, 1)).thresholds.empty());
}

TEST(FitRegression, DepthLimitsTheLeaves) {
    std::vector<double> x, y;
    for (int i = 0; i < 200; ++i) {
        x.push_back(i);
        y.push_back(std::sin(i * 0.7) * 5 + i % 3);
    }
    size_t shallower = 1;
    for (int depth : {1, 2, 3, 5, 8}) {
        const Tree tree = nivola::fit_regression(x.data(), y.data(), 200, shallow(depth, 1));
        EXPECT_LE(tree.values.size(), size_t{1} << depth);
        EXPECT_GT(tree.values.size(), shallower);  // noisy enough for every level to add leaves
        EXPECT_TRUE(std::is_sorted(tree.thresholds.begin(), tree.thresholds.end()));
        shallower = tree.values.size();
    }
}

TEST(FitRegression, InfinitiesGetAThresholdThatSeparatesThem) {
    const std::vector<double> x = {-kInf, -kInf, 0, 0, kInf, kInf};
    const std::vector<double> y = {-5, -5, 0, 0, 5, 5};
    const Tree tree = nivola::fit_regression(x.data(), y.data(), 6, shallow(2, 1));
    EXPECT_EQ(tree.predict(-kInf), -5);
    EXPECT_EQ(tree.predict(0), 0);
    EXPECT_EQ(tree.predict(kInf), 5);
}

TEST(FitClassification, EqualSplitsTieExactlyAndTheFirstWins) {
    // Splitting after 2 or after 4 purifies one side equally well.
    const std::vector<double> x = {1, 2, 3, 4, 5, 6};
    const std::vector<int32_t> y = {0, 0, 1, 1, 2, 2};
    const Tree tree = nivola::fit_classification(x.data(), y.data(), 6, 3, shallow(1, 1));
    ASSERT_EQ(tree.thresholds, std::vector<double>{2.5});
    // The right leaf holds classes 1 and 2 twice each: the smaller code wins.
    EXPECT_EQ(tree.values, (std::vector<double>{0, 1}));
}

TEST(FitClassification, SeparableClassesArePredictedPerfectly) {
    // Six bands of different widths, classes 0 1 2 0 1 2.
    std::vector<double> x;
    std::vector<int32_t> y;
    const int widths[] = {20, 35, 25, 40, 30, 50};
    for (int band = 0; band < 6; ++band)
        for (int i = 0; i < widths[band]; ++i) {
            x.push_back(static_cast<double>(x.size()));
            y.push_back(band % 3);
        }
    const int64_t n = static_cast<int64_t>(x.size());
    const Tree tree = nivola::fit_classification(x.data(), y.data(), n, 3, shallow(8, 5));
    EXPECT_EQ(tree.values.size(), 6u);
    for (int64_t i = 0; i < n; ++i) EXPECT_EQ(tree.predict(x[i]), y[i]) << i;
}

TEST(FitWithoutLimits, GrowsUntilEveryLeafIsPureOrHoldsOneValue) {
    // The default settings: no depth limit, one row a leaf.  Alternating
    // classes on distinct values need a leaf per row; equal values stay together.
    std::vector<double> x;
    std::vector<int32_t> y;
    for (int i = 0; i < 40; ++i) {
        x.push_back(i / 2);  // pairs of equal values
        y.push_back((i / 2) % 3);
    }
    const Tree pure = nivola::fit_classification(x.data(), y.data(), 40, 3, Settings{});
    EXPECT_EQ(pure.values.size(), 20u);
    for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(pure.predict(x[i]), y[i]) << i;

    // A value that sits alone in a row of equal neighbours is split off, however small.
    std::vector<double> target(200, 1.0);
    std::vector<double> ramp;
    for (int i = 0; i < 200; ++i) ramp.push_back(i);
    target[137] = 5.0;
    const Tree alone = nivola::fit_regression(ramp.data(), target.data(), 200, Settings{});
    EXPECT_EQ(alone.predict(137), 5.0);
    EXPECT_EQ(alone.predict(136), 1.0);
    EXPECT_EQ(alone.predict(138), 1.0);
}

TEST(FitWithoutLimits, AlternatingClassesGrowAChainAsDeepAsTheRows) {
    // On classes 0 1 0 1 ... the best split cuts off the first row, at every
    // level: a tree as deep as the sample is large.
    const int64_t n = 5000;
    std::vector<double> x(static_cast<size_t>(n));
    std::vector<int32_t> y(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        x[i] = static_cast<double>(i);
        y[i] = static_cast<int32_t>(i % 2);
    }
    const Tree tree = nivola::fit_classification(x.data(), y.data(), n, 2, Settings{});
    ASSERT_EQ(tree.values.size(), static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) ASSERT_EQ(tree.predict(x[i]), y[i]) << i;
}

TEST(Baselines, MedianMostCommonAndMetrics) {
    EXPECT_EQ(nivola::median({3, 1, 2}), 2);
    EXPECT_EQ(nivola::median({4, 1, 3, 2}), 2.5);
    EXPECT_EQ(nivola::median({1e308, 1e308}), 1e308);  // no overflow in the mean of the middle two
    const int32_t codes[] = {2, 1, 2, 1, 0};
    EXPECT_EQ(nivola::most_common(codes, 5, 3), 1);  // 1 and 2 tie: the smaller code

    const double truth[] = {1, 2, 3, 4};
    const double guess[] = {2, 2, 1, 4};
    EXPECT_DOUBLE_EQ(nivola::mean_absolute_error(truth, guess, 4), 0.75);

    // truth 0 0 0 1 1 2, predicted 0 0 1 1 0 0:
    //   class 0: tp 2, 3 true, 4 predicted -> F1 4/7; class 1: 1, 2, 2 -> 1/2; class 2: 0 -> 0
    const int32_t t[] = {0, 0, 0, 1, 1, 2};
    const int32_t p[] = {0, 0, 1, 1, 0, 0};
    EXPECT_DOUBLE_EQ(nivola::weighted_f1(t, p, 6, 3), (3 * 4.0 / 7 + 2 * 0.5) / 6);

    // Guessing by the shares 3/6, 2/6, 1/6: expected weighted F1 (9 + 4 + 1) / 36.
    EXPECT_DOUBLE_EQ(nivola::share_guess_f1(t, 6, 3), 14.0 / 36);
    const int32_t one_class[] = {1, 1, 1};
    EXPECT_EQ(nivola::share_guess_f1(one_class, 3, 2), 1.0);
}

struct Sample {
    std::vector<double> x, y;
    std::vector<int32_t> folds;
};

Sample folded(std::vector<double> x, std::vector<double> y) {
    Sample s{std::move(x), std::move(y), {}};
    for (size_t i = 0; i < s.x.size(); ++i) s.folds.push_back(static_cast<int32_t>(i % 4));
    return s;
}

nivola::Result score(const Sample& s, bool x_categorical, bool y_categorical) {
    return nivola::score_sample(s.x.data(), x_categorical, s.y.data(), y_categorical,
                                static_cast<int64_t>(s.x.size()), s.folds.data(), 4, Settings{});
}

TEST(ScoreSample, Cases) {
    const int n = 400;
    std::vector<double> ramp, codes, ids, noise;
    for (int i = 0; i < n; ++i) {
        ramp.push_back(i);
        codes.push_back(i / 100);
        ids.push_back(n - 1 - i);
        noise.push_back(std::fmod(i * 0.618033988749895, 1.0));
    }
    EXPECT_EQ(score(folded(ramp, std::vector<double>(n, 2.0)), false, false).kind, nivola::kTargetIsConstant);
    EXPECT_EQ(score(folded(ramp, std::vector<double>(n, 1.0)), false, true).kind, nivola::kTargetIsConstant);
    EXPECT_EQ(score(folded(codes, ids), true, true).kind, nivola::kTargetIsId);
    EXPECT_EQ(score(folded(ids, ramp), true, false).kind, nivola::kFeatureIsId);
    // Distinct numbers are an ordinary numeric feature, and distinct numeric
    // targets an ordinary regression.
    const auto regression = score(folded(ramp, ids), false, false);
    EXPECT_EQ(regression.kind, nivola::kRegression);
    EXPECT_GT(regression.score, 0.95);
    const auto classification = score(folded(ramp, codes), false, true);
    EXPECT_EQ(classification.kind, nivola::kClassification);
    EXPECT_GT(classification.score, 0.95);  // only rows at the block edges can miss
    // A feature unrelated to the target does worse than the median: cut to 0.
    const auto unrelated = score(folded(noise, ramp), false, false);
    EXPECT_GT(unrelated.model_score, unrelated.baseline_score);
    EXPECT_EQ(unrelated.score, 0.0);
    EXPECT_EQ(nivola::score_sample(nullptr, false, nullptr, false, 0, nullptr, 4, Settings{}).kind, nivola::kNoRows);
}

TEST(ScoreSample, TheClassificationBaselineIsTheBetterNaiveGuess) {
    // Three balanced classes: the most common class scores a weighted F1 of
    // 1/6, the guess by the shares 1/3.  Nine classes, one of them 90% of the
    // rows: the most common class scores 0.9 * 2 * 0.9 / 1.9 = 0.853, above
    // the sum of the squared shares.
    struct Case {
        std::vector<double> y;
        double baseline;
    };
    std::vector<double> balanced, skewed;
    for (int i = 0; i < 600; ++i) balanced.push_back(i % 3);
    for (int i = 0; i < 800; ++i) skewed.push_back(i % 10 == 0 ? (i / 10) % 8 + 1 : 0);
    for (const Case& c : {Case{balanced, 1.0 / 3}, Case{skewed, 0.9 * 2 * 0.9 / 1.9}}) {
        std::vector<double> constant(c.y.size(), 1.0);  // a feature that cannot split
        const auto result = score(folded(constant, c.y), false, true);
        ASSERT_EQ(result.kind, nivola::kClassification);
        EXPECT_NEAR(result.baseline_score, c.baseline, 1e-12);
        EXPECT_EQ(result.score, 0.0);
    }
}

TEST(ScoreSample, MissingCategoricalFeatureValuesAreACategory) {
    // The target is 1 exactly where the feature is missing.
    std::vector<double> x, y;
    for (int i = 0; i < 80; ++i) {
        const bool missing = i % 3 == 0;
        x.push_back(missing ? kNaN : i % 2);
        y.push_back(missing ? 1 : 0);
    }
    const auto result = score(folded(x, y), true, true);
    EXPECT_EQ(result.kind, nivola::kClassification);
    EXPECT_EQ(result.model_score, 1.0);
    EXPECT_EQ(result.score, 1.0);
}

TEST(ScorePairs, ThreadsGiveTheSameResultsAsOneByOne) {
    const int64_t n = 12000;  // more than the sample limit, so the draw matters
    std::vector<std::vector<double>> data(4, std::vector<double>(static_cast<size_t>(n)));
    std::unique_ptr<bool[]> owned(new bool[static_cast<size_t>(n)]);
    bool* usable = owned.get();
    for (int64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i);
        data[0][i] = std::fmod(t * 0.618, 10.0);
        data[1][i] = std::floor(data[0][i] / 2.5) + std::fmod(t * 0.37, 1.0);
        data[2][i] = static_cast<double>(static_cast<int64_t>(data[0][i]) % 3);
        data[3][i] = i % 17 == 0 ? kNaN : std::fmod(t * 0.11, 5.0);
        usable[i] = i % 17 != 0;
    }
    std::vector<nivola::Column> columns = {
        {data[0].data(), false, nullptr, nullptr},
        {data[1].data(), false, nullptr, nullptr},
        {data[2].data(), true, nullptr, nullptr},
        {data[3].data(), false, usable, usable},
    };
    std::vector<int64_t> pairs;
    for (int64_t y = 0; y < 4; ++y)
        for (int64_t x = 0; x < 4; ++x)
            if (x != y) {
                pairs.push_back(x);
                pairs.push_back(y);
            }
    const int64_t count = static_cast<int64_t>(pairs.size() / 2);
    std::vector<nivola::Result> parallel(static_cast<size_t>(count));
    nivola::score_pairs(columns, n, pairs.data(), count, 3, 4, Settings{}, 8, parallel.data());
    for (int64_t k = 0; k < count; ++k) {
        const auto alone = nivola::score_pair(columns[pairs[2 * k]], columns[pairs[2 * k + 1]], n, 3, 4, Settings{});
        EXPECT_EQ(parallel[k].kind, alone.kind) << k;
        EXPECT_EQ(parallel[k].score, alone.score) << k;
        EXPECT_EQ(parallel[k].model_score, alone.model_score) << k;
        EXPECT_EQ(parallel[k].rows, 5000) << k;
    }

    // Progress: reported with growing counts on the calling thread; a report
    // that answers false stops the pairs not yet started.
    std::vector<int64_t> reports;
    const auto caller = std::this_thread::get_id();
    bool on_caller = true;
    EXPECT_TRUE(nivola::score_pairs(columns, n, pairs.data(), count, 3, 4, Settings{}, 2, parallel.data(),
                                    [&](int64_t done) {
                                        on_caller = on_caller && std::this_thread::get_id() == caller;
                                        reports.push_back(done);
                                        return true;
                                    },
                                    0.0));
    EXPECT_TRUE(on_caller);
    EXPECT_FALSE(reports.empty());
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_LE(reports.back(), count);
    int64_t calls = 0;
    EXPECT_FALSE(nivola::score_pairs(columns, n, pairs.data(), count, 3, 4, Settings{}, 1, parallel.data(),
                                     [&](int64_t) { return ++calls < 2; }, 0.0));
    EXPECT_EQ(calls, 2);  // one thread: a report after each pair, none after the stop
}

}  // namespace
