"""The pivot-table tab (zandoro.views.crosstabber): property rows and their code
pieces, the property search, the assembled pd.pivot_table code checked against
pandas, the styled and escaped result, the code area, the explanations of
pandas failures and the deferred runs that never show a superseded outcome.

Runs are scheduled through the module's ``execute_async_after_10ms``; the
``deferred`` fixture holds them so that a test decides when, and in which
order, they run."""

import html
import re
import time

import ipywidgets
import numpy as np
import pandas as pd
import pytest

from zandoro.framekeeper import DfManager
from zandoro.helper import TabSection, ZandoroError
from zandoro.transformations import RenameColumnTransformation
from zandoro.views import crosstabber as ct
from conftest import HOSTILE_TEXTS, browser_message, wait_until

ENTER = {"type": "on_press_enter"}
HOSTILE_HTML = "<img src=x onerror=alert(1)>"
ESCAPED_HTML = html.escape(HOSTILE_HTML, quote=False)
TITLES = ["Columns", "Rows", "Values", "Aggregation function", "Margins", "Margins - column/row name",
          "Replace missing values", "Keep columns with missing values only", "Set precision"]
HINT = "Please add the property 'Columns' or 'Rows'"


def mad(series):
    """Mean absolute deviation around the mean, missing values left out."""
    values = series.dropna().to_numpy(dtype=float)
    return float(np.mean(np.abs(values - values.mean())))


class Deferred(list):
    """The runs the views scheduled, as (function, run number), held until the test runs them."""

    def run(self, position=-1):
        function, render_id = self[position]
        function(render_id)

    def run_all(self):
        for function, render_id in list(self):
            function(render_id)


@pytest.fixture
def deferred(monkeypatch):
    runs = Deferred()
    monkeypatch.setattr(ct, "execute_async_after_10ms", lambda function, render_id: runs.append((function, render_id)))
    return runs


@pytest.fixture(autouse=True)
def code_shown():
    """The hide/show flag is shared by every view of the process: each test starts and ends with it on."""
    ct.SHOW_CODE = True
    yield
    ct.SHOW_CODE = True


def sales():
    return pd.DataFrame({
        "region": ["north", "south", "north", "east", "south", "north", "east", "south"],
        "year": [2020, 2020, 2021, 2021, 2020, 2021, 2020, 2021],
        "price": [10.0, 4.0, 6.0, 1.5, 2.0, 3.0, 3.14159265, 8.25],
        "qty": [1, 3, 2, 5, 4, 2, 7, 1],
        "name": ["a", "b", "c", "d", "e", "f", "g", "h"],
    })


def open_view(df=None, name="df", symbols=None):
    df = sales() if df is None else df
    m = DfManager(df, {name: df} if symbols is None else symbols, df_name=name)
    return ct.PivotTable(framekeeper=m)


def add(view, config_class, value=None):
    """Add a property through the search, as the user picks it, and fill its input (None: leave it)."""
    view.config_search.value = config_class
    row = view.config_items[-1]
    if value is not None:
        if hasattr(row, "columns_list"):
            row.columns_list.value = value
        elif hasattr(row, "dropdown"):
            row.dropdown.value = value
        else:
            row.textfield.value = value
    return row


def offered(view):
    if not view.config_outlet_for_search.children:
        return []
    return [option["label"] for option in view.config_search.options]


def evaluate(view):
    """The view's code evaluated as the view does it: the frame under its name, pd as pandas."""
    m = view.framekeeper
    return eval(view.get_code(), {m.get_current_df_name(): m.get_current_df()}, {"pd": pd})  # noqa: S307


def shown_html(view):
    (result,) = view.pivot_outlet.children
    return "".join(output["data"].get("text/html", "") for output in result.outputs)


def stderr_texts(panel):
    return [output["text"] for output in panel.outputs if output.get("name") == "stderr"]


def is_hint(view):
    """The result area shows the hint, as information (a neutral hint is no error)."""
    children = view.pivot_outlet.children
    return (len(children) == 2 and HINT in children[0].value and children[1] is view.big_spacer
            and "zandoro-notification-info" in children[0].value and "-error" not in children[0].value)


# ---------------------------------------------------------------- search and rows


