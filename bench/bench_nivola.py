"""The score library nivola: one score on 5,000 rows, and the score matrix of a
wide, long frame.

    python bench/bench_nivola.py [--runs R] [--rows N] [--columns C] [--matrix-runs M] [--reference-pairs P]

* One score of a feature for a target on 5,000 rows, for each pair of kinds
  (number/text feature, number/text target): median of R calls of
  `nivola.score`, next to the scikit-learn reference in the same run (the same
  rows and folds: four DecisionTreeRegressor/Classifier fits and predictions,
  the baselines and the metrics).  Target: < 5 ms.
* `nivola.matrix` of C columns (two thirds numbers, one third text) on N rows:
  every ordered pair, each drawn down to 5,000 rows, pairs in parallel native
  threads; median of M runs.  Target: <= 1.0 s on 30 x 1,000,000.  Beside it,
  in turns with it: the reading of the columns into number buffers (text
  columns in threads), against pandas' own factorize(sort=True)/to_numpy of the
  same columns one by one; and scikit-learn pair by pair, timed on P pairs and
  scaled to all of them.
"""

import argparse
import os
import statistics
import time

import numpy as np
import pandas as pd
from sklearn.metrics import f1_score, mean_absolute_error
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

import nivola
from nivola import _score

from _timing import median_time


def reference(xs, x_categorical, ys, y_categorical, folds, n_folds):
    if x_categorical:
        xs = np.where(np.isnan(xs), np.nanmax(xs, initial=-1) + 1, xs)
    model = np.empty(len(ys))
    baseline = np.empty(len(ys))
    for fold in range(n_folds):
        train, test = folds != fold, folds == fold
        tree = (DecisionTreeClassifier if y_categorical else DecisionTreeRegressor)(random_state=0)
        tree.fit(xs[train, None], ys[train])
        model[test] = tree.predict(xs[test, None])
        if y_categorical:
            classes, counts = np.unique(ys[train], return_counts=True)
            baseline[test] = classes[np.argmax(counts)]
        else:
            baseline[test] = np.median(ys[train])
    if y_categorical:
        shares = np.unique(ys, return_counts=True)[1] / len(ys)
        return (f1_score(ys, model, average="weighted"),
                max(f1_score(ys, baseline, average="weighted"), np.sum(shares ** 2)))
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


def matrix(rows, columns, runs, reference_pairs):
    df = frame(rows, columns, seed=2)
    threads = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    print(f"\nscore matrix, {columns} columns x {rows:,} rows, {columns * (columns - 1)} pairs, "
          f"{threads} threads (target <= 1.0 s), median of {runs} runs")
    table = nivola.matrix(df, random_seed=3)
    assert table["is_valid_score"].all()
    labels = list(df.columns)

    def pandas_reading():
        # the same numbers and codes through pandas' own calls, one column after the other
        for label in labels:
            column = df[label]
            if _score._is_numeric(column.dtype):
                column.to_numpy(dtype=np.float64, na_value=np.nan)
            else:
                pd.factorize(column, sort=True)

    # in turns, so that a busy machine slows all three alike
    times = {"matrix": [], "reading": [], "pandas": []}
    for _ in range(runs):
        times["matrix"].append(median_time(lambda: nivola.matrix(df, random_seed=3), 1))
        times["reading"].append(median_time(lambda: _score._read_columns(df, range(len(labels))), 1))
        times["pandas"].append(median_time(pandas_reading, 1))
    seconds, reading, pandas_seconds = (statistics.median(times[k]) for k in ("matrix", "reading", "pandas"))

    pairs = [(x, y) for y in labels for x in labels if x != y]
    chosen = [pairs[i] for i in np.linspace(0, len(pairs) - 1, reference_pairs).astype(int)]
    t = time.perf_counter()
    for x, y in chosen:
        reference_score(df, x, y, 3)
    reference_seconds = (time.perf_counter() - t) / len(chosen) * len(pairs)
    print(f"  nivola.matrix              {seconds:8.2f} s   {seconds / 1.0:.0%} of target")
    print(f"  of it reading the columns  {reading:8.2f} s   pandas' factorize/to_numpy one by one "
          f"{pandas_seconds:.2f} s: {reading / pandas_seconds:.2f}x of it")
    print(f"  scikit-learn, pair by pair {reference_seconds:8.1f} s   (from {len(chosen)} pairs)  "
          f"nivola {reference_seconds / seconds:.0f}x faster")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=50)
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--columns", type=int, default=30)
    parser.add_argument("--matrix-runs", type=int, default=5)
    parser.add_argument("--reference-pairs", type=int, default=30)
    args = parser.parse_args()
    single_scores(args.runs)
    matrix(args.rows, args.columns, args.matrix_runs, args.reference_pairs)


if __name__ == "__main__":
    main()
