"""The data-frame manager: normalization, history, code assembly and live export."""

import numpy as np
import pandas as pd
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import zandoro.config as config
import zandoro.framekeeper as framekeeper
from zandoro.framekeeper import LAST_LIST_ITEM, DfManager, updates_live_code_export
from zandoro.helper import DF_NEW, DF_OLD, ZandoroError
from conftest import close_earlier_windows
from manager_fakes import CodeStep, Events, FakeOutlet, FakeTabSection, FakeWrangler, Step, frame, is_bound_copy, run_export

FLAGS = (
    "_converted_to_frame",
    "_flattened_columns",
    "_did_reset_index",
    "_turned_column_names_into_strings",
    "_renamed_duplicate_columns",
)
CONV, FLAT, RESET, STRINGS, RENAMED = FLAGS

FLATTEN_INITIAL = 'df.columns = ["_".join([str(index) for index in multi_index]) for multi_index in df.columns.ravel()]\n'
FLATTEN_STEP = "\n{N}.columns = ['_'.join([str(index) for index in multi_index]) for multi_index in {N}.columns.ravel()]"


@pytest.fixture
def options():
    """Set manager options for one test: options(undo_levels=2, live=False)."""

    def set_options(undo_levels=10, live=True, budget=None):
        config.set_option("global.undo_levels", undo_levels)
        config.set_option("global.show_live_code_export", live)
        if budget is not None:
            # Closed before the budget changes: the change is checked over every open window.
            close_earlier_windows()
            config.set_option("global.undo_memory_budget", budget)

    yield set_options
    config.reset_option("global.undo_levels")
    config.reset_option("global.show_live_code_export")
    config.reset_option("global.undo_memory_budget")


def manager(df=None, name="df", **kwargs):
    df = frame() if df is None else df
    symbols = kwargs.pop("symbols", None)
    return DfManager(df, {name: df} if symbols is None else symbols, df_name=kwargs.pop("df_name", name), **kwargs)


# ---------------------------------------------------------------- normalization


def multi_columns(tuples, data=None):
    columns = pd.MultiIndex.from_tuples(tuples)
    return pd.DataFrame([data or list(range(len(tuples)))], columns=columns)


NORMALIZATION_CASES = [
    # id, frame, flags, expected labels, initial code (name df), step code lines ({N} = DF_NEW)
    ("normal", lambda: frame(), (), ["a", "b"], "", ""),
    ("no columns", lambda: pd.DataFrame(index=range(3)), (), [], "", ""),
    ("series", lambda: pd.Series([1, 2, 3], name="x"), (CONV,), ["x"], "df = df.to_frame()\n", "\n{N} = {N}.to_frame()"),
    (
        "unnamed series",
        lambda: pd.Series([1.5, 2.5]),
        (CONV, STRINGS),
        ["0"],
        "df = df.to_frame()\ndf.columns = [str(column) for column in df.columns]\n",
        "\n{N} = {N}.to_frame()\n{N}.columns = [str(column) for column in {N}.columns]",
    ),
    (
        "column levels",
        lambda: multi_columns([("sales", 2020), ("sales", 2021), ("a", "")]),
        (FLAT,),
        ["sales_2020", "sales_2021", "a_"],
        FLATTEN_INITIAL,
        FLATTEN_STEP,
    ),
    ("three levels", lambda: multi_columns([("x", "y", "z"), ("x", "y", "")]), (FLAT,), ["x_y_z", "x_y_"],
     FLATTEN_INITIAL, FLATTEN_STEP),
    (
        "flattened names collide",
        lambda: multi_columns([("a_b", "c"), ("a", "b_c")]),
        (FLAT, RENAMED),
        ["a_b_c", "a_b_c_2"],
        FLATTEN_INITIAL + "df.columns = ['a_b_c', 'a_b_c_2']\n",
        FLATTEN_STEP + "\n{N}.columns = ['a_b_c', 'a_b_c_2']",
    ),
    (
        "column and row levels",
        lambda: pd.DataFrame(
            [[1, 2], [3, 4]],
            index=pd.MultiIndex.from_tuples([("a", 1), ("b", 2)], names=["k1", "k2"]),
            columns=pd.MultiIndex.from_tuples([("x", 1), ("x", 2)]),
        ),
        (FLAT, RESET),
        ["k1", "k2", "x_1", "x_2"],
        FLATTEN_INITIAL + "df = df.reset_index()\n",
        FLATTEN_STEP + "\n{N} = {N}.reset_index()",
    ),
    (
        "named row index",
        lambda: frame().set_index("b"),
        (RESET,),
        ["b", "a"],
        "df = df.reset_index()\n",
        "\n{N} = {N}.reset_index()",
    ),
    (
        "index name already a column",
        lambda: pd.DataFrame({"a": [1, 2]}, index=pd.Index([5, 6], name="a")),
        (RESET, RENAMED),
        ["a", "a_2"],
        "df = df.reset_index(allow_duplicates=True)\ndf.columns = ['a', 'a_2']\n",
        "\n{N} = {N}.reset_index(allow_duplicates=True)\n{N}.columns = ['a', 'a_2']",
    ),
    (
        "integer labels",
        lambda: pd.DataFrame([[1, 2, 3]]),
        (STRINGS,),
        ["0", "1", "2"],
        "df.columns = [str(column) for column in df.columns]\n",
        "\n{N}.columns = [str(column) for column in {N}.columns]",
    ),
    (
        "integer 1 and text 1",
        lambda: pd.DataFrame([[1, 2]], columns=pd.Index([1, "1"], dtype=object)),
        (STRINGS, RENAMED),
        ["1", "1_2"],
        "df.columns = [str(column) for column in df.columns]\ndf.columns = ['1', '1_2']\n",
        "\n{N}.columns = [str(column) for column in {N}.columns]\n{N}.columns = ['1', '1_2']",
    ),
    (
        "duplicate labels, quotes and backslashes",
        lambda: pd.DataFrame([[1, 2, 3, 4]], columns=["it's", 'say "hi"', "it's", "a\\b"]),
        (RENAMED,),
        ["it's", 'say "hi"', "it's_2", "a\\b"],
        "df.columns = [\"it's\", 'say \"hi\"', \"it's_2\", 'a\\\\b']\n",
        "\n{N}.columns = [\"it's\", 'say \"hi\"', \"it's_2\", 'a\\\\b']",
    ),
]
CASE_IDS = [case[0] for case in NORMALIZATION_CASES]


