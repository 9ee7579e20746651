// nivola._tree: the score kernel over numpy buffers.  Every function checks its
// arrays with the interpreter lock held, then computes with it released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tree_kernel.hpp"

namespace py = pybind11;

namespace {

// forcecast lets pybind11 convert an argument of another type or layout into a new C-contiguous
// array, so data() can be walked as a plain pointer to T.
template <class T>
using Array = py::array_t<T, py::array::c_style | py::array::forcecast>;

// The pointer is borrowed from the array, which must outlive its use. The ndim test comes first
// because shape(0) is valid only with at least one dimension.
template <class T>
const T* checked_data(const Array<T>& a, int64_t n, const char* what) {
    if (a.ndim() != 1 || a.shape(0) != n)
        throw py::value_error(std::string(what) + " must be one-dimensional with " + std::to_string(n) +
                              " entries");
    return a.data();
}

// Builds Python objects, so it needs the interpreter lock; the item order matches the five arrays
// that score_pairs returns.
py::tuple as_tuple(const nivola::Result& r) {
    return py::make_tuple(r.kind, r.model_score, r.baseline_score, r.score, r.rows);
}

// Rows to score and their folds, drawn exactly as score_pairs draws them for
// one pair: a row takes part where both masks (None: every row) are true.
// The masks mean what the usable masks of score_pairs mean.
py::tuple sample(int64_t n_rows, std::optional<Array<bool>> usable_feature, std::optional<Array<bool>> usable_target,
                 uint64_t seed0, uint64_t seed1) {
    // Without masks no array length would contradict a negative count, so it is rejected here.
    if (n_rows < 0) throw py::value_error("n_rows must not be negative");
    // A null pointer stands for None and makes every row pass in sample_rows.
    const bool* feature = usable_feature ? checked_data(*usable_feature, n_rows, "usable_feature") : nullptr;
    const bool* target = usable_target ? checked_data(*usable_target, n_rows, "usable_target") : nullptr;
    const nivola::Settings settings;
    std::vector<int64_t> rows;
    std::vector<int32_t> folds;
    int n_folds = 0;
    {
        py::gil_scoped_release unlocked;
        nivola::Rng rng(seed0, seed1);
        // The rows must be drawn before the folds from the same generator, as draw() in the kernel
        // does; another order would give different folds than score_pairs uses.
        rows = nivola::sample_rows(n_rows, settings.sample_limit, rng, target, feature);
        const int64_t n = static_cast<int64_t>(rows.size());
        // Capped at the number of rows so that no fold is empty: 2 usable rows under a larger
        // setting give 2 folds, and no rows give 0.
        n_folds = static_cast<int>(std::min<int64_t>(settings.folds, n));
        folds = nivola::fold_ids(n, n_folds, rng);
    }
    // The numpy arrays are allocated after the block above has ended, since creating them needs
    // the lock.
    Array<int64_t> rows_out(static_cast<py::ssize_t>(rows.size()));
    std::copy(rows.begin(), rows.end(), rows_out.mutable_data());
    Array<int32_t> folds_out(static_cast<py::ssize_t>(folds.size()));
    std::copy(folds.begin(), folds.end(), folds_out.mutable_data());
    return py::make_tuple(rows_out, folds_out, n_folds);
}

py::tuple score_sample(const Array<double>& x, bool x_categorical, const Array<double>& y, bool y_categorical,
                       const Array<int32_t>& folds, int n_folds) {
    if (x.ndim() != 1) throw py::value_error("x must be one-dimensional");
    const int64_t n = x.shape(0);
    const double* xs = x.data();
    const double* ys = checked_data(y, n, "y");
    const int32_t* fs = checked_data(folds, n, "folds");
    // The kernel tests a row in the fold equal to its id. With n_folds = 3, a row of id 3 would
    // stay in every training set and keep its initial prediction of 0.
    for (int64_t i = 0; i < n; ++i)
        if (fs[i] < 0 || fs[i] >= n_folds) throw py::value_error("folds must lie in 0 .. n_folds - 1");
    // NaN differs from itself, and an infinity minus itself is NaN, hence not 0. Infinities pass
    // for a categorical y, whose values are merely ordered and replaced by codes.
    for (int64_t i = 0; i < n; ++i)
        if (ys[i] != ys[i] || (!y_categorical && ys[i] - ys[i] != 0))
            throw py::value_error("y must hold no missing or infinite values");
    nivola::Result result;
    {
        py::gil_scoped_release unlocked;
        result = nivola::score_sample(xs, x_categorical, ys, y_categorical, n, fs, n_folds, nivola::Settings{});
    }
    return as_tuple(result);
}

py::tuple score_pairs(const std::vector<Array<double>>& columns, const std::vector<bool>& categorical,
                      const std::vector<std::optional<Array<bool>>>& usable_as_target,
                      const std::vector<std::optional<Array<bool>>>& usable_as_feature, const Array<int64_t>& pairs,
                      uint64_t seed0, uint64_t seed1, int threads, const std::optional<py::function>& progress,
                      double progress_every) {
    const std::size_t count = columns.size();
    if (categorical.size() != count || usable_as_target.size() != count || usable_as_feature.size() != count)
        throw py::value_error("columns, categorical and the usable masks must have the same length");
    // The first column sets the length that the others and the masks must match. Without columns
    // no index is valid, so only an empty pairs array gets through.
    const int64_t n_rows = columns.empty() ? 0 : columns[0].shape(0);
    std::vector<nivola::Column> cols;
    for (std::size_t c = 0; c < count; ++c) {
        const auto& target = usable_as_target[c];
        const auto& feature = usable_as_feature[c];
        // The kernel keys its draws by mask address: columns sharing mask memory share a draw,
        // while equal masks in separate arrays are drawn again with the same outcome. The pointers
        // stay valid because the argument vectors hold the arrays throughout the call.
        cols.push_back({checked_data(columns[c], n_rows, "every column"), static_cast<bool>(categorical[c]),
                        target ? checked_data(*target, n_rows, "every mask") : nullptr,
                        feature ? checked_data(*feature, n_rows, "every mask") : nullptr});
    }
    if (pairs.ndim() != 2 || pairs.shape(1) != 2) throw py::value_error("pairs must have the shape (n, 2)");
    const int64_t n_pairs = pairs.shape(0);
    // Row-major order puts the feature of pair k at ps[2 * k] and its target at ps[2 * k + 1]:
    // [[0, 2], [1, 2]] reads 0, 2, 1, 2.
    const int64_t* ps = pairs.data();
    // The kernel indexes the columns without bounds checks, so each index is tested before it
    // starts.
    for (int64_t k = 0; k < 2 * n_pairs; ++k)
        if (ps[k] < 0 || ps[k] >= static_cast<int64_t>(cols.size()))
            throw py::index_error("pairs must index the columns");
    // Sized up front because each worker writes straight to the slot of its pair; results thus
    // follow the order of pairs, whichever finishes first.
    std::vector<nivola::Result> results(static_cast<size_t>(n_pairs));
    // Reports run on this thread with the interpreter lock taken back: they
    // let a pending interrupt (Ctrl-C) through and call progress(done); what
    // either raises stops the pairs not yet started and is raised here.
    bool raised = false;
    // Holds a C++ exception from the report, whereas a Python error travels in the interpreter's
    // own error indicator, flagged by raised.
    std::exception_ptr failure;
    // Passed even when progress is None, so that an interrupt is still noticed. Returning false
    // tells the kernel to hand out no more pairs; those already started are finished.
    const std::function<bool(int64_t)> report = [&](int64_t done) {
        py::gil_scoped_acquire locked;
        try {
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            if (progress) (*progress)(done);
            return true;
        } catch (py::error_already_set& error) {
            // The error goes back into this thread's error indicator, where it survives the
            // release of the lock until error_already_set picks it up after the run.
            error.restore();
            raised = true;
        } catch (...) {
            failure = std::current_exception();
        }
        return false;
    };
    {
        py::gil_scoped_release unlocked;
        // The returned flag is not needed, as raised and failure tell why a run stopped. A report
        // is considered only when the calling thread finishes a pair and the interval has passed,
        // so a short run may make none and the last count may be below n_pairs.
        nivola::score_pairs(cols, n_rows, ps, n_pairs, seed0, seed1, nivola::Settings{}, threads, results.data(),
                            report, progress_every);
    }
    // Thrown before the output arrays are built, so a stopped run returns no partial results.
    if (raised) throw py::error_already_set();
    if (failure) std::rethrow_exception(failure);
    Array<int32_t> kind(n_pairs);
    Array<double> model(n_pairs), baseline(n_pairs), score(n_pairs);
    Array<int64_t> rows(n_pairs);
    // Entry k of each array belongs to pair k. Pairs that end early, such as those with a constant
    // target, carry NaN as model and baseline score.
    for (int64_t k = 0; k < n_pairs; ++k) {
        kind.mutable_data()[k] = results[k].kind;
        model.mutable_data()[k] = results[k].model_score;
        baseline.mutable_data()[k] = results[k].baseline_score;
        score.mutable_data()[k] = results[k].score;
        rows.mutable_data()[k] = results[k].rows;
    }
    return py::make_tuple(kind, model, baseline, score, rows);
}

}  // namespace

