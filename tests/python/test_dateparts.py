"""Datetime attributes: the catalogue, the form's states, the generated code run on
naive and tz-aware columns against hand-written references, hostile names."""

import calendar
import html
import importlib

import ipywidgets
import numpy as np
import pandas as pd
import pytest

from zandoro.framekeeper import DfManager
from zandoro.helper import DF_OLD, ZandoroError
from zandoro.transformations import DatetimeAttributesTransformer
from zandoro.transformations.dateparts import DATETIME_ATTRIBUTES
from zandoro.wrangler.catalogue import TRANSFORMATIONS
from conftest import HOSTILE_TEXTS, browser_message
from manager_fakes import FakeOutlet
from step_support import refused_as

NO_DATETIME = "<b>Error:</b> Currently, the dataframe contains no columns with data type datetime"
NO_ATTRIBUTE = "You did not select an attribute that you want to extract.<br>Please choose at least one attribute"


def manager(df, name="df"):
    return DfManager(df, {name: df}, df_name=name)


def choose(box, *labels):
    """Pick options by their labels, as the browser reports a user's choice."""
    browser_message(box, {"type": "on_change", "itemsChoicebox": list(labels)})


def label_of(key):
    return DATETIME_ATTRIBUTES[key]["description"]


def form_on(df, attributes=(), **kwargs):
    form = DatetimeAttributesTransformer(manager(df), **kwargs)
    choose(form.selected_attributes, *[label_of(key) for key in attributes])
    return form


# ---------------------------------------------------------------- the catalogue

CATALOGUE = [
    ("year", "year", "Year, e.g. 2012"),
    ("quarter", "quarter", "Quarter, e.g. 4"),
    ("month_number", "month number", "Month number, e.g. 1 (January)"),
    ("month_name", "month name", "Month name, e.g. January"),
    ("week", "week", "Week number, e.g. 50"),
    ("dayofyear", "day of year number", "Day of year, e.g. 351"),
    ("dayofmonth", "day of month number", "Day of month, e.g. 30"),
    ("dayofweek", "day of week number", "Day of week, e.g. 0 (Monday)"),
    ("weekday_name", "weekday name", "Weekday name, e.g. Thursday"),
    ("hour", "hour", "Hour, e.g. 21"),
    ("minute", "minute", "Minute, e.g. 58"),
    ("second", "second", "Second, e.g. 57"),
    ("microsecond", "microsecond", "Microsecond"),
    ("nanosecond", "nanosecond", "Nanosecond"),
    ("is_leap_year", "is leap year", "is leap year, e.g. True"),
    ("is_year_start", "is year start", "is year start, e.g. True"),
    ("is_year_end", "is year end", "is year end, e.g. True"),
    ("is_quarter_start", "is quarter start", "is quarter start, e.g. True"),
    ("is_quarter_end", "is quarter end", "is quarter end, e.g. True"),
    ("is_month_start", "is month start", "is month start, e.g. True"),
    ("is_month_end", "is month end", "is month end, e.g. True"),
    ("timestamp", "timestamp", "Timestamp, e.g. 1451606401"),
]


def test_catalogue_texts_order_and_the_chooser_built_from_it():
    assert [(key, entry["name"], entry["description"]) for key, entry in DATETIME_ATTRIBUTES.items()] == CATALOGUE
    for key, entry in DATETIME_ATTRIBUTES.items():
        assert list(entry) == ["name", "suffix", "description", "code"] and entry["suffix"] == key
        assert entry["code"].startswith(f"{DF_OLD}['%s'] = {DF_OLD}['%s']")

    form = form_on(pd.DataFrame({"d": pd.to_datetime(["2021-01-01"])}))
    box = form.selected_attributes
    assert [o["text"] for o in box.optionsChoicebox] == [description for _, _, description in CATALOGUE]
    assert box.placeholder == "Choose attribute(s)" and "choicebox-lg" in box._dom_classes
    choose(box, "Year, e.g. 2012")
    assert box.value == ["year"]


# ---------------------------------------------------------------- generated code, exact text


@pytest.mark.parametrize(
    "key,line",
    [
        ("year", "D['order date_year'] = D['order date'].dt.year"),
        ("dayofmonth", "D['order date_dayofmonth'] = D['order date'].dt.day"),
        ("weekday_name", "D['order date_weekday_name'] = D['order date'].dt.day_name()"),
        ("month_number", "D['order date_month_number'] = D['order date'].dt.month"),
        ("week", "D['order date_week'] = D['order date'].dt.isocalendar().week"),
        ("dayofyear", "D['order date_dayofyear'] = D['order date'].dt.day_of_year"),
        ("dayofweek", "D['order date_dayofweek'] = D['order date'].dt.day_of_week"),
        ("timestamp", "D['order date_timestamp'] = D['order date'].dt.as_unit('ns').astype('int64')"
                      ".floordiv(10 ** 9).where(D['order date'].notna())"),
    ],
)
def test_lines_for_an_ordinary_name(key, line):
    form = form_on(pd.DataFrame({"order date": pd.to_datetime(["2021-01-01"])}), [key])
    assert form.get_code() == line.replace("D[", f"{DF_OLD}[")