def test_the_search_offers_each_property_once_in_catalogue_order():
    view = open_view()
    assert offered(view) == TITLES and view.config_search.focus_after_init
    assert view.label.value == "Add property:" and view.label.layout.width == "180px"
    for title, config_class in zip(TITLES, ct.PIVOT_CONFIGS):
        add(view, config_class)
        assert title not in offered(view)
        if offered(view):
            assert not view.config_search.focus_after_init  # the new row's input takes the focus
    # Every property has a row: the search area is empty, the hidden "observed" property was never offered.
    assert offered(view) == [] and view.config_outlet_for_search.children == ()
    assert [type(row) for row in view.config_items] == list(view.rendered_config_classes) == ct.PIVOT_CONFIGS
    assert view.config_outlet_for_items.children == tuple(view.config_items)
    assert ct.Observed not in ct.PIVOT_CONFIGS and isinstance(ct.Observed(view), ct.BooleanKwargsItem)
    functions = [option["label"] for option in view.config_items[3].dropdown.options]
    assert (len(functions), functions[0], functions[-1]) == (20, "Count (size)", "Product of all values")

    # A removed property comes back at its place in the catalogue, not at the end.
    view.remove_config(view.config_items[1])
    assert offered(view) == ["Rows"]
    view.remove_config(view.config_items[0])
    assert offered(view) == ["Columns", "Rows"]


def test_removing_a_row_evaluates_once_and_a_second_removal_changes_nothing(deferred):
    view = open_view()
    rows = add(view, ct.Rows, ["region"])
    columns = add(view, ct.Columns)
    assert len(deferred) == 1  # the choice in the Rows row; adding rows evaluates nothing
    columns.delete_button.click()
    assert view.config_items == [rows] and view.rendered_config_classes == [ct.Rows] and len(deferred) == 2
    view.remove_config(columns)
    assert view.config_items == [rows] and len(deferred) == 2


def test_a_stale_search_that_reports_an_empty_choice_adds_nothing():
    view = open_view()
    old_search = view.config_search
    old_search.value = ct.Values  # adds Values; the search is rebuilt
    browser_message(old_search, {"type": "on_change", "itemsChoicebox": []})  # its old browser view clears it
    assert view.rendered_config_classes == [ct.Values] and len(view.config_items) == 1


def test_row_inputs_ask_for_an_update_only_on_a_choice_or_enter(deferred):
    view = open_view()
    add(view, ct.Rows)
    fill = add(view, ct.FillValue)
    assert len(deferred) == 0
    fill.textfield.value = "0"  # typing alone
    assert len(deferred) == 0
    browser_message(fill.textfield._input, ENTER)
    assert len(deferred) == 1
    view.config_items[0].columns_list.value = ["region"]
    assert len(deferred) == 2
    label, field, button = fill.children[0].children
    assert (label.value, label.layout.width, field is fill.textfield, button is fill.delete_button) == \
        ("Replace missing values:", "180px", True, True)


# Each property fresh and filled: its code piece, and whether it is a keyword or a method row.
ROW_PIECES = [
    (ct.Columns, None, ""),
    (ct.Columns, ["year", "region"], ", columns=['year', 'region']"),
    (ct.Rows, ["region", "year"], ", index=['region', 'year']"),
    (ct.Values, None, ""),
    (ct.Values, "price", ", values='price'"),
    (ct.AggFunc_AggregationFunction, "sum", ", aggfunc='sum'"),
    (ct.AggFunc_AggregationFunction, "mad", ", aggfunc=lambda x: (x - x.mean()).abs().mean()"),
    (ct.Margins, True, ", margins=True"),
    (ct.Margins, False, ", margins=False"),
    (ct.Dropna, False, ", dropna=False"),  # the option "True": keep all-missing columns
    (ct.Dropna, True, ", dropna=True"),
    (ct.Observed, True, ", observed=True"),
    (ct.MarginsName, None, ", margins_name='All'"),
    (ct.MarginsName, "Total's", ", margins_name=\"Total's\""),
    (ct.MarginsName, "  ", ", margins_name='  '"),
    (ct.FillValue, None, ""),
    (ct.FillValue, "0", ", fill_value=0"),
    (ct.FillValue, " pd.NA ", ", fill_value= pd.NA "),
    (ct.FillValue, "'n/a'", ", fill_value='n/a'"),
    (ct.SetPrecision, None, ""),
    (ct.SetPrecision, "4", ".format(precision=4)"),
    (ct.SetPrecision, " +2 ", ".format(precision=2)"),
]


@pytest.mark.parametrize("config_class, value, piece", ROW_PIECES)
def test_row_code_pieces(config_class, value, piece):
    view = open_view()
    if config_class is ct.Observed:  # not offered: made as the view makes rows
        row = config_class(view, was_added_automatically=False)
        row.dropdown.value = value
    else:
        row = add(view, config_class, value)
    assert row.get_code() == piece
    assert row.is_valid() == (piece != "")
    method = config_class is ct.SetPrecision
    assert (row.is_method(), row.is_kwarg()) == (method, not method)
    # One inner box: label, input, delete button; rendering again keeps it so.
    row.render()
    row.render()
    (box,) = row.children
    assert [type(w).__name__ for w in box.children][0] == "HTML" and box.children[2] is row.delete_button
    assert box.children[0].value == config_class.name + ":"


def test_clearing_a_choice_takes_its_piece_back():
    view = open_view()
    row = add(view, ct.Values, "price")
    browser_message(row.dropdown, {"type": "on_change", "itemsChoicebox": []})
    assert row.get_code() == "" and not row.is_valid()