PYBIND11_MODULE(_tree, m) {
    m.doc() = "Cross-validated one-feature decision trees against a naive baseline.";
    m.attr("SAMPLE_LIMIT") = nivola::kSampleLimit;
    m.attr("FOLDS") = nivola::kFolds;
    // The case codes are exported as plain ints, so Python code can compare the first item of a
    // result with a name.
    m.attr("NO_ROWS") = static_cast<int>(nivola::kNoRows);
    m.attr("REGRESSION") = static_cast<int>(nivola::kRegression);
    m.attr("CLASSIFICATION") = static_cast<int>(nivola::kClassification);
    m.attr("TARGET_IS_CONSTANT") = static_cast<int>(nivola::kTargetIsConstant);
    m.attr("TARGET_IS_ID") = static_cast<int>(nivola::kTargetIsId);
    m.attr("FEATURE_IS_ID") = static_cast<int>(nivola::kFeatureIsId);
    // The masks have no default: a caller passes None explicitly to use every row.
    m.def("sample", &sample, py::arg("n_rows"), py::arg("usable_feature"), py::arg("usable_target"),
          py::arg("seed0"), py::arg("seed1"),
          "(rows, folds, n_folds): the rows a score uses and the fold of each.");
    m.def("score_sample", &score_sample, py::arg("x"), py::arg("x_categorical"), py::arg("y"),
          py::arg("y_categorical"), py::arg("folds"), py::arg("n_folds"),
          "(case, model_score, baseline_score, score, rows) of one feature for one target on drawn rows.");
    m.def("score_pairs", &score_pairs, py::arg("columns"), py::arg("categorical"), py::arg("usable_as_target"),
          py::arg("usable_as_feature"), py::arg("pairs"),
          py::arg("seed0"), py::arg("seed1"), py::arg("threads"), py::arg("progress") = py::none(),
          py::arg("progress_every") = 0.1,
          "Arrays (case, model_score, baseline_score, score, rows) of (feature, target) index pairs, "
          "computed in parallel; progress(done) is called on the calling thread about every "
          "progress_every seconds, and an exception it raises stops the calculation.");
}
