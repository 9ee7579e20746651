"""The data grid, kernel side: pages, sort and filters against pandas, selections in
display order, the displayed frame, edits on the grid's own copy, a new frame, and
the texts of every dtype. The browser is played by sending the view's messages."""

import datetime as dt
import decimal
import json
import sys
import threading

import numpy as np
import pandas as pd
import pandas.testing as tm
import pytest

from zandoro.grid import DEFAULT_GRID_OPTIONS, ZdoGrid, show_grid
from zandoro.grid._cells import CELL_CHARS
from zandoro.grid._selection import SelectedRows

from conftest import browser_message

pa = pytest.importorskip("pyarrow")


def replies(sent, kind):
    return [content for _widget, content in sent if content.get("type") == kind]


def page(grid, sent, start=0, stop=100):
    browser_message(grid, {"type": "page", "start": start, "stop": stop})
    reply = replies(sent, "page")[-1]
    json.dumps(reply)  # it must travel as JSON
    return reply


def column_texts(reply, field):
    return reply["columns"][field]["texts"]


def sort(grid, field, ascending=True):
    browser_message(grid, {"type": "sort", "field": field, "ascending": ascending})


def set_filter(grid, field, rule):
    browser_message(grid, {"type": "filter", "field": field, "rule": rule})


def select(grid, *ranges):
    browser_message(grid, {"type": "selection", "version": grid.data_version, "ranges": [list(r) for r in ranges]})


def edit(grid, row, field, text):
    browser_message(grid, {"type": "edit", "version": grid.data_version, "row": row, "field": field, "text": text})


@pytest.fixture
def people():
    return pd.DataFrame(
        {
            "name": pd.array(["Ann", "bob", None, "Cid", "ann-marie", "Dan"], dtype="str"),
            "age": [31.5, np.nan, 22.0, 31.5, 40.25, 22.0],
            "kids": pd.array([1, 0, None, 2, 1, 0], dtype="Int64"),
            "city": pd.Categorical(["Rome", "Oslo", "Rome", None, "Oslo", "Lima"],
                                   categories=["Rome", "Oslo", "Lima"]),
            "member": [True, False, True, True, False, False],
            "joined": pd.to_datetime(["2021-03-01 10:00", "2020-01-01 00:00", None, "2022-07-15 00:00", "2020-01-01 00:00",
                                      "2023-12-31 23:59"]).tz_localize("Europe/Berlin"),
            "wait": pd.to_timedelta(["1h", "30min", None, "2 days", "1h", "0s"]),
        },
        index=pd.Index([10, 11, 12, 13, 14, 15], name="id"),
    )


# ---------------------------------------------------------------- pages


@pytest.mark.parametrize(
    "start,stop,expected",
    [
        (0, 3, ["0", "1", "2"]),
        (2500, 2503, ["2500", "2501", "2502"]),
        (2998, 5000, ["2998", "2999"]),  # cut at the end
        (-5, 2, ["0", "1"]),
        (3000, 3100, []),
        (7, 3, []),
    ],
)
def test_a_page_holds_exactly_the_rows_asked_for(sent, start, stop, expected):
    df = pd.DataFrame({"v": np.arange(3000) * 2}, index=pd.RangeIndex(3000))
    grid = show_grid(df)
    reply = page(grid, sent, start, stop)
    assert column_texts(reply, 0) == expected
    assert column_texts(reply, 1) == [str(2 * int(t)) for t in expected]
    assert reply["version"] == grid.data_version and reply["stop"] - reply["start"] == len(expected)


def test_pages_are_bounded_and_follow_the_display_order(sent):
    df = pd.DataFrame({"v": np.arange(5000)})
    grid = show_grid(df)
    assert len(column_texts(page(grid, sent, 0, 10**6), 1)) == 1000
    sort(grid, 1, ascending=False)
    assert column_texts(page(grid, sent, 0, 3), 1) == ["4999", "4998", "4997"]
    set_filter(grid, 1, {"kind": "range", "min": "10", "max": "20"})
    reply = page(grid, sent, 0, 100)
    assert column_texts(reply, 1) == [str(v) for v in range(20, 9, -1)]
    assert column_texts(reply, 0) == column_texts(reply, 1)  # the index travels with its row


@pytest.fixture
def wide():
    """30 rows of 500 integer columns c0..c499: column j holds (row * 7 + j) % 101."""
    values = (np.arange(30)[:, None] * 7 + np.arange(500)[None, :]) % 101
    return pd.DataFrame(values, columns=[f"c{j}" for j in range(500)], index=pd.RangeIndex(30, name="row"))


@pytest.mark.parametrize(
    "fields,first,names",
    [
        ([0, 3], 0, ["row", "c0", "c1"]),  # the index level is field 0
        ([1, 3], 1, ["c0", "c1"]),
        ([41, 81], 41, [f"c{j}" for j in range(40, 80)]),
        ([495, 600], 495, [f"c{j}" for j in range(494, 500)]),  # cut at the last field
        ([-4, 2], 0, ["row", "c0"]),
        ([501, 700], 501, []),
        ([9, 4], 9, []),
        ([100, 10**6], 100, [f"c{j}" for j in range(99, 299)]),  # at most MAX_PAGE_FIELDS
        (None, 0, ["row"] + [f"c{j}" for j in range(199)]),  # no range: the first fields
    ],
)
def test_a_page_holds_the_fields_asked_for_with_their_descriptions(sent, wide, fields, first, names):
    grid = show_grid(wide)
    request = {"type": "page", "start": 5, "stop": 8}
    if fields is not None:
        request["fields"] = fields
    browser_message(grid, request)
    reply = replies(sent, "page")[-1]
    json.dumps(reply)
    assert reply["first"] == first
    assert [f["name"] for f in reply["fields"]] == names
    assert len(reply["columns"]) == len(names)
    for info, cells in zip(reply["fields"], reply["columns"]):
        if info["index"]:
            assert cells["texts"] == ["5", "6", "7"]
        else:
            j = int(info["name"][1:])
            assert cells["texts"] == [str((row * 7 + j) % 101) for row in (5, 6, 7)]
            assert (info["kind"], info["filter"], info["align"]) == ("integer", "range", "right")


@pytest.mark.parametrize("fields", ["ab", [1], {"a": 1}, ["x", 3], 7])
def test_a_page_request_with_an_unreadable_range_is_ignored(sent, wide, fields):
    grid = show_grid(wide)
    browser_message(grid, {"type": "page", "start": 0, "stop": 3, "fields": fields})
    assert replies(sent, "page") == []


def test_far_columns_follow_the_display_order_and_name_the_status(sent, wide):
    grid = show_grid(wide)
    sort(grid, 500, ascending=False)  # c499
    set_filter(grid, 451, {"kind": "range", "min": "50"})  # c450
    assert grid.field_names == {"500": "c499", "451": "c450"}
    expected = wide[wide["c450"] >= 50].sort_values("c499", ascending=False, kind="stable")
    browser_message(grid, {"type": "page", "start": 0, "stop": 100, "fields": [441, 501]})
    reply = replies(sent, "page")[-1]
    assert reply["columns"][-1]["texts"] == [str(v) for v in expected["c499"]]
    assert reply["columns"][10]["texts"] == [str(v) for v in expected["c450"]]
    browser_message(grid, {"type": "clear_filters"})
    assert grid.field_names == {"500": "c499"}
    sort(grid, None)
    assert grid.field_names == {}