@pytest.mark.parametrize("name", HOSTILE_TEXTS)
def test_hostile_labels_and_margin_names_are_code_literals(name):
    df = pd.DataFrame({name: ["k1", "k2", "k1", "k2"], "kind": ["x", "x", "y", "y"], "v": [1.0, 2.0, 3.0, 4.5]})
    view = open_view(df)
    add(view, ct.Rows, [name])
    add(view, ct.Columns, ["kind"])
    add(view, ct.Values, "v")
    add(view, ct.Margins, True)
    add(view, ct.MarginsName, name)
    got = evaluate(view).data
    expected = pd.pivot_table(df, index=[name], columns=["kind"], values="v", margins=True, margins_name=name)
    pd.testing.assert_frame_equal(got, expected)


# ---------------------------------------------------------------- typed values


@pytest.mark.parametrize("typed", [
    "  ",                   # blanks: no value
    "0, dropna",            # a second argument
    "0, 'x'",               # a tuple would become two arguments
    "0, *['a']",            # ... or an unpacked positional argument
    "0 # comment",          # would hide the rest of the call
    "0)",                   # closes the call
    "0), print(1",
    "import os",
    "x = 1",
    "1\n2",
    "nul\x00byte",
])
def test_a_fill_value_must_be_one_expression(typed):
    view = open_view()
    row = add(view, ct.FillValue, typed)
    with pytest.raises(ZandoroError, match="takes one Python value.*Please type a single value"):
        row.get_code()


@pytest.mark.parametrize("typed", ["2.5", "-1", "two", "1e3", "0x", "True", "4, 5"])
def test_a_precision_must_be_a_whole_number(typed):
    view = open_view()
    row = add(view, ct.SetPrecision, typed)
    with pytest.raises(ZandoroError, match="takes a whole number of 0 or more"):
        row.get_code()


@pytest.mark.parametrize("typed, expected", [("0", 0), ("-1.5", -1.5), ("'n/a'", "n/a"), ("(zz := 7)", 7)])
def test_an_accepted_fill_value_fills_the_missing_cells(typed, expected):
    view = open_view()
    add(view, ct.Rows, ["region"])
    add(view, ct.Columns, ["year"])
    add(view, ct.Values, "qty")
    add(view, ct.FillValue, typed)
    got = evaluate(view).data
    assert got.loc["east", 2021] == 5 and got.loc["north", 2020] == 1  # present cells unchanged
    reference = pd.pivot_table(sales(), index=["region"], columns=["year"], values="qty", fill_value=expected)
    pd.testing.assert_frame_equal(got, reference)


def test_a_refused_value_shows_what_to_type_in_result_and_code_area(deferred):
    view = open_view()
    add(view, ct.Rows, ["region"])
    add(view, ct.FillValue, "0, dropna")
    browser_message(view.config_items[-1].textfield._input, ENTER)
    deferred.run()  # nothing escapes the run
    (result,) = view.pivot_outlet.children
    (in_code_area,) = view.code_outlet.children
    for widget in (result, in_code_area):
        assert "zandoro-notification-error" in widget.value and "Please type a single value" in widget.value


# ---------------------------------------------------------------- code assembly


def test_keywords_follow_the_row_order_and_methods_follow_style():
    view = open_view(name="sales_2024")
    add(view, ct.SetPrecision, "2")
    add(view, ct.Values, "price")
    add(view, ct.Rows, ["region"])
    add(view, ct.FillValue)  # no value: leaves no piece
    assert view.get_code() == "pd.pivot_table(sales_2024, values='price', index=['region']).style.format(precision=2)"
    assert view.get_metainfos() == {f"crosstabber_config_{name}": True
                                   for name in ("SetPrecision", "Values", "Rows", "FillValue")}
    assert open_view().get_metainfos() == {}


def test_a_series_pivot_is_turned_into_a_frame_before_it_is_styled():
    view = open_view()
    add(view, ct.Rows, ["region"])
    add(view, ct.AggFunc_AggregationFunction, "size")
    assert view.get_code() == "pd.pivot_table(df, index=['region'], aggfunc='size').to_frame(name='value').style"
    expected = pd.pivot_table(sales(), index=["region"], aggfunc="size").to_frame(name="value")
    pd.testing.assert_frame_equal(evaluate(view).data, expected)


def test_a_failing_trial_writes_style_right_after_the_call():
    view = open_view()
    add(view, ct.Columns)  # nothing chosen: pandas has no group keys
    add(view, ct.Margins, True)
    assert view.get_code() == "pd.pivot_table(df, margins=True).style"


def key_frame(keys):
    n = len(keys)
    return pd.DataFrame({"key": keys, "g": (["p", "q"] * n)[:n], "v": np.arange(n, dtype="float64") * 1.5})