def test_code_and_description_follow_the_selection_order():
    form = form_on(pd.DataFrame({"date": pd.to_datetime(["2021-01-01"])}), ["month_name", "year"])
    assert form.get_code() == (f"{DF_OLD}['date_month_name'] = {DF_OLD}['date'].dt.month_name()\n"
                               f"{DF_OLD}['date_year'] = {DF_OLD}['date'].dt.year")
    assert form.get_description() == "<b>Extract datetime attribute(s)</b> month name, year from 'date'"

    everything = list(reversed(DATETIME_ATTRIBUTES))
    choose(form.selected_attributes, *[label_of(key) for key in everything])
    lines = form.get_code().split("\n")
    assert [line.split(" = ")[0] for line in lines] == [f"{DF_OLD}['date_{key}']" for key in everything]
    names = [DATETIME_ATTRIBUTES[key]["name"] for key in everything]
    assert form.get_description() == f"<b>Extract datetime attribute(s)</b> {', '.join(names)} from 'date'"


# ---------------------------------------------------------------- values against references

STAMPS = [
    "2016-01-01 00:00:01.123456789",  # ISO week 53 of 2015, leap year, year and quarter start
    "2020-02-29 23:59:59.999999999",  # leap day, last nanosecond of the day
    "2021-03-31 12:30:45.5",          # quarter and month end
    "2021-12-31 06:07:08",            # year end, a Friday
    "1969-12-31 23:59:59.25",         # before the epoch: the timestamp floors
    None,
]


def _month_end(ts):
    return ts.day == calendar.monthrange(ts.year, ts.month)[1]


# How each attribute reads off one time; a missing time gives None, except for
# the is_* flags, which pandas answers with False for a missing time.
REFERENCES = {
    "year": lambda ts: ts.year,
    "quarter": lambda ts: (ts.month - 1) // 3 + 1,
    "month_number": lambda ts: ts.month,
    "month_name": lambda ts: calendar.month_name[ts.month],
    "week": lambda ts: ts.isocalendar()[1],
    "dayofyear": lambda ts: ts.timetuple().tm_yday,
    "dayofmonth": lambda ts: ts.day,
    "dayofweek": lambda ts: ts.weekday(),
    "weekday_name": lambda ts: calendar.day_name[ts.weekday()],
    "hour": lambda ts: ts.hour,
    "minute": lambda ts: ts.minute,
    "second": lambda ts: ts.second,
    "microsecond": lambda ts: ts.microsecond,
    "nanosecond": lambda ts: ts.nanosecond,
    "is_leap_year": lambda ts: calendar.isleap(ts.year),
    "is_year_start": lambda ts: (ts.month, ts.day) == (1, 1),
    "is_year_end": lambda ts: (ts.month, ts.day) == (12, 31),
    "is_quarter_start": lambda ts: ts.day == 1 and ts.month in (1, 4, 7, 10),
    "is_quarter_end": lambda ts: _month_end(ts) and ts.month in (3, 6, 9, 12),
    "is_month_start": lambda ts: ts.day == 1,
    "is_month_end": _month_end,
    # whole seconds since 1970-01-01 UTC, floored
    "timestamp": lambda ts: (ts - pd.Timestamp("1970-01-01", tz="UTC" if ts.tz else None)) // pd.Timedelta(seconds=1),
}
FLAGS = {key for key in REFERENCES if key.startswith("is_")}


def time_column(unit, tz):
    column = pd.Series(pd.to_datetime(STAMPS, format="ISO8601")).dt.as_unit(unit)
    return column.dt.tz_localize(tz) if tz else column