def test_the_state_and_the_start_do_not_grow_with_the_columns(wide):
    narrow, grid = show_grid(wide.iloc[:, :5]), show_grid(wide)
    assert (grid.column_count, grid.index_levels) == (500, 1)
    sizes = [len(json.dumps(g.get_state(), default=str)) for g in (narrow, grid)]
    assert sizes[1] - sizes[0] < 10  # the column count's digits
    # a new frame is told apart from a new order of its rows
    frame, data = grid.frame_version, grid.data_version
    sort(grid, 3)
    assert (grid.frame_version, grid.data_version) == (frame, data + 1)
    grid.df = wide.iloc[:, :2]
    assert grid.frame_version == frame + 1 and grid.column_count == 2


# ---------------------------------------------------------------- sort and filter against pandas


@pytest.mark.parametrize("column", ["name", "age", "kids", "city", "member", "joined", "wait"])
@pytest.mark.parametrize("ascending", [True, False])
def test_sort_is_pandas_stable_sort(sent, people, column, ascending):
    grid = show_grid(people)
    sort(grid, 1 + list(people.columns).index(column), ascending)
    expected = people.sort_values(column, ascending=ascending, kind="stable", na_position="last")
    tm.assert_frame_equal(grid.get_changed_df(), expected)
    assert grid.sort_by == {"field": 1 + list(people.columns).index(column), "ascending": ascending}


def test_sort_by_the_index_and_back_to_frame_order(sent, people):
    grid = show_grid(people.iloc[::-1])
    sort(grid, 0)
    tm.assert_frame_equal(grid.get_changed_df(), people)
    browser_message(grid, {"type": "sort", "field": None})
    tm.assert_frame_equal(grid.get_changed_df(), people.iloc[::-1])
    assert grid.sort_by is None


def test_mixed_objects_sort_by_their_text(sent):
    df = pd.DataFrame({"o": pd.Series([3, "b", None, 1.5, "a"], dtype=object)})
    grid = show_grid(df)
    sort(grid, 1)
    assert grid.get_changed_df()["o"].tolist()[:4] == [1.5, 3, "a", "b"]


def choices(grid, sent, field):
    browser_message(grid, {"type": "values", "field": field})
    return replies(sent, "values")[-1]


@pytest.mark.parametrize(
    "column,rule,expected",
    [
        ("name", {"kind": "text", "text": "ANN"}, lambda d: d["name"].str.contains("ann", case=False, na=False)),
        ("name", {"kind": "text", "text": "-"}, lambda d: d["name"].str.contains("-", regex=False, na=False)),
        ("age", {"kind": "range", "min": "22", "max": "31.5"}, lambda d: d["age"].between(22, 31.5)),
        ("age", {"kind": "range", "min": "30", "max": ""}, lambda d: d["age"] >= 30),
        ("kids", {"kind": "range", "min": "", "max": "0"}, lambda d: (d["kids"] <= 0).fillna(False)),
        # a date without a zone means the column's own zone
        ("joined", {"kind": "range", "min": "2020-01-01", "max": "2022-12-31"},
         lambda d: d["joined"].between(pd.Timestamp("2020-01-01", tz="Europe/Berlin"),
                                       pd.Timestamp("2022-12-31", tz="Europe/Berlin"))),
        ("wait", {"kind": "range", "min": "45min", "max": "1 day"},
         lambda d: d["wait"].between(pd.Timedelta("45min"), pd.Timedelta("1 day"))),
        ("city", {"kind": "text", "text": "o"}, lambda d: d["city"].astype(str).str.contains("o", case=False)
         & d["city"].notna()),
    ],
)
def test_filters_are_the_pandas_selection(sent, people, column, rule, expected):
    grid = show_grid(people)
    set_filter(grid, 1 + list(people.columns).index(column), rule)
    tm.assert_frame_equal(grid.get_changed_df(), people[expected(people)])
    assert grid.row_count == int(expected(people).sum())
    assert grid.filters == {str(1 + list(people.columns).index(column)): rule}


def test_value_list_filters_and_their_choices(sent, people):
    grid = show_grid(people)
    offered = choices(grid, sent, 4)
    assert [(v["text"], v["count"]) for v in offered["values"]] == [("Rome", 2), ("Oslo", 2), ("Lima", 1)]
    assert offered["missing_count"] == 1
    set_filter(grid, 4, {"kind": "values", "ids": [2, 0], "missing": True})
    tm.assert_frame_equal(grid.get_changed_df(), people[people["city"].isin(["Lima", "Rome"]) | people["city"].isna()])

    offered = choices(grid, sent, 5)
    assert [(v["text"], v["count"]) for v in offered["values"]] == [("False", 3), ("True", 3)]
    set_filter(grid, 5, {"kind": "values", "ids": [1]})  # and the city filter still holds
    tm.assert_frame_equal(grid.get_changed_df(),
                          people[(people["city"].isin(["Lima", "Rome"]) | people["city"].isna()) & people["member"]])
    set_filter(grid, 4, None)
    tm.assert_frame_equal(grid.get_changed_df(), people[people["member"]])
    browser_message(grid, {"type": "clear_filters"})
    tm.assert_frame_equal(grid.get_changed_df(), people)
    assert grid.filters == {} and grid.row_count == 6


def test_filter_then_sort_keeps_both(sent, people):
    grid = show_grid(people)
    sort(grid, 2, ascending=False)
    set_filter(grid, 1, {"kind": "text", "text": "a"})
    expected = people[people["name"].str.contains("a", case=False, na=False)]
    tm.assert_frame_equal(grid.get_changed_df(),
                          expected.sort_values("age", ascending=False, kind="stable"))


@pytest.mark.parametrize(
    "field,rule,message",
    [
        (2, {"kind": "range", "min": "old", "max": ""}, "'old' is not a number"),
        (6, {"kind": "range", "min": "yesterday-ish", "max": ""}, "is not a date"),
        (7, {"kind": "range", "min": "", "max": "soon"}, "is not a duration"),
        (4, {"kind": "values", "ids": [0]}, "out of date"),  # choices never asked for
        (2, {"kind": "sql", "text": "1; drop"}, "unknown filter"),
        (99, {"kind": "text", "text": "a"}, "no column"),
    ],
)
def test_a_filter_that_cannot_apply_is_refused_and_changes_nothing(sent, people, field, rule, message):
    grid = show_grid(people)
    set_filter(grid, 1, {"kind": "text", "text": "a"})
    before = (grid.data_version, grid.row_count, dict(grid.filters))
    set_filter(grid, field, rule)
    failed = replies(sent, "filter_failed")
    assert len(failed) == 1 and message in failed[0]["message"]
    assert (grid.data_version, grid.row_count, dict(grid.filters)) == before


