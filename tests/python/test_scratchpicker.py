"""The temporary column picker of the analysis views: options, states, change
callbacks, the column selection record and its special entries."""

import ast

import ipywidgets
import numpy as np
import pandas as pd
import pytest

from zandoro.helper import DF_OLD, ZandoroError
from zandoro.widget_combinations import TempColumnsSelector, scratchpicker
from zandoro.widgets import Multiselect, Singleselect
from conftest import HOSTILE_TEXTS, browser_message

P = DF_OLD
ALL, FIRST, LAST = "[All columns]", "[First 100 columns]", "[Last 100 columns]"
SPECIAL_CLASS = "zandoro-columns-selector-special"


def report(box, labels):
    """The user's pick in the browser view of a choice box."""
    browser_message(box, {"type": "on_change", "itemsChoicebox": labels})


def wide(n):
    return pd.DataFrame([range(n)], columns=[f"c{i}" for i in range(n)])


def evaluated(code, df):
    return eval(code, {"pd": pd, "np": np, DF_OLD: df})  # noqa: S307 - the code under test


@pytest.fixture
def calls():
    return []


@pytest.fixture
def ab(calls):
    return TempColumnsSelector(pd.DataFrame({"a": [1], "b": [2]}), on_change=calls.append)


def labels_of(picker):
    return [o["label"] for o in picker._main_selector.options]


# ---------------------------------------------------------------- construction


def test_defaults_start_on_all_columns_which_cannot_be_emptied(ab, calls):
    dropdown, entry = ab.children
    assert labels_of(ab) == [ALL, "a", "b"] and dropdown is ab._main_selector
    assert type(dropdown) is Singleselect and dropdown.value == ALL and dropdown.placeholder == "Choose column(s)"
    assert type(entry) is scratchpicker.AllColumns and entry.manager is ab and entry.children == ()
    assert "zandoro-overflow-visible" in ab._dom_classes and SPECIAL_CLASS in dropdown._dom_classes
    assert list(ab.value) == ["a", "b"] and ab.has_special_selector() and not ab.has_column_names()
    assert (ab.get_df_code(), ab.get_columns_code(), ab.get_selection()) == (P, P + ".columns", {"type": ALL})
    report(dropdown, [])
    assert ab._main_selector is dropdown and calls == []


@pytest.mark.parametrize(
    "show_all,head",
    [(True, [ALL, FIRST, LAST]), (False, [FIRST, LAST])],
)
def test_first_and_last_entries_are_offered_and_first_is_the_default(show_all, head):
    picker = TempColumnsSelector(wide(3), show_all_columns=show_all, show_first_and_last=True)
    assert labels_of(picker) == head + ["c0", "c1", "c2"]
    assert picker.default_special_selector == FIRST and picker._main_selector.value == FIRST


def test_one_of_the_flags_must_be_on():
    with pytest.raises(ValueError) as info:
        TempColumnsSelector(wide(1), show_all_columns=False)
    assert str(info.value) == "Either show_all_columns or show_first_and_last must be True"
    with pytest.raises(AttributeError):
        TempColumnsSelector()  # no frame, no options
    with pytest.raises(TypeError):
        TempColumnsSelector(wide(1), unknown=1)


def test_widths_and_css_classes(calls):
    classes = ["mine"]
    picker = TempColumnsSelector(wide(2), width="sm", multi_select_width="xl", css_classes=classes)
    assert list(picker._main_selector._dom_classes[-2:]) == [SPECIAL_CLASS, "mine"] and classes == ["mine"]
    assert "choicebox-sm" in picker._main_selector._dom_classes
    report(picker._main_selector, ["c1"])
    assert "choicebox-xl" in picker._main_selector._dom_classes and "mine" not in picker._main_selector._dom_classes
    report(picker._main_selector, ["c1", ALL])
    assert "choicebox-sm" in picker._main_selector._dom_classes and "mine" not in picker._main_selector._dom_classes
    same = TempColumnsSelector(wide(2), width="sm")
    report(same._main_selector, ["c0"])
    assert "choicebox-sm" in same._main_selector._dom_classes  # the names list takes `width` by default
    restored = TempColumnsSelector(wide(2), selection={"type": ALL}, css_classes=["mine"])
    assert "mine" not in restored._main_selector._dom_classes


# ---------------------------------------------------------------- changes and callbacks


