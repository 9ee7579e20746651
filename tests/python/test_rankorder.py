"""The sort form: its rows, the sort_values line it writes and the order that line gives on
every common column kind (missing values last), the description and usage facts, the test
hooks, hostile column names, and the step on a real data-frame manager."""

import ast
import html
from fractions import Fraction

import ipywidgets
import numpy as np
import pandas as pd
import pytest

from zandoro.framekeeper import DfManager
from zandoro.helper import DF_NEW, DF_OLD, ZandoroError
from zandoro.transformations import rankorder
from zandoro.transformations.rankorder import SortDimension, SortSection, SortTransformer
from zandoro.widgets import CloseButton, Singleselect
from zandoro.wrangler.catalogue import TRANSFORMATIONS
from conftest import HOSTILE_TEXTS, browser_message
from manager_fakes import FakeOutlet, run_export
from step_support import Session, refused_as

P = DF_OLD
N = DF_NEW
ASC, DESC = "ascending (A-Z)", "descending (Z-A)"

pytestmark = pytest.mark.filterwarnings("error::DeprecationWarning", "error::FutureWarning")


def pick(box, *labels):
    """The user picks options of a choice box in the browser (none: empties it)."""
    browser_message(box, {"type": "on_change", "itemsChoicebox": list(labels)})


def rows_of(form):
    return list(form.sort_section.get_selectors())


def add_row(form):
    form.sort_section.add_selector_button.click()
    return rows_of(form)[-1]


def set_row(row, column, ascending):
    pick(row.column_dropdown, column)
    pick(row.direction_dropdown, ASC if ascending else DESC)


def keys(form):
    return list(zip(form.sort_section.get_columns(), form.sort_section.get_directions()))


def run(code, df):
    scope = {"pd": pd, "np": np, P: df.copy(deep=False)}
    exec(compile(code, "<step>", "exec"), scope)  # noqa: S102 - the generated code under test
    return scope[N]


# ---------------------------------------------------------------- the rows


def test_a_new_form_shows_one_row_on_the_first_column_ascending_that_cannot_be_deleted():
    df = pd.DataFrame({"a": [2, 1], "b": [1, 2], "c": [0, 0]})
    form = SortTransformer(DfManager(df, {"df": df}, df_name="df"))
    (row,) = rows_of(form)
    assert isinstance(row, SortDimension) and row.selector_group is form.sort_section
    assert row.children == (row.column_dropdown, row.direction_dropdown, row.delete_selector_button)
    assert type(row.delete_selector_button) is ipywidgets.HTML and row.delete_selector_button.value == ""
    column, direction = row.column_dropdown, row.direction_dropdown
    assert [o["label"] for o in column.options] == ["a", "b", "c"] and column.value == "a"
    assert (column.placeholder, column.set_soft_value, column.focus_after_init) == ("Choose column", True, True)
    assert [(o["label"], o["value"]) for o in direction.options] == [(ASC, True), (DESC, False)]
    assert direction.value is True and direction.set_soft_value and isinstance(direction, Singleselect)
    assert {"choicebox-sm"} <= set(column._dom_classes) & set(direction._dom_classes)

    assert form.get_code() == f"{N} = {P}.sort_values(by=['a'], ascending=[True])"
    assert form.get_description() == "<b>Sort column(s)</b> a ascending (A-Z)"
    assert form.get_metainfos() == {"sort_dimensions_count": 1}

    section = form.sort_section
    assert section.children == (section.selector_group, section.add_selector_button)
    assert section.add_selector_button.description == "add column"
    outlet = FakeOutlet()
    form.add_to(outlet)
    assert outlet.title == "Sort column(s)"
    assert outlet.content.children == (section, form.rename_df_group)


@pytest.mark.parametrize("preset, first", [(None, "a"), ("b", "b"), ("c", "c"), ("zz", "a"), ("B", "a")])
def test_a_preset_starts_the_first_row_and_added_rows_start_on_the_first_column(preset, first):
    df = pd.DataFrame({"a": [1], "b": [2], "c": [3]})
    form = SortTransformer(DfManager(df, {"df": df}, df_name="df"), column=preset)
    added = add_row(form)
    assert keys(form) == [(first, True), ("a", True)]
    assert isinstance(added.delete_selector_button, CloseButton) and added.selector_group is form.sort_section
    assert [o["label"] for o in added.column_dropdown.options] == ["a", "b", "c"]


def test_rows_offer_the_columns_the_frame_has_when_they_are_made():
    df = pd.DataFrame({"a": [1], "b": [2]})
    section = SortSection(df, default_column="b")
    df["new"] = [3]
    section.add_selector()
    first, second = section.get_selectors()
    assert [o["label"] for o in first.column_dropdown.options] == ["a", "b"]
    assert [o["label"] for o in second.column_dropdown.options] == ["a", "b", "new"]
    row = section.create_selector(default_column="new", show_delete_button=True)
    assert row.column_dropdown.value == "new" and row.selector_group is section