def test_a_naive_bound_on_a_naive_column_and_a_zoned_bound_is_refused(sent):
    df = pd.DataFrame({"t": pd.date_range("2024-01-01", periods=5, freq="D")})
    grid = show_grid(df)
    set_filter(grid, 1, {"kind": "range", "min": "2024-01-02", "max": "2024-01-03"})
    assert grid.get_changed_df()["t"].dt.day.tolist() == [2, 3]
    set_filter(grid, 1, {"kind": "range", "min": "2024-01-02T00:00+01:00", "max": ""})
    assert "time zone" in replies(sent, "filter_failed")[-1]["message"]


# ---------------------------------------------------------------- selection


@pytest.fixture
def events():
    return []


def watched(df, events, **kwargs):
    grid = show_grid(df, **kwargs)
    grid.on("selection_changed", lambda event, widget: events.append((event, widget)))
    return grid


def test_selection_positions_are_in_display_order(sent, people, events):
    grid = watched(people, events)
    sort(grid, 2, ascending=False)  # age descending: 14, 10, 13, 12, 15, 11
    select(grid, (0, 1), (4, 4))
    (event, widget), = events
    assert widget is grid
    assert event["name"] == "selection_changed" and event["old"] == [] and event["new"] == [0, 1, 4]
    assert grid.get_selected_df().index.tolist() == [14, 10, 15]
    tm.assert_frame_equal(grid.get_selected_df(), grid.get_changed_df().iloc[[0, 1, 4]])

    # The order the user selected in is kept; a row selected twice counts once.
    select(grid, (3, 3), (0, 0), (0, 1))
    assert events[-1][0]["old"] == [0, 1, 4] and events[-1][0]["new"] == [3, 0, 1]
    assert grid.get_selected_df().index.tolist() == [12, 14, 10]

    # The same selection again is no change; an empty one is.
    select(grid, (3, 3), (0, 1))
    assert len(events) == 2
    select(grid)
    assert events[-1][0]["old"] == [3, 0, 1] and events[-1][0]["new"] == []


def test_sorting_filtering_or_a_new_frame_empties_the_selection(sent, people, events):
    grid = watched(people, events)
    for change in (lambda: sort(grid, 1), lambda: set_filter(grid, 2, {"kind": "range", "min": "0"}),
                   lambda: setattr(grid, "df", people.head(3))):
        select(grid, (0, 1))
        change()
        assert events[-1][0]["new"] == [] and events[-1][0]["old"] == [0, 1]
        assert grid.get_selected_rows() == []


def test_a_selection_made_on_older_rows_is_ignored(sent, people, events):
    grid = watched(people, events)
    version = grid.data_version
    sort(grid, 1)
    browser_message(grid, {"type": "selection", "version": version, "ranges": [[0, 2]]})
    assert events == [] and grid.get_selected_rows() == []
    select(grid, (4, 99))  # clipped to the rows there are
    assert events[-1][0]["new"] == [4, 5]


def test_event_names_and_removing_handlers(people, events):
    grid = watched(people, events)
    with pytest.raises(ValueError, match="selection_changed"):
        grid.on("cell_edited", print)
    grid.off("selection_changed")
    select(grid, (0, 0))
    assert events == []


# ---------------------------------------------------------------- edits and the displayed frame


def test_edits_change_only_the_grids_copy(sent, people):
    original = people.copy(deep=True)
    grid = show_grid(people)
    sort(grid, 2)  # age ascending: 12, 15, 10, 13, 14, 11
    set_filter(grid, 1, {"kind": "text", "text": "a"})  # Ann, ann-marie, Dan -> 15, 10, 14 in age order
    edit(grid, 0, 2, "23.75")
    edit(grid, 1, 1, "Anne <b>")
    edit(grid, 2, 5, "no")
    edit(grid, 0, 6, "2024-02-29 08:00")
    edit(grid, 1, 4, "Lima")
    assert not replies(sent, "edit_failed")
    done = replies(sent, "edit_done")
    assert [d["cell"]["texts"] for d in done] == [
        ["23.75"], ["Anne <b>"], ["False"], ["2024-02-29 08:00:00+01:00"], ["Lima"]]

    tm.assert_frame_equal(people, original)  # the caller's frame is untouched
    changed = grid.get_changed_df()
    assert changed.index.tolist() == [15, 10, 14]
    assert changed.loc[15, "age"] == 23.75 and changed.loc[10, "name"] == "Anne <b>"
    assert changed.loc[14, "member"] == np.False_ and changed.loc[10, "city"] == "Lima"
    assert changed.loc[15, "joined"] == pd.Timestamp("2024-02-29 08:00", tz="Europe/Berlin")
    assert changed.dtypes.equals(people.dtypes)
    # The rows stay where they are until the user sorts or filters again.
    assert column_texts(page(grid, sent, 0, 3), 2) == ["23.75", "31.50", "40.25"]


@pytest.mark.parametrize(
    "field,text,message",
    [
        (3, "2.5", "Int64"),          # Int64 does not take a fraction
        (2, "old", "not a number"),
        (5, "maybe", "not True or False"),
        (5, "", "cannot hold a missing value"),
        (4, "Paris", "not one of the categories"),
        (0, "99", "index cannot be edited"),
        (7, "later", "not a duration"),
    ],
)
def test_an_edit_that_does_not_fit_the_column_is_refused(sent, people, field, text, message):
    grid = show_grid(people)
    before = grid.df.copy(deep=True)
    edit(grid, 1, field, text)
    failed = replies(sent, "edit_failed")
    assert len(failed) == 1 and message in failed[0]["message"] and failed[0]["row"] == 1
    tm.assert_frame_equal(grid.df, before)


def test_missing_values_can_be_typed_and_stale_or_readonly_edits_are_refused(sent, people):
    grid = show_grid(people)
    edit(grid, 0, 2, "")
    edit(grid, 0, 3, " ")
    assert np.isnan(grid.df["age"].iloc[0]) and grid.df["kids"].iloc[0] is pd.NA
    assert replies(sent, "edit_done")[0]["cell"] == {"texts": ["NaN"], "missing": [0], "cut": []}

    browser_message(grid, {"type": "edit", "version": grid.data_version - 1, "row": 0, "field": 1, "text": "x"})
    assert "rows changed" in replies(sent, "edit_failed")[-1]["message"]
    readonly = show_grid(people, grid_options={"editable": False})
    edit(readonly, 0, 1, "x")
    assert "not editable" in replies(sent, "edit_failed")[-1]["message"]
    assert readonly.df["name"].iloc[0] == "Ann"


def test_the_displayed_frame_is_not_the_grids_own(sent, people):
    grid = show_grid(people)
    shown = grid.get_changed_df()
    shown.iloc[0, 0] = "changed outside"
    assert grid.df["name"].iloc[0] == "Ann"
    assert column_texts(page(grid, sent, 0, 1), 1) == ["Ann"]