def plain(value):
    return None if pd.isna(value) else value


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("key", list(DATETIME_ATTRIBUTES))
@pytest.mark.parametrize("unit", ["ns", "us"])
@pytest.mark.parametrize("tz", [None, "America/New_York"])
def test_each_attribute_against_its_reference(key, unit, tz):
    source = time_column(unit, tz)
    df = pd.DataFrame({"n": range(len(source)), "when": source})
    original = df.copy()
    m = manager(df)
    form = DatetimeAttributesTransformer(m, column="when")
    choose(form.selected_attributes, label_of(key))
    assert form.execute() is True

    result = m.get_current_df()
    assert list(result.columns) == ["n", "when", f"when_{key}"]
    missing = False if key in FLAGS else None
    expected = [missing if pd.isna(ts) else REFERENCES[key](ts) for ts in source]
    assert [plain(v) for v in result[f"when_{key}"]] == expected
    pd.testing.assert_series_equal(result["when"], source, check_names=False)
    pd.testing.assert_frame_equal(df, original)  # the user's frame is untouched


def test_timestamp_of_a_missing_time_is_missing_never_a_number():
    source = time_column("us", "Asia/Kolkata")
    form = form_on(pd.DataFrame({"t": source}), ["timestamp"], column="t")
    assert form.execute() is True
    stamps = form.framekeeper.get_current_df()["t_timestamp"]
    assert stamps.isna().tolist() == source.isna().tolist()
    assert stamps.iloc[0] == 1451586601  # 2016-01-01 00:00:01 in Kolkata is 2015-12-31 18:30:01 UTC


def test_undo_and_redo_of_the_step():
    df = pd.DataFrame({"d": pd.to_datetime(["2021-05-01", "2022-06-02"])})
    m = manager(df)
    form = DatetimeAttributesTransformer(m)
    choose(form.selected_attributes, label_of("year"), label_of("month_name"))
    assert form.execute() is True
    after = m.get_current_df()
    assert after["d_year"].tolist() == [2021, 2022] and after["d_month_name"].tolist() == ["May", "June"]
    m.undo()
    pd.testing.assert_frame_equal(m.get_current_df(), df)
    m.redo()
    pd.testing.assert_frame_equal(m.get_current_df(), after)


# ---------------------------------------------------------------- form states


def mixed_frame():
    stamps = pd.to_datetime(["2021-01-01", "2021-02-01"])
    return pd.DataFrame({"a": [1, 2], "d1": stamps, "d2": stamps.tz_localize("Europe/Berlin")})


def test_without_preset_the_first_datetime_column_is_chosen_and_the_user_can_change_it():
    form = DatetimeAttributesTransformer(manager(mixed_frame()))
    assert form.datetime_columns == ["d1", "d2"] and form.column == "d1"
    first, chooser, last = form.header.children
    assert (first.value, last.value) == ("From column", "extract")
    assert chooser is form.column_selector and chooser.value == "d1" and chooser.focus_after_init
    assert chooser.placeholder == "Choose column" and "choicebox-lg" in chooser._dom_classes
    assert not form.selected_attributes.focus_after_init and not form.focus_selected_attributes

    choose(form.column_selector, "d2")
    assert form.column == "d2"
    choose(form.column_selector)  # the browser reports an empty choice: the soft chooser keeps d2
    assert form.column == "d2"
    choose(form.selected_attributes, label_of("hour"))
    assert form.get_code() == f"{DF_OLD}['d2_hour'] = {DF_OLD}['d2'].dt.hour"


def test_a_preset_column_is_named_in_the_header_and_the_attributes_take_the_focus():
    form = DatetimeAttributesTransformer(manager(mixed_frame()), column="d2")
    assert isinstance(form.header, ipywidgets.HTML) and form.header.value == "From 'd2' extract"
    assert not hasattr(form, "column_selector")
    assert form.selected_attributes.focus_after_init and form.focus_selected_attributes


def test_render_shows_header_and_attribute_chooser():
    form = DatetimeAttributesTransformer(manager(mixed_frame()))
    outlet = FakeOutlet()
    form.add_to(outlet)
    assert outlet.title == "Datetime attributes"
    sentence, execute = outlet.content.children
    assert list(sentence.children) == [form.header, form.selected_attributes]
    # No text field of the form executes on Enter: its button is the way to apply it.
    choose(form.selected_attributes, label_of("year"))
    execute.click()
    assert form.framekeeper.transformations == [form]
    assert list(form.framekeeper.get_current_df()["d1_year"]) == list(mixed_frame()["d1"].dt.year)


@pytest.mark.parametrize("column", [None, "", 0])
def test_frame_without_datetime_columns_shows_only_the_notification(column):
    form = DatetimeAttributesTransformer(manager(pd.DataFrame({"a": [1], "b": ["x"]})), column=column)
    outlet = FakeOutlet()
    form.add_to(outlet)
    assert outlet.title == "Datetime attributes"
    assert NO_DATETIME in outlet.content.value and "zandoro-notification-error" in outlet.content.value
    assert form.has_datetime_columns() is False and not hasattr(form, "header")


