"""The score library nivola: one score on 5,000 rows, and the score matrix of a
wide, long frame.

    python bench/bench_nivola.py [--runs R] [--rows N] [--columns C] [--reference-pairs P]

* One score of a feature for a target on 5,000 rows, for each pair of kinds
  (number/text feature, number/text target): median of R calls of
  `nivola.score`, next to the scikit-learn reference in the same run (the same
  rows and folds: four DecisionTreeRegressor/Classifier fits and predictions,
  the baselines and the metrics).  Target: < 5 ms.
* `nivola.matrix` of C columns (two thirds numbers, one third text) on N rows:
  every ordered pair, each drawn down to 5,000 rows, pairs in parallel native
  threads.  Target: < 5 s.  The reference is scikit-learn pair by pair, timed on
  P pairs and scaled to all of them.
"""

import argparse
import os
import time

import numpy as np
import pandas as pd
from sklearn.metrics import f1_score, mean_absolute_error
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

import nivola
from nivola import _score, _tree

from _timing import median_time


def reference(xs, x_categorical, ys, y_categorical, folds, n_folds):
    if x_categorical:
        xs = np.where(np.isnan(xs), np.nanmax(xs, initial=-1) + 1, xs)
    model = np.empty(len(ys))
    baseline = np.empty(len(ys))
    for fold in range(n_folds):
        train, test = folds != fold, folds == fold
        tree = (DecisionTreeClassifier if y_categorical else DecisionTreeRegressor)(
            max_depth=_tree.MAX_DEPTH, min_samples_leaf=_tree.MIN_SAMPLES_LEAF, random_state=0)
        tree.fit(xs[train, None], ys[train])
        model[test] = tree.predict(xs[test, None])
        if y_categorical:
            classes, counts = np.unique(ys[train], return_counts=True)
            baseline[test] = classes[np.argmax(counts)]
        else:
            baseline[test] = np.median(ys[train])
    if y_categorical:
        return f1_score(ys, model, average="weighted"), f1_score(ys, baseline, average="weighted")
    return mean_absolute_error(ys, model), mean_absolute_error(ys, baseline)


def reference_score(df, x, y, seed):
    """scikit-learn on the rows nivola draws (drawing and encoding included)."""
    return reference(*_score._prepare(df[x], df[y], seed))


def frame(rows, columns, seed):
    rng = np.random.default_rng(seed)
    common = rng.normal(size=rows)
    data = {}
    n_text = columns // 3
    for i in range(columns - n_text):
        values = common * rng.uniform(-1, 1) + rng.normal(size=rows)
        if i % 5 == 0:
            values[rng.random(rows) < 0.1] = np.nan
        data[f"num{i}"] = values
    for i in range(n_text):
        k = (2, 5, 20, 300)[i % 4]
        codes = np.clip(((common + rng.normal(size=rows)) * k / 4 + k / 2).astype(int), 0, k - 1)
        labels = np.array([f"v{j}" for j in range(k)], dtype=object)
        data[f"text{i}"] = pd.Series(labels[codes], dtype="str")
    return pd.DataFrame(data)


def single_scores(runs):
    df = frame(5000, 6, seed=1)
    print("one score on 5,000 rows (target < 5 ms)")
    print(f"  {'feature -> target':28s} {'nivola':>10s} {'scikit-learn':>14s} {'faster':>8s} {'of target':>10s}")
    for x, y in [("num0", "num1"), ("num0", "text0"), ("text1", "num1"), ("text1", "text0")]:
        seconds = median_time(lambda: nivola.score(df, x, y, random_seed=1), runs)
        reference_seconds = median_time(lambda: reference_score(df, x, y, 1), max(3, runs // 5))
        print(f"  {x + ' -> ' + y:28s} {seconds * 1e3:8.2f} ms {reference_seconds * 1e3:11.2f} ms "
              f"{reference_seconds / seconds:7.1f}x {seconds / 0.005:9.0%}")


def matrix(rows, columns, reference_pairs):
    df = frame(rows, columns, seed=2)
    threads = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    print(f"\nscore matrix, {columns} columns x {rows:,} rows, {columns * (columns - 1)} pairs, "
          f"{threads} threads (target < 5 s)")
    t = time.perf_counter()
    table = nivola.matrix(df, random_seed=3)
    seconds = time.perf_counter() - t
    assert table["is_valid_score"].all()
    t = time.perf_counter()
    for label in df.columns:
        column = df[label]
        _score._numbers(column) if _score._is_numeric(column.dtype) else _score._codes(column)
    reading = time.perf_counter() - t
    pairs = [(x, y) for y in df.columns for x in df.columns if x != y]
    chosen = [pairs[i] for i in np.linspace(0, len(pairs) - 1, reference_pairs).astype(int)]
    t = time.perf_counter()
    for x, y in chosen:
        reference_score(df, x, y, 3)
    reference_seconds = (time.perf_counter() - t) / len(chosen) * len(pairs)
    print(f"  nivola.matrix            {seconds:8.2f} s   ({reading:.2f} s of it reading the columns)  "
          f"{seconds / 5:.0%} of target")
    print(f"  scikit-learn, pair by pair {reference_seconds:6.1f} s   (from {len(chosen)} pairs)  "
          f"nivola {reference_seconds / seconds:.0f}x faster")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=50)
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--columns", type=int, default=30)
    parser.add_argument("--reference-pairs", type=int, default=30)
    args = parser.parse_args()
    single_scores(args.runs)
    matrix(args.rows, args.columns, args.reference_pairs)


if __name__ == "__main__":
    main()