def test_assigning_df_replaces_data_and_view_state(sent, people):
    grid = show_grid(people, grid_options={"maxVisibleRows": 3, "minVisibleRows": 3})
    sort(grid, 1)
    set_filter(grid, 2, {"kind": "range", "min": "30"})
    version = grid.data_version
    new = pd.DataFrame({"a": [1, 2], "b": ["x", "y"]}, index=pd.MultiIndex.from_tuples(
        [("k", 1), ("k", 2)], names=["key", None]))
    grid.df = new
    assert grid.data_version > version
    assert (grid.sort_by, grid.filters, grid.row_count, grid.total_row_count) == (None, {}, 2, 2)
    assert [(f["name"], f["index"], f["kind"]) for f in grid.fields] == [
        ("key", True, "text"), ("", True, "integer"), ("a", False, "integer"), ("b", False, "text")]
    assert grid.index_levels == 2
    reply = page(grid, sent)
    assert [c["texts"] for c in reply["columns"]] == [["k", "k"], ["1", "2"], ["1", "2"], ["x", "y"]]
    tm.assert_frame_equal(grid.get_changed_df(), new)
    assert grid.grid_options["maxVisibleRows"] == 3  # options stay

    grid.df = pd.Series([1.5, 2.5], name="s")
    assert [f["name"] for f in grid.fields] == ["", "s"]
    with pytest.raises(TypeError, match="DataFrame"):
        grid.df = [1, 2]


# ---------------------------------------------------------------- texts of every dtype


def arrow(values, pa_type):
    return pd.Series(pd.array(values, dtype=pd.ArrowDtype(pa_type)))


DTYPES = [
    ("float", pd.Series([1.5, np.nan, -2.0, np.inf]), ["1.5", "NaN", "-2.0", "inf"], "right"),
    ("float precision", pd.Series([1 / 3, 2.0, 1e-9, 1e20]), ["0.333333", "2.000000", "1e-09", "1e+20"], "right"),
    ("whole floats", pd.Series([1.0, 2.0]), ["1.0", "2.0"], "right"),
    # narrower floats: the fewest decimals that read back as the stored value, as pandas shows them
    ("float32", pd.Series([0.2, 0.8, np.nan, -1.5], dtype="float32"), ["0.2", "0.8", "NaN", "-1.5"], "right"),
    ("float32 tiny and huge", pd.Series([1e-7, 3e38], dtype="float32"), ["1e-07", "3e+38"], "right"),
    ("float32 precision", pd.Series([1 / 3, 2.0], dtype="float32"), ["0.333333", "2.000000"], "right"),
    ("float16", pd.Series([0.1, 2.5], dtype="float16"), ["0.1", "2.5"], "right"),
    ("Float32", pd.Series([0.3, None], dtype="Float32"), ["0.3", "<NA>"], "right"),
    ("float32 category", pd.Series(pd.Categorical(np.array([0.2, 0.7], dtype="float32"))), ["0.2", "0.7"], "left"),
    ("int", pd.Series([1, -20, 300], dtype="int32"), ["1", "-20", "300"], "right"),
    ("uint64", pd.Series([2**64 - 1], dtype="uint64"), ["18446744073709551615"], "right"),
    ("Int64", pd.Series([1, None], dtype="Int64"), ["1", "<NA>"], "right"),
    ("Float64", pd.Series([0.25, None], dtype="Float64"), ["0.25", "<NA>"], "right"),
    ("boolean", pd.Series([True, None], dtype="boolean"), ["True", "<NA>"], "left"),
    ("bool", pd.Series([False, True]), ["False", "True"], "left"),
    ("str", pd.Series(["a", None, "<i>x</i>"], dtype="str"), ["a", "NaN", "<i>x</i>"], "left"),
    ("string", pd.Series(["a", None], dtype="string"), ["a", "<NA>"], "left"),
    ("object", pd.Series([None, np.nan, 1, [1, 2], "t"], dtype=object), ["None", "NaN", "1", "[1, 2]", "t"], "left"),
    ("category", pd.Series(pd.Categorical([2.5, None, 10.0])), ["2.5", "NaN", "10.0"], "left"),
    ("dates", pd.Series(pd.to_datetime(["2024-01-31", None])), ["2024-01-31", "NaT"], "left"),
    ("datetimes", pd.Series(pd.to_datetime(["2024-01-31 12:30:05"])), ["2024-01-31 12:30:05"], "left"),
    ("zoned", pd.Series(pd.to_datetime(["2024-07-01 12:00"]).tz_localize("America/New_York")),
     ["2024-07-01 12:00:00-04:00"], "left"),
    ("timedelta", pd.Series(pd.to_timedelta(["1 day 2h", None])), ["1 days 02:00:00", "NaT"], "right"),
    ("period", pd.Series(pd.period_range("2024-01", periods=2, freq="M")), ["2024-01", "2024-02"], "left"),
    ("interval", pd.Series(pd.IntervalIndex.from_breaks([0, 1, 2])), ["(0, 1]", "(1, 2]"], "left"),
    ("sparse", pd.Series(pd.arrays.SparseArray([0.0, 0.0, 1.5])), ["0.0", "0.0", "1.5"], "right"),
    ("complex", pd.Series([1 + 2j]), ["(1+2j)"], "left"),
    # bytes as pandas shows them, whether they are UTF-8 or not
    ("bytes", pd.Series([b"ok", b"\xff\xfe", None], dtype=object), ["b'ok'", "b'\\xff\\xfe'", "None"], "left"),
    ("bytes categories", pd.Series(pd.Categorical([b"\xff", None, b"ok"])), ["b'\\xff'", "NaN", "b'ok'"], "left"),
    ("arrow int", arrow([1, None], pa.int64()), ["1", "<NA>"], "right"),
    ("arrow double", arrow([0.5, None], pa.float64()), ["0.5", "<NA>"], "right"),
    ("arrow float", arrow([0.7, None], pa.float32()), ["0.7", "<NA>"], "right"),
    ("arrow bool", arrow([True, None], pa.bool_()), ["True", "<NA>"], "left"),
    ("arrow string", arrow(["x", None], pa.string()), ["x", "<NA>"], "left"),
    ("arrow timestamp", arrow([pd.Timestamp("2024-01-01 06:00", tz="UTC"), None], pa.timestamp("us", tz="UTC")),
     ["2024-01-01 06:00:00+00:00", "NaT"], "left"),
    ("arrow duration", arrow([pd.Timedelta("90s"), None], pa.duration("s")), ["0 days 00:01:30", "NaT"], "right"),
    ("arrow binary", arrow([b"ok", b"\xff", None], pa.binary()), ["b'ok'", "b'\\xff'", "<NA>"], "left"),
]


@pytest.mark.parametrize("series,texts,align", [d[1:] for d in DTYPES], ids=[d[0] for d in DTYPES])
def test_every_dtype_is_shown_readably(sent, series, texts, align):
    grid = show_grid(series.rename("c").to_frame())
    reply = page(grid, sent)
    cells = reply["columns"][1]
    assert cells["texts"] == texts
    assert cells["missing"] == [i for i, t in enumerate(texts) if t in ("NaN", "<NA>", "NaT", "None")]
    assert grid.fields[1]["align"] == align and grid.fields[1]["dtype"] == str(series.dtype)
    # and the column can be sorted and offers its filter
    sort(grid, 1)
    assert grid.row_count == len(series)