@pytest.mark.parametrize("column", ["", 0])
def test_a_preset_that_tests_false_counts_as_none_where_datetime_columns_exist(column):
    form = DatetimeAttributesTransformer(manager(mixed_frame()), column=column)
    assert form.column == "d1" and form.column_selector.focus_after_init
    assert not form.selected_attributes.focus_after_init


def test_a_preset_column_that_is_no_datetime_fails_when_the_code_runs():
    df = pd.DataFrame({"a": [1, 2]})
    m = manager(df)
    form = DatetimeAttributesTransformer(m, column="a")
    outlet = FakeOutlet(overlays=True)
    form.add_to(outlet)
    assert form.header.value == "From 'a' extract" and form.has_datetime_columns() is True
    choose(form.selected_attributes, label_of("year"))
    assert form.execute() is False
    assert "Can only use .dt accessor" in "".join(o["text"] for o in outlet.error.outputs)
    assert m.transformations == [] and m.get_current_df() is m.df


def test_no_attribute_chosen_is_refused_and_nothing_changes():
    df = pd.DataFrame({"d": pd.to_datetime(["2021-01-01"])})
    m = manager(df)
    form = DatetimeAttributesTransformer(m)
    with pytest.raises(ZandoroError) as error:
        form.is_valid_transformation()
    assert str(error.value) == NO_ATTRIBUTE
    outlet = FakeOutlet(overlays=True)
    form.add_to(outlet)
    assert form.execute() is False
    assert NO_ATTRIBUTE in outlet.error.value and m.transformations == []
    choose(form.selected_attributes, label_of("quarter"))
    assert form.is_valid_transformation() is True


def attribute_clash(name):
    return (f"The dataframe already has a column named <b>{name}</b>, and this step would add another.<br>"
            "The attributes are named after the column and the attribute. Please rename or drop the existing column "
            "first.")


@pytest.mark.parametrize("attributes, outcome", [
    (["quarter"], ["d", "d_year", "d_month", "d_quarter"]),
    (["year"], attribute_clash("d_year")),
    (["quarter", "year"], attribute_clash("d_year")),
    (["month_number"], ["d", "d_year", "d_month", "d_month_number"]),  # d_month is no attribute's name
    (["year", "month_name", "hour"], attribute_clash("d_year")),
])
def test_an_attribute_never_writes_over_a_column_of_the_frame(attributes, outcome):
    df = pd.DataFrame({"d": pd.to_datetime(["2021-05-01", "2022-11-30"]), "d_year": ["kept", "kept"],
                       "d_month": ["kept", "kept"]})
    form = form_on(df, attributes)
    m = form.framekeeper
    if refused_as(form, outcome):
        return
    assert form.execute()
    result = m.get_current_df()
    assert list(result.columns) == outcome
    assert result["d_year"].tolist() == ["kept", "kept"] and result["d_month"].tolist() == ["kept", "kept"]


# ---------------------------------------------------------------- hostile names


@pytest.mark.parametrize("name", HOSTILE_TEXTS + ["<b>bold</b> & co", "%s'%s"])
@pytest.mark.parametrize("preset", [True, False])
def test_hostile_names_are_literals_in_code_and_escaped_in_html(name, preset):
    source = pd.Series(pd.to_datetime(["2021-07-04 05:06:07", None]))
    df = pd.DataFrame({"x": [1, 2], name: source})
    m = manager(df)
    form = DatetimeAttributesTransformer(m, **({"column": name} if preset else {}))
    choose(form.selected_attributes, label_of("weekday_name"), label_of("timestamp"))
    escaped = html.escape(name, quote=False)
    if preset:
        assert form.header.value == f"From '{escaped}' extract"
    else:
        assert form.column_selector.value == name
    assert form.get_description().endswith(f" from '{escaped}'")
    assert form.execute() is True
    result = m.get_current_df()
    assert list(result.columns) == ["x", name, f"{name}_weekday_name", f"{name}_timestamp"]
    assert [plain(v) for v in result[f"{name}_weekday_name"]] == ["Sunday", None]
    assert [plain(v) for v in result[f"{name}_timestamp"]] == [1625375167, None]


# ---------------------------------------------------------------- main window


def test_catalogue_row_opens_this_form():
    (row,) = [row for row in TRANSFORMATIONS if row[0] == "Datetime attributes"]
    _, synonyms, path, kwargs = row
    module, _, name = path.rpartition(".")
    assert getattr(importlib.import_module(module), name) is DatetimeAttributesTransformer
    assert {"year", "month", "weekday", "date parts"} <= set(synonyms) and kwargs == {}