@pytest.mark.parametrize("case", NORMALIZATION_CASES, ids=CASE_IDS)
def test_initial_normalization_flags_frame_and_code(case):
    _, make, flags, labels, initial_code, _ = case
    user_df = make()
    user_labels = list(user_df.index) if isinstance(user_df, pd.Series) else list(user_df.columns)
    m = manager(user_df)

    assert {flag for flag in FLAGS if getattr(m, flag)} == set(flags)
    assert m._df_was_normalized() is bool(flags)
    assert m._df_needs_normalization(user_df) is bool(flags)
    assert list(m.df.columns) == labels
    assert isinstance(m.df, pd.DataFrame)
    assert m._is_valid_df_index(m.df)
    # A normal frame is shared; any other is copied and the user's labels stay.
    assert (m.df is user_df) is (not flags)
    assert (list(user_df.index) if isinstance(user_df, pd.Series) else list(user_df.columns)) == user_labels
    assert m.get_transformations_code() == initial_code
    # The code repeats the normalization on the user's frame.
    scope = run_export(initial_code, "df", user_df)
    pd.testing.assert_frame_equal(scope["df"], m.df)


@pytest.mark.parametrize("case", NORMALIZATION_CASES, ids=CASE_IDS)
def test_step_normalization_appends_lines_and_keeps_the_step_frame(case):
    _, make, flags, labels, _, step_lines = case
    m = manager()
    produced = make()
    code = f"{DF_NEW} = {DF_OLD}"
    record = {"result_df": produced, "code": code, "description": "<b>Step</b>"}

    assert m._maybe_normalize_transformation(record) is None

    assert record["code"] == code + step_lines.replace("{N}", DF_NEW)
    assert record["description"] == "<b>Step</b>" + (" and, afterwards, normalized dataframe" if flags else "")
    assert (record["result_df"] is produced) is (not flags)
    assert list(record["result_df"].columns) == labels
    # The manager's own flags belong to its starting frame only.
    assert not m._df_was_normalized()
    scope = run_export(record["code"], DF_OLD, produced)
    pd.testing.assert_frame_equal(scope[DF_NEW], record["result_df"])


def _column_replaced(df):
    out = df.copy(deep=False)
    out["a"] = out["a"].astype("float64")
    return out


def _index_named(df):
    out = _column_replaced(df)
    out.index.name = "n"  # on the copy's own view of the rows
    return out


def _index_named_in_place(df):
    df.index.name = "n"
    return df


def _labels_repeated(df):
    out = df.copy(deep=False)
    out.columns = ["a", "a"]
    return out


def _dated_rows(df):
    return df.set_axis(pd.date_range("2021-01-01", periods=2))


@pytest.mark.parametrize("change,lines", [
    (lambda df: df, ""),
    (_column_replaced, ""),
    (lambda df: df.loc[df["a"] > 1], ""),
    (_index_named, f"\n{DF_NEW} = {DF_NEW}.reset_index()"),
    (_index_named_in_place, f"\n{DF_NEW} = {DF_NEW}.reset_index()"),
    (_labels_repeated, None),  # its own lines: the renaming
    (_dated_rows, f"\n{DF_NEW} = {DF_NEW}.reset_index()"),
    (lambda df: df["a"], f"\n{DF_NEW} = {DF_NEW}.to_frame()"),
], ids=["same", "column-replaced", "rows-filtered", "index-named", "index-named-in-place", "labels-repeated",
        "dated-rows", "series"])
def test_a_step_after_a_normal_frame_is_normalized_when_it_needs_it(change, lines):
    # The pass remembers the last frame it left normal by its labels and row index: a
    # frame made from it (a shallow copy, a view of its labels) that changed what makes
    # it normal since is normalized as any other, and one that did not gets no lines.
    m = manager()
    produced = pd.DataFrame({"a": [1, 2], "b": [3, 4]})
    m._maybe_normalize_transformation({"result_df": produced, "code": "", "description": ""})
    again = {"result_df": change(produced), "code": "", "description": ""}
    m._maybe_normalize_transformation(again)
    normal = again["result_df"]
    assert isinstance(normal, pd.DataFrame) and m._is_valid_df_index(normal)
    assert not normal.columns.has_duplicates and not m._df_needs_normalization(normal)
    if lines is None:
        assert again["code"] and list(normal.columns) != ["a", "a"]
    else:
        assert again["code"] == lines
    assert again["description"] == (" and, afterwards, normalized dataframe" if again["code"] else "")


@pytest.mark.parametrize(
    "index,valid",
    [
        (pd.RangeIndex(3), True),
        (pd.Index([0, 5, 9]), True),  # rows filtered out
        (pd.Index([3, 1, 2], dtype="int32"), True),
        (pd.RangeIndex(3, name="n"), False),
        (pd.Index([0, 5, 9], name="n"), False),
        (pd.date_range("2021-01-01", periods=3), False),
        (pd.Index(["x", "y", "z"]), False),
        (pd.Index([0.5, 1.5, 2.5]), False),
        (pd.Index([0, 1, 2], dtype="uint64"), False),
        (pd.CategoricalIndex([0, 1, 2]), False),
        (pd.MultiIndex.from_tuples([(0, 0), (1, 1), (2, 2)]), False),
    ],
    ids=repr,
)
def test_row_index_validity(index, valid):
    m = manager()
    df = pd.DataFrame({"a": [1, 2, 3]}, index=index)
    assert m._is_valid_df_index(df) is valid
    record = {"result_df": df, "code": "", "description": ""}
    assert m._maybe_reset_index_new(record) is (not valid)


@pytest.mark.parametrize(
    "labels,expected",
    [
        (["a", "a", "a"], ["a", "a_2", "a_3"]),
        (["b", "a", "b", "a"], ["b", "a", "b_2", "a_2"]),
        (["a", "a_2", "a"], ["a", "a_2", "a_3"]),
        (["a", "a", "a_2"], ["a", "a_2", "a_2_2"]),
        (["a_2", "a", "a"], ["a_2", "a", "a_3"]),
        (["a", "b"], ["a", "b"]),
        ([], []),
    ],
)
def test_unique_column_names_rule(labels, expected):
    assert manager().create_unique_column_names(labels) == expected


