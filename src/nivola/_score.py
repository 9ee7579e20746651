"""Scores of one feature for one target, of every predictor of a target, and of
all pairs of columns.  The numeric work is done by the native module ``_tree``;
this layer only reads the frame's columns into number buffers."""

import os
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd
from pandas.api import types as ptypes

from . import _tree

CASES = {
    _tree.REGRESSION: "regression",
    _tree.CLASSIFICATION: "classification",
    _tree.TARGET_IS_CONSTANT: "target_is_constant",
    _tree.TARGET_IS_ID: "target_is_id",
    _tree.FEATURE_IS_ID: "feature_is_id",
}
METRICS = {"regression": "mean absolute error", "classification": "weighted F1"}
MODELS = {
    "regression": f"decision tree regressor (no depth or leaf-size limit, {_tree.FOLDS}-fold cross-validation), "
                  "baseline: the median",
    "classification": f"decision tree classifier (no depth or leaf-size limit, {_tree.FOLDS}-fold "
                      "cross-validation), baseline: the better of the most common class and a guess by the "
                      "class shares",
}
KEYS = ("x", "y", "nivola", "case", "is_valid_score", "metric", "baseline_score", "model_score", "model", "error")


def score(df, x, y, invalid_score=0, random_seed=None, catch_errors=False):
    """How well column ``x`` of ``df`` predicts column ``y``, as a map with the keys
    "x", "y", "nivola" (the score, 0 to 1), "case", "is_valid_score", "metric",
    "baseline_score", "model_score", "model" and "error".

    "metric", "baseline_score", "model_score" and "model" are set for the cases
    "regression" and "classification" and None otherwise.  With ``catch_errors``
    a failure gives a result with "is_valid_score" False, the score
    ``invalid_score``, the case "error" and the failure's text under "error";
    without it the failure is raised."""
    try:
        return _score(df, x, y, random_seed)
    except Exception as error:
        if not catch_errors:
            raise
        return _invalid(x, y, invalid_score, error)


def predictors(df, y, *, invalid_score=0, random_seed=None, catch_errors=False, progress=None):
    """The score of every other column of ``df`` for the target ``y``: a frame with
    one row per feature and the keys of ``score`` as columns, best predictor first
    (equal scores keep the column order).  ``progress``: see ``matrix``."""
    _check_frame(df)
    try:
        target_at = _location(df, y)
    except Exception:
        if not catch_errors:
            raise
        target_at = None
    features = [label for at, label in enumerate(df.columns) if at != target_at]
    table = _table(df, features, [y], invalid_score, random_seed, catch_errors, progress)
    return table.sort_values("nivola", ascending=False, kind="stable").reset_index(drop=True)


def matrix(df, columns=None, *, invalid_score=0, random_seed=None, catch_errors=False, progress=None):
    """The score of every ordered pair of ``columns`` (all columns of ``df`` by
    default): a frame with one row per pair, target by target and within a target
    the features in the order given, and the keys of ``score`` as columns.  Every
    row equals ``score(df, x, y, ...)`` with the same seed.  ``catch_errors``
    and ``invalid_score`` work as in ``score``, pair by pair (a column that
    cannot be read fails every pair it is in).

    The pairs are computed in parallel native threads; ``progress(done, total)``
    is called on the calling thread about every tenth of a second while they
    are, and once at the end with ``done == total`` (an exception it raises
    stops the calculation and propagates)."""
    _check_frame(df)
    labels = list(df.columns) if columns is None else list(columns)
    return _table(df, labels, labels, invalid_score, random_seed, catch_errors, progress)


# -- one score ----------------------------------------------------------------

def _score(df, x, y, random_seed):
    _check_frame(df)
    x_at, y_at = _location(df, x), _location(df, y)
    if x_at == y_at:
        return _result(x, y, "predict_itself", 1.0)
    sample = _prepare(df.iloc[:, x_at], df.iloc[:, y_at], random_seed)
    if sample is None:
        raise ValueError(_no_rows_message(x, y))
    kind, model_score, baseline_score, value, _ = _tree.score_sample(*sample)
    return _from_kind(x, y, kind, model_score, baseline_score, value)


def _prepare(feature, target, random_seed):
    """The arguments of _tree.score_sample for two columns: the drawn rows of
    both, encoded, with their folds; None when no row is usable."""
    seed0, seed1 = _seeds(random_seed)
    feature, target = _plain(feature), _plain(target)
    x_numeric, y_numeric = _is_numeric(feature.dtype), _is_numeric(target.dtype)
    x_numbers = _numbers(feature) if x_numeric else None
    y_numbers = _numbers(target) if y_numeric else None
    usable_x = _usable_as_feature(x_numbers) if x_numeric else None
    usable_y = _usable_as_target(y_numbers) if y_numeric else _unless_all(target.notna().to_numpy(dtype=bool))
    # The rows drawn are those score_pairs draws for the same pair and seed.
    rows, folds, n_folds = _tree.sample(len(feature), usable_x, usable_y, seed0, seed1)
    if len(rows) == 0:
        return None
    # Categorical columns are encoded on the drawn rows only.
    xs = x_numbers[rows] if x_numeric else _codes(feature.take(rows))
    ys = y_numbers[rows] if y_numeric else _codes(target.take(rows))
    return xs, not x_numeric, ys, not y_numeric, folds, n_folds