def tz_keys(unit):
    stamps = pd.to_datetime(["2024-03-31 00:30", "2024-03-31 03:30", "2024-03-31 00:30", "2024-10-27 02:30",
                             "2024-03-31 03:30", "2024-10-27 02:30"]).as_unit(unit)
    return stamps.tz_localize("UTC").tz_convert("Europe/Berlin")


KEYS = {
    "int": [3, 1, 3, 2, 1, 2],
    "float": [0.5, 1.5, 0.5, np.nan, 1.5, 2.5],
    "Int64 with missing": pd.array([1, None, 1, 2, None, 2], dtype="Int64"),
    "str": ["b", "a", "b", None, "a", "c"],
    "category with an unused category": pd.Categorical(["x", "y", "x", "y", "x", "y"], categories=["x", "y", "z"]),
    "bool": [True, False, True, False, False, True],
    "tz-aware ns": tz_keys("ns"),
    "tz-aware us": tz_keys("us"),
}

SETUPS = [
    # (rows of the view, pivot_table keywords of the reference)
    ([(ct.Rows, ["key"]), (ct.Values, "v")], dict(index=["key"], values="v")),
    ([(ct.Rows, ["g"]), (ct.Columns, ["key"]), (ct.Values, "v"), (ct.AggFunc_AggregationFunction, "sum"),
      (ct.FillValue, "0")], dict(index=["g"], columns=["key"], values="v", aggfunc="sum", fill_value=0)),
    ([(ct.Columns, ["key"]), (ct.Values, "v"), (ct.AggFunc_AggregationFunction, "count"), (ct.Margins, True)],
     dict(columns=["key"], values="v", aggfunc="count", margins=True)),
    ([(ct.Rows, ["key", "g"]), (ct.Values, "v"), (ct.Dropna, False)], dict(index=["key", "g"], values="v",
                                                                            dropna=False)),
]


@pytest.mark.parametrize("setup", range(len(SETUPS)))
@pytest.mark.parametrize("kind", list(KEYS))
def test_the_code_gives_the_pandas_pivot_for_every_kind_of_key(kind, setup, deferred):
    df = key_frame(KEYS[kind])
    rows, keywords = SETUPS[setup]
    view = open_view(df)
    for config_class, value in rows:
        add(view, config_class, value)
    pd.testing.assert_frame_equal(evaluate(view).data, pd.pivot_table(df, **keywords))
    deferred.run()  # and the view shows it as a table
    assert "<table" in shown_html(view) and "data row0 col0" in shown_html(view)


# Arrow types pandas cannot compute on (what a feather file of other tools gives), as rows or as values: the result
# names the column and the code that works; each with the pyarrow factory it needs (kinds the installed pyarrow lacks
# are skipped by name).
UNHELD_KEYS = {
    "string_view": lambda pa: pa.array(["b", "a", "b", None, "a", "c"], pa.string_view()),
    "float16": lambda pa: pa.array(np.array([0.5, 1.5, 0.5, 2.0, 1.5, 2.5], dtype=np.float16)),
    "uuid": lambda pa: pa.array([bytes([i % 3]) * 16 for i in range(6)], pa.uuid()),
    "run_end_encoded": lambda pa: pa.compute.run_end_encode(pa.array([1, 1, 2, 2, None, 3])),
}


@pytest.mark.parametrize("place", ["rows", "values"])
@pytest.mark.parametrize("factory", list(UNHELD_KEYS))
def test_a_column_pandas_cannot_compute_on_is_named_with_the_code_that_works(factory, place, deferred):
    pa = pytest.importorskip("pyarrow")
    if not hasattr(pa, factory):
        pytest.skip(f"pyarrow has no {factory}")
    df = key_frame(list(range(6))).assign(key=pd.arrays.ArrowExtensionArray(UNHELD_KEYS[factory](pa)))
    view = open_view(df, name="sales")
    add(view, ct.Rows, ["key"] if place == "rows" else ["g"])
    add(view, ct.Values, "v" if place == "rows" else "key")
    deferred.run()
    (shown,) = view.pivot_outlet.children
    assert shown.value.startswith('<div class="zandoro-notification zandoro-notification-error">The column <b>key'
                                  f"</b> holds values of the Arrow type {html.escape(str(df['key'].dtype.pyarrow_dtype))}")
    assert "sales[&#x27;key&#x27;] = " in shown.value or "sales['key'] = " in shown.value


AGGREGATIONS = [value for _, value in ct.AggFunc_AggregationFunction._get_options(None)]


