"""The score library nivola: agreement with scikit-learn, cases, missing values,
seeds, failures, threads, and the predictor list and score matrix."""

import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import f1_score, mean_absolute_error
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

import nivola
from nivola import _score, _tree


# -- agreement with a scikit-learn reference --------------------------------------

def reference(xs, x_categorical, ys, y_categorical, folds, n_folds):
    """The score computed with scikit-learn's default decision trees and its
    metrics on the same rows and folds: (score, model_score, baseline_score).
    The classification baseline is the better of the most common class of the
    training folds and a guess drawn by the class shares (expected weighted F1:
    the sum of the squared shares)."""
    if x_categorical:  # a missing category is one more code after the others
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
        model_score = f1_score(ys, model, average="weighted")
        shares = np.unique(ys, return_counts=True)[1] / len(ys)
        baseline_score = max(f1_score(ys, baseline, average="weighted"), np.sum(shares ** 2))
        score = 0.0 if baseline_score == 1 else (model_score - baseline_score) / (1 - baseline_score)
    else:
        model_score = mean_absolute_error(ys, model)
        baseline_score = mean_absolute_error(ys, baseline)
        score = 0.0 if baseline_score == 0 else 1 - model_score / baseline_score
    return max(0.0, score), model_score, baseline_score


def random_frame(kind, n, rng):
    """A feature and a target related through noise.  scikit-learn's trees see
    the feature as float32: the numbers are chosen exactly representable there
    (multiples of 1/8, or float32 values) so that both compare the same values."""
    if kind.startswith("number"):
        if rng.random() < 0.5:
            x = np.round(rng.normal(size=n) * 80) / 8  # many equal values
        else:
            x = (rng.normal(size=n) * 10).astype(np.float32).astype(np.float64)
        signal = np.sin(x / 3)
    else:
        # many: up to 3,000 values in 5,000 rows, fewer than the rows (else an ID)
        k = max(2, int(n * rng.uniform(0.1, 0.6))) if kind.startswith("many") else int(rng.integers(2, 60))
        codes = rng.integers(0, k, size=n)
        x = pd.Series([f"v{c:04d}" for c in codes], dtype="str")
        if kind == "category-with-missing":
            x[rng.random(n) < 0.1] = None
        signal = np.sin(codes)
    noisy = signal + rng.normal(size=n) * rng.uniform(0.1, 2)
    if kind.endswith("to-class"):
        y = np.where(noisy > 0.5, "high", np.where(noisy < -0.5, "low", "mid"))
    else:
        y = noisy
    return pd.DataFrame({"x": x, "y": y})


@pytest.mark.parametrize("kind", ["number-to-number", "number-to-class", "category-to-number",
                                  "category-to-class", "category-with-missing", "many-categories-to-number",
                                  "many-categories-to-class"])
def test_agrees_with_scikit_learn_on_random_data(kind):
    rng = np.random.default_rng(sum(map(ord, kind)))
    for n in (12, 60, 700, 4000):
        df = random_frame(kind, n, rng)
        seed = int(rng.integers(0, 2**32))
        result = nivola.score(df, "x", "y", random_seed=seed)
        assert result["case"] == ("classification" if kind.endswith("to-class") else "regression")
        expected = reference(*_score._prepare(df["x"], df["y"], seed))
        actual = (result["nivola"], result["model_score"], result["baseline_score"])
        assert actual == pytest.approx(expected, abs=1e-9), (kind, n)


# -- what the score says ----------------------------------------------------------

def known_answers_frame(n=5000):
    rng = np.random.default_rng(12)
    x = rng.normal(size=n)
    group = rng.integers(0, 300, n)

    def labels(k):
        return pd.Series(rng.choice([f"v{i}" for i in range(k)], n), dtype="str")

    return pd.DataFrame({
        "x": x,
        "x_band": pd.Series(np.where(x > 0.5, "high", np.where(x < -0.5, "low", "mid")), dtype="str"),
        "group": pd.Series([f"g{g:03d}" for g in group], dtype="str"),
        "group_class": pd.Series([f"c{g % 7}" for g in group], dtype="str"),
        "group_value": np.sin(group) * 100,
        "noise_number": rng.normal(size=n),
        "noise_integer": rng.integers(0, 100, n),
        "noise_category": labels(20),
        "class2": labels(2),
        "class3": labels(3),
        "class10": labels(10),
        "skewed_class": pd.Series(rng.choice(["a", "b", "c"], n, p=[0.8, 0.15, 0.05]), dtype="str"),
        "numeric": rng.normal(size=n),
    })