def reference_unique_names(labels):
    """The renaming rule as stated: a linear search over the names made so far."""
    unique = []
    for old in labels:
        fudge, new = 1, old
        while new in unique:
            fudge += 1
            new = "{}_{}".format(old, fudge)
        unique.append(new)
    return unique


@settings(deadline=None)  # a busy machine is no fault of the rule
@given(st.lists(st.sampled_from(["a", "b", "a_2", "a_3", "a_2_2", "b_2", "a_2_3"]), max_size=30))
def test_unique_column_names_match_the_rule_for_any_labels(labels):
    result = manager().create_unique_column_names(labels)
    assert result == reference_unique_names(labels)
    assert len(set(result)) == len(result)


@pytest.mark.parametrize("items,dup", [([], False), (["a", "b"], False), (["a", "a"], True), ([1, 1.0], True)])
def test_duplicate_entries(items, dup):
    assert manager().has_duplicate_list_entries(items) is dup


def test_unhashable_label_fails_with_type_error():
    with pytest.raises(TypeError):
        manager().has_duplicate_list_entries([["a"], ["a"]])


def test_renamed_labels_enter_code_as_literals_whatever_their_repr():
    class Sneaky(str):
        def __repr__(self):
            return "__import__('os').getcwd()"

    m = manager()
    df = pd.DataFrame([[1, 2]], columns=pd.Index([Sneaky("a"), Sneaky("a")], dtype=object))
    record = {"result_df": df, "code": "", "description": ""}
    m._maybe_rename_duplicate_column_names_new(record)
    assert record["code"] == f"\n{DF_NEW}.columns = ['a', 'a_2']"


def test_labels_that_are_text_subclasses_count_as_strings():
    class Label(str):
        pass

    df = pd.DataFrame([[1, 2]], columns=pd.Index([Label("a"), "b"], dtype=object))
    m = manager(df)
    assert m.df is df and not m._df_was_normalized()


def test_renamed_column_names_exist_only_after_renaming():
    assert not hasattr(manager(), "_renamed_column_names")
    m = manager(pd.DataFrame([[1, 2]], columns=["a", "a"]))
    assert m._renamed_column_names == ["a", "a_2"]


# ---------------------------------------------------------------- construction and names


@pytest.mark.parametrize(
    "setup_code,expected",
    [(None, ""), ("", "\n"), ("\n\n  df = pd.read_csv('x.csv')  \n \n", "df = pd.read_csv('x.csv')\n")],
)
def test_setup_code(setup_code, expected):
    assert manager(setup_code=setup_code)._setup_code == expected


def test_initial_user_code():
    m = manager()
    assert m._initial_user_code == "" and m.get_initial_user_code() == ""
    m.set_initial_user_code(None)
    assert m.get_initial_user_code() is None
    assert manager(initial_user_code="df = load()").get_initial_user_code() == "df = load()"


def test_empty_or_omitted_namespace_is_the_notebook_namespace(monkeypatch):
    notebook = {"other": 1}
    monkeypatch.setattr("zandoro.setup.nameshelf.get_nameshelf", lambda: notebook)
    df = frame()
    assert DfManager(df).symbols is notebook
    assert DfManager(df, {}).symbols is notebook
    given_symbols = {"x": 1}
    m = DfManager(df, given_symbols)
    assert m.symbols is given_symbols
    given_symbols["late"] = df
    assert m.symbols["late"] is df


def test_namespace_none_is_a_type_error():
    with pytest.raises(TypeError):
        DfManager(frame(), None)


def test_name_search_order_identity_and_private_names():
    df = frame()
    symbols = {"first": df, "_hidden": df, "copy": df.copy(), "second": df}
    m = DfManager(df, symbols)
    assert m._get_variable_names_of_df() == ["first", "second"]
    assert m._get_default_variable_name_of_df() == "first"
    assert m._original_df_name == "first"
    assert m.user_imported(df) and not m.user_imported(df.copy())


@pytest.mark.parametrize("symbols", [{"_df": "self"}, {"x": 1}, {"class": "self", "a b": "self", 3: "self"}])
def test_no_usable_name_gives_your_df(symbols):
    df = frame()
    symbols = {key: df if value == "self" else value for key, value in symbols.items()}
    m = DfManager(df, symbols)
    assert m._get_df_name_options() == ["YOUR_DF"]
    assert m._get_default_variable_name_of_df() is None
    assert m._original_df_name == "YOUR_DF"
    assert m.user_imported(df) is any(v is df for v in symbols.values())


@pytest.mark.parametrize("name", ["", "2df", "my df", "class", "__df__", "df;import os"])
def test_given_frame_name_must_be_a_variable_name(name):
    with pytest.raises(ZandoroError):
        DfManager(frame(), {"x": 1}, df_name=name)


def test_options_are_read_once(options):
    options(undo_levels=3, live=False)
    m = manager()
    options(undo_levels=5, live=True)
    assert (m.undo_levels, m.show_live_code_export) == (3, False)


def test_registration_replaces_and_does_nothing_else():
    events = Events()
    m = manager()
    first, second = FakeWrangler(events), FakeWrangler(events)
    m.register_wrangler(first)
    m.register_wrangler(second)
    m.register_tab_section(FakeTabSection(events))
    assert m.wrangler is second and events == []


# ---------------------------------------------------------------- history


def applied(m, *dfs, names=None):
    steps = []
    for position, df in enumerate(dfs):
        new = names[position] if names else "df"
        step = Step(df, old=m.get_current_df_name(), new=new, description=f"step {position}")
        m.update_transformation(step)
        steps.append(step)
    return steps


def held(steps):
    return [s.result["result_df"] is not None for s in steps]


def test_empty_history_readers():
    m = manager()
    assert m.get_current_df() is m.df and m.penultimate_df() is m.df
    assert m.get_current_df_name() == "df" == m.get_penultimate_df_name()
    assert not m._user_added_transformations() and not m.undo_is_possible() and not m.redo_is_possible()
    assert m.is_new_transformation(object())