@pytest.mark.parametrize("function", AGGREGATIONS)
def test_every_aggregation_choice_gives_the_pandas_aggregation(function):
    df = pd.DataFrame({"k": list("aaabbbb"), "v": [1.0, 4.0, 2.5, -1.0, 0.0, 8.0, 2.0]})
    view = open_view(df)
    add(view, ct.Rows, ["k"])
    add(view, ct.Values, "v")
    add(view, ct.AggFunc_AggregationFunction, function)
    try:
        expected = pd.pivot_table(df, index=["k"], values="v", aggfunc=mad if function == "mad" else function)
    except Exception as error:  # noqa: BLE001 - pandas 3 fails on "size" with values: so must the code
        with pytest.raises(type(error)):
            evaluate(view)
        return
    pd.testing.assert_frame_equal(evaluate(view).data, expected)


# ---------------------------------------------------------------- evaluation and result


def filled_view(deferred, df=None, **kwargs):
    view = open_view(df, **kwargs)
    add(view, ct.Rows, ["region"])
    add(view, ct.Columns, ["year"])
    add(view, ct.Values, "price")
    deferred.run()
    return view


def test_a_run_shows_one_styled_table_and_the_code(deferred):
    view = filled_view(deferred)
    assert view._current_render_id == 3 and len(deferred) == 3
    (result,) = view.pivot_outlet.children  # no spacer with a result
    page = shown_html(view)
    assert "3.141593" in page and "north" in page  # pandas' default precision
    buttons, block = view.code_outlet.children
    copy, toggle = buttons.children
    code = "pd.pivot_table(df, index=['region'], columns=['year'], values='price').style"
    assert copy.copy_string == code and copy.description == "Copy code" and toggle.description == "Hide code"
    assert block.outputs[0]["data"]["text/markdown"] == f"\n```python\n{code}\n```\n"
    assert "output-wrap-text" in block._dom_classes


def test_the_precision_of_the_code_is_the_precision_shown(deferred):
    view = filled_view(deferred)
    add(view, ct.SetPrecision, "3")
    view.update_output()
    deferred.run()
    page = shown_html(view)
    assert "3.142" in page and "3.141593" not in page and "10.000" in page


def test_values_and_labels_show_as_text_with_the_precision_kept(deferred):
    df = pd.DataFrame({
        HOSTILE_HTML: [HOSTILE_HTML, "<b>bold</b>", HOSTILE_HTML, "plain"],
        "kind": ["a&b", "a&b", "<i>", "<i>"],
        "text": [HOSTILE_HTML, "x", "y", "<script>alert(2)</script>"],
        "v": [1.23456, 2.5, 3.0, 4.0],
    })
    view = open_view(df)
    add(view, ct.Rows, [HOSTILE_HTML])
    add(view, ct.Columns, ["kind"])
    add(view, ct.Values, "text")
    add(view, ct.AggFunc_AggregationFunction, "first")
    deferred.run()
    page = shown_html(view)
    assert "<img" not in page and "<script" not in page and "<b>" not in page and "<i>" not in page
    assert page.count(ESCAPED_HTML) >= 3  # index name, index label, cell value
    assert "a&amp;b" in page and "&lt;i&gt;" in page
    assert repr(HOSTILE_HTML) in view.code_outlet.children[0].children[0].copy_string  # the code is not escaped

    # A margin name typed by the user, numbers with the chosen precision beside it.
    view.remove_config(view.config_items[-1])
    view.remove_config(view.config_items[-1])
    add(view, ct.Values, "v")
    add(view, ct.Margins, True)
    add(view, ct.MarginsName, "<b>Total</b>")
    add(view, ct.SetPrecision, "1")
    deferred.run()
    page = shown_html(view)
    assert "&lt;b&gt;Total&lt;/b&gt;" in page and "<b>" not in page and "1.2<" in page and "1.23456" not in page


def test_a_huge_pivot_shows_a_trimmed_table_and_its_shape(deferred):
    rows, columns = 1_200, 150
    df = pd.DataFrame({"r": np.repeat(np.arange(rows), columns), "c": np.tile(np.arange(columns), rows),
                       "v": np.arange(rows * columns, dtype="float64")})
    view = open_view(df)
    add(view, ct.Rows, ["r"])
    add(view, ct.Columns, ["c"])
    add(view, ct.Values, "v")
    deferred.run()
    (result,) = view.pivot_outlet.children
    note, table = (output["data"]["text/html"] for output in result.outputs)
    assert "1,200 rows and 150 columns" in note and "first 500 rows and the first 100 columns" in note
    assert len(re.findall(r'class="row_heading level0 row\d+"', table)) == 500
    assert len(re.findall(r'class="data row0 col\d+"', table)) == 100
    assert "row_trim" in table and "col_trim" in table
    assert len(table) < 6_000_000