def test_deleting_a_middle_row_removes_its_entries_and_the_first_row_stays():
    df = pd.DataFrame({"a": [1], "b": [2], "c": [3]})
    form = SortTransformer(DfManager(df, {"df": df}, df_name="df"))
    set_row(rows_of(form)[0], "c", False)
    set_row(add_row(form), "a", True)
    set_row(add_row(form), "b", False)
    assert form.get_metainfos() == {"sort_dimensions_count": 3}
    assert form.get_description() == f"<b>Sort column(s)</b> c {DESC}, a {ASC}, b {DESC}"
    rows_of(form)[1].delete_selector_button.click()
    assert keys(form) == [("c", False), ("b", False)]
    assert form.sort_section.get_directions_string() == [DESC, DESC]
    assert form.get_code() == f"{N} = {P}.sort_values(by=['c', 'b'], ascending=[False, False])"
    assert form.get_description() == f"<b>Sort column(s)</b> c {DESC}, b {DESC}"
    assert form.get_metainfos() == {"sort_dimensions_count": 2}
    rows_of(form)[1].delete_selector_button.click()
    assert form.get_metainfos() == {"sort_dimensions_count": 1}  # what is left has no delete button
    assert type(rows_of(form)[0].delete_selector_button) is ipywidgets.HTML


def test_emptying_a_choice_in_the_browser_is_ignored():
    df = pd.DataFrame({"a": [1], "b": [2]})
    form = SortTransformer(DfManager(df, {"df": df}, df_name="df"))
    row = rows_of(form)[0]
    set_row(row, "b", False)
    pick(row.column_dropdown)
    pick(row.direction_dropdown)
    assert keys(form) == [("b", False)]
    assert form.get_code() == f"{N} = {P}.sort_values(by=['b'], ascending=[False])"


def test_a_frame_without_columns_cannot_be_opened():
    df = pd.DataFrame(index=range(3))
    with pytest.raises(ZandoroError, match="^The dataframe has no columns.<br>There is no column to sort the rows by$"):
        SortTransformer(DfManager(df, {"df": df}, df_name="df"))


# ---------------------------------------------------------------- test hooks


def test_the_hooks_set_the_last_row_and_refuse_unknown_directions():
    df = pd.DataFrame({"a": [1], "b": [2]})
    form = SortTransformer(DfManager(df, {"df": df}, df_name="df"))
    add_row(form)
    form.test_select_column("b")
    form.test_select_sort_direction("descending")
    assert keys(form) == [("a", True), ("b", False)]
    form.test_select_sort_direction("ascending")
    assert keys(form) == [("a", True), ("b", True)]
    for text in ("Descending", "desc", "", None, True):
        with pytest.raises(Exception, match="^Invalid sort direction$") as caught:
            form.test_select_sort_direction(text)
        assert type(caught.value) is Exception
    form.test_select_column("zz")  # not a column: nothing changes
    assert keys(form) == [("a", True), ("b", True)]

    section, first = form.sort_section, rows_of(form)[0]
    section.test_select_sort_direction(False)
    first.test_select_column("b")
    first.test_select_sort_direction(False)
    assert keys(form) == [("b", False), ("b", False)]


# ---------------------------------------------------------------- the order on every column kind

STAMPS = pd.to_datetime(["2021-03-01 10:00", None, "2020-01-01 00:00", "2021-03-01 09:00", "2019-05-05 00:00",
                         "2022-01-01 00:00"])


def sort_frame():
    """Six rows; the single-key columns have no ties and one missing value each."""
    return pd.DataFrame({
        "num": [3, 1, 2, 3, 1, 2],
        "nullable": pd.array([4, None, 1, 5, 2, 3], dtype="Int64"),
        "float": [0.5, np.nan, -1.0, 2.5, 0.25, 9.0],
        "text": ["pear", "apple", None, "fig", "Banana", "kiwi"],
        "cat": pd.Categorical(["low", "high", "mid", None, "top", "bottom"],
                              categories=["bottom", "low", "mid", "high", "top"]),
        "flag": [True, False, True, False, False, True],
        "when": STAMPS.tz_localize("Europe/Berlin").as_unit("ns"),
        "when_us": STAMPS.tz_localize("America/New_York").as_unit("us"),
        "string": pd.array(["m", "c", "x", None, "a", "Z"], dtype="string"),
        "naive": STAMPS.as_unit("ns"),
        "span": pd.to_timedelta(["2h", "1D", None, "30min", "-1h", "3h"]),
    })


