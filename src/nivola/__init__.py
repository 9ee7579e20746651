"""nivola: how well one column of a data frame predicts another.

``score(df, x, y)`` measures how much a decision tree on the single feature
column ``x`` improves on a naive prediction of the target column ``y``: 0 means
no improvement, 1 a perfect prediction.  ``predictors(df, y)`` ranks every
other column as a predictor of ``y``; ``matrix(df)`` scores every ordered pair
of columns, in parallel native threads (long columns are read in threads too).

How a score is computed
-----------------------
* Rows: rows with a missing target are dropped (for a numeric target also
  infinite values), and so are rows with a missing numeric feature; a missing
  value of a categorical feature is a category of its own.  Of the remaining
  rows a seeded sample of at most 5,000 is used.
* Kinds of columns: numbers (and dates and durations, by their time stamps)
  are numeric; everything else (text, booleans, categories, mixed objects) is
  categorical and encoded by codes in the sorted order of its values.
* Model: a decision tree on the one feature, grown as scikit-learn's default
  decision tree is (no depth limit, a leaf may hold a single row: a node is
  split while its target varies and its feature has two different values),
  cross-validated over 4 seeded folds against a naive baseline.  A numeric
  target is a regression: metric "mean absolute error", baseline the median of
  the training folds.  A categorical target is a classification: metric
  "weighted F1", baseline the better of two naive guesses: the most common
  class of the training folds, and a guess drawn at random by the class shares,
  whose expected weighted F1 is the sum of the squared shares of the scored
  rows (taken exactly, not drawn).
* Score: 1 - MAE(tree) / MAE(baseline) for regression,
  (F1(tree) - F1(baseline)) / (1 - F1(baseline)) for classification, cut to
  [0, 1]; 0 where the baseline is already perfect.  A feature that determines
  the target scores 1; one independent of it about 0 (at most a few hundredths
  on 5,000 rows), whatever the number of classes.
* The result's "model" names these settings and the baseline;
  "baseline_score" is the better baseline's score.

Cases, in the order they are decided: "predict_itself" (x and y are the same
column: 1), "target_is_constant" (0), "target_is_id" (a categorical target
whose sampled values are all different: 0), "feature_is_id" (the same for a
categorical feature: 0), else "regression" or "classification".

The same ``random_seed`` gives the same score; ``None`` draws a fresh seed.
Scores never change the frame and may be computed from several threads at once.
"""

from ._score import matrix, predictors, score

__all__ = ["score", "predictors", "matrix"]