def test_current_and_penultimate_frames_follow_the_steps():
    m = manager()
    f1, f2, f3 = frame(1), frame(2), frame(3)
    applied(m, f1, names=["one"])
    assert m.get_current_df() is f1 and m.penultimate_df() is m.df and m.get_penultimate_df_name() == "df"
    applied(m, f2, f3, names=["two", "three"])
    assert m.get_current_df() is f3 and m.get_current_df_name() == "three"
    assert m.penultimate_df() is f2 and m.get_penultimate_df_name() == "two"


def test_undo_limit_releases_the_oldest_frame(options):
    options(undo_levels=2)
    m = manager()
    steps = applied(m, frame(1), frame(2), frame(3))
    assert held(steps) == [True, True, True]
    steps += applied(m, frame(4))
    assert held(steps) == [False, True, True, True]
    # only the frame goes; the rest of the record stays for the code and the history view
    assert steps[0].result["description"] == "step 0" and steps[0].result["code"]
    m.undo(), m.undo()
    assert not m.undo_is_possible()
    assert m.get_current_df() is steps[1].result["result_df"]
    m.redo(), m.redo()
    assert m.transformations == steps and held(steps) == [False, True, True, True]


def test_undo_levels_zero_keeps_only_the_current_frame(options):
    options(undo_levels=0)
    m = manager()
    steps = applied(m, frame(1), frame(2), frame(3))
    assert held(steps) == [False, False, True]
    assert not m.undo_is_possible()


def test_undo_never_makes_a_released_frame_current(options):
    options(undo_levels=2)
    m = manager()
    a, b, c, d = applied(m, frame(1), frame(2), frame(3), frame(4))
    m.undo(), m.undo()
    (e,) = applied(m, frame(5))
    assert m.transformations == [a, b, e] and not m.redo_is_possible()
    m.undo()
    assert m.get_current_df() is b.result["result_df"]
    assert not m.undo_is_possible()  # undoing again would reach a's released frame
    m.undo()
    assert m.transformations == [a, b] and m.get_current_df() is b.result["result_df"]


# ---------------------------------------------------------------- the memory budget

ROWS = 1000
COLUMN = ROWS * 8  # bytes of one float column of ROWS rows


def floats(columns=1, start=0.0):
    """A frame of ``columns`` float columns of its own (no buffer shared), ROWS rows."""
    return pd.DataFrame({f"c{k}": np.arange(ROWS) + start + k for k in range(columns)})


def added_to(df, name):
    """``df`` with one more column: every other column is shared, as a step shares it."""
    return df.assign(**{name: np.arange(ROWS) * 2.0})