# Arrow types pandas cannot compute on (what a feather or parquet file whose schema holds them gives), and Arrow
# dictionaries (categoricals through feather): shown, sorted and filtered as the same values in a type pandas
# computes on, each with its own dtype.  Each with the pyarrow factory it needs; kinds the installed pyarrow lacks
# are skipped by name.
ARROW_READ_OTHERWISE = [
    ("string_view", lambda: pa.array(["b", None, "a text longer than twelve bytes", "a"], pa.string_view()),
     ["b", "NaN", "a text longer than twelve bytes", "a"], [3, 2, 0, 1], "left"),
    ("binary_view", lambda: pa.array([b"ok", None, b"\xff"], pa.binary_view()), ["b'ok'", "None", "b'\\xff'"],
     [0, 2, 1], "left"),
    ("float16", lambda: pa.array(np.array([0.5, -2.0, 0.1], dtype=np.float16)), ["0.5", "-2.0", "0.1"], [1, 2, 0],
     "right"),
    ("decimal32", lambda: pa.array([decimal.Decimal("1.10"), None, decimal.Decimal("-3.00")], pa.decimal32(5, 2)),
     ["1.10", "None", "-3.00"], [2, 0, 1], "left"),
    ("list_view", lambda: pa.array([[3], None, [], [1, 2]], pa.list_view(pa.int64())), ["[3]", "None", "[]", "[1, 2]"],
     [2, 3, 0, 1], "left"),
    ("month_day_nano_interval", lambda: pa.array([pa.MonthDayNano([1, 0, 0]), None, pa.MonthDayNano([0, 2, 0])],
                                                 pa.month_day_nano_interval()),
     ["MonthDayNano(months=1, days=0, nanoseconds=0)", "None", "MonthDayNano(months=0, days=2, nanoseconds=0)"],
     [2, 0, 1], "left"),
    ("uuid", lambda: pa.array([b"\x01" * 16, None, b"\x00" * 16], pa.uuid()),
     ["01010101-0101-0101-0101-010101010101", "None", "00000000-0000-0000-0000-000000000000"], [2, 0, 1], "left"),
    ("json_", lambda: pa.array(['{"a": 1}', None, "[]"], pa.json_()), ['{"a": 1}', "NaN", "[]"], [2, 0, 1], "left"),
    ("bool8", lambda: pa.array([1, None, 0], pa.bool8()), ["True", "<NA>", "False"], [2, 0, 1], "left"),
    # pandas itself sees no missing value of a run-end encoded column
    ("run_end_encoded", lambda: pa.compute.run_end_encode(pa.array([3, 3, None, 1], pa.int64())),
     ["3", "3", "<NA>", "1"], [3, 0, 1, 2], "right"),
    ("dense_union", lambda: pa.UnionArray.from_dense(pa.array([0, 1, 0], pa.int8()), pa.array([0, 0, 1], pa.int32()),
                                                     [pa.array([2, 1], pa.int64()), pa.array(["a"])]),
     ["2", "a", "1"], [2, 0, 1], "left"),
    # zoned points in time keep their zone and wall time (pandas' own texts of them are in UTC, without a zone)
    ("dictionary", lambda: pa.array([pd.Timestamp("2021-01-05 10:00", tz="Asia/Kolkata"), None,
                                     pd.Timestamp("2021-01-01", tz="Asia/Kolkata")],
                                    pa.timestamp("us", tz="Asia/Kolkata")).dictionary_encode(),
     ["2021-01-05 10:00:00+05:30", "<NA>", "2021-01-01 00:00:00+05:30"], [2, 0, 1], "left"),
    # a missing value of a dictionary as pandas prints it, not as its categorical's NaN
    ("dictionary", lambda: pa.array(["b", None, "a"]).dictionary_encode(), ["b", "<NA>", "a"], [2, 0, 1], "left"),
    ("dictionary", lambda: pa.DictionaryArray.from_arrays(pa.array([1, None, 0], pa.uint32()), pa.array([2.5, 1.0])),
     ["1.0", "<NA>", "2.5"], [0, 2, 1], "left"),
]


@pytest.mark.parametrize("factory, make, texts, order, align", ARROW_READ_OTHERWISE,
                         ids=[f"{case[0]}-{i}" for i, case in enumerate(ARROW_READ_OTHERWISE)])
def test_arrow_types_pandas_cannot_compute_on_are_shown_sorted_and_filtered(sent, factory, make, texts, order,
                                                                          align):
    if not hasattr(pa, factory):
        pytest.skip(f"pyarrow has no {factory}")
    series = pd.Series(pd.arrays.ArrowExtensionArray(make()), name="c")
    grid = show_grid(series.to_frame())
    cells = page(grid, sent)["columns"][1]
    assert cells["texts"] == texts
    assert cells["missing"] == [i for i, t in enumerate(texts) if t in ("NaN", "<NA>", "None")]
    assert grid.fields[1]["align"] == align and grid.fields[1]["dtype"] == str(series.dtype)
    sort(grid, 1)
    assert column_texts(page(grid, sent), 1) == [texts[i] for i in order]
    kind = grid.fields[1]["filter"]
    if kind == "values":
        choices(grid, sent, 1)
    set_filter(grid, 1, {"kind": "text", "text": texts[0][:2]} if kind == "text" else
               {"kind": "range", "min": texts[0]} if kind == "range" else {"kind": "values", "ids": [0], "missing": True})
    assert replies(sent, "filter_failed") == [] and grid.row_count >= 1
    # An edit is answered (a cell pandas cannot write into says why), never a failure of the handler.
    edit(grid, 0, 1, texts[0])
    assert len(replies(sent, "edit_failed") + replies(sent, "edit_done")) == 1


def _ids_from_duckdb():
    duckdb = pytest.importorskip("duckdb")
    return duckdb.sql("select * from (values (9223372036854775808::UBIGINT), (9223372036854775809::UBIGINT), "
                      "(NULL)) t(c)").to_arrow_table().to_pandas(types_mapper=pd.ArrowDtype)


def _ids_from_polars():
    pl = pytest.importorskip("polars")
    return pl.DataFrame({"c": pl.Series([2 ** 63, 2 ** 63 + 1, None], dtype=pl.UInt64)}).to_pandas(
        use_pyarrow_extension_array=True)


def _ids_as(encode):
    array = pa.array([2 ** 63, 2 ** 63 + 1, None], pa.uint64())
    return pd.DataFrame({"c": pd.arrays.ArrowExtensionArray(encode(array))})