def _result(x, y, case, nivola, metric=None, baseline_score=None, model_score=None, model=None):
    return {"x": x, "y": y, "nivola": nivola, "case": case, "is_valid_score": True, "metric": metric,
            "baseline_score": baseline_score, "model_score": model_score, "model": model, "error": None}


def _invalid(x, y, invalid_score, error):
    return {"x": x, "y": y, "nivola": invalid_score, "case": "error", "is_valid_score": False, "metric": None,
            "baseline_score": None, "model_score": None, "model": None,
            "error": f"{type(error).__name__}: {error}"}


def _from_kind(x, y, kind, model_score, baseline_score, value):
    if kind == _tree.NO_ROWS:
        raise ValueError(_no_rows_message(x, y))
    case = CASES[kind]
    if case in METRICS:
        return _result(x, y, case, float(value), METRICS[case], float(baseline_score), float(model_score),
                       MODELS[case])
    return _result(x, y, case, float(value))


def _no_rows_message(x, y):
    return f"no row has a usable value both in the feature {x!r} and in the target {y!r}"


# -- reading columns ------------------------------------------------------------

def _check_frame(df):
    if not isinstance(df, pd.DataFrame):
        raise TypeError(f"df must be a pandas DataFrame, not {type(df).__name__}")


def _location(df, label):
    try:
        at = df.columns.get_loc(label)
    except KeyError:
        raise KeyError(f"{label!r} is not a column of the data frame") from None
    if not isinstance(at, (int, np.integer)):
        raise ValueError(f"the column name {label!r} is not unique")
    return int(at)


def _seeds(random_seed):
    """Two 64-bit words for the native generator; None draws fresh entropy."""
    words = np.random.SeedSequence(random_seed).generate_state(2, dtype=np.uint64)
    return int(words[0]), int(words[1])


def _plain(column):
    """A column backed by Arrow as the column pandas holds without Arrow (zandoro's counterpart: a dictionary as a
    categorical of its values, whatever its indices and missing values; times as numpy's; views as texts), so that
    it scores as that column does.  Arrow decimals stay as they are: numbers, which their counterpart's Decimal
    objects would not be read as.  Any other column as it is."""
    if not isinstance(column.dtype, pd.ArrowDtype):
        return column
    from zandoro.arrow import counterparts as arrow_counterparts
    from zandoro.arrow import kinds as arrow_kinds

    if arrow_kinds.arrow_kind(column.dtype) == arrow_kinds.DECIMAL and not arrow_kinds.is_arrow_dictionary(column.dtype):
        return column
    return arrow_counterparts.counterpart(column)


def _is_numeric(dtype):
    if ptypes.is_bool_dtype(dtype) or ptypes.is_complex_dtype(dtype):
        return False
    return (ptypes.is_numeric_dtype(dtype) or ptypes.is_datetime64_any_dtype(dtype)
            or ptypes.is_timedelta64_dtype(dtype))


def _numbers(column):
    """float64 values of a numeric column, NaN where missing; time stamps and
    durations by their integer counts."""
    dtype = column.dtype
    if ptypes.is_datetime64_any_dtype(dtype) or ptypes.is_timedelta64_dtype(dtype):
        values = column.array.asi8.astype(np.float64)
        values[column.isna().to_numpy(dtype=bool)] = np.nan
        return values
    return np.ascontiguousarray(column.to_numpy(dtype=np.float64, na_value=np.nan))


def _codes(column):
    """float64 codes of a categorical column in the order of its values (of its
    categories for a categorical dtype), NaN where missing."""
    dtype = column.dtype
    if isinstance(dtype, pd.CategoricalDtype):
        return _floats(column.cat.codes.to_numpy(), None)
    if dtype != object:
        # Text, booleans: the distinct values in order of appearance, sorted on
        # the column's own buffers (text by code points, as Python compares it).
        codes, uniques = pd.factorize(column)
        return _floats(codes, uniques.argsort())
    codes, uniques = pd.factorize(column.to_numpy())
    try:
        order = np.argsort(uniques, kind="stable")
    except TypeError:
        # Values of several kinds: pandas' own order of them, else the order of appearance.
        try:
            codes, _ = pd.factorize(column, sort=True)
        except TypeError:
            pass
        return _floats(codes, None)
    return _floats(codes, order)