NOISE_PAIRS = [(feature, target)
               for feature in ("noise_number", "noise_integer", "noise_category", "group")
               for target in ("class2", "class3", "class10", "skewed_class", "numeric")]


@pytest.mark.parametrize("x,y,low,high", [
    # a feature that determines the target: 300 categories, each one value
    ("group", "group_class", 1, 1),
    ("group", "group_value", 1 - 1e-9, 1),
    ("x", "x_band", 0.99, 1),  # a step of x: only rows between two training values can miss
    # an independent feature: no better than the better naive guess
    *[(x, y, 0, 0.05) for x, y in NOISE_PAIRS],
])
def test_known_answers_on_5000_rows(x, y, low, high):
    df = known_answers_frame()
    assert low <= nivola.score(df, x, y, random_seed=0)["nivola"] <= high


def test_the_result_describes_the_model_and_its_baseline():
    df = known_answers_frame(400)
    regression = nivola.score(df, "x", "numeric", random_seed=0)
    classification = nivola.score(df, "x", "class3", random_seed=0)
    for result in (regression, classification):
        assert "no depth or leaf-size limit" in result["model"]
        assert "4-fold cross-validation" in result["model"]
    assert regression["model"].startswith("decision tree regressor")
    assert "median" in regression["model"]
    assert classification["model"].startswith("decision tree classifier")
    assert "most common class" in classification["model"] and "class shares" in classification["model"]
    # three balanced classes: the guess by the shares (about 1/3) beats the most common class (about 1/6)
    assert classification["baseline_score"] == pytest.approx(1 / 3, abs=0.01)


def test_a_function_of_the_feature_scores_high_and_noise_scores_zero():
    rng = np.random.default_rng(1)
    x = rng.uniform(-3, 3, 3000)
    df = pd.DataFrame({"x": x, "square": x * x, "noise": rng.normal(size=3000),
                       "sign": np.where(x > 0, "plus", "minus")})
    assert nivola.score(df, "x", "square", random_seed=0)["nivola"] > 0.95
    assert nivola.score(df, "x", "sign", random_seed=0)["nivola"] > 0.95
    # the square of x says nothing about the sign of x
    assert nivola.score(df, "square", "x", random_seed=0)["nivola"] < 0.05
    assert nivola.score(df, "noise", "square", random_seed=0)["nivola"] == 0


@pytest.mark.parametrize("x,y,case,score", [
    ("num", "num", "predict_itself", 1),
    ("num", "constant", "target_is_constant", 0),
    ("num", "constant_text", "target_is_constant", 0),
    ("num", "constant_after_missing", "target_is_constant", 0),
    ("num", "ids", "target_is_id", 0),
    ("ids", "num", "feature_is_id", 0),
    ("distinct_numbers", "num", "regression", None),  # distinct numbers are no ID
    ("num", "distinct_numbers", "regression", None),
    ("num", "integers", "regression", None),
    ("num", "flag", "classification", None),
    ("num", "nullable_flag", "classification", None),
    ("num", "category", "classification", None),
    ("when", "num", "regression", None),
    ("num", "when", "regression", None),
    ("span", "num", "regression", None),
    ("flag", "num", "regression", None),
])
def test_cases(x, y, case, score):
    n = 400
    rng = np.random.default_rng(2)
    num = rng.normal(size=n)
    df = pd.DataFrame({
        "num": num,
        "constant": 7.0,
        "constant_text": "same",
        "constant_after_missing": [np.nan if i % 2 else 3 for i in range(n)],
        "ids": [f"id{i}" for i in range(n)],
        "distinct_numbers": rng.permutation(n).astype(float),
        "integers": (num * 3).round().astype(int),
        "flag": num > 0,
        "nullable_flag": pd.array([None if i % 9 == 0 else v for i, v in enumerate(num > 0)], dtype="boolean"),
        "category": pd.Categorical(np.where(num > 1, "c", np.where(num > 0, "b", "a"))),
        "when": pd.Timestamp("2024-01-01", tz="Europe/Berlin") + pd.to_timedelta(num * 1e5, unit="s"),
        "span": pd.to_timedelta(num * 60, unit="s"),
    })
    result = nivola.score(df, x, y, random_seed=3)
    assert result["case"] == case
    assert result["is_valid_score"] is True
    assert (result["x"], result["y"]) == (x, y)
    if score is not None:
        assert result["nivola"] == score
        assert result["metric"] is result["model_score"] is result["baseline_score"] is None
    else:
        assert 0 <= result["nivola"] <= 1
        metric = "mean absolute error" if case == "regression" else "weighted F1"
        assert result["metric"] == metric
        assert isinstance(result["model_score"], float) and isinstance(result["baseline_score"], float)
        assert result["model"].startswith("decision tree")