@pytest.mark.parametrize("budget_columns, expected", [
    # starting frame 1 column; five sorted steps of 2 columns each (10 columns saved, 2 current)
    (100, [True] * 5),                         # fits: nothing released
    (7, [False, False, True, True, True]),     # start, current and last input 5 columns, one saved step beside them
    (5, [False, False, False, True, True]),    # no saved step fits
    (4, [False, False, False, True, True]),    # start, current and last input exceed it: still kept
    (1, [False, False, False, True, True]),    # start, current and last input alone exceed it: still kept
])
def test_memory_budget_releases_the_oldest_saved_frames(options, budget_columns, expected):
    options(budget=budget_columns * COLUMN + COLUMN // 2)
    m = manager(floats(1))
    steps = applied(m, *(floats(2, start=k) for k in range(5)))
    assert held(steps) == expected
    assert m.released_for_memory is (False in expected)
    # undo goes back through the held frames and stops before the first released one
    undos = 0
    while m.undo_is_possible():
        m.undo()
        undos += 1
        assert m.get_current_df() is not None
    assert undos == expected.count(True) - 1 + (all(expected))
    # the starting frame is always kept
    assert m.df is not None and m._original_df is not None


def test_memory_budget_counts_a_buffer_shared_by_several_frames_once(options):
    # Ten steps that each add a column: 11 frames, 1 to 11 columns, 11 distinct columns
    # in all.  Counted frame by frame they would hold 66 columns.
    options(budget=12 * COLUMN)
    start = floats(1)
    m = manager(start)
    frames, frame_ = [], start
    for k in range(10):
        frame_ = added_to(frame_, f"n{k}")
        frames.append(frame_)
    steps = applied(m, *frames)
    assert all(held(steps)) and not m.released_for_memory
    # A shallow copy of the current frame holds nothing more.
    steps += applied(m, m.get_current_df().copy(deep=False))
    assert all(held(steps)) and not m.released_for_memory
    # A sorted frame shares nothing: the old frames no longer fit beside it.
    steps += applied(m, m.get_current_df().sort_values("c0", ascending=False))
    assert held(steps)[-1] and not all(held(steps)) and m.released_for_memory


def test_memory_budget_applies_to_an_edited_last_step_too(options):
    options(budget=7 * COLUMN + COLUMN // 2)
    m = manager(floats(1))
    steps = applied(m, floats(2, start=1), floats(2, start=2), floats(2, start=3))
    assert all(held(steps))
    last = steps[-1]
    last.result["result_df"] = floats(4, start=4)  # "Edit last step" made it larger
    m.update_transformation(last)
    # the last step's input stays: undo reaches it, and no further
    assert held(steps) == [False, True, True] and m.released_for_memory
    m.undo()
    assert not m.undo_is_possible()


def test_namespace_export_skips_the_steps_released_for_memory(options):
    options(live=True, budget=5 * COLUMN)
    user_df = floats(1)
    symbols = {"df": user_df}
    m = DfManager(user_df, symbols)
    f1, f2, f3 = floats(2, start=1), floats(2, start=2), floats(2, start=3)
    applied(m, f1, f2, names=["one", "two"])
    one = symbols["one"]
    applied(m, f3, names=["three"])
    assert held(m.transformations) == [False, True, True]
    # "one" keeps what it held; no released step is bound again
    assert symbols["one"] is one and is_bound_copy(symbols["three"], f3)
    m.update_live_code_export()
    assert symbols["one"] is one


def test_new_step_clears_the_redo_list():
    m = manager()
    applied(m, frame(1), frame(2))
    m.undo()
    assert m.redo_is_possible()
    applied(m, frame(3))
    assert not m.redo_is_possible() and m.redo_transformations == []


def test_reapplying_the_last_step_edits_it(options):
    options(undo_levels=1)
    events = Events()
    m = manager()
    m.register_wrangler(FakeWrangler(events))
    steps = applied(m, frame(1), frame(2))
    m.undo()
    m.redo()
    events.clear()
    last = steps[-1]
    last.result["result_df"] = frame(9)
    m.update_transformation(last)
    assert m.transformations == steps and held(steps) == [True, True]  # nothing released
    assert not m.redo_is_possible()
    assert events[0] == ("wrangler", "df_did_change")
    # an equal but distinct object is a new step
    twin = Step(last.result["result_df"], old="df", new="df")
    twin.result = dict(last.result)
    m.update_transformation(twin)
    assert m.transformations == [*steps, twin]


def test_notification_order_and_missing_receivers():
    events = Events()
    m = manager()
    m.update_transformation(Step(frame()))
    assert events == []
    m.register_tab_section(FakeTabSection(events))
    m.undo()
    assert events == [("tab_section", "df_did_change")]
    events.clear()
    m.register_wrangler(FakeWrangler(events))
    m.redo()
    assert events == [("wrangler", "df_did_change"), ("tab_section", "df_did_change"), ("grid", "send")]


def test_undo_and_redo_with_nothing_to_move_still_notify_and_export():
    events = Events()
    m = manager()
    m.register_wrangler(FakeWrangler(events))
    m.undo()
    m.redo()
    assert events == [("wrangler", "df_did_change"), ("grid", "send")] * 2
    assert m.transformations == [] and m.redo_transformations == []


def test_move_between_lists_drops_failures():
    m = manager()
    origin, target = [], ["x"]
    m._try_to_move_last_item_to_another_list(origin, target)
    assert (origin, target) == ([], ["x"])
    m._try_to_move_last_item_to_another_list(target, origin)
    assert (origin, target) == (["x"], [])


def test_preview_selection_belongs_to_the_current_state():
    m = manager()
    m.set_preview_columns_selection({"type": "column_names", "value": ["a"]})
    (step,) = applied(m, frame())
    assert m.get_preview_columns_selection() is None
    m.set_preview_columns_selection("after step")
    assert step.result["preview_columns_selection"] == "after step"
    m.undo()
    assert m.get_preview_columns_selection() == {"type": "column_names", "value": ["a"]}
    m.redo()
    del step.result["preview_columns_selection"]
    with pytest.raises(KeyError):
        m.get_preview_columns_selection()


def test_symbols_with_masked_df():
    df = frame()
    other = object()
    m = DfManager(df, {"df": df, "other": other}, df_name="df")
    current = frame(2)
    applied(m, current, names=["df"])
    mask = frame(3)
    masked = m.get_symbols_with_masked_df(mask)
    assert masked["df"] is mask and masked["other"] is other
    assert is_bound_copy(m.symbols["df"], current)  # the export of the step bound it; the mask did not change it
    assert m.get_symbols_with_masked_df()["df"] is current


@pytest.mark.parametrize("name", ["class", "", "a b", "__x__"])
def test_step_with_an_unusable_name_is_refused_before_anything_changes(name):
    events = Events()
    m = manager()
    m.register_wrangler(FakeWrangler(events))
    applied(m, frame(1))
    m.undo()
    events.clear()
    with pytest.raises(ZandoroError):
        m.update_transformation(Step(frame(2), new=name))
    assert m.redo_is_possible() and m.transformations == [] and events == []


# ---------------------------------------------------------------- code assembly and live export


def without_marker(message):
    """The message without the export cell's marker line (which names the window)."""
    return {key: value for key, value in message.items() if key != "cell_marker"}


def test_code_of_two_steps_with_their_own_names(options):
    options(live=True)
    events = Events()
    wrangler = FakeWrangler(events)
    user_df = frame()
    symbols = {"df": user_df}
    m = DfManager(user_df, symbols, initial_user_code="df = make()")
    m.register_wrangler(wrangler)
    code1 = f"{DF_NEW} = {DF_OLD}.head(3)"
    code2 = f"{DF_OLD}['c'] = {DF_OLD}['a'] * 2\n{DF_NEW} = {DF_OLD}"
    s1 = Step(user_df.head(3), code=code1, old="df", new="df")
    m.update_transformation(s1)
    s2_df = s1.result["result_df"].assign(c=s1.result["result_df"]["a"] * 2)
    m.update_transformation(Step(s2_df, code=code2, old="df", new="df2"))

    expected = "df = df.head(3)\ndf['c'] = df['a'] * 2\ndf2 = df\ndf2"
    assert m.get_transformations_code() == "df = df.head(3)\ndf['c'] = df['a'] * 2\ndf2 = df\n"
    message = wrangler.grid.messages[-1]
    assert list(message) == ["type", "revision", "code_export", "initial_user_code", "cell_marker", "has_steps"]
    marker = message.pop("cell_marker")
    # (Each change's export carries the number of the change: the second.)
    assert message == {"type": "zdo_live_code_export", "revision": 2, "code_export": expected,
                       "initial_user_code": "df = make()", "has_steps": True}
    assert marker.startswith("# zandoro export ") and "\n" not in marker
    assert is_bound_copy(symbols["df"], s1.result["result_df"]) and is_bound_copy(symbols["df2"], s2_df)


# Changes of a history, each followed by a check that its code is what a manager
# that never saw the history before gives for the same steps.  A step is
# (code, result name); "edit" runs the last step's form again with a new code and
# name, "edit same" unchanged (a new record of the same text), "again 0" the form
# of the first step (a new step; the first position keeps a copy), "read" reads
# the code.
ASSIGN_NP = f"{DF_NEW} = {DF_OLD}.assign(c=np.arange(len({DF_OLD})))"
TO_NUMERIC = f"{DF_OLD}['b'] = pd.to_numeric({DF_OLD}['a'])"
HEAD = f"{DF_NEW} = {DF_OLD}.head(3)"
CHANGES_OF_A_HISTORY = {
    "steps": [(HEAD, "df"), (ASSIGN_NP, "wide"), (TO_NUMERIC, "wide")],
    "undo and redo": [(HEAD, "df"), (ASSIGN_NP, "wide"), "undo", "undo", "undo", "redo", "redo", "redo", "undo"],
    "edit last step": [(HEAD, "df"), (ASSIGN_NP, "wide"), ("edit", TO_NUMERIC, "wide"), "edit same",
                       ("edit", ASSIGN_NP, "wider"), ("edit", ASSIGN_NP, "wide")],
    "edit after undo": [(HEAD, "h"), (TO_NUMERIC, "n"), (ASSIGN_NP, "a"), "undo", ("edit", HEAD, "h2"), "redo"],
    "undo past released frames": [(HEAD, "df"), (ASSIGN_NP, "wide"), (TO_NUMERIC, "n"), (HEAD, "short"),
                                  "undo", "undo", "undo", "undo", (ASSIGN_NP, "again"), "undo", "redo"],
    "step after undo drops the redo list": [(HEAD, "df"), (ASSIGN_NP, "wide"), (TO_NUMERIC, "n"), "undo", "undo",
                                            (TO_NUMERIC, "other"), "redo", "undo", "redo"],
    "first form again": [(HEAD, "h"), (ASSIGN_NP, "a"), "again 0", "undo", "undo", "redo", "redo"],
    # (A result is never named like a module the code uses, pd or np: such a name is refused.)
    "a frame named like a module": [(ASSIGN_NP, "pandas"), (TO_NUMERIC, "numpy"), "undo", (HEAD, "x"), "undo",
                                    "redo"],
    # The code read (by the Code panel, say) only now and then.
    "edits and steps read now and then": [(HEAD, "df"), (ASSIGN_NP, "wide"), "read", ("edit", TO_NUMERIC, "n"),
                                          (HEAD, "short"), "read", "undo", ("edit", ASSIGN_NP, "a"), "redo", "read",
                                          "edit same", (TO_NUMERIC, "n")],
}


def change_history(m, change):
    if change == "read":
        m.get_code_export()
    elif change == "undo":
        m.undo()
    elif change == "redo":
        m.redo()
    elif change == "edit same":
        assert m.transformations[-1].execute()
    elif change == "again 0":
        assert m.transformations[0].execute()
    elif change[0] == "edit":
        form = m.transformations[-1]
        form.code, form.new_df_name_input.value = change[1:]
        assert form.execute()
    else:
        assert CodeStep(m, *change).execute()


@pytest.mark.parametrize("changes", CHANGES_OF_A_HISTORY.values(), ids=CHANGES_OF_A_HISTORY)
@pytest.mark.parametrize("user_df", [frame(), pd.DataFrame({"a": [3, 1, 2], 7: ["x", "y", "z"]}),
                                     pd.Series([3, 1, 2], name="a")],
                         ids=["plain frame", "labels normalized", "series"])
def test_code_after_every_change_is_what_a_rebuild_gives(options, changes, user_df):
    options(undo_levels=2, live=True)
    wrangler = FakeWrangler()
    m = DfManager(user_df, {"df": user_df}, setup_code="df = load()")
    m.register_wrangler(wrangler)
    for change in changes:
        bound_before = dict(m.symbols)
        change_history(m, change)
        code = rebuilt_code(m, user_df, setup_code="df = load()")
        assert m.get_code_export() == code, change
        assert wrangler.grid.messages[-1]["code_export"] == code, change
        # The namespace holds, under each name, a copy of the frame a rebuild binds.
        fresh = DfManager(user_df, {"df": user_df})
        fresh.transformations = list(m.transformations)
        fresh._maybe_update_nameshelf()
        assert {name: id(m._namespace_bindings[name][0]) for name in fresh._namespace_bindings} == {
            name: id(frame) for name, (frame, _copy) in fresh._namespace_bindings.items()}, change
        # ... bound anew after each change (reading the code is none).
        assert all(m.symbols[name] is m._namespace_bindings[name][1] for name in fresh._namespace_bindings), change
        assert change == "read" or not any(m.symbols[name] is bound_before.get(name)
                                           for name in fresh._namespace_bindings), change


@pytest.mark.parametrize("changes", CHANGES_OF_A_HISTORY.values(), ids=CHANGES_OF_A_HISTORY)
def test_code_read_only_after_all_changes_is_what_a_rebuild_gives(options, changes):
    # No window and no live export: nothing reads the code but "read" and the end.
    options(undo_levels=2, live=False)
    user_df = frame()
    m = DfManager(user_df, {"df": user_df})
    for change in changes:
        change_history(m, change)
        if change == "read":
            assert m.get_code_export() == rebuilt_code(m, user_df)
    assert m.get_code_export() == rebuilt_code(m, user_df)


def rebuilt_code(m, user_df, setup_code=None):
    """The code of ``m``'s history as a manager that never saw it makes it; the same
    pieces without imports and name (``get_transformations_code``) agree too."""
    fresh = DfManager(user_df, {"df": user_df}, setup_code=setup_code)
    fresh.transformations = list(m.transformations)
    assert m.get_transformations_code() == fresh.get_transformations_code()
    return fresh.get_code_export()


def test_the_code_of_a_change_is_joined_once_for_the_code_panel_and_the_live_export(options, monkeypatch):
    from zandoro.helper import utils
    from zandoro.wrangler import create_ui_for_shellshow

    options(live=True)
    joined = []
    join = utils.joined_code_with_imports
    monkeypatch.setattr(utils, "joined_code_with_imports", lambda *args, **kwargs: joined.append(1) or join(*args, **kwargs))
    df = frame()
    wrangler = create_ui_for_shellshow(df, symbols={"df": df}).wrangler
    m = wrangler.framekeeper
    for change in [(HEAD, "df"), (ASSIGN_NP, "wide"), "undo", "redo", ("edit", TO_NUMERIC, "n")]:
        joined.clear()
        change_history(m, change)
        assert len(joined) == 1, change
        assert m.get_code_export() == wrangler.whole_code() == wrangler.code.text
    assert m.get_code_export() == "import pandas as pd\ndf = df.head(3)\nn = df.copy()\nn['b'] = pd.to_numeric(n['a'])\nn"


def test_setup_code_and_normalization_head_the_export(options):
    options(live=True)
    wrangler = FakeWrangler()
    series = pd.Series([1, 2], name="v")
    m = DfManager(series, {"s": series}, setup_code="s = load()\n\n")
    m.register_wrangler(wrangler)
    m.undo()
    assert wrangler.grid.messages[-1]["code_export"] == "s = load()\ns = s.to_frame()\ns"


@pytest.mark.parametrize("setup_code,expected", [(None, "df"), ("x = 1", "x = 1\ndf")])
def test_export_without_steps_or_normalization(options, setup_code, expected):
    options(live=True)
    wrangler = FakeWrangler()
    df = frame()
    symbols = {"df": df}
    m = DfManager(df, symbols, setup_code=setup_code)
    m.register_wrangler(wrangler)
    m.undo()
    assert [without_marker(message) for message in wrangler.grid.messages] == [
        {"type": "zdo_live_code_export", "revision": 1, "code_export": expected, "initial_user_code": "",
         "has_steps": False}
    ]
    assert list(symbols) == ["df"] and is_bound_copy(symbols["df"], df)


def test_live_export_off_sends_empty_code_and_binds_the_users_frame(options):
    options(live=False)
    wrangler = FakeWrangler()
    user_df = pd.DataFrame([[1, 2]], columns=["a", "a"])
    symbols = {"df": user_df}
    m = DfManager(user_df, symbols, initial_user_code="made")
    m.register_wrangler(wrangler)
    m.set_initial_user_code(None)
    applied(m, frame(), names=["df2"])
    assert [without_marker(message) for message in wrangler.grid.messages] == [
        {"type": "zdo_live_code_export", "revision": 1, "code_export": "", "initial_user_code": None,
         "has_steps": True}]
    # the user's own frame (a copy of it), not the normalized copy, and no step result
    assert list(symbols) == ["df"] and is_bound_copy(symbols["df"], user_df)
    assert list(symbols["df"].columns) == ["a", "a"]


def test_namespace_export_binds_oldest_first_and_keeps_old_names(options):
    options(live=True, undo_levels=1)
    user_df = frame()
    symbols = {"df": user_df}
    m = DfManager(user_df, symbols)
    f1, f2, f3 = frame(1), frame(2), frame(3)
    applied(m, f1, f2, f3, names=["one", "two", "two"])
    # "one" was released by the undo limit: the namespace keeps what it held
    assert list(symbols) == ["df", "one", "two"] and symbols["df"] is user_df
    one = symbols["one"]
    assert is_bound_copy(one, f1) and is_bound_copy(symbols["two"], f3)
    m.undo()
    assert is_bound_copy(symbols["two"], f2) and symbols["one"] is one
    m.undo(), m.undo()
    assert symbols["df"] is user_df


def test_unnamed_frame_is_exported_as_your_df(options):
    options(live=True)
    df = frame()
    symbols = {"x": 1}
    m = DfManager(df, symbols)
    m.undo()
    assert is_bound_copy(symbols["YOUR_DF"], df)


def test_no_main_window_still_writes_the_namespace():
    df = frame()
    symbols = {"df": df}
    m = DfManager(df, symbols)
    result = frame(2)
    applied(m, result, names=["out"])
    assert is_bound_copy(symbols["out"], result)


def test_failing_operation_exports_nothing(options):
    options(live=True)
    events = Events()
    wrangler = FakeWrangler(events)
    symbols = {"df": frame()}
    m = DfManager(symbols["df"], symbols)
    m.register_wrangler(wrangler)
    broken = Step(frame())
    del broken.result["code"]
    with pytest.raises(KeyError):
        m.update_transformation(broken)  # recorded and notified, then the export fails
    assert events == [("wrangler", "df_did_change")] and set(symbols) == {"df"}


def test_decorator_runs_the_export_after_a_normal_return():
    calls = []

    class Host:
        def update_live_code_export(self):
            calls.append("export")

        @updates_live_code_export
        def act(self, x, *, y=0):
            calls.append(("act", x, y))
            return x + y

        @updates_live_code_export
        def fail(self):
            raise ValueError("no")

    host = Host()
    assert host.act(1, y=2) == 3
    with pytest.raises(ValueError):
        host.fail()
    assert calls == [("act", 1, 2), "export"]
    assert Host.act.__name__ == "function_that_updates_live_code_export"
    assert DfManager.undo.__name__ == "function_that_updates_live_code_export"


def test_step_code_is_assembled_with_placeholders_replaced_even_in_awkward_names():
    # A frame name that contains a placeholder's text is replaced only where the placeholder stands.
    m = manager()
    name = f"{DF_OLD}x"
    m.update_transformation(Step(frame(), code=f"{DF_NEW} = {DF_OLD}", old="df", new=name))
    m.update_transformation(Step(frame(), code=f"{DF_NEW} = {DF_OLD}", old=name, new="df"))
    assert m.get_transformations_code() == f"{name} = df\ndf = {name}\n"


def test_text_and_columns_like_a_placeholder_survive_the_export():
    # A filter on the placeholder's text, and a column of that name: the export keeps both.
    df = pd.DataFrame({DF_OLD: [f"{DF_OLD} one", "two", DF_NEW], "n": [1, 2, 3]})
    m = DfManager(df, {"data": df}, df_name="data")
    m.register_wrangler(FakeWrangler())
    step = CodeStep(m, f"{DF_NEW} = {DF_OLD}.loc[{DF_OLD}['{DF_OLD}'].str.startswith('{DF_OLD}', na=False)]", "kept")
    assert step.execute()
    assert m.get_current_df()[DF_OLD].tolist() == [f"{DF_OLD} one"]
    code = m.get_code_export()
    assert code == f"kept = data.loc[data['{DF_OLD}'].str.startswith('{DF_OLD}', na=False)]\nkept"
    pd.testing.assert_frame_equal(run_export(code, "data", df)["kept"], m.get_current_df())


def test_constant_and_module_names():
    assert LAST_LIST_ITEM == -1
    for name in ("pd", "widgets", "DF_OLD", "DF_NEW", "replace_code_placeholder", "log_action", "Button", "get_option"):
        assert hasattr(framekeeper, name)


# ---------------------------------------------------------------- history view


def texts(view):
    return [getattr(child, "value", None) or getattr(child, "description", None) for child in view.children]


def test_history_view_of_nothing():
    view = manager().render_steps()
    assert type(view).__name__ == "HTML"
    assert view.value == "Currently, there is nothing to show. Please add some transformations"


def test_history_view_of_a_series_without_steps():
    m = manager(pd.Series([1, 2]))
    assert texts(m.render_steps()) == [
        "<b>Automatic dataframe normalization:</b>",
        "Normalize series via converting to dataframe",
        "Normalize column names via converting them into strings",
    ]


def test_history_view_with_steps_and_normalization(options):
    options(undo_levels=1)
    m = manager(pd.DataFrame([[1, 2]], columns=["a", "a"]))
    applied(m, frame(), frame())
    assert texts(m.render_steps()) == [
        "<b>Automatic dataframe normalization:</b>",
        "Normalize column names via renaming duplicate names",
        "<b>Manual user transformations:</b>",
        "step 0",
        "step 1",
        "Edit last step",
    ]
    m.undo()
    # undo_is_possible is false: no edit button, and the undo limit says why
    assert texts(m.render_steps())[-2:] == [
        "step 0", 'Undo goes back 1 step at most: the history keeps the frames of the last 1 step only '
                  '(option "global.undo_levels").']


def test_history_view_edit_button_logs_then_opens_the_last_step_in_the_side_window(monkeypatch):
    logged = []
    monkeypatch.setattr(framekeeper, "log_action", lambda *args: logged.append(args))
    wrangler = FakeWrangler()
    m = manager()
    m.register_wrangler(wrangler)
    first, second = applied(m, frame(), frame())
    view = m.render_steps()
    assert texts(view) == ["step 0", "step 1", "Edit last step"]
    button = view.children[-1]
    assert "zandoro-button-primary" in button._dom_classes and button.icon == "pencil"
    m.undo()  # the step that is last at the time of the click is opened
    button.click()
    assert logged == [("general", "HistoryView", "click edit last transformation button")]
    assert first.opened_in == [wrangler.side_window_outlet] and second.opened_in == []


def test_history_view_after_everything_was_undone():
    plain, normalized = manager(), manager(pd.DataFrame([[1, 2]]))
    for m in (plain, normalized):
        applied(m, frame())
        m.undo()
    assert plain.render_steps().value.startswith("Currently, there is nothing to show")
    assert texts(normalized.render_steps()) == [
        "<b>Automatic dataframe normalization:</b>",
        "Normalize column names via converting them into strings",
    ]


# ---------------------------------------------------------------- exported code reproduces the current frame


O, N = DF_OLD, DF_NEW
STEP_CODES = [
    f"{O}['c'] = {O}.iloc[:, 0].astype(str) + '!'",  # assigns into the input
    f"{N} = {O}.loc[{O}.index % 2 == 0]",  # gaps in the index
    f"{N} = {O}.iloc[:, 0]",  # a series
    f"{N} = {O}.set_index({O}.columns[0])",  # a named index
    f"{N} = {O}.set_index({O}.columns[0], drop=False)",  # the index name is a column too
    f"{N} = pd.concat({{'x': {O}, 'y': {O}}}, axis=1).iloc[:, :4]",  # column levels
    f"{N} = pd.concat([{O}, {O}.iloc[:, :1]], axis=1)",  # duplicate labels
    f"{N} = {O}.set_axis(range({O}.shape[1]), axis=1)",  # integer labels
    f"{O} = {O}.head(5)",  # rebinds the input name only
    f"{N} = {O}.iloc[:, :3].copy()",
]
START_FRAMES = {
    "normal": lambda: pd.DataFrame({"a": range(8), "b": list("abcdefgh")}),
    "series": lambda: pd.Series(range(8), name="v"),
    "levels": lambda: pd.DataFrame(np.arange(16).reshape(8, 2), columns=pd.MultiIndex.from_tuples([("p", 1), ("p", 2)])),
    "duplicates": lambda: pd.DataFrame(np.arange(16).reshape(8, 2), columns=["a", "a"]),
}
ACTIONS = st.one_of(
    st.tuples(st.just("step"), st.integers(0, len(STEP_CODES) - 1), st.sampled_from([None, "df", "df2", "out"])),
    st.tuples(st.just("edit"), st.integers(0, len(STEP_CODES) - 1), st.sampled_from([None, "df3"])),
    st.tuples(st.just("undo")),
    st.tuples(st.just("redo")),
)


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(start=st.sampled_from(sorted(START_FRAMES)), undo_levels=st.integers(0, 3), actions=st.lists(ACTIONS, max_size=10))
def test_exported_code_reproduces_the_current_frame(options, start, undo_levels, actions):
    options(undo_levels=undo_levels, live=True)
    user_df = START_FRAMES[start]()
    pristine = user_df.copy(deep=True)
    wrangler = FakeWrangler()
    outlet = FakeOutlet(wrangler.events)
    m = DfManager(user_df, {"df": user_df}, df_name="df")
    m.register_wrangler(wrangler)
    m.update_live_code_export()

    def check():
        code = wrangler.grid.messages[-1]["code_export"]
        current = m.get_current_df()
        assert isinstance(current, pd.DataFrame)
        if not code:
            pd.testing.assert_frame_equal(m.df, current)
            return
        scope = run_export(code, "df", pristine)
        pd.testing.assert_frame_equal(scope[m.get_current_df_name()], current)

    for action in actions:
        count = len(m.transformations)
        if action[0] == "step":
            step = CodeStep(m, STEP_CODES[action[1]], action[2])
            step.outlet = outlet
            # Some codes cannot run on some frames; a failed step records nothing.
            done = step.execute()
            assert len(m.transformations) == count + done
        elif action[0] == "edit" and m.undo_is_possible():
            last = m.transformations[-1]
            last.code = STEP_CODES[action[1]]
            if action[2] is not None:
                last.new_df_name_input.value = action[2]
            last.outlet = outlet
            last.execute()
            assert m.transformations[-1] is last and len(m.transformations) == count
        elif action[0] == "undo":
            m.undo()
        elif action[0] == "redo":
            m.redo()
        else:
            continue
        check()
    # No step changed the user's frame.
    if isinstance(user_df, pd.Series):
        pd.testing.assert_series_equal(user_df, pristine)
    else:
        pd.testing.assert_frame_equal(user_df, pristine)