# (sort keys as (column, ascending), the expected row order)
ORDERS = [
    ([("nullable", True)], [2, 4, 5, 0, 3, 1]),
    ([("nullable", False)], [3, 0, 5, 4, 2, 1]),
    ([("float", True)], [2, 4, 0, 3, 5, 1]),
    ([("float", False)], [5, 3, 0, 4, 2, 1]),
    ([("text", True)], [4, 1, 3, 5, 0, 2]),  # capitals before small letters, as Python compares
    ([("text", False)], [0, 5, 3, 1, 4, 2]),
    ([("cat", True)], [5, 0, 2, 1, 4, 3]),  # in the order of the categories, not of the letters
    ([("cat", False)], [4, 1, 2, 0, 5, 3]),
    ([("when", True)], [4, 2, 3, 0, 5, 1]),
    ([("when", False)], [5, 0, 3, 2, 4, 1]),
    ([("when_us", True)], [4, 2, 3, 0, 5, 1]),
    ([("string", True)], [5, 4, 1, 0, 2, 3]),
    ([("string", False)], [2, 0, 1, 4, 5, 3]),
    ([("naive", False)], [5, 0, 3, 2, 4, 1]),
    ([("span", True)], [4, 3, 0, 5, 1, 2]),  # a negative duration first
    ([("span", False)], [1, 5, 0, 3, 4, 2]),
    ([("num", True), ("nullable", False)], [4, 1, 5, 2, 3, 0]),
    ([("flag", False), ("text", True)], [5, 0, 2, 4, 1, 3]),
    ([("flag", True), ("num", False), ("cat", True)], [3, 1, 4, 0, 5, 2]),
    ([("text", True), ("text", False)], [4, 1, 3, 5, 0, 2]),  # the same column twice: its first row decides
]


@pytest.mark.parametrize("sort_keys, order", ORDERS, ids=[" ".join(f"{c}{'+' if a else '-'}" for c, a in k)
                                                          for k, _ in ORDERS])
def test_the_code_sorts_every_column_kind_with_missing_values_last(sort_keys, order):
    session = Session(sort_frame())
    form = session.open(SortTransformer, column=sort_keys[0][0])
    pick(rows_of(form)[0].direction_dropdown, ASC if sort_keys[0][1] else DESC)
    for column, ascending in sort_keys[1:]:
        set_row(add_row(form), column, ascending)

    columns, flags = [c for c, _ in sort_keys], [a for _, a in sort_keys]
    assert form.get_code() == f"{N} = {P}.sort_values(by={columns!r}, ascending={flags!r})"
    assert form.get_description() == "<b>Sort column(s)</b> " + ", ".join(
        f"{c} {ASC if a else DESC}" for c, a in sort_keys)
    assert form.get_metainfos() == {"sort_dimensions_count": len(sort_keys)}
    result = session.apply(form)
    assert list(result.index) == order
    pd.testing.assert_frame_equal(result, sort_frame().loc[order])  # rows move whole, dtypes stay


# ---------------------------------------------------------------- hostile names


HOSTILE = HOSTILE_TEXTS + ["<script>alert(1)</script>", "<b>bold</b> & <i>", "a\\nb"]


@pytest.mark.parametrize("text", HOSTILE, ids=repr)
def test_hostile_column_names_are_literals_that_sort_by_exactly_that_column(text):
    # Every other column sorts the rows differently, including ones named like a piece of the name.
    df = pd.DataFrame({"other": [1, 3, 2], text: [2, 1, 3], text[:-1] or "x": [3, 2, 1], "'" + text: [1, 2, 0]})
    session = Session(df)
    form = session.open(SortTransformer, column=text)
    form.test_select_sort_direction("descending")
    code = form.get_code()
    (statement,) = ast.parse(code).body
    assert isinstance(statement, ast.Assign) and [t.id for t in statement.targets] == [N]
    by = next(k.value for k in statement.value.keywords if k.arg == "by")
    assert ast.literal_eval(by) == [text]
    assert list(session.apply(form).index) == [2, 0, 1]
    description = form.get_description()
    assert description == f"<b>Sort column(s)</b> {html.escape(text, quote=False)} {DESC}"
    assert "<script>" not in description and "<i>" not in description


def test_a_name_with_a_single_quote_is_written_between_double_quotes():
    df = pd.DataFrame({"it's": [2, 1], 'say "hi"': [1, 2]})
    form = SortTransformer(DfManager(df, {"df": df}, df_name="df"), column="it's")
    set_row(add_row(form), 'say "hi"', False)
    assert form.get_code() == f"""{N} = {P}.sort_values(by=["it's", 'say "hi"'], ascending=[True, False])"""


# ---------------------------------------------------------------- the step