def test_categories_are_coded_in_the_order_of_their_values():
    # A tree cuts codes in order.  With 3,000 categories in 5,000 rows, about a
    # fifth of the rows hold a category that no training fold has seen: the
    # tree predicts it by its neighbours in code order.  A target that is "low"
    # for the first half of the values follows that order; one that alternates
    # between neighbouring values needs the declared order of the categorical.
    rng = np.random.default_rng(9)
    k = 3000
    names = np.array([f"k{i:04d}" for i in range(k)])
    picks = rng.integers(0, k, 5000)  # the categories appear in random order
    declared_order = np.concatenate([names[::2], names[1::2]])
    df = pd.DataFrame({
        "text": pd.Series(names[picks], dtype="str"),
        "first_half": np.where(picks < k // 2, "low", "high"),
        "declared": pd.Categorical(names[picks], categories=declared_order),
        "even": np.where(picks % 2 == 0, "low", "high"),
    })
    assert nivola.score(df, "text", "first_half", random_seed=0)["nivola"] > 0.99
    assert nivola.score(df, "declared", "even", random_seed=0)["nivola"] > 0.99
    assert nivola.score(df, "text", "even", random_seed=0)["nivola"] < 0.7


TEXTS = ["b", None, "a", "é", "Z", "b", "aa", "😀", "ß", None, ""]


@pytest.mark.parametrize("column", [
    pd.Series(TEXTS, dtype="str"),
    pd.Series(TEXTS, dtype=pd.StringDtype("python")),
    pd.Series(TEXTS, dtype=pd.StringDtype("pyarrow")),
    pd.Series(TEXTS, dtype=object),
    pd.Series(pd.Categorical(TEXTS)),
    pd.Series([True, None, False, True], dtype="boolean"),
    pd.Series([True, False, False, True]),
], ids=["str", "python-str", "arrow-str", "object", "categorical", "nullable-bool", "bool"])
def test_codes_follow_the_sorted_values_and_missing_values_have_none(column):
    codes = _score._codes(column)
    missing = column.isna().to_numpy()
    assert np.isnan(codes[missing]).all() and not np.isnan(codes[~missing]).any()
    present = column[~missing]
    if isinstance(column.dtype, pd.CategoricalDtype):
        order = list(column.cat.categories)
    else:
        order = sorted(set(present))  # Python's own order: text by code points
    expected = [order.index(v) for v in present]
    assert codes[~missing].tolist() == expected


# -- rows: missing values and sampling ------------------------------------------

def test_missing_targets_and_numeric_features_drop_their_rows_missing_categories_are_a_value():
    n = 2000
    rng = np.random.default_rng(4)
    x = rng.uniform(0, 10, n)
    y = np.floor(x)
    y_missing = y.copy()
    y_missing[rng.random(n) < 0.3] = np.nan
    y_missing[:3] = [np.inf, -np.inf, np.nan]
    x_missing = x.copy()
    x_missing[rng.random(n) < 0.3] = np.nan
    label = pd.Series(np.where(x > 5, "big", "small"), dtype="str")
    label[rng.random(n) < 0.2] = None
    df = pd.DataFrame({"x": x, "y": y, "y_missing": y_missing, "x_missing": x_missing, "label": label,
                       "label_is_missing": np.where(label.isna(), "yes", "no")})
    clean = nivola.score(df, "x", "y", random_seed=0)["nivola"]
    assert clean > 0.95
    assert nivola.score(df, "x", "y_missing", random_seed=0)["nivola"] > 0.95
    assert nivola.score(df, "x_missing", "y", random_seed=0)["nivola"] > 0.95
    # the missing category predicts a target that says where it is missing
    assert nivola.score(df, "label", "label_is_missing", random_seed=0)["nivola"] == 1

    xs, _, ys, _, folds, n_folds = _score._prepare(df["x_missing"], df["y_missing"], 0)
    assert not np.isnan(xs).any() and np.isfinite(ys).all()
    assert len(xs) == (df["x_missing"].notna() & np.isfinite(df["y_missing"])).sum()
    assert sorted(np.bincount(folds)) == sorted(np.bincount(np.arange(len(xs)) % n_folds))


def test_at_most_5000_rows_are_drawn_and_the_seed_decides_which():
    n = 30000
    rng = np.random.default_rng(5)
    df = pd.DataFrame({"x": rng.normal(size=n)})
    df["y"] = np.sin(df["x"] * 2) + rng.normal(size=n)
    df.loc[::3, "y"] = np.nan

    def drawn(seed):
        xs, _, ys, _, folds, _ = _score._prepare(df["x"], df["y"], seed)
        return xs, ys, folds

    xs, ys, folds = drawn(11)
    assert len(xs) == _tree.SAMPLE_LIMIT == 5000
    assert not np.isnan(ys).any()
    assert set(xs) <= set(df["x"][df["y"].notna()])
    again = drawn(11)
    assert all(np.array_equal(a, b) for a, b in zip((xs, ys, folds), again))
    assert not np.array_equal(xs, drawn(12)[0])
    assert nivola.score(df, "x", "y", random_seed=11) == nivola.score(df, "x", "y", random_seed=11)
    assert nivola.score(df, "x", "y", random_seed=11) != nivola.score(df, "x", "y", random_seed=12)
    # no seed: a fresh one each time, still a valid score
    assert nivola.score(df, "x", "y")["is_valid_score"] is True


# -- failures -------------------------------------------------------------------

def failing_frames():
    dup = pd.DataFrame([[1, 2], [3, 4]], columns=["a", "a"])
    lists = pd.DataFrame({"a": [1.0, 2.0, 3.0], "b": [[1], [2], [1]]})
    return [
        ("no column", pd.DataFrame({"a": [1, 2]}), "a", "missing", {}, KeyError),
        ("duplicate name", dup, "a", "b", {}, (ValueError, KeyError)),
        ("not a frame", {"a": [1], "b": [2]}, "a", "b", {}, TypeError),
        ("no usable row", pd.DataFrame({"a": [1.0, 2.0], "b": [np.nan, np.inf]}), "a", "b", {}, ValueError),
        ("empty frame", pd.DataFrame({"a": [], "b": []}), "a", "b", {}, ValueError),
        ("unhashable values", lists, "a", "b", {}, TypeError),
        ("negative seed", pd.DataFrame({"a": [1.0, 2.0], "b": [1.0, 3.0]}), "a", "b", {"random_seed": -1},
         ValueError),
    ]


@pytest.mark.parametrize("name,df,x,y,kwargs,error", failing_frames(), ids=[f[0] for f in failing_frames()])
def test_failures_raise_or_are_reported_with_catch_errors(name, df, x, y, kwargs, error):
    with pytest.raises(error):
        nivola.score(df, x, y, **kwargs)
    for invalid in (0, -1, None):
        result = nivola.score(df, x, y, invalid_score=invalid, catch_errors=True, **kwargs)
        assert result["is_valid_score"] is False
        assert result["nivola"] is invalid
        assert (result["x"], result["y"], result["case"]) == (x, y, "error")
        assert result["error"]


def test_score_takes_every_argument_by_keyword():
    df = pd.DataFrame({"a": [1.0, 2, 3, 4, 5, 6], "b": [0.0, 0, 0, 1, 1, 1]})
    assert nivola.score(df=df, x="a", y="b", random_seed=1, catch_errors=True)["is_valid_score"] is True


# -- the frame, threads -----------------------------------------------------------

def mixed_frame(n=6000, seed=6):
    rng = np.random.default_rng(seed)
    num = rng.normal(size=n)
    frame = pd.DataFrame({
        "num": num,
        "with_gaps": np.where(rng.random(n) < 0.2, np.nan, num * 2 + rng.normal(size=n)),
        "int": pd.array(np.where(rng.random(n) < 0.1, None, (num * 4).round()), dtype="Int64"),
        "text": pd.Series(np.where(num > 0, "up", "down"), dtype="str"),
        "cat": pd.Categorical(rng.choice(["x", "y", "z"], size=n)),
        "flag": num > 0.5,
        "obj": pd.Series([None if i % 7 == 0 else f"o{i % 13}" for i in range(n)], dtype=object),
        "when": pd.date_range("2020-01-01", periods=n, freq="h"),
    })
    frame.loc[3, "text"] = None
    return frame


def test_scores_never_change_the_frame():
    df = mixed_frame()
    before = df.copy(deep=True)
    for x in df.columns:
        for y in ("with_gaps", "text", "obj"):
            nivola.score(df, x, y, random_seed=1, catch_errors=True)
    nivola.matrix(df, random_seed=1)
    nivola.predictors(df, "text", random_seed=1)
    pd.testing.assert_frame_equal(df, before)


def test_threads_compute_the_same_scores():
    df = mixed_frame()
    pairs = [(x, y) for x in df.columns for y in df.columns]
    alone = [nivola.score(df, x, y, random_seed=9) for x, y in pairs]
    start = threading.Barrier(8)

    def run(offset):
        start.wait()
        order = pairs[offset:] + pairs[:offset]
        results = {pair: nivola.score(df, *pair, random_seed=9) for pair in order}
        return [results[pair] for pair in pairs]

    with ThreadPoolExecutor(8) as pool:
        for results in pool.map(run, range(0, 8 * 7, 7)):
            assert results == alone


# -- predictors and the matrix ------------------------------------------------------

@pytest.fixture(params=["serial", "threaded"])
def column_reading(request, monkeypatch):
    """Columns read one after the other, or in threads (from the first row on)."""
    if request.param == "threaded":
        monkeypatch.setattr(_score, "_THREADED_READ_ROWS", 0)
    return request.param


def test_every_matrix_cell_is_the_single_score(column_reading):
    df = mixed_frame(n=7000)
    table = nivola.matrix(df, random_seed=21)
    assert list(table.columns) == list(_score.KEYS)
    assert len(table) == len(df.columns) ** 2
    assert list(zip(table["x"], table["y"])) == [(x, y) for y in df.columns for x in df.columns]
    for row in table.to_dict("records"):
        single = nivola.score(df, row["x"], row["y"], random_seed=21)
        assert row["case"] == single["case"]
        assert row["nivola"] == single["nivola"], (row["x"], row["y"])
        if single["model_score"] is not None:
            assert (row["model_score"], row["baseline_score"]) == (single["model_score"], single["baseline_score"])
    diagonal = table[table["x"] == table["y"]]
    assert set(diagonal["case"]) == {"predict_itself"} and set(diagonal["nivola"]) == {1.0}


@pytest.mark.parametrize("every, threads", [(0.0, 1), (0.0, None), (60.0, None)])
def test_matrix_reports_progress_and_stops_when_the_callback_raises(monkeypatch, every, threads):
    # every 0: a report after each pair the calling thread computes; 60: only the final one.
    # With other threads, they may compute every pair before the calling thread takes one
    # (on a busy machine), so only one thread makes the number of reports certain.
    monkeypatch.setattr(_score, "_PROGRESS_EVERY", every)
    if threads is not None:
        monkeypatch.setattr(_score, "_threads", lambda: threads)
    rng = np.random.default_rng(7)
    df = pd.DataFrame(rng.normal(size=(300, 12)), columns=[f"c{i}" for i in range(12)])
    calls = []
    thread = threading.get_ident()
    nivola.matrix(df, random_seed=1,
                  progress=lambda done, total: calls.append((done, total, threading.get_ident())))
    assert calls[-1][:2] == (144, 144)
    assert {t for _, _, t in calls} == {thread}
    done = [d for d, _, _ in calls]
    assert done == sorted(done)
    if every == 0 and threads == 1:
        # the 12 scores of a column for itself are done from the start, then one report a pair
        assert done == [*range(13, 145), 144]
    elif every != 0:
        assert len(calls) == 1

    class Cancelled(Exception):
        pass

    seen = []

    def cancel(done, total):
        seen.append(done)
        raise Cancelled

    with pytest.raises(Cancelled):
        nivola.matrix(df, random_seed=1, progress=cancel)
    assert len(seen) == 1  # no report after the one that raised


def test_matrix_with_a_broken_column(column_reading):
    df = pd.DataFrame({"a": [1.0, 2, 3, 4, 5, 6], "b": [[1], [2], [3], [4], [5], [6]], "c": [0.0, 0, 0, 1, 1, 1]})
    with pytest.raises(TypeError):
        nivola.matrix(df, random_seed=1)
    table = nivola.matrix(df, random_seed=1, catch_errors=True, invalid_score=-1)
    broken = (table["x"] == "b") | (table["y"] == "b")
    assert not table.loc[broken, "is_valid_score"].any()
    assert (table.loc[broken, "nivola"] == -1).all()
    assert table.loc[~broken, "is_valid_score"].all()
    assert nivola.matrix(df, columns=["a", "nope"], catch_errors=True)["is_valid_score"].tolist() == [
        True, False, False, False]


def test_predictors_rank_the_other_columns():
    rng = np.random.default_rng(8)
    n = 2000
    x = rng.uniform(0, 1, n)
    df = pd.DataFrame({"weak": x + rng.normal(size=n), "target": x, "noise": rng.normal(size=n),
                       "strong": x + rng.normal(size=n) * 0.01, "also_noise": rng.normal(size=n)})
    ranked = nivola.predictors(df, "target", random_seed=3)
    assert list(ranked["x"][:2]) == ["strong", "weak"]
    assert set(ranked["x"]) == {"weak", "noise", "strong", "also_noise"}
    assert (ranked["y"] == "target").all()
    assert list(ranked["nivola"]) == sorted(ranked["nivola"], reverse=True)
    # equal scores keep the column order
    assert list(ranked["x"][2:]) == ["noise", "also_noise"]
    with pytest.raises(KeyError):
        nivola.predictors(df, "nope")


# -- frames read with Arrow -----------------------------------------------------

def surveyed(n=400, seed=11):
    """Heights by species and sex, a birth date and a count with missing values: the species a categorical with
    missing values (what a polars Categorical becomes), the sex a text."""
    rng = np.random.default_rng(seed)
    species = rng.choice(["oak", "ash", "elm"], n)
    sex = rng.choice(["f", "m"], n)
    height = np.where(species == "oak", 20.0, 12.0) + np.where(sex == "f", 1.5, 0.0) + rng.normal(0, 1, n)
    frame = pd.DataFrame({
        "height": height,
        "species": pd.Categorical(np.where(rng.random(n) < 0.1, None, species)),
        "sex": pd.Series(np.where(rng.random(n) < 0.05, None, sex), dtype="str"),
        "born": pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 900, n), unit="D"),
        "count": pd.array(np.where(rng.random(n) < 0.1, None, rng.integers(0, 9, n)), dtype="Int64"),
    })
    return frame