@pytest.mark.parametrize("make", [
    _ids_from_duckdb,
    _ids_from_polars,
    # read through their counterpart: pandas' own cast to UInt64 took 2**63 + 1 for 2**63
    lambda: _ids_as(pa.compute.run_end_encode),
    lambda: _ids_as(lambda array: pa.compute.dictionary_encode(array, null_encoding="encode")),
], ids=["duckdb", "polars", "runs", "dictionary with a null entry"])
def test_unsigned_ids_beyond_float64_are_shown_sorted_and_filtered_exactly(sent, make):
    grid = show_grid(make())
    assert column_texts(page(grid, sent), 1)[:2] == ["9223372036854775808", "9223372036854775809"]
    sort(grid, 1, ascending=False)
    assert column_texts(page(grid, sent), 1)[0] == "9223372036854775809"
    kind = grid.fields[1]["filter"]
    if kind == "values":
        offered = choices(grid, sent, 1)["values"]
        assert sorted((v["text"], v["count"]) for v in offered) == [("9223372036854775808", 1),
                                                                   ("9223372036854775809", 1)]
        chosen = [i for i, v in enumerate(offered) if v["text"] == "9223372036854775809"]
        set_filter(grid, 1, {"kind": "values", "ids": chosen, "missing": False})
    else:
        set_filter(grid, 1, {"kind": "range", "min": "9223372036854775809"})
    assert replies(sent, "filter_failed") == []
    assert column_texts(page(grid, sent), 1) == ["9223372036854775809"]


def test_index_levels_are_the_first_columns(sent):
    index = pd.MultiIndex.from_arrays([pd.to_datetime(["2024-01-01", "2024-01-02"]), pd.Categorical(["a", None])],
                                      names=["day", ("lvl", 2)])
    grid = show_grid(pd.DataFrame({"v": [1.25, 2.0]}, index=index))
    assert [(f["name"], f["index"]) for f in grid.fields] == [("day", True), ("lvl / 2", True), ("v", False)]
    assert [c["texts"] for c in page(grid, sent)["columns"]] == [
        ["2024-01-01", "2024-01-02"], ["a", "NaN"], ["1.25", "2.00"]]


def test_long_texts_are_cut_and_sent_whole_on_request(sent):
    long = "word " * 300
    grid = show_grid(pd.DataFrame({"t": ["short", long], "o": pd.Series([None, long], dtype=object)}))
    reply = page(grid, sent)
    cells = reply["columns"][1]
    assert cells["cut"] == [1] and len(cells["texts"][1]) == CELL_CHARS and cells["texts"][1].endswith("\u2026")
    assert reply["columns"][2]["cut"] == [1] and reply["columns"][2]["missing"] == [0]
    browser_message(grid, {"type": "cell_text", "version": grid.data_version, "row": 1, "field": 1})
    assert replies(sent, "cell_text")[-1]["text"] == long


def selected_text(grid, row, field, text, version=None):
    browser_message(grid, {"type": "text_selected", "version": grid.data_version if version is None else version,
                           "row": row, "field": field, "text": text})


def test_text_selected_in_a_cell_reaches_the_handlers_with_the_column_label(sent, people):
    events = []
    grid = show_grid(people.rename(columns={"name": ("who", 1)}), grid_options={"textSelection": True})
    grid.on("text_selected", lambda event, widget: events.append((event, widget)))
    sort(grid, 1, ascending=False)  # name descending: bob, ann-marie, Dan, Cid, Ann, missing
    selected_text(grid, 1, 1, "n-m")
    [(event, widget)] = events
    assert widget is grid
    assert event == {"name": "text_selected", "column": ("who", 1), "text": "n-m", "row": 1, "source": "gui"}


@pytest.mark.parametrize("row, field, text, stale", [
    (0, 1, "Ann", True),       # the rows changed since the cell was shown
    (0, 1, "bob", False),      # not in that cell's text
    (0, 1, "", False),
    (0, 1, None, False),
    (2, 1, "NaN", False),      # a missing value has no text to select
    (0, 0, "10", False),       # the index is no column
    (0, 99, "x", False),
    (6, 1, "x", False),
    (True, 1, "Ann", False),
    ("0", 1, "Ann", False),
])
def test_text_selections_that_do_not_fit_a_cell_are_ignored(sent, people, row, field, text, stale):
    events = []
    grid = show_grid(people)
    grid.on("text_selected", lambda event, widget: events.append(event))
    version = grid.data_version
    if stale:
        sort(grid, 1)
    selected_text(grid, row, field, text, version=version)
    assert events == []


def test_the_whole_text_of_a_cut_cell_can_be_selected_from(sent):
    long = "word " * 300 + "end"
    grid = show_grid(pd.DataFrame({"t": pd.Series([long], dtype=object)}))
    events = []
    grid.on("text_selected", lambda event, widget: events.append(event["text"]))
    selected_text(grid, 0, 1, "word end")
    assert events == ["word end"]


# ---------------------------------------------------------------- options and messages


def test_show_grid_options(people):
    grid = show_grid(people, show_toolbar=False, grid_options={
        "forceFitColumns": False, "editable": True, "enableColumnReorder": True,
        "minVisibleRows": 5, "maxVisibleRows": 5})
    assert isinstance(grid, ZdoGrid) and grid.show_toolbar is False
    assert grid.grid_options == {**DEFAULT_GRID_OPTIONS, "forceFitColumns": False, "enableColumnReorder": True,
                                 "minVisibleRows": 5, "maxVisibleRows": 5}
    assert show_grid(people).grid_options == DEFAULT_GRID_OPTIONS
    assert show_grid(pd.DataFrame()).row_count == 0
    for bad in (-1, 2.5, "12", True):
        with pytest.raises(ValueError, match="minVisibleRows"):
            show_grid(people, grid_options={"minVisibleRows": bad})


def test_messages_of_other_types_pass_both_ways(sent, people):
    grid = show_grid(people)
    browser_message(grid, {"type": "zdo_live_code_export", "code_export": "df"})
    browser_message(grid, ["not", "a", "map"])
    assert sent == []
    grid.send({"type": "zdo_live_code_export", "code_export": "df", "initial_user_code": None})
    assert sent == [(grid, {"type": "zdo_live_code_export", "code_export": "df", "initial_user_code": None})]


# What a page (stale, of another version or broken) writes into the grid's state: the
# counts and versions the kernel's answers go by stay the kernel's.
PAGE_WRITES = {
    "more rows": {"row_count": 1000, "total_row_count": 1000},
    "another version": {"data_version": 77, "frame_version": 77},
    "more fields": {"column_count": 40, "index_levels": 3},
    "a sort and a filter": {"sort_by": {"field": 1, "ascending": False}, "filters": {"1": {"kind": "text"}},
                            "field_names": {"1": "name"}},
}