@pytest.mark.parametrize("rows, columns, note", [
    (501, 1, "The pivot table has 501 rows and 1 column; the first 500 rows and the first 1 column are shown."),
    (1, 101, "The pivot table has 1 row and 101 columns; the first 1 row and the first 100 columns are shown."),
], ids=["one column", "one row"])
def test_the_shape_note_of_a_trimmed_pivot_says_row_and_column_for_one(deferred, rows, columns, note):
    df = pd.DataFrame({"r": np.repeat(np.arange(rows), columns), "c": np.tile(np.arange(columns), rows),
                       "v": np.arange(rows * columns, dtype="float64")})
    view = open_view(df)
    if rows > 1:
        add(view, ct.Rows, ["r"])
    if columns > 1:
        add(view, ct.Columns, ["c"])
    add(view, ct.Values, "v")
    deferred.run()
    (result,) = view.pivot_outlet.children
    shown_note = result.outputs[0]["data"]["text/html"]
    assert re.sub(r"<[^>]+>", "", shown_note) == note


# ---------------------------------------------------------------- copy and hide


def test_copy_is_logged_and_hiding_the_code_holds_for_every_view(deferred, monkeypatch):
    monkeypatch.setattr(time, "sleep", lambda seconds: None)  # the copy button's "Copied!" pause
    logged = []
    monkeypatch.setattr(ct, "log_action", lambda *args: logged.append(args))
    one = filled_view(deferred)
    other = filled_view(deferred)
    copy, toggle = one.code_outlet.children[0].children
    copy.click()
    assert logged == [("export", one, "click copy code")]

    toggle.click()
    assert ct.SHOW_CODE is False
    (buttons,) = one.code_outlet.children
    assert buttons.children[1].description == "Show code"
    assert buttons.children[0].copy_string == copy.copy_string  # copying works while hidden
    assert len(other.code_outlet.children) == 2  # follows the flag when it rebuilds
    other.update_output()
    deferred.run()
    (other_buttons,) = other.code_outlet.children
    assert other_buttons.children[1].description == "Show code"

    other_buttons.children[1].click()
    assert ct.SHOW_CODE is True and len(other.code_outlet.children) == 2 and len(one.code_outlet.children) == 1


# ---------------------------------------------------------------- explanations


def test_real_pandas_failures_are_explained(deferred):
    text_values = pd.DataFrame({"k": ["a", "b", "a"], "t": ["x", "y", "z"], "o": pd.Series(["x", 1, "z"],
                                                                                           dtype=object)})
    cases = [
        ([(ct.Rows, ["k"]), (ct.Values, "t")], ct.ERROR_MESSAGE_NONNUMERIC_AGGREGATION),
        ([(ct.Rows, ["k"]), (ct.Values, "o")], ct.ERROR_MESSAGE_NONNUMERIC_AGGREGATION),
        ([(ct.Rows, ["k"]), (ct.Values, "t"), (ct.AggFunc_AggregationFunction, "mad")],
         ct.ERROR_MESSAGE_NONNUMERIC_AGGREGATION),
        ([(ct.Rows, ["k"]), (ct.Values, "k"), (ct.AggFunc_AggregationFunction, "count")],
         ct.ERROR_MESSAGE_COLUMN_IN_MULTIPLE_DIMENSIONS),
    ]
    for rows, message in cases:
        view = open_view(text_values)
        for config_class, value in rows:
            add(view, config_class, value)
        deferred.run()
        (explanation,) = view.pivot_outlet.children
        assert "zandoro-notification-error" in explanation.value and message in explanation.value
        assert view.code_outlet.children[0].children[0].copy_string == view.get_code()


def rename_in_a_step(view, old, new):
    step = RenameColumnTransformation(view.framekeeper, column=old, new_name=new)
    step.execute()
    assert list(view.framekeeper.get_current_df().columns)[0] == new


def test_a_column_renamed_in_a_step_offers_a_reset(deferred):
    view = open_view()
    add(view, ct.Rows, ["region"])
    add(view, ct.Values, "price")
    view.render()
    assert view.top_notification_outlet.children == () and not view._df_columns_did_change()
    rename_in_a_step(view, "region", "area")
    assert view._df_columns_did_change()

    view.render()  # as the tab does after the frame changed
    hint, button, line_break = view.top_notification_outlet.children
    assert "The columns of the dataframe did change" in hint.value and button.description == "Reset UI"
    assert "zandoro-notification-info" in hint.value and "-error" not in hint.value
    assert line_break.value == "<br>"
    deferred.run()
    (explanation,) = view.pivot_outlet.children
    info, reset = explanation.children
    assert "zandoro-notification-info" in info.value
    assert ct.ERROR_MESSAGE_COLUMN_DOES_NOT_EXIST_ANYMORE in info.value and reset.description == "Reset UI"

    reset.click()
    assert view.config_items == [] and view._current_render_id == 0 and is_hint(view)
    assert view.top_notification_outlet.children == () and view.code_outlet.children == ()
    assert [option["label"] for option in add(view, ct.Rows).columns_list.options][0] == "area"


class Boom(Exception):
    pass


