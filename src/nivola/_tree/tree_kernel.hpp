// How well one column predicts another: decision trees on a single feature,
// cross-validated against a naive baseline.  Pure C++ (no interpreter), so the
// extension module and the GoogleTest suite share it.
//
// The model: CART on one feature, grown like scikit-learn's default decision
// tree: no depth limit, a leaf may hold a single row, and every node is split
// while its target varies and its feature has two different values.  With one
// feature every node of the tree is a contiguous range of the rows sorted by
// the feature, so a fit is one sort followed by linear scans of the nodes.
//   * regression: splits minimise the squared error, a leaf predicts the mean;
//   * classification: splits minimise the Gini impurity (compared exactly, in
//     integers), a leaf predicts its most common class, the smallest class code
//     among equally common ones.
// A split lies between two different feature values, at their midpoint; a row
// goes left when its value is <= the threshold.  Settings can limit the depth
// and the rows a leaf keeps; the scores use neither limit.
//
// The score of a feature for a target: out-of-fold predictions of the tree,
// pooled over the folds, against a naive baseline:
//   regression:      1 - MAE(tree) / MAE(baseline), the baseline predicting the
//                    median of the target on the training folds;
//   classification:  (F1(tree) - F1(baseline)) / (1 - F1(baseline)) with the
//                    weighted F1 (per-class F1 weighted by the class's share of
//                    the rows); the baseline is the better of two naive
//                    guesses: the most common class of the training folds
//                    (out of fold, like the tree), and a guess drawn at random
//                    by the class shares, whose expected weighted F1 is the
//                    sum of the squared class shares, taken exactly.
// The score is cut to [0, 1]; a perfect baseline leaves nothing to improve on
// and gives 0.  A feature independent of the target scores about 0.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace nivola {

// The settings every score uses; the Python layer reads them from the module.
constexpr int64_t kSampleLimit = 5000;
constexpr int kFolds = 4;
constexpr int64_t kNoDepthLimit = std::numeric_limits<int64_t>::max();

struct Settings {
    int64_t sample_limit = kSampleLimit;
    int folds = kFolds;
    int64_t max_depth = kNoDepthLimit;  // levels below the root
    int64_t min_samples_leaf = 1;       // rows every leaf keeps
};

// What a score was computed as.  kNoRows: no row had both values.
enum Case : int {
    kNoRows = -1,
    kRegression = 0,
    kClassification = 1,
    kTargetIsConstant = 2,
    kTargetIsId = 3,
    kFeatureIsId = 4,
};

// xoshiro256** seeded from two 64-bit words through splitmix64: the same seed
// gives the same stream on every platform.
class Rng {
public:
    Rng(uint64_t seed0, uint64_t seed1);
    uint64_t next();
    // Uniform in [0, bound), bound > 0, without modulo bias.
    uint64_t below(uint64_t bound);

private:
    uint64_t s_[4];
};

// A fitted tree: its leaves are intervals of the feature in ascending order;
// leaf i holds the values x with thresholds[i-1] < x <= thresholds[i].
struct Tree {
    std::vector<double> thresholds;  // one fewer than leaves, ascending
    std::vector<double> values;      // prediction of each leaf (a class code for classifiers)
    double predict(double x) const;
};

// Both take the rows sorted by x ascending.
Tree fit_regression(const double* x, const double* y, int64_t n, const Settings& settings);
Tree fit_classification(const double* x, const int32_t* y, int64_t n, int32_t n_classes,
                        const Settings& settings);

// The baselines: numpy's median (the mean of the two middle values for an even
// count) and the most common code, the smallest among equally common ones.
double median(std::vector<double> values);
int32_t most_common(const int32_t* y, int64_t n, int32_t n_classes);

double mean_absolute_error(const double* truth, const double* predicted, int64_t n);
// Per-class F1 weighted by the class's count in `truth`; a class never
// predicted correctly scores 0.
double weighted_f1(const int32_t* truth, const int32_t* predicted, int64_t n, int32_t n_classes);
// The expected weighted F1 of guessing every row's class at random by the
// class shares of `truth`: the sum of the squared shares.
double share_guess_f1(const int32_t* truth, int64_t n, int32_t n_classes);

// At most `limit` of the n rows usable in both masks (null: every row), drawn
// without replacement, in ascending order; all of them when there are no more.
std::vector<int64_t> sample_rows(int64_t n, int64_t limit, Rng& rng, const bool* usable_a, const bool* usable_b);

// Fold of each of n rows: a seeded permutation cut into `folds` blocks whose
// sizes differ by at most one (the larger ones first).
std::vector<int32_t> fold_ids(int64_t n, int folds, Rng& rng);

struct Result {
    int kind = kNoRows;
    double model_score = 0;     // NaN unless regression or classification
    double baseline_score = 0;  // NaN unless regression or classification; the better baseline
    double score = 0;
    int64_t rows = 0;           // rows the score was computed on
};

// One score on rows already drawn.  x: the feature; for a categorical feature,
// codes that keep the order of its values, NaN for a missing value (its own
// category, after all others).  y: the target, no missing values; for a
// categorical target, codes.  folds: fold of each row, 0 .. n_folds-1.
Result score_sample(const double* x, bool x_categorical, const double* y, bool y_categorical, int64_t n,
                    const int32_t* folds, int n_folds, const Settings& settings);

// A column of the whole frame: numbers (NaN missing, infinities kept) or
// order-keeping codes of a categorical column (NaN missing), with the rows it
// can take part in as a target and as a feature (null: every row).  The
// callers mark them so: a target must be present (and finite if numeric); a
// numeric feature must be present, while a missing categorical value is a
// category of its own.
struct Column {
    const double* values;
    bool categorical;
    const bool* usable_as_target;
    const bool* usable_as_feature;
};

// The whole calculation of one pair on columns of n_rows rows: rows drawn with
// a generator seeded by (seed0, seed1), folds drawn next from the same stream,
// then score_sample.  The same seed gives the same rows and folds for every pair
// that uses the same rows.
Result score_pair(const Column& x, const Column& y, int64_t n_rows, uint64_t seed0, uint64_t seed1,
                  const Settings& settings);

// score_pair for many (feature, target) index pairs on up to `threads` threads
// (the calling thread among them).  pairs holds 2 * n_pairs indices into
// columns; out has n_pairs places.  `report`, when given, is called on the
// calling thread with the number of pairs done so far, between two pairs and
// at most every `report_every` seconds; when it returns false no further pair
// is started, and score_pairs returns false once the running ones are done.
bool score_pairs(const std::vector<Column>& columns, int64_t n_rows, const int64_t* pairs, int64_t n_pairs,
                 uint64_t seed0, uint64_t seed1, const Settings& settings, int threads, Result* out,
                 const std::function<bool(int64_t)>& report = nullptr, double report_every = 0.1);

}  // namespace nivola