def test_picking_names_and_entries_calls_back_once_per_change(ab, calls):
    report(ab._main_selector, ["a"])
    names = ab._main_selector
    assert type(names) is Multiselect and ab.children == (names,) and names.focus_after_init is True
    assert calls == [ab] and ab.value == ["a"] and ab.has_column_names()
    assert (ab.get_df_code(), ab.get_columns_code()) == (f"{P}[['a']]", "['a']")
    assert ab.get_selection() == {"type": "column_names", "value": ["a"]}
    report(names, ["a", "b"])
    assert ab._main_selector is names and ab.get_df_code() == f"{P}[['a', 'b']]" and len(calls) == 2
    report(names, ["a", "b", ALL])
    assert ab._main_selector.value == ALL and ab._main_selector.set_soft_value is False and len(calls) == 3
    report(ab._main_selector, [])  # a dropdown built after construction can be emptied
    assert type(ab._main_selector) is Multiselect and ab.value == [] and len(calls) == 4
    assert ab._main_selector.focus_after_init is True
    assert (ab.get_columns_code(), ab.get_selection()) == ("[]", {"type": "column_names", "value": []})
    with pytest.raises(ZandoroError) as info:
        ab.get_df_code()
    assert str(info.value) == "No columns are selected.<br>Please select one or multiple columns"


def test_assigning_value_acts_like_the_user_only_when_it_changes_the_choice(ab, calls):
    ab.value = ALL  # already chosen
    ab.value = "no such column"  # not offered: ignored
    assert calls == []
    ab.value = "b"
    assert ab.value == ["b"] and calls == [ab]
    ab.value = ["b"]
    assert len(calls) == 1
    ab.value = ["b", "a", "zz"]
    assert ab.value == ["b", "a"] and len(calls) == 2
    ab.value = [ALL]
    with pytest.raises(TypeError):  # the entry dropdown takes one label
        ab.value = ["a"]


def test_callback_sees_the_new_state():
    seen = []
    picker = TempColumnsSelector(wide(3), on_change=lambda p: seen.append((p.get_selection(), list(p.value))))
    report(picker._main_selector, ["c2"])
    report(picker._main_selector, ["c2", ALL])
    assert seen == [({"type": "column_names", "value": ["c2"]}, ["c2"]), ({"type": ALL}, ["c0", "c1", "c2"])]


# ---------------------------------------------------------------- the selection record


@pytest.mark.parametrize(
    "record,flags,expected",
    [
        ({"type": "column_names", "value": ["b", "gone", "a"]}, {}, {"type": "column_names", "value": ["b", "a"]}),
        ({"type": "column_names", "value": ["gone"]}, {}, {"type": ALL}),
        ({"type": "column_names", "value": []}, {"show_first_and_last": True}, {"type": FIRST}),
        ({"type": LAST}, {}, {"type": ALL}),
        ({"type": ALL}, {"show_all_columns": False, "show_first_and_last": True}, {"type": FIRST}),
        ({"type": LAST}, {"show_first_and_last": True}, {"type": LAST}),
        ({"type": "anything else"}, {}, {"type": ALL}),
    ],
)
def test_a_record_is_restored_as_far_as_the_frame_allows(record, flags, expected, calls):
    picker = TempColumnsSelector(pd.DataFrame({"a": [1], "b": [2]}), selection=record, on_change=calls.append,
                                 **flags)
    assert picker.get_selection() == expected and calls == []
    assert picker._main_selector.focus_after_init is False
    later = TempColumnsSelector(pd.DataFrame({"a": [1], "b": [2]}), on_change=calls.append, **flags)
    later.set_selection(record)
    assert later.get_selection() == expected and calls == []
    if expected["type"] != "column_names":
        report(later._main_selector, [])  # a restored dropdown can be emptied
        assert later.get_selection() == {"type": "column_names", "value": []}


def test_a_record_survives_its_picker():
    picker = TempColumnsSelector(wide(5), show_first_and_last=True)
    report(picker._main_selector, ["c3"])
    report(picker._main_selector, ["c3", "c1"])
    record = picker.get_selection()
    picker.value = ["c0"]
    assert record == {"type": "column_names", "value": ["c3", "c1"]}  # no reference to the picker's list
    again = TempColumnsSelector(wide(5), show_first_and_last=True, selection=record)
    assert again.get_selection() == record and again.value == ["c3", "c1"]
    report(again._main_selector, ["c3", "c1", LAST])
    copy = TempColumnsSelector(wide(5), show_first_and_last=True, selection=again.get_selection())
    assert copy.get_selection() == {"type": LAST} and list(copy.value) == list(again.value)