@pytest.mark.parametrize("exception, columns_changed, expected", [
    (KeyError("No numeric types to aggregate"), False, "nonnumeric"),  # that test comes first
    (ValueError("No numeric types to aggregate"), False, "nonnumeric"),
    (TypeError("agg function failed [how->mean,dtype->object]"), False, "nonnumeric"),
    (TypeError("dtype 'str' does not support operation 'mean'"), False, "nonnumeric"),
    (TypeError("Could not convert 'p' to numeric"), False, "nonnumeric"),
    (ValueError("could not convert string to float: 'p'"), False, "nonnumeric"),
    (TypeError("Cannot perform reduction 'mean' with string dtype"), False, "nonnumeric"),
    (TypeError("category dtype does not support aggregation 'mean'"), False, "nonnumeric"),
    (KeyError("price"), True, "reset"),
    (KeyError("price"), False, "panel"),
    (ValueError("Grouper for 'a' not 1-dimensional"), False, "dimensions"),
    (ValueError("Grouper for 'a' is fine"), False, "panel"),
    (ValueError("Index not 1-dimensional"), False, "panel"),
    (TypeError("Grouper for 'a' not 1-dimensional"), False, "panel"),
    (ZandoroError("Please type <b>digits</b>"), False, "zandoro"),
    (Boom("anything else"), True, "panel"),
])
def test_explanation_of_each_failure(exception, columns_changed, expected, monkeypatch):
    view = open_view()
    monkeypatch.setattr(view, "_df_columns_did_change", lambda: columns_changed)
    try:
        raise exception
    except Exception as error:  # noqa: BLE001 - explained while it is handled
        widget = view._get_error_output(error)
    if expected == "reset":
        info, button = widget.children
        assert ct.ERROR_MESSAGE_COLUMN_DOES_NOT_EXIST_ANYMORE in info.value and button.description == "Reset UI"
    elif expected == "panel":
        assert isinstance(widget, ipywidgets.Output) and "output-wrap-text" in widget._dom_classes
        assert f"{type(exception).__name__}: {exception}" in stderr_texts(widget)
    else:
        message = {"nonnumeric": ct.ERROR_MESSAGE_NONNUMERIC_AGGREGATION,
                   "dimensions": ct.ERROR_MESSAGE_COLUMN_IN_MULTIPLE_DIMENSIONS,
                   "zandoro": "Please type <b>digits</b>"}[expected]
        assert "zandoro-notification-error" in widget.value and message in widget.value


def test_the_panel_of_an_unexplained_failure(deferred):
    view = open_view()
    add(view, ct.Rows, ["region"])
    add(view, ct.Values, "price")
    add(view, ct.AggFunc_AggregationFunction, "size")  # pandas 3 fails on this one with an AttributeError
    deferred.run()
    (panel,) = view.pivot_outlet.children
    texts = stderr_texts(panel)
    code = "pd.pivot_table(df, index=['region'], values='price', aggfunc='size').style"
    assert texts[0].startswith("There was an error.\n\nIn case you cannot achieve")
    assert texts[1] == texts[3] == "\n\n\n\n" and texts[2].startswith("AttributeError: ")
    assert texts[4:11] == ["Code that produced the error:\n", "-" * 29 + "\n", code, "\n\n\n\n",
                           "Full stack trace:\n", "-" * 29 + "\n", texts[-1]]
    assert texts[-1].startswith("Traceback (most recent call last)") and "AttributeError" in texts[-1]


def test_the_panel_leaves_out_the_code_it_cannot_build():
    view = open_view()
    add(view, ct.Rows, ["region"])
    add(view, ct.FillValue, "0 # no")
    try:
        raise Boom("failed")
    except Boom as error:
        panel = view._get_stacktrace(error)
    texts = stderr_texts(panel)
    assert "Code that produced the error:\n" not in texts and texts[2] == "Boom: failed"
    assert texts[-3] == "Full stack trace:\n" and "Boom: failed" in texts[-1]


# ---------------------------------------------------------------- deferred runs


def test_without_columns_or_rows_the_hint_shows_and_nothing_runs(deferred):
    view = open_view()
    add(view, ct.Values, "price")
    add(view, ct.AggFunc_AggregationFunction, "sum")
    view.update_output()
    assert is_hint(view) and view.code_outlet.children == () and view._current_render_id == 0 and deferred == []


def test_a_columns_row_without_columns_runs_and_explains_the_failure(deferred):
    view = open_view()
    add(view, ct.Columns)
    add(view, ct.Values, "price")
    view.update_output()
    loading, spacer = view.pivot_outlet.children
    assert loading.value == "Loading ..." and spacer is view.big_spacer
    deferred.run()
    (panel,) = view.pivot_outlet.children
    assert "ValueError: No group keys passed!" in stderr_texts(panel)
    assert view.code_outlet.children[0].children[0].copy_string == "pd.pivot_table(df, values='price').style"


