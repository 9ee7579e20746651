"""nivola: how well one column of a data frame predicts another.

``score(df, x, y)`` measures how much a decision tree on the single feature
column ``x`` improves on a naive prediction of the target column ``y``: 0 means
no improvement, 1 a perfect prediction.  ``predictors(df, y)`` ranks every
other column as a predictor of ``y``; ``matrix(df)`` scores every ordered pair
of columns, in parallel native threads.

How a score is computed
-----------------------
* Rows: rows with a missing target are dropped (for a numeric target also
  infinite values), and so are rows with a missing numeric feature; a missing
  value of a categorical feature is a category of its own.  Of the remaining
  rows a seeded sample of at most 5,000 is used.
* Kinds of columns: numbers (and dates and durations, by their time stamps)
  are numeric; everything else (text, booleans, categories, mixed objects) is
  categorical and encoded by codes in the sorted order of its values.
* Model: a decision tree on the one feature (depth at most 8, at least 5 rows
  a leaf), cross-validated over 4 seeded folds against a baseline fitted on
  the same training folds.  A numeric target is a regression: metric "mean
  absolute error", baseline the median.  A categorical target is a
  classification: metric "weighted F1", baseline the most common class.
* Score: 1 - MAE(tree) / MAE(baseline) for regression,
  (F1(tree) - F1(baseline)) / (1 - F1(baseline)) for classification, cut to
  [0, 1]; 0 where the baseline is already perfect.

Cases, in the order they are decided: "predict_itself" (x and y are the same
column: 1), "target_is_constant" (0), "target_is_id" (a categorical target
whose sampled values are all different: 0), "feature_is_id" (the same for a
categorical feature: 0), else "regression" or "classification".

The same ``random_seed`` gives the same score; ``None`` draws a fresh seed.
Scores never change the frame and may be computed from several threads at once.
"""

from ._score import matrix, predictors, score

__all__ = ["score", "predictors", "matrix"]