@pytest.mark.parametrize("written", PAGE_WRITES)
def test_a_page_write_to_the_grids_state_is_not_taken(sent, people, written):
    from conftest import page_update

    grid = show_grid(people)
    sort(grid, 2)
    before = json.loads(json.dumps(grid.get_state()))
    page_update(grid, PAGE_WRITES[written])
    assert json.loads(json.dumps(grid.get_state())) == before
    # A request past the kernel's rows or fields, or of the written version, is ignored ...
    count = len(sent)
    for content in [{"type": "cell_text", "version": grid.data_version, "row": 500, "field": 1},
                    {"type": "cell_text", "version": grid.data_version, "row": 0, "field": 30},
                    {"type": "cell_text", "version": 77, "row": 0, "field": 1},
                    {"type": "selection", "version": 77, "ranges": [[0, 1]]}]:
        grid._on_browser_message(grid, content, [])  # directly: the widget library's dispatcher hides a raise
    assert sent[count:] == [] and grid.get_selected_rows() == []
    # ... and the pages are the kernel's rows, in its order.
    reply = page(grid, sent, 0, 1000)
    assert (reply["version"], reply["stop"], len(reply["columns"])) == (grid.data_version, 6, 8)
    assert column_texts(reply, 2) == ["22.00", "22.00", "31.50", "31.50", "40.25", "NaN"]


# ---------------------------------------------------------------- values without a text of their own


class Unprintable:
    def __str__(self):
        raise RuntimeError("no text for this value")


def test_bytes_are_filtered_sorted_and_read_by_the_text_shown(sent):
    df = pd.DataFrame({"b": pd.Series([b"ok", b"\xff", "text", None, b"OK!"], dtype=object)})
    grid = show_grid(df)
    set_filter(grid, 1, {"kind": "text", "text": "B'ok"})
    tm.assert_frame_equal(grid.get_changed_df(), df.iloc[[0, 4]])
    set_filter(grid, 1, {"kind": "text", "text": "\\xff"})
    tm.assert_frame_equal(grid.get_changed_df(), df.iloc[[1]])
    browser_message(grid, {"type": "clear_filters"})
    sort(grid, 1)  # bytes and texts do not compare: by the texts shown
    assert grid.get_changed_df()["b"].tolist() == [b"OK!", b"\xff", b"ok", "text", None]
    browser_message(grid, {"type": "cell_text", "version": grid.data_version, "row": 1, "field": 1})
    assert replies(sent, "cell_text")[-1]["text"] == "b'\\xff'"


def test_a_column_whose_texts_fail_says_why_and_the_page_is_answered(sent):
    df = pd.DataFrame({"n": [1, 2], "bad": pd.Series([Unprintable(), "x"], dtype=object), "t": ["a", "b"]})
    grid = show_grid(df)
    reply = page(grid, sent)
    assert column_texts(reply, 1) == ["1", "2"] and column_texts(reply, 3) == ["a", "b"]
    assert all("RuntimeError: no text for this value" in t for t in column_texts(reply, 2))
    assert len(column_texts(reply, 2)) == 2
    browser_message(grid, {"type": "cell_text", "version": grid.data_version, "row": 0, "field": 2})
    assert "no text for this value" in replies(sent, "cell_text")[-1]["text"]


@pytest.mark.parametrize("dtype", ["str", "string", "object", "category"])
def test_a_text_filter_is_a_literal_search_of_any_length(sent, dtype):
    long = "ab(c." * 200_000  # a million characters, with signs a regular expression would read
    values = ["x" + long.upper() + "y", long[:-1], "ab(c.", "abxc", None]
    df = pd.DataFrame({"t": pd.Series(values, dtype=dtype)})
    grid = show_grid(df)
    set_filter(grid, 1, {"kind": "text", "text": long})
    assert replies(sent, "filter_failed") == []
    tm.assert_frame_equal(grid.get_changed_df(), df.iloc[[0]])
    set_filter(grid, 1, {"kind": "text", "text": "AB(C."})
    tm.assert_frame_equal(grid.get_changed_df(), df.iloc[[0, 1, 2]])


# ---------------------------------------------------------------- malformed messages

INF = float("inf")
VERSION = "<the grid's data version>"  # replaced by the version when sent

# A message the browser never sends, and the grid's answer: None when it ignores
# the request, else the refusal's type and a part of its reason. The grid shows
# `people` sorted by age, with the city's value list asked for and rows 0-1 selected.
MALFORMED = [
    ({"type": "page", "start": INF, "stop": 10}, None),
    ({"type": "page", "start": 0, "stop": INF}, None),
    ({"type": "page", "start": 0, "stop": 10, "fields": [0, INF]}, None),
    ({"type": "page", "start": "0", "stop": 10}, None),
    ({"type": "page", "start": True, "stop": 10}, None),
    ({"type": "page", "start": 0.5, "stop": 10}, None),
    ({"type": "sort", "field": 99}, None),
    ({"type": "sort", "field": INF}, None),
    ({"type": "sort", "field": "2"}, None),
    ({"type": "sort", "field": 1, "ascending": "no"}, None),
    ({"type": "sort", "field": 1, "ascending": None}, None),
    ({"type": "filter", "field": INF, "rule": {"kind": "text", "text": "a"}}, ("filter_failed", "no column")),
    ({"type": "filter", "field": 4, "rule": {"kind": "values", "ids": [INF]}}, ("filter_failed", "ids")),
    ({"type": "filter", "field": 4, "rule": {"kind": "values", "ids": [-1]}}, ("filter_failed", "out of date")),
    ({"type": "filter", "field": 4, "rule": {"kind": "values", "ids": [3]}}, ("filter_failed", "out of date")),
    ({"type": "filter", "field": 4, "rule": {"kind": "values", "ids": [True]}}, ("filter_failed", "ids")),
    ({"type": "filter", "field": 4, "rule": {"kind": "values", "ids": "0"}}, ("filter_failed", "ids")),
    ({"type": "filter", "field": 4, "rule": {"kind": "values", "ids": [0], "missing": "yes"}},
     ("filter_failed", "missing")),
    ({"type": "filter", "field": 1, "rule": {"kind": "text", "text": None}}, ("filter_failed", "text")),
    ({"type": "filter", "field": 1, "rule": {"kind": "text", "text": 5}}, ("filter_failed", "text")),
    ({"type": "filter", "field": 1, "rule": {"kind": None}}, ("filter_failed", "unknown filter")),
    ({"type": "filter", "field": 1, "rule": "Ann"}, ("filter_failed", "a filter is a map")),
    ({"type": "values", "field": 99}, ("filter_failed", "no column")),
    ({"type": "values", "field": INF}, ("filter_failed", "no column")),
    ({"type": "values", "field": 2}, ("filter_failed", "no list of values")),  # age: a range filter
    ({"type": "values", "field": 6}, ("filter_failed", "no list of values")),  # joined: dates
    ({"type": "selection", "version": VERSION, "ranges": ["0-3"]}, None),
    ({"type": "selection", "version": VERSION, "ranges": [None]}, None),
    ({"type": "selection", "version": VERSION, "ranges": [[1]]}, None),
    ({"type": "selection", "version": VERSION, "ranges": [[0, 1, 2]]}, None),
    ({"type": "selection", "version": VERSION, "ranges": [[0, INF]]}, None),
    ({"type": "selection", "version": VERSION, "ranges": "0-3"}, None),
    ({"type": "edit", "version": VERSION, "row": INF, "field": 1, "text": "x"}, ("edit_failed", "no row")),
    ({"type": "edit", "version": VERSION, "row": True, "field": 1, "text": "x"}, ("edit_failed", "no row")),
    ({"type": "edit", "version": VERSION, "row": 0, "field": INF, "text": "x"}, ("edit_failed", "no column")),
    ({"type": "edit", "version": VERSION, "row": 0, "field": 1, "text": None}, ("edit_failed", "text")),
    ({"type": "edit", "version": VERSION, "row": 0, "field": 1}, ("edit_failed", "text")),  # would clear the cell
    ({"type": "cell_text", "version": VERSION, "row": 0, "field": 99}, None),
    ({"type": "cell_text", "version": VERSION, "row": INF, "field": 1}, None),
    ({"type": "text_selected", "version": VERSION, "row": INF, "field": 1, "text": "A"}, None),
    ({"type": 5, "start": 0}, None),
    (["page"], None),
    ("page", None),
    (None, None),
]