@pytest.fixture
def pivot_calls(monkeypatch):
    calls = []
    real = pd.pivot_table

    def counting(*args, **kwargs):
        calls.append(kwargs)
        return real(*args, **kwargs)

    monkeypatch.setattr(pd, "pivot_table", counting)
    return calls


def test_of_three_quick_requests_only_the_last_runs(deferred, pivot_calls):
    view = open_view()
    add(view, ct.Rows, ["region"])
    add(view, ct.Columns, ["year"])
    add(view, ct.Values, "qty")
    assert [render_id for _, render_id in deferred] == [1, 2, 3]
    deferred.run(0)
    deferred.run(1)
    assert pivot_calls == [] and view.pivot_outlet.children[0].value == "Loading ..."
    deferred.run(2)
    assert len(view.pivot_outlet.children) == 1 and "values" in pivot_calls[-1]


def test_a_run_superseded_while_it_evaluates_never_replaces_the_newer_outcome(deferred, monkeypatch):
    df = pd.concat([sales(), sales()], ignore_index=True)
    view = open_view(df)
    add(view, ct.Rows, ["region"])
    add(view, ct.Values, "price")
    real = pd.pivot_table
    newer = []

    def slow(*args, **kwargs):
        result = real(*args, **kwargs)
        if not newer and len(args[0]) == len(df):  # the whole frame, not the ten-row trial
            # Meanwhile the user chooses values, and that newer run finishes first.
            newer.append(1)
            add(view, ct.Values, "qty")
            deferred.run()
        return result

    monkeypatch.setattr(pd, "pivot_table", slow)
    deferred.run(1)
    newer_page = shown_html(view)
    assert view._current_render_id == 3 and "qty" in newer_page
    assert "qty" in view.code_outlet.children[0].children[0].copy_string


def test_a_run_that_ends_after_the_hint_came_back_leaves_the_hint(deferred):
    view = open_view()
    rows = add(view, ct.Rows, ["region"])
    rows.delete_button.click()  # back to the hint before the run starts
    assert is_hint(view) and view._current_render_id == 1
    deferred.run(0)
    assert is_hint(view) and view.code_outlet.children == ()


def test_runs_leave_the_namespace_alone(deferred):
    df = sales()
    symbols = {"pd": "not pandas", "other": [1, 2], "zz": "mine"}
    before = dict(symbols)
    view = open_view(df, name="df", symbols=symbols)  # the frame's own name is not in the namespace
    add(view, ct.Rows, ["region"])
    add(view, ct.Values, "price")
    add(view, ct.FillValue, "(zz := 0)")
    deferred.run()
    assert len(view.pivot_outlet.children) == 1 and "north" in shown_html(view)
    assert symbols == before and all(symbols[key] is before[key] for key in before)
    pd.testing.assert_frame_equal(df, sales())


def test_a_run_on_the_timer_thread_fills_the_result_area():
    view = open_view()
    add(view, ct.Rows, ["region"])
    add(view, ct.Values, "price")
    wait_until(lambda: len(view.pivot_outlet.children) == 1)
    assert "north" in shown_html(view) and view.code_outlet.children[0].children[0].copy_string == view.get_code()


# ---------------------------------------------------------------- in a tab


def test_the_view_opens_as_a_tab_and_renders_again_after_a_step(deferred):
    df = sales()
    m = DfManager(df, {"df": df}, df_name="df")
    section = TabSection(m)
    view = ct.PivotTable(framekeeper=m, parent_tabs=section)
    window = section.add_tab(view)
    assert window.tab.title == "Pivot Table" and view.parent_tabs is section
    content = window.outlet.children[0]
    assert list(content.children) == [view.top_notification_outlet, view.config_outlet_for_items,
                                      view.config_outlet_for_search, view.code_outlet, view.pivot_outlet]
    add(view, ct.Rows, ["region"])
    rename_in_a_step(view, "region", "area")  # the manager tells the section, the tab renders again
    assert len(view.top_notification_outlet.children) == 3


def test_rows_of_a_dictionary_of_whole_numbers_beyond_float64_with_a_null_stay_apart():
    # pandas' cast of the dictionary's values to UInt64 passes through float64, where 2**63 and 2**63 + 1 are one.
    pa = pytest.importorskip("pyarrow")
    keys = pa.array([2**63, 2**63 + 1, None], pa.uint64()).dictionary_encode(null_encoding="encode")
    df = pd.DataFrame({"key": pd.arrays.ArrowExtensionArray(keys), "v": [1.0, 2.0, 4.0]})
    view = open_view(df)
    add(view, ct.Rows, ["key"])
    add(view, ct.Values, "v")
    add(view, ct.AggFunc_AggregationFunction, "sum")
    table = evaluate(view).data
    assert table.index.tolist() == [2**63, 2**63 + 1] and table["v"].tolist() == [1.0, 2.0]