def _through(write, read):
    import io

    buffer = io.BytesIO()
    write(buffer)
    buffer.seek(0)
    return read(buffer)


def arrow_readings():
    """The frame as each writer and reader gives it with Arrow: dictionaries with int32, uint32 (polars'
    Categorical) or string_view values (polars' IPC file), timestamps, nullable whole numbers."""
    pa = pytest.importorskip("pyarrow")
    pl = pytest.importorskip("polars")
    duckdb = pytest.importorskip("duckdb")
    frame = surveyed()
    polars_frame = pl.from_pandas(frame)
    return {
        "pyarrow": lambda: pa.Table.from_pandas(frame).to_pandas(types_mapper=pd.ArrowDtype),
        "parquet, Arrow": lambda: _through(lambda f: frame.to_parquet(f),
                                           lambda f: pd.read_parquet(f, dtype_backend="pyarrow")),
        "polars to_pandas": lambda: polars_frame.to_pandas(use_pyarrow_extension_array=True),
        "polars parquet": lambda: _through(polars_frame.write_parquet,
                                           lambda f: pd.read_parquet(f, dtype_backend="pyarrow")),
        "polars IPC": lambda: _through(polars_frame.write_ipc, lambda f: pd.read_feather(f, dtype_backend="pyarrow")),
        "duckdb arrow": lambda: duckdb.from_df(frame).to_arrow_table().to_pandas(types_mapper=pd.ArrowDtype),
    }