def grid_state(grid):
    return (grid.data_version, grid.sort_by, dict(grid.filters), grid.row_count, grid.get_selected_rows(),
            grid.df.copy(deep=True))


@pytest.mark.parametrize("content,answer", MALFORMED, ids=[repr(m[0]) for m in MALFORMED])
def test_a_malformed_message_is_refused_or_ignored_and_changes_nothing(sent, people, content, answer):
    grid = show_grid(people)
    choices(grid, sent, 4)
    sort(grid, 2)
    select(grid, (0, 1))
    *before, frame = grid_state(grid)
    if isinstance(content, dict):
        content = {key: grid.data_version if value is VERSION else value for key, value in content.items()}
    count = len(sent)
    grid._on_browser_message(grid, content, [])  # directly: the widget library's dispatcher hides a raise
    *after, edited = grid_state(grid)
    assert after == before
    tm.assert_frame_equal(edited, frame)
    answers = [reply for _widget, reply in sent[count:]]
    if answer is None:
        assert answers == []
    else:
        [reply] = answers
        assert reply["type"] == answer[0] and answer[1] in reply["message"]
        json.dumps(reply, allow_nan=False)  # it travels as JSON


@pytest.mark.parametrize("content, answer", [
    ({"type": "page", "start": 0, "stop": 2}, "page"),
    ({"type": "values", "field": 4}, "values"),
    ({"type": "values", "field": 2}, "filter_failed"),  # age: a range filter
    ({"type": "cell_text", "version": VERSION, "row": 0, "field": 1}, "cell_text"),
])
@pytest.mark.parametrize("request_id, repeated", [
    (2**40 + 7, 2**40 + 7),
    (0, 0),
    ("7", None),
    (True, None),
    (1.5, None),
    (INF, None),
    (None, None),
])
def test_an_awaited_answer_repeats_the_number_of_its_request(sent, people, content, answer, request_id, repeated):
    # The answers reach every view of the grid: each view knows its own by this number.
    grid = show_grid(people)
    content = {key: grid.data_version if value is VERSION else value for key, value in content.items()}
    if request_id is not None:
        content["request"] = request_id
    count = len(sent)
    grid._on_browser_message(grid, content, [])
    [reply] = [reply for _widget, reply in sent[count:]]
    assert reply["type"] == answer
    assert reply.get("request", None) == repeated and ("request" in reply) == (repeated is not None)
    json.dumps(reply, allow_nan=False)


# ---------------------------------------------------------------- selections as ranges


def selected_once_in_order(ranges, count):
    """The selection as a list of positions: each range's rows, in order, each row once."""
    rows = []
    for first, last in ranges:
        first, last = sorted((first, last))
        rows += range(max(first, 0), min(last, count - 1) + 1)
    return list(dict.fromkeys(rows))


def test_selected_rows_are_the_rows_of_the_ranges_in_order_each_once():
    rng = np.random.default_rng(7)
    for _ in range(300):
        count = int(rng.integers(0, 60))
        ranges = [tuple(int(v) for v in rng.integers(-5, 65, 2)) for _ in range(int(rng.integers(0, 7)))]
        expected = selected_once_in_order(ranges, count)
        rows = SelectedRows.from_ranges(ranges, count)
        assert rows == expected and list(rows) == expected and len(rows) == len(expected)
        assert np.asarray(rows).tolist() == expected and repr(rows) == repr(expected)
        assert [rows[i] for i in range(len(rows))] == expected
        assert [rows[-i] for i in range(1, len(rows) + 1)] == [expected[-i] for i in range(1, len(expected) + 1)]
        assert rows[1:-1:2] == expected[1:-1:2] and rows[::-3] == expected[::-3]
        assert sum(last - first + 1 for first, last in rows.ranges) == len(expected)
        assert all((v in rows) for v in expected) and -1 not in rows and count not in rows
    with pytest.raises(IndexError):
        SelectedRows.from_ranges([(0, 2)], 10)[3]


def test_selecting_every_row_of_ten_million_holds_one_range(sent, events):
    n = 10**7
    df = pd.DataFrame({"v": np.zeros(n, dtype=np.int8)})
    grid = watched(df, events)
    select(grid, *[(i * 1000, n - 1) for i in range(20)], (n - 1, 0))  # twenty overlapping ranges and all
    (event, _widget), = events
    new = event["new"]
    assert isinstance(new, SelectedRows) and new.ranges == [(0, n - 1)] and len(new) == n
    assert new[0] == 0 and new[-1] == n - 1 and new[:3] == [0, 1, 2] and not event["old"]
    selected = grid.get_selected_df()
    assert len(selected) == n and selected.index[-1] == n - 1
    sort(grid, 1, ascending=False)  # all equal: the stable order is the frame's
    select(grid, (5, 7), (n - 2, n - 1))
    assert events[-1][0]["new"].ranges == [(5, 7), (n - 2, n - 1)]
    assert grid.get_selected_df().index.tolist() == [5, 6, 7, n - 2, n - 1]


# ---------------------------------------------------------------- a frame replaced on another thread


def test_every_page_holds_the_cells_of_the_frame_of_its_version(sent):
    """A step sets the grid's frame on a timer thread while the kernel's thread
    answers page requests: each reply's cells are of the frame its version names."""
    old_interval = sys.getswitchinterval()
    frames = [pd.DataFrame({"v": np.full(50, k)}, index=pd.RangeIndex(50) + 1000 * k) for k in range(400)]
    grid = show_grid(frames[0])
    first_version = grid.data_version
    done = threading.Event()

    def steps():
        try:
            for frame in frames[1:]:
                grid.df = frame
        finally:
            done.set()

    sys.setswitchinterval(1e-6)
    try:
        writer = threading.Thread(target=steps)
        writer.start()
        asked = 0
        while not done.is_set() or asked < 50:
            browser_message(grid, {"type": "page", "start": 0, "stop": 50})
            asked += 1
        writer.join()
    finally:
        sys.setswitchinterval(old_interval)
    pages = replies(sent, "page")
    assert len(pages) == asked
    for reply in pages:
        k = reply["version"] - first_version  # each new frame raises the version by one
        assert column_texts(reply, 1) == [str(k)] * 50
        assert column_texts(reply, 0) == [str(1000 * k + i) for i in range(50)]