def _floats(codes, order):
    """float64 codes, NaN for the code -1 (missing); with ``order`` (the codes
    in ascending order of their values) each code becomes its rank."""
    k = int(codes.max(initial=-1)) + 1 if order is None else len(order)
    lookup = np.empty(k + 1)
    if order is None:
        lookup[:k] = np.arange(k)
    else:
        lookup[np.asarray(order)] = np.arange(k)
    lookup[k] = np.nan  # code -1 reads the last entry
    return lookup[codes]


# The rows a column takes part in (None: every row).  A target must be present,
# and finite if numeric; a numeric feature must be present, while a missing
# categorical value is a category of its own.

def _usable_as_target(numbers):
    return _unless_all(np.isfinite(numbers))


def _usable_as_feature(numbers):
    return _unless_all(~np.isnan(numbers))


def _unless_all(mask):
    return None if mask.all() else mask


# -- many scores --------------------------------------------------------------

# Seconds between two progress reports of a matrix.
_PROGRESS_EVERY = 0.1
# Rows from which a matrix reads its columns in threads, and at most how many
# threads (more gain little and hold more buffers at once).
_THREADED_READ_ROWS = 100_000
_READ_THREADS = 4

def _threads():
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except AttributeError:
        return os.cpu_count() or 1


def _read(series):
    """(values, categorical, usable as target, usable as feature) of a column."""
    series = _plain(series)
    numeric = _is_numeric(series.dtype)
    values = _numbers(series) if numeric else _codes(series)
    if numeric:
        return values, False, _usable_as_target(values), _usable_as_feature(values)
    # codes are NaN exactly where the value is missing
    return values, True, _unless_all(~np.isnan(values)), None


def _read_columns(df, locations):
    """{location: what _read gives, or the failure of reading it}.  Long
    columns are read in threads: encoding text spends most of its time in
    pandas' and Arrow's own code, which lets other threads run."""
    def read(series):
        try:
            return _read(series)
        except Exception as error:
            return error

    series = [df.iloc[:, at] for at in locations]
    if len(series) > 1 and len(df) >= _THREADED_READ_ROWS:
        with ThreadPoolExecutor(min(_READ_THREADS, _threads(), len(series))) as pool:
            return dict(zip(locations, pool.map(read, series)))
    return {at: read(column) for at, column in zip(locations, series)}


def _table(df, features, targets, invalid_score, random_seed, catch_errors, progress):
    # One seed for every pair, so that each row equals the single score.
    seed0, seed1 = _seeds(random_seed)
    labels = [*features, *targets]
    located = []  # per label: its location, or the failure of finding it
    for label in labels:
        try:
            located.append(_location(df, label))
        except Exception as error:
            located.append(error)
    read = _read_columns(df, list(dict.fromkeys(at for at in located if not isinstance(at, Exception))))

    arrays, categorical, as_target, as_feature = [], [], [], []
    slot_of = {}  # column location -> index into arrays, or the failure of reading it

    def column(at):
        """(location, slot) of a column, or the failure of finding or reading it;
        without catch_errors the first failure in the order of the labels is raised."""
        if isinstance(at, Exception):
            if not catch_errors:
                raise at
            return at
        if at not in slot_of:
            outcome = read[at]
            if isinstance(outcome, Exception):
                if not catch_errors:
                    raise outcome
                slot_of[at] = outcome
            else:
                for store, value in zip((arrays, categorical, as_target, as_feature), outcome):
                    store.append(value)
                slot_of[at] = len(arrays) - 1
        slot = slot_of[at]
        return slot if isinstance(slot, Exception) else (at, slot)

    columns = [column(at) for at in located]
    feature_columns, target_columns = columns[:len(features)], columns[len(features):]

    rows, pending = [], []
    for y, target in zip(targets, target_columns):
        for x, feature in zip(features, feature_columns):
            failure = next((c for c in (feature, target) if isinstance(c, Exception)), None)
            if failure is not None:
                rows.append(_invalid(x, y, invalid_score, failure))
            elif feature[0] == target[0]:
                rows.append(_result(x, y, "predict_itself", 1.0))
            else:
                pending.append((len(rows), x, y, feature[1], target[1]))
                rows.append(None)

    total, done = len(rows), len(rows) - len(pending)
    if pending:
        pairs = np.array([(p[3], p[4]) for p in pending], dtype=np.int64).reshape(-1, 2)
        report = None if progress is None else (lambda finished: progress(done + finished, total))
        kinds, models, baselines, scores, _ = _tree.score_pairs(
            arrays, categorical, as_target, as_feature, pairs, seed0, seed1, _threads(), report, _PROGRESS_EVERY)
        for k, (at, x, y, _, _) in enumerate(pending):
            try:
                rows[at] = _from_kind(x, y, int(kinds[k]), models[k], baselines[k], scores[k])
            except ValueError as error:
                if not catch_errors:
                    raise
                rows[at] = _invalid(x, y, invalid_score, error)
    if progress is not None:
        progress(total, total)
    return pd.DataFrame.from_records(rows, columns=list(KEYS)) if rows else pd.DataFrame(columns=list(KEYS))