@pytest.mark.parametrize("record,error", [({}, KeyError), ({"type": "column_names"}, KeyError),
                                          ({"type": "a"}, KeyError)])
def test_broken_records_fail_before_anything_changes(ab, record, error):
    report(ab._main_selector, ["b"])
    before = ab._main_selector
    with pytest.raises(error):
        ab.set_selection(record)
    assert ab._main_selector is before and ab.get_selection() == {"type": "column_names", "value": ["b"]}


# ---------------------------------------------------------------- entries


@pytest.mark.parametrize(
    "n,first,last",
    [
        (250, range(0, 100), range(150, 250)),
        (150, range(0, 100), range(50, 150)),
        (101, range(0, 100), range(1, 101)),
        (100, range(0, 100), range(0, 100)),
        (50, range(0, 50), range(0, 50)),
        (1, range(0, 1), range(0, 1)),
        (0, range(0), range(0)),
    ],
)
def test_the_hundred_column_entries_cut_the_frame_as_their_code_does(n, first, last):
    df = wide(n)
    picker = TempColumnsSelector(df, show_first_and_last=True)
    for label, positions, code in [(FIRST, first, f"{P}.columns[0:100]"), (LAST, last, f"{P}.columns[-100:]")]:
        picker.set_selection({"type": label})
        assert list(picker.value) == [f"c{i}" for i in positions]
        assert picker.get_columns_code() == code and picker.get_df_code() == f"{P}[{code}]"
        assert list(evaluated(picker.get_columns_code(), df)) == list(picker.value)
        assert list(evaluated(picker.get_df_code(), df).columns) == list(picker.value)


def test_entries_read_the_frame_of_their_picker_at_every_read():
    picker = TempColumnsSelector(wide(2))
    picker.df = wide(3)
    assert list(picker.value) == ["c0", "c1", "c2"]
    assert labels_of(picker) == [ALL, "c0", "c1"]  # the options stay those of construction


def test_the_entry_base_is_abstract():
    base = scratchpicker.SpecialSelector(manager=TempColumnsSelector(wide(1)))
    assert base.focus_dropdown() is False and scratchpicker.Last100Columns().focus_dropdown() is True
    for read in (base.get_df_code, base.get_columns_code, lambda: base.columns):
        with pytest.raises(NotImplementedError):
            read()
    entry = scratchpicker.First100Columns(layout=ipywidgets.Layout(width="5px"))
    assert entry.manager is None and entry.layout.width == "5px"
    assert scratchpicker.SELECTOR_OPTIONS == {ALL: scratchpicker.AllColumns, FIRST: scratchpicker.First100Columns,
                                              LAST: scratchpicker.Last100Columns}


# ---------------------------------------------------------------- labels in the code


def test_labels_that_are_not_texts_stay_as_they_are_and_come_out_as_literals():
    stamp = pd.Timestamp("2021-03-04")
    df = pd.DataFrame([[1, 2, 3, 4]], columns=[0, np.int64(7), stamp, str(stamp)])
    picker = TempColumnsSelector(df)
    assert labels_of(picker)[1:] == [0, 7, stamp, "2021-03-04 00:00:00"]
    # the timestamp and its text show alike in the browser, yet each can be picked
    entries = picker._main_selector.optionsChoicebox
    report(picker._main_selector, [entries[3]["value"]])
    report(picker._main_selector, [entries[3]["value"], entries[4]["value"], entries[1]["value"]])
    assert picker.value == [stamp, "2021-03-04 00:00:00", 0]
    code = picker.get_df_code()
    assert code == f"{P}[[pd.Timestamp('2021-03-04 00:00:00'), '2021-03-04 00:00:00', 0]]"
    assert evaluated(code, df).values.tolist() == [[3, 4, 1]]


def test_hostile_labels_come_out_as_literals_that_select_exactly_them():
    df = pd.DataFrame({name: [i] for i, name in enumerate(HOSTILE_TEXTS + ["plain"])})
    picker = TempColumnsSelector(df, selection={"type": "column_names", "value": HOSTILE_TEXTS})
    code = picker.get_df_code()
    assert ast.literal_eval(code[len(P) + 1:-1]) == HOSTILE_TEXTS == ast.literal_eval(picker.get_columns_code())
    assert list(evaluated(code, df).columns) == HOSTILE_TEXTS