@pytest.mark.parametrize("reading", ["pyarrow", "parquet, Arrow", "polars to_pandas", "polars parquet", "polars IPC",
                                     "duckdb arrow"])
def test_a_frame_read_with_arrow_scores_as_its_counterpart(reading):
    from zandoro.arrow.counterparts import counterpart_frame

    df = arrow_readings()[reading]()
    assert any(isinstance(dtype, pd.ArrowDtype) for dtype in df.dtypes)
    plain = counterpart_frame(df)
    assert not any(isinstance(dtype, pd.ArrowDtype) for dtype in plain.dtypes)
    mine, theirs = nivola.matrix(df, random_seed=3), nivola.matrix(plain, random_seed=3)
    assert mine["error"].isna().all(), mine.loc[mine["error"].notna(), "error"].tolist()
    pd.testing.assert_frame_equal(mine, theirs)
    pd.testing.assert_frame_equal(nivola.predictors(df, "height", random_seed=3),
                                  nivola.predictors(plain, "height", random_seed=3))
    assert nivola.score(df, "species", "height", random_seed=3) == nivola.score(plain, "species", "height",
                                                                               random_seed=3)
    # The species predicts the height well, as it is drawn.
    assert nivola.score(df, "species", "height", random_seed=3)["nivola"] > 0.5