def test_a_sort_step_is_applied_undone_redone_and_leaves_the_users_frame_alone():
    from zandoro.helper.utils import USAGE_LOG

    df = pd.DataFrame({"a": [2, 1, 2], "b": ["x", "y", "z"]})
    session = Session(df)
    form = session.open(SortTransformer)
    form.test_select_sort_direction("descending")
    set_row(add_row(form), "b", False)
    form.new_df_name_input.value = "sorted_df"
    form.add_to(FakeOutlet())
    assert form.execute() is True
    assert '"sort_dimensions_count": 2' in USAGE_LOG[-1][4]
    manager = session.manager
    assert list(manager.get_current_df().index) == [2, 0, 1]
    code = manager.get_transformations_code()
    assert code.splitlines()[-1] == "sorted_df = df.sort_values(by=['a', 'b'], ascending=[False, False])"
    pd.testing.assert_frame_equal(run_export(code, "df", df)["sorted_df"], manager.get_current_df())
    assert manager.transformations[-1].result["description"] == f"<b>Sort column(s)</b> a {DESC}, b {DESC}"
    manager.undo()
    pd.testing.assert_frame_equal(manager.get_current_df(), df)
    manager.redo()
    assert list(manager.get_current_df().index) == [2, 0, 1]
    pd.testing.assert_frame_equal(df, session.original)


def unordered(column, reason):
    return (f"The column <b>{column}</b> holds values that cannot be put in one order ({reason}), so the rows cannot "
            "be sorted by it.<br>Please change the column's type first (to String, or to a number type if it holds "
            "numbers), or sort by other columns.")


NAIVE, AWARE = pd.Timestamp("2020-01-01"), pd.Timestamp("2020-01-01", tz="UTC")


# An object column whose values Python cannot compare makes pandas fail with a bare TypeError; the form
# refuses it by name before anything is recorded.  Object columns that do sort keep sorting.
@pytest.mark.parametrize("values, keys, outcome", [
    ([1, "a", 2.5], ["c"], unordered("c", "'&lt;' not supported between instances of 'str' and 'int'")),
    ([1, "a", 2.5], ["k", "c"], unordered("c", "'&lt;' not supported between instances of 'str' and 'int'")),
    ([b"a", "b", None], ["c"], unordered("c", "'&lt;' not supported between instances of 'str' and 'bytes'")),
    ([1 + 2j, 3j, 0j], ["c"], unordered("c", "'&lt;' not supported between instances of 'complex' and 'complex'")),
    ([NAIVE, AWARE, None], ["c"], unordered("c", "Cannot compare tz-naive and tz-aware timestamps")),
    ([{"a": 1}, {"b": 2}, {}], ["c"], unordered("c", "'&lt;' not supported between instances of 'dict' and 'dict'")),
    # lists compare, but several keys are grouped first, which needs a hash
    ([[2], [1], [3]], ["c"], [1, 0, 2]),
    ([[2], [1], [3]], ["c", "k"], unordered("c", "unhashable type: 'list'")),
    ([Fraction(1, 3), 2, Fraction(1, 2)], ["c"], [0, 2, 1]),
    ([Fraction(1, 3), 2, Fraction(1, 2)], ["c", "k"], [0, 2, 1]),
    ([Fraction(1, 3), 2, Fraction(1, 2)], ["c", "k", "c"], [0, 2, 1]),  # a key chosen twice
    ([2, 1.5, None], ["c"], [1, 0, 2]),
    (["b", None, "a"], ["c"], [2, 0, 1]),
])
def test_a_column_that_cannot_be_ordered_is_refused_by_name_others_sort(values, keys, outcome):
    df = pd.DataFrame({"k": [1, 2, 3], "c": pd.Series(values, dtype=object)})
    session = Session(df)
    form = session.open(SortTransformer, column=keys[0])
    for key in keys[1:]:
        set_row(add_row(form), key, True)
    if refused_as(form, outcome):
        outlet = FakeOutlet(overlays=True)
        form.add_to(outlet)
        assert form.execute() is False
        assert outlet.error.value == f'<div class="zandoro-notification zandoro-notification-error">{outcome}</div>'
        assert session.manager.transformations == []
        pd.testing.assert_frame_equal(session.current, df)
    else:
        assert list(session.apply(form).index) == outcome


def test_the_main_window_catalogue_opens_the_sort_form():
    (row,) = [r for r in TRANSFORMATIONS if r[2] == "zandoro.transformations.rankorder.SortTransformer"]
    assert row == ("Sort rows", ("sort", "order by", "arrange", "rank"),
                   "zandoro.transformations.rankorder.SortTransformer", {})
    from zandoro import transformations

    assert (transformations.SortTransformer, transformations.SortSection, transformations.SortDimension) == (
        SortTransformer, SortSection, SortDimension)
    assert rankorder.SelectorMixin is transformations.SelectorMixin
