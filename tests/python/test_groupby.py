"""The two group-by forms: several functions over several columns per row
(clusterfold), and one function of one column under a result name per row
(clusterlabel). Each step runs on a small frame through a real data-frame
manager and is compared with a pandas reference built column by column."""

import html

import ipywidgets
import numpy as np
import pandas as pd
import pytest

from zandoro.framekeeper import DfManager
from zandoro.helper import DF_NEW, DF_OLD, ZandoroError
from zandoro.transformations import GroupbyWithMultiselect, GroupbyWithRename, clusterfold, clusterlabel
from zandoro.widgets import CloseButton
from conftest import HOSTILE_TEXTS, browser_message

FOLD, LABEL = "clusterfold", "clusterlabel"

COLUMN_MESSAGE = ("You didn't specify a <b>column</b> what you want to aggregate.\n"
                  "                Please select a column to aggregate.")
FUNCTION_MESSAGE = ("You didn't specify an <b>aggregation function</b> (e.g. sum or mean)\n"
                    "                for your column(s).")
NO_GROUPBY_MESSAGE = "You did not select any columns to group by.<br>Please select some groupby column(s)"
TYPE_MESSAGE = ("You tried to apply a numeric aggregation (e.g. mean or sum) to a non-numeric column (e.g. a String "
                "column).<br><br>Please review your aggregations and the data types of your columns and make sure "
                "that they are compatible")
MAD = "lambda x: (x - x.mean()).abs().mean()"


def mad(series):
    """Mean absolute deviation around the mean, missing values left out."""
    values = series.dropna()
    return (values - values.mean()).abs().mean()


def sales():
    return pd.DataFrame({
        "region": ["north", "south", "north", "east", "south", "north"],
        "city": ["Oslo", "Rome", "Oslo", "Kyiv", "Bari", "Bergen"],
        "year": [2020, 2020, 2021, 2021, 2020, 2021],
        "price": [10.0, 4.0, 6.0, 1.5, 2.0, 3.0],
        "qty": [1, 3, 2, 5, 4, 2],
        "tax": [1.0, 0.5, 0.75, 0.25, 0.5, 0.5],
        "unit price": [2.5, 1.0, 3.0, 0.3, 0.5, 1.5],
        "1st": [1, 2, 3, 4, 5, 6],
        "id": [11, 12, 13, 14, 15, 16],
        "sales": [100, 40, 60, 15, 20, 30],
    })


def manager(df):
    return DfManager(df, {"df": df}, df_name="df")


def fold_form(df, keys, rows, merge=False):
    """A clusterfold form filled as a user would: rows are (functions, columns)."""
    form = GroupbyWithMultiselect(manager(df))
    form.test_select_groupby_columns(keys)
    for position, (functions, columns) in enumerate(rows):
        if position:
            form.aggregation_section.add_selector_button.click()
        form.test_select_aggregation_functions(functions)
        form.test_keepfields_to_aggregate(columns)
    form.test_select_merge_result(merge)
    return form


def label_form(df, keys, rows, merge=False):
    """A clusterlabel form filled as a user would: rows are (function, column, result name)."""
    form = GroupbyWithRename(manager(df)).test_select_groupby_columns(keys)
    for position, (function, column, name) in enumerate(rows):
        if position:
            form.aggregation_section.add_selector_button.click()
        form.test_select_aggregation(function, column, name)
    form.test_select_merge_result(merge)
    return form


def make_form(kind, df, keys, rows, merge=False):
    return (fold_form if kind == FOLD else label_form)(df, keys, rows, merge)


def agg_text(form):
    section = form.aggregation_section
    return section.get_code() if isinstance(form, GroupbyWithMultiselect) else section.get_aggregation_code()


def placeholders(text):
    return text.replace("DF_OLD", DF_OLD).replace("DF_NEW", DF_NEW)


def run_code(code, df, **names):
    scope = {"pd": pd, "np": np, DF_OLD: df.copy(), **names}
    exec(code, scope)  # noqa: S102 - the generated code under test
    return scope[DF_NEW]


def applied(form):
    """Execute the step through the manager; the frame it made current."""
    assert form.execute() is True
    assert form.framekeeper.transformations[-1] is form
    return form.framekeeper.get_current_df()


def reference(df, keys, outputs):
    """The grouped table built one result column at a time: (result name, column, function)."""
    grouped = df.groupby(keys)
    columns = {name: grouped[column].agg(mad if function == "mad" else function) for name, column, function in outputs}
    return pd.DataFrame(columns).reset_index()


def assert_same_frame(actual, expected):
    pd.testing.assert_frame_equal(actual.reset_index(drop=True), expected.reset_index(drop=True),
                                  check_column_type=False)


# ---------------------------------------------------------------- worked examples

M, S, X = "mean", "sum", "max"
WORKED = [
    # kind, keys, rows, argument of agg, flattening (clusterfold), result columns
    (FOLD, ["region"], [([M], ["price"])], "price_mean=('price', 'mean')", False, [("price_mean", "price", M)]),
    (FOLD, ["region"], [([M], ["unit price"])], "**{'unit price_mean': ('unit price', 'mean')}", False,
     [("unit price_mean", "unit price", M)]),
    (FOLD, ["region"], [([M], ["price"]), ([S], ["qty"])], "price_mean=('price', 'mean'), qty_sum=('qty', 'sum')",
     False, [("price_mean", "price", M), ("qty_sum", "qty", S)]),
    (FOLD, ["region"], [([M], ["price"]), ([S], ["unit price"])],
     "**{'price_mean': ('price', 'mean'), 'unit price_sum': ('unit price', 'sum')}", False,
     [("price_mean", "price", M), ("unit price_sum", "unit price", S)]),
    (FOLD, ["region"], [([S, M], ["price"])], "{'price': ['sum', 'mean']}", True,
     [("price_sum", "price", S), ("price_mean", "price", M)]),
    (FOLD, ["region"], [([M], ["price", "qty"])], "{col: ['mean'] for col in ['price', 'qty']}", True,
     [("price_mean", "price", M), ("qty_mean", "qty", M)]),
    (FOLD, ["region"], [([M, S], ["price", "qty"])], "{col: ['mean', 'sum'] for col in ['price', 'qty']}", True,
     [("price_mean", "price", M), ("price_sum", "price", S), ("qty_mean", "qty", M), ("qty_sum", "qty", S)]),
    (FOLD, ["region"], [([M, S], ["price", "qty"]), ([X], ["tax"])],
     "{**{col: ['mean', 'sum'] for col in ['price', 'qty']}, **{'tax': ['max']}}", True,
     [("price_mean", "price", M), ("price_sum", "price", S), ("qty_mean", "qty", M), ("qty_sum", "qty", S),
      ("tax_max", "tax", X)]),
    (FOLD, ["region"], [([M], ["price"]), ([S], ["price"])], "price_mean=('price', 'mean'), price_sum=('price', 'sum')",
     False, [("price_mean", "price", M), ("price_sum", "price", S)]),
    (FOLD, ["region"], [([M], ["price"]), ([S, X], ["price", "qty"])],
     "{'price': ['mean', 'sum', 'max'], 'qty': ['sum', 'max']}", True,
     [("price_mean", "price", M), ("price_sum", "price", S), ("price_max", "price", X), ("qty_sum", "qty", S),
      ("qty_max", "qty", X)]),
    (FOLD, ["region"], [([S], ["1st"])], "**{'1st_sum': ('1st', 'sum')}", False, [("1st_sum", "1st", S)]),
    (FOLD, ["region"], [(["size"], ["price"])], "price_size=('price', 'size')", False, [("price_size", "price", "size")]),
    # the same calculation twice is one column (a keyword cannot be repeated)
    (FOLD, ["region"], [([M], ["price"]), ([M], ["price"])], "price_mean=('price', 'mean')", False,
     [("price_mean", "price", M)]),
    (FOLD, ["region"], [([M], ["unit price"]), ([M], ["unit price"])], "**{'unit price_mean': ('unit price', 'mean')}",
     False, [("unit price_mean", "unit price", M)]),
    (FOLD, ["region"], [([M], ["price"]), ([], [])], "{**{'price': ['mean']}}", True, [("price_mean", "price", M)]),
    (FOLD, ["region", "year"], [(["mad"], ["price"])], f"price_mad=('price', {MAD})", False,
     [("price_mad", "price", "mad")]),
    (FOLD, ["region"], [(["mad", S], ["price"])], f"{{'price': [('mad', {MAD}), 'sum']}}", True,
     [("price_mad", "price", "mad"), ("price_sum", "price", S)]),
    (FOLD, ["region"], [(["mad"], ["price", "qty"])], f"{{col: [('mad', {MAD})] for col in ['price', 'qty']}}", True,
     [("price_mad", "price", "mad"), ("qty_mad", "qty", "mad")]),
    (FOLD, ["region"], [([M], ["price"]), (["mad"], ["price", "qty"])],
     f"{{'price': ['mean', ('mad', {MAD})], 'qty': [('mad', {MAD})]}}", True,
     [("price_mean", "price", M), ("price_mad", "price", "mad"), ("qty_mad", "qty", "mad")]),
    (FOLD, ["region"], [(["mad"], ["unit price"])], f"**{{'unit price_mad': ('unit price', {MAD})}}", False,
     [("unit price_mad", "unit price", "mad")]),
    (LABEL, ["region"], [(M, "price", ""), ("size", "id", "n")], "price_mean=('price', 'mean'), n=('id', 'size')",
     None, [("price_mean", "price", M), ("n", "id", "size")]),
    (LABEL, ["region"], [(M, "price", ""), ("size", "id", "row count")],
     "**{'price_mean': ('price', 'mean'), 'row count': ('id', 'size')}", None,
     [("price_mean", "price", M), ("row count", "id", "size")]),
    (LABEL, ["city", "year"], [(S, "sales", "total")], "total=('sales', 'sum')", None, [("total", "sales", S)]),
    (LABEL, ["region"], [("size", "price", "")], "price_size=('price', 'size')", None,
     [("price_size", "price", "size")]),
    (LABEL, ["region"], [("mad", "price", "spread")], f"spread=('price', {MAD})", None,
     [("spread", "price", "mad")]),
    (LABEL, ["region"], [("mad", "price", "price spread")], f"**{{'price spread': ('price', {MAD})}}", None,
     [("price spread", "price", "mad")]),
]


@pytest.mark.parametrize("kind, keys, rows, text, flattening, outputs", WORKED)
def test_worked_examples_give_their_code_and_the_reference_table(kind, keys, rows, text, flattening, outputs):
    df = sales()
    form = make_form(kind, df, keys, rows)
    assert agg_text(form) == text
    if kind == FOLD:
        assert form.aggregation_section.columns_need_flattening() is flattening
    assert_same_frame(applied(form), reference(df, keys, outputs))


def test_the_named_aggregation_of_the_rename_form_is_one_line():
    form = label_form(sales(), ["city", "year"], [(S, "sales", "total")])
    assert form.get_code() == placeholders(
        "DF_NEW = DF_OLD.groupby(['city', 'year']).agg(total=('sales', 'sum')).reset_index()")


@pytest.mark.parametrize("merge, rows, lines", [
    (False, [([M], ["price"])], ["DF_NEW = DF_OLD.groupby(['region']).agg(price_mean=('price', 'mean')).reset_index()"]),
    (False, [([S, M], ["price"])], [
        "DF_NEW = DF_OLD.groupby(['region']).agg({'price': ['sum', 'mean']})",
        "DF_NEW.columns = ['_'.join(multi_index) for multi_index in DF_NEW.columns.ravel()]",
        "DF_NEW = DF_NEW.reset_index()"]),
    (True, [([M], ["price"])], [
        "tmp_groupby_df = DF_OLD.groupby(['region']).agg(price_mean=('price', 'mean')).reset_index()",
        "DF_NEW = DF_OLD.merge(tmp_groupby_df, on=['region'], how=\"left\")"]),
    (True, [([S, M], ["price"])], [
        "tmp_groupby_df = DF_OLD.groupby(['region']).agg({'price': ['sum', 'mean']})",
        "tmp_groupby_df.columns = ['_'.join(multi_index) for multi_index in tmp_groupby_df.columns.ravel()]",
        "tmp_groupby_df = tmp_groupby_df.reset_index()",
        "DF_NEW = DF_OLD.merge(tmp_groupby_df, on=['region'], how=\"left\")"]),
])
def test_new_table_and_new_columns_with_and_without_flattening(merge, rows, lines):
    df = sales()
    form = fold_form(df, ["region"], rows, merge=merge)
    assert form.get_code() == placeholders("\n".join(lines))
    outputs = [(f"price_{function}", "price", function) for function in rows[0][0]]
    table = reference(df, ["region"], outputs)
    expected = df.merge(table, on=["region"], how="left") if merge else table
    assert_same_frame(applied(form), expected)
    assert form.reset_preview_columns_selection() is (not merge)
    calculated = f"<b>Group by</b> region <b>and aggregate</b> {', '.join(rows[0][0])} of price"
    assert form.get_description() == (f"<b>Add new column(s)</b> based on {calculated}" if merge else calculated)


@pytest.mark.parametrize("merge", [False, True])
def test_the_rename_form_merges_its_one_line_into_the_frame(merge):
    df = sales()
    form = label_form(df, ["region", "year"], [(S, "qty", "total"), ("max", "price", "top")], merge=merge)
    grouped = "DF_OLD.groupby(['region', 'year']).agg(total=('qty', 'sum'), top=('price', 'max')).reset_index()"
    expected_code = (f"DF_NEW = DF_OLD.merge({grouped}, on=['region', 'year'], how=\"left\")" if merge
                     else f"DF_NEW = {grouped}")
    assert form.get_code() == placeholders(expected_code)
    table = reference(df, ["region", "year"], [("total", "qty", S), ("top", "price", "max")])
    assert_same_frame(applied(form), df.merge(table, on=["region", "year"], how="left") if merge else table)
    assert form.reset_preview_columns_selection() is (not merge)


# ---------------------------------------------------------------- keys with missing values


def with_missing_keys():
    return pd.DataFrame({
        "key": ["b", None, "a", "b", None, "a"],
        "other": ["x", "x", None, "y", "y", "x"],
        "value": [1.0, 2.0, 3.0, 4.0, 5.0, 6.0],
    })


@pytest.mark.parametrize("kind, keys, rows, name", [
    (FOLD, ["key"], [([M], ["value"])], "value_mean"),
    (FOLD, ["key"], [([M, "count"], ["value"])], "value_mean"),  # flattened
    (FOLD, ["key", "other"], [([M], ["value"])], "value_mean"),
    (LABEL, ["key"], [(M, "value", "avg")], "avg"),
    (LABEL, ["key", "other"], [(M, "value", "avg value")], "avg value"),
])
def test_new_columns_keep_every_row_in_order_also_those_whose_key_is_missing(kind, keys, rows, name):
    df = with_missing_keys()
    result = applied(make_form(kind, df, keys, rows, merge=True))
    pd.testing.assert_frame_equal(result[list(df.columns)], df)  # every row, in its place
    means = df.groupby(keys)["value"].transform("mean")  # NaN where a key is missing
    assert result[name].tolist() == pytest.approx(means.tolist(), nan_ok=True)
    assert result[name].isna().tolist() == df[keys].isna().any(axis=1).tolist()


# ---------------------------------------------------------------- every function on every kind of column


def typed_frame():
    stamps = pd.to_datetime(["2021-01-01", "2021-03-01", None, "2021-01-03", "2021-02-01", "2021-01-02"])
    return pd.DataFrame({
        "k": ["a", "a", "b", "b", "c", "c"],
        "int": [1, 5, 2, 3, 7, 7],
        "float": [1.5, np.nan, 3.0, -2.0, 0.5, 4.0],
        "Int64": pd.array([1, None, 3, 4, 10, 2], dtype="Int64"),
        "bool": [True, False, True, True, False, False],
        "str": ["a", "b", None, "c", "d", "d"],
        "string": pd.array(["a", None, "c", "d", "e", "a"], dtype="string"),
        "category": pd.Categorical(["x", "y", "x", "y", "y", "y"]),
        "datetime_tz": stamps.tz_localize("Europe/Berlin"),
        "datetime_us": stamps.as_unit("us"),
        "timedelta": pd.to_timedelta(["1 day", None, "2 hours", "3 hours", "1 min", "2 days"]),
        "object": pd.Series([1, "a", None, 2.5, "b", 3], dtype=object),
    })


FUNCTIONS = [value for _label, value in clusterfold.AGGREGATION_OPTIONS if value != "ngroup"]
NUMERIC_ONLY = {"mean", "median", "std", "var", "sem", "mad", "skew", "prod"}


def pandas_result(df, column, function):
    try:
        return df.groupby("k")[column].agg(mad if function == "mad" else function), None
    except (TypeError, ValueError) as error:
        return None, error


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("shape", ["named item", "list"])
@pytest.mark.parametrize("column", ["int", "float", "Int64", "bool", "str", "string", "category", "datetime_tz",
                                    "datetime_us", "timedelta", "object"])
@pytest.mark.parametrize("function", FUNCTIONS)
def test_every_function_on_every_kind_of_column(function, column, shape):
    df = typed_frame()
    columns = [column] if shape == "named item" else [column, "int"]
    form = fold_form(df, ["k"], [([function], columns)])
    expected, failure = pandas_result(df, column, function)
    if column in ("str", "string"):
        assert (failure is not None) == (function in NUMERIC_ONLY)
    if column in ("int", "float", "Int64", "bool"):
        assert failure is None
    if failure is None:
        result = applied(form)
        if function == "mad":  # written out: the deviation of each value from its group's mean
            groups = df.groupby("k")[column]
            deviation = (df[column] - groups.transform("mean")).abs()
            pd.testing.assert_series_equal(deviation.groupby(df["k"]).mean(), expected, check_names=False)
        assert result["k"].tolist() == ["a", "b", "c"]
        pd.testing.assert_series_equal(result[f"{column}_{function}"], expected.reset_index(drop=True),
                                       check_names=False)
        return
    with pytest.raises(Exception) as raised:
        form.execute()
    assert form.framekeeper.transformations == [] and form.result is None
    message = form.get_exception_message(raised.value)
    assert message is not None, raised.value  # in words, never pandas' own trace
    if column in ("str", "string"):
        assert TYPE_MESSAGE in message.value


@pytest.mark.parametrize("text, friendly", [
    ("No numeric types to aggregate", True),
    ("while grouping: No numeric types to aggregate, sorry", True),
    ("agg function failed [how->mean,dtype->object]", True),
    ("dtype 'str' does not support operation 'mean'", True),
    ("Could not convert 'a' to numeric", True),
    ("could not convert string to float: 'a'", True),
    ("Cannot perform reduction 'mean' with string dtype", True),
    ("'price'", False),
    ("Must produce aggregated value", False),
    ("", False),
])
def test_type_mismatches_get_a_message_of_their_own_others_none(text, friendly):
    form = GroupbyWithMultiselect(manager(sales()))
    message = form.get_exception_message(TypeError(text))
    if friendly:
        assert isinstance(message, ipywidgets.HTML) and TYPE_MESSAGE in message.value
        assert "zandoro-notification-error" in message.value
    else:
        assert message is None


@pytest.mark.parametrize("kind", [FOLD, LABEL])
@pytest.mark.parametrize("function", ["idxmax", "idxmin"])
def test_the_index_of_a_group_without_values_is_refused_in_words(function, kind):
    row = ([function], ["value"]) if kind == FOLD else (function, "value", "")
    df = pd.DataFrame({"k": ["a", "a", "b", "b"], "value": [1.0, 2.0, np.nan, np.nan]})
    form = make_form(kind, df, ["k"], [row])
    with pytest.raises(ValueError) as raised:
        form.execute()
    assert form.framekeeper.transformations == []
    message = form.get_exception_message(raised.value)
    assert "<b>Index of max value</b> and <b>Index of min value</b> need a value in every group" in message.value
    # With a value in every group the step goes through.
    df.loc[2, "value"] = 5.0
    result = applied(make_form(kind, df, ["k"], [row]))
    assert result[f"value_{function}"].tolist() == [1 if function == "idxmax" else 0, 2]


@pytest.mark.parametrize("kind, rows", [
    (FOLD, [(["ngroup"], ["price"])]),
    (FOLD, [(["ngroup", "sum"], ["price"])]),
    (FOLD, [(["ngroup"], ["price", "qty"])]),
    (FOLD, [(["mean"], ["price"]), (["ngroup"], ["price", "qty"])]),
    (FOLD, [(["mean"], ["unit price"]), (["ngroup"], ["qty"])]),
    (LABEL, [("ngroup", "price", "")]),
    (LABEL, [("mean", "price", "x y"), ("ngroup", "price", "")]),
])
def test_group_numbers_are_refused_as_an_aggregation(kind, rows):
    form = make_form(kind, sales(), ["region"], rows)
    with pytest.raises(ZandoroError, match="Group number - 0 to n</b> is not an aggregation"):
        form.get_code()
    with pytest.raises(ZandoroError):
        form.execute()
    assert form.framekeeper.transformations == []


# ---------------------------------------------------------------- special column entries


def picked_frame():
    return pd.DataFrame({"region": ["n", "s", "n", "s"], "price": [1.0, 2.0, 3.0, 5.0], "qty": [1, 2, 3, 4],
                         "note": ["a", "b", "c", "d"]})


def choose_entry(form, label, text=None):
    picker = form.aggregation_section.get_selectors()[-1].fieldpicker
    picker.value = [label]
    if text is not None:
        picker._special_selector.text.value = text


def test_a_special_entry_renders_its_expression_and_is_never_simple():
    df = picked_frame()
    form = fold_form(df, ["region"], [([M], [])])
    choose_entry(form, "[Numeric columns]")
    row = form.aggregation_section.get_selectors()[0]
    assert row.is_simple_calculation() is False
    assert agg_text(form) == placeholders("{col: ['mean'] for col in DF_OLD.select_dtypes('number').columns}")
    assert_same_frame(applied(form), reference(df, ["region"], [("price_mean", "price", M), ("qty_mean", "qty", M)]))


def test_a_special_entry_that_selects_one_column_names_it():
    df = picked_frame()
    form = fold_form(df, ["region"], [([S], [])])
    choose_entry(form, "[Columns that start with]", "qt")
    assert form.aggregation_section.get_selectors()[0].is_simple_calculation() is False
    assert agg_text(form) == "{'qty': ['sum']}"
    assert_same_frame(applied(form), reference(df, ["region"], [("qty_sum", "qty", S)]))


def test_rows_overlap_through_the_columns_a_special_entry_selects():
    df = picked_frame()
    form = fold_form(df, ["region"], [([M], ["price"]), ([S, M], [])])
    choose_entry(form, "[Numeric columns]")
    assert agg_text(form) == "{'price': ['mean', 'sum'], 'qty': ['sum', 'mean']}"
    assert_same_frame(applied(form), reference(df, ["region"], [
        ("price_mean", "price", M), ("price_sum", "price", S), ("qty_sum", "qty", S), ("qty_mean", "qty", M)]))


# ---------------------------------------------------------------- validation and row messages


@pytest.mark.parametrize("kind", [FOLD, LABEL])
def test_without_group_by_columns_the_step_is_refused(kind):
    form = make_form(kind, sales(), [], [([M], ["price"])] if kind == FOLD else [(M, "price", "")])
    with pytest.raises(ZandoroError) as raised:
        form.is_valid_transformation()
    assert str(raised.value) == NO_GROUPBY_MESSAGE
    with pytest.raises(ZandoroError):
        form.execute()
    assert form.framekeeper.transformations == []


def melted_bins():
    """What Melt of a binned column gives: one column of Intervals beside the numbers."""
    binned = pd.DataFrame({"price": [1.0, 2.0, 3.0, 4.0], "qty": [1, 2, 3, 4]})
    binned["price"] = pd.cut(binned["price"], 2)
    return binned.melt()


@pytest.mark.parametrize("kind", [FOLD, LABEL])
@pytest.mark.parametrize("df, keys, culprit, error", [
    (melted_bins(), ["value"], "value", "'&lt;' not supported between instances of 'int' and "
                                        "'pandas._libs.interval.Interval'"),
    (melted_bins(), ["variable", "value"], "value", None),
])
def test_grouping_by_a_column_pandas_cannot_group_is_refused_in_words(kind, df, keys, culprit, error):
    rows = [(["size"], ["variable"])] if kind == FOLD else [("size", "variable", "n")]
    form = make_form(kind, df, keys, rows)
    with pytest.raises(ZandoroError) as raised:
        form.execute()
    text = str(raised.value)
    assert text.startswith(f"The column <b>{culprit}</b> holds values that cannot be grouped together (")
    assert text.endswith("), so the rows cannot be grouped by it.<br>Please change the column's type first (to "
                         "String, or to a number type if it holds numbers), or group by other columns.")
    assert error is None or f"({error})" in text
    assert form.framekeeper.transformations == []


@pytest.mark.parametrize("name, function", [("Aggregate/Group by", ["size"]), ("Aggregate/Group by", ["count"]),
                                            ("Group by with column rename", "size"),
                                            ("Group by with column rename", "count")])
def test_the_window_shows_the_refusal_of_keys_that_cannot_be_grouped_not_a_numeric_aggregation(name, function,
                                                                                               timers):
    """The window showed "You tried to apply a numeric aggregation ... to a non-numeric column" for size and
    count of an int column: the forms' message for pandas' refusals found pandas' words inside the refusal."""
    from window_support import error_panel_texts, execute_button, open_offer, page_click
    from zandoro.wrangler import create_ui_for_shellshow

    df = melted_bins()
    wrangler = create_ui_for_shellshow(df, symbols={"df": df}).wrangler
    form = open_offer(wrangler, name, timers)
    form.groupby_columns.value = ["value"]
    (row,) = form.aggregation_section.get_selectors()
    row.aggregation_dropdown.value = function
    if name == "Aggregate/Group by":
        row.fieldpicker.value = ["variable"]
    else:
        row.column_dropdown.value = "variable"
        row.new_column_name.value = "n"
    page_click(execute_button(wrangler.side_window_outlet))
    shown = " ".join(error_panel_texts(wrangler.side_window_outlet))
    assert "The column <b>value</b> holds values that cannot be grouped together (" in shown
    assert "numeric aggregation" not in shown and wrangler.framekeeper.transformations == []


@pytest.mark.parametrize("kind", [FOLD, LABEL])
def test_texts_beside_numbers_are_grouped_as_pandas_groups_them(kind):
    """pandas orders texts beside numbers itself: such a column is no refusal."""
    df = pd.DataFrame({"key": pd.Series(["b", 2, "a", 2, 1], dtype=object), "variable": [1, 2, 3, 4, 5]})
    rows = [(["size"], ["variable"])] if kind == FOLD else [("size", "variable", "n")]
    grouped = applied(make_form(kind, df, ["key"], rows))
    assert list(grouped["key"]) == list(df.groupby("key")["variable"].size().index)


@pytest.mark.parametrize("rows, message", [
    ([([], [])], COLUMN_MESSAGE),  # a fresh form
    ([([], ["price"])], FUNCTION_MESSAGE),  # would be {'price': []}
    ([([M], [])], COLUMN_MESSAGE),  # would be {col: ['mean'] for col in []}
    ([([], []), ([], [])], COLUMN_MESSAGE),  # would be {}
    ([([], ["price"]), ([M], [])], FUNCTION_MESSAGE),  # the first row decides
])
def test_rows_that_calculate_nothing_stop_the_step_with_the_row_message(rows, message):
    form = fold_form(sales(), ["region"], rows)
    with pytest.raises(ZandoroError) as raised:
        form.get_code()
    assert str(raised.value) == message
    with pytest.raises(ZandoroError):
        form.execute()
    assert form.framekeeper.transformations == []


FRAME_ADVICE = {FOLD: "The calculated columns are named after the column and the function. Please rename or drop "
                      "the existing column first.",
                LABEL: "Please type another result name, or rename or drop the existing column first."}
TABLE_ADVICE = {FOLD: "The calculated columns are named after the column and the function. Please rename the "
                      "group-by column first.",
                LABEL: "Please type another result name."}


def clash(kind, merge, name):
    where, advice = ("The dataframe", FRAME_ADVICE[kind]) if merge else ("The grouped table", TABLE_ADVICE[kind])
    shown = html.escape(name, quote=False)
    return f"{where} already has a column named <b>{shown}</b>, and this step would add another.<br>{advice}"


NO_NAME = "The new column has no name.<br>Please type a name for the new column."


def repeated(name):
    return (f"This step would add more than one column named <b>{name}</b>.<br>"
            "Please give every new column a name of its own.")


# A result column never takes the name of a column that stays beside it: the
# merge would rename both (price_x, price_y), a new table cannot hold it twice;
# two rows of the rename form never share a result name.
# kind, group-by columns, rows, new columns (True) or new table, the message
RESULT_NAME_CLASHES = [
    (LABEL, ["region"], [(M, "price", "price")], True, clash(LABEL, True, "price")),
    (LABEL, ["region"], [(M, "price", "")], True, clash(LABEL, True, "price_mean")),
    (LABEL, ["region"], [(S, "qty", "n"), (M, "price", "it's")], True, clash(LABEL, True, "it's")),
    (FOLD, ["region"], [([M], ["price"])], True, clash(FOLD, True, "price_mean")),
    (FOLD, ["region"], [([S, M], ["price"])], True, clash(FOLD, True, "price_mean")),
    (FOLD, ["region"], [([S], ["qty"]), ([M], ["price", "tax"])], True, clash(FOLD, True, "price_mean")),
    (LABEL, ["region", "year"], [(S, "qty", "year")], False, clash(LABEL, False, "year")),
    (FOLD, ["price_mean"], [([M], ["price"])], False, clash(FOLD, False, "price_mean")),
    (FOLD, ["price_mean"], [([M, S], ["price"])], False, clash(FOLD, False, "price_mean")),
    (LABEL, ["region"], [(S, "qty", "total"), (M, "price", "total")], False, repeated("total")),
    (LABEL, ["region"], [(S, "qty", "a b"), (X, "tax", "n"), (M, "price", "a b")], True, repeated("a b")),
    (LABEL, ["region"], [(M, "price", "price_sum"), (S, "price", "")], False, repeated("price_sum")),
    # A name of blanks only would head a blank column, as an empty name would (which takes the default name).
    (LABEL, ["region"], [(S, "qty", "n"), (M, "price", "   ")], True, NO_NAME),
    (LABEL, ["region"], [(M, "price", "\t")], False, NO_NAME),
]


@pytest.mark.parametrize("kind, keys, rows, merge, message", RESULT_NAME_CLASHES)
def test_result_columns_never_rename_or_repeat_a_column(kind, keys, rows, merge, message):
    df = sales().assign(price_mean=0.0, **{"it's": 1})
    form = make_form(kind, df, keys, rows, merge=merge)
    with pytest.raises(ZandoroError) as refused:
        form.execute()
    assert str(refused.value) == message
    assert form.framekeeper.transformations == []


def test_result_columns_of_a_special_entry_never_rename_a_column():
    df = picked_frame().assign(qty_mean=0.5)
    form = fold_form(df, ["region"], [([M], [])], merge=True)
    choose_entry(form, "[Numeric columns]")
    with pytest.raises(ZandoroError) as refused:
        form.execute()
    assert str(refused.value) == clash(FOLD, True, "qty_mean")
    choose_entry(form, "[Columns that start with]", "pr")
    result = applied(form)
    assert list(result.columns) == [*df.columns, "price_mean"]


def test_an_incomplete_row_beside_complete_ones_is_left_out():
    form = fold_form(sales(), ["region"], [([], ["qty"]), ([M], ["price"]), ([S], [])])
    assert agg_text(form) == "{**{'price': ['mean']}}"
    assert form.aggregation_section.columns_need_flattening() is True


def test_removing_added_rows_returns_to_the_single_row_rules():
    form = fold_form(sales(), ["region"], [([M, S], ["price"]), ([X], ["qty"]), ([X], ["tax"])])
    section = form.aggregation_section
    assert agg_text(form) == "{**{'price': ['mean', 'sum']}, **{'qty': ['max']}, **{'tax': ['max']}}"
    for row in section.get_selectors()[1:]:
        row.delete_selector_button.click()
    assert agg_text(form) == "{'price': ['mean', 'sum']}"


@pytest.mark.parametrize("rows, message", [
    ([], COLUMN_MESSAGE),  # the fresh row: "Count (size)" and no column
    ([(M, "price", "a"), ("sum", None, "b")], COLUMN_MESSAGE),
    ([("sum", None, "b"), (M, "price", "not a name")], COLUMN_MESSAGE),
])
def test_the_rename_form_stops_at_the_first_incomplete_row(rows, message):
    form = GroupbyWithRename(manager(sales())).test_select_groupby_columns(["region"])
    for position, row in enumerate(rows):
        if position:
            form.aggregation_section.add_selector_button.click()
        form.test_select_aggregation(*row)
    with pytest.raises(ZandoroError) as raised:
        form.get_code()
    assert str(raised.value) == message


def test_the_row_check_names_a_missing_function_too():
    form = GroupbyWithRename(manager(sales()))
    row = form.aggregation_section.get_selectors()[0]
    row.column_dropdown.value = "price"
    assert row.has_valid_value() is True
    row.aggregation_dropdown = type("Empty", (), {"value": None})()  # the soft box never gets there by itself
    with pytest.raises(ZandoroError) as raised:
        row.has_valid_value()
    assert str(raised.value) == FUNCTION_MESSAGE


# ---------------------------------------------------------------- usage facts


def test_usage_facts_of_the_multiple_function_form():
    form = fold_form(sales(), ["region", "year"], [([M, S], ["price"]), ([M], ["qty"])], merge=True)
    assert list(form.get_metainfos().items()) == [
        ("groupby_type", "New Columns"), ("groupby_columns_count", 2), ("aggregation_section_count", 2),
        ("aggregation_type_mean", True), ("aggregation_type_sum", True), ("multiple_aggregations_per_column", True)]
    single = fold_form(sales(), ["region"], [([M], ["price"])])
    assert list(single.get_metainfos().items()) == [
        ("groupby_type", "New Table"), ("groupby_columns_count", 1), ("aggregation_section_count", 1),
        ("aggregation_type_mean", True)]
    three = form.aggregation_section.get_selectors()[0]
    three.test_select_aggregation_functions(["median", "min", "max"])
    assert three.get_metainfos() == {"aggregation_type_median": True, "aggregation_type_min": True,
                                     "aggregation_type_max": True, "multiple_aggregations_per_column": True}
    assert GroupbyWithMultiselect(manager(sales())).aggregation_section.get_selectors()[0].get_metainfos() == {}


def test_usage_facts_of_the_rename_form():
    form = label_form(sales(), ["region", "year"], [(M, "price", "")], merge=True)
    assert list(form.get_metainfos().items()) == [("groupby_type", "New Columns"), ("groupby_columns_count", 2)]


# ---------------------------------------------------------------- names: keyword items or the unpacked map

RUN_CODE = "x', 'size'), ran=(ran.append(1), 'size'), y=('x"


@pytest.mark.parametrize("label, keyword", [
    ("price", True),
    ("class", True),  # class_count is a name
    ("ünïcödé", True),
    ("<b>bold</b>", False),
    ("1st", False),
    ("unit price", False),
    ("ﬁle", False),  # the interpreter would read the keyword as "file_count"
    (RUN_CODE, False),
    *[(text, False) for text in HOSTILE_TEXTS if text != "ünïcödé ✓"],
    ("ünïcödé ✓", False),
])
def test_hostile_labels_in_the_multiple_function_form(label, keyword):
    df = pd.DataFrame({"k": ["a", "b", "a"], label: [1.0, 2.0, 4.0]})
    form = fold_form(df, [label], [(["count"], [label])], merge=True)
    text = agg_text(form)
    assert text.startswith("**{") is (not keyword)
    form.test_select_merge_result(False)
    ran = []
    table = run_code(form.get_code(), df, ran=ran)
    assert list(table.columns) == [label, f"{label}_count"] and table[f"{label}_count"].tolist() == [1, 1, 1]
    form.test_select_merge_result(True)
    merged = run_code(form.get_code(), df, ran=ran)
    assert list(merged.columns) == ["k", label, f"{label}_count"]
    # several functions: the column's literal in a dictionary, flattened to <label>_<function>
    form.test_select_aggregation_functions(["count", "max"])
    form.test_select_merge_result(False)
    table = run_code(form.get_code(), df, ran=ran)
    assert list(table.columns) == [label, f"{label}_count", f"{label}_max"]
    assert ran == []
    shown = html.escape(label, quote=False)
    assert form.get_description() == f"<b>Group by</b> {shown} <b>and aggregate</b> count, max of {shown}"


@pytest.mark.parametrize("name, keyword", [
    ("total", True),
    ("match", True),  # a soft keyword is a valid keyword argument
    ("_", True),
    ("Ärger", True),
    ("row count", False),
    ("2nd", False),
    ("my-total", False),
    ("class", False),
    ("None", False),
    ("lambda", False),
    ("__debug__", False),
    ("ﬁle", False),
    ("   ", False),
    ("<b>bold</b>", False),
    ("x=(ran.append(1), 'size'), y", False),
    *[(text, False) for text in HOSTILE_TEXTS],
])
def test_typed_result_names_name_exactly_their_column(name, keyword):
    df = sales()
    form = label_form(df, ["region"], [(M, "price", name), ("size", "qty", "")])
    text = agg_text(form)
    assert text.startswith("**{") is (not keyword)
    ran = []
    result = run_code(form.get_code(), df, ran=ran)
    assert ran == [] and list(result.columns) == ["region", name, "qty_size"]
    assert result[name].tolist() == df.groupby("region")["price"].mean().tolist()


@pytest.mark.parametrize("label", ["<b>bold</b>", "a & b", RUN_CODE, *HOSTILE_TEXTS])
def test_hostile_labels_in_the_rename_form(label):
    df = pd.DataFrame({"k": ["a", "b", "a"], label: [1.0, 2.0, 4.0]})
    form = label_form(df, [label], [("count", label, "")], merge=True)
    ran = []
    merged = run_code(form.get_code(), df, ran=ran)
    assert ran == [] and list(merged.columns) == ["k", label, f"{label}_count"]
    shown = html.escape(label, quote=False)
    assert form.get_description() == (
        f"<b>Add new column(s)</b> based on <b>Group by</b> {shown} "
        f"<b>and calculate new column(s)</b> count of {shown} as '{shown}_count'")
    form.test_select_merge_result(False)
    assert form.get_description().startswith("<b>Group by</b> ")


def test_the_keyword_rule_is_the_same_in_both_forms():
    """A label gives keyword items in one form exactly when it does in the other."""
    for label in ["price", "unit price", "it's", "1st", "x", "ﬁx", "ok_name"]:
        df = pd.DataFrame({"k": ["a"], label: [1]})
        fold = fold_form(df, ["k"], [(["sum"], [label])])
        named = label_form(df, ["k"], [("sum", label, "")])
        assert agg_text(fold) == agg_text(named), label


def test_repeated_result_names_keep_one_entry_in_the_unpacked_map():
    form = label_form(sales(), ["region"], [(M, "price", "a b"), (S, "qty", "c"), (X, "tax", "a b")])
    assert agg_text(form) == "**{'a b': ('tax', 'max'), 'c': ('qty', 'sum')}"


def test_a_group_by_name_with_quotes_is_written_as_its_literal_twice():
    df = pd.DataFrame({"it's": ["a", "b"], 'both \' and "': [1, 2], "v": [1.0, 2.0]})
    form = label_form(df, ["it's", 'both \' and "'], [(S, "v", "")], merge=True)
    assert form.get_code().count("""["it's", 'both \\' and "']""") == 2
    fold = fold_form(df, ["it's"], [([S], ["v"])], merge=True)
    assert fold.get_code().count("""["it's"]""") == 2


# ---------------------------------------------------------------- the forms' widgets


def test_the_multiple_function_form_and_its_rows():
    form = GroupbyWithMultiselect(manager(sales()))
    box = form.groupby_columns
    assert box.value == [] and box.placeholder == "Choose column(s)" and box.focus_after_init is True
    assert "zandoro-groupby-columns-cypress-id" in box._dom_classes and "choicebox-lg" in box._dom_classes
    assert (form.merge_result.value, form.merge_result.label) == (False, "New Table")
    form.merge_result.value = None  # the style cannot be emptied
    assert form.merge_result.value is False
    section = form.aggregation_section
    assert section.children[0].value == "and calculate" and section.add_selector_button.description == "add calculation"
    first = section.get_selectors()[0]
    assert [type(child) for child in first.children][1:] == [ipywidgets.HTML, clusterfold.ColumnsSelector,
                                                             ipywidgets.HTML]
    assert first.children[1].value == " of " and first.delete_selector_button.value == ""
    functions = first.aggregation_dropdown
    assert functions.placeholder == "Value(s)" and functions.focus_after_init is False and functions.value == []
    assert "zandoro-groupby-aggregation-functions-cypress-id" in functions._dom_classes
    assert "zandoro-groupby-aggregate-columns-cypress-id" in first.fieldpicker._main_selector._dom_classes
    assert first.has_valid_value() is False and first.is_simple_calculation() is False
    section.add_selector_button.click()
    added = section.get_selectors()[1]
    assert isinstance(added.delete_selector_button, CloseButton) and added.aggregation_dropdown.focus_after_init
    form.test_select_aggregation_functions(["sum"])  # hooks address the last row
    assert (first.get_all_aggregations(), added.get_all_aggregations()) == ([], ["sum"])


def test_the_rename_form_and_its_rows():
    form = GroupbyWithRename(manager(sales()))
    assert form.groupby_columns.placeholder == "Choose column(s)" and form.groupby_columns.focus_after_init
    section = form.aggregation_section
    assert section.children[0].value == "<h4>and Calculate</h4>" and section.df_columns == list(sales().columns)
    first = section.get_selectors()[0]
    assert (first.aggregation_dropdown.value, first.aggregation_dropdown.placeholder) == ("size", "Choose aggregation")
    assert first.aggregation_dropdown.focus_after_init is False and first.column_dropdown.value is None
    assert first.column_dropdown.placeholder == "Choose column"
    assert first.new_column_name._input.placeholder == "Column name (optional)"
    first.column_dropdown.value = "price"
    assert first.get_simple_aggregation_syntax() == "price_size=('price', 'size')"
    section.add_selector_button.click()
    added = section.get_selectors()[1]
    assert isinstance(added.delete_selector_button, CloseButton) and added.aggregation_dropdown.focus_after_init


class RecordingOutlet:
    def __init__(self):
        self.title = self.content = None
        self.hidden = False

    def set_title(self, title):
        self.title = title

    def set_content(self, content):
        self.content = content

    def hide(self):
        self.hidden = True


@pytest.mark.parametrize("form_class, title, texts", [
    (GroupbyWithMultiselect, "Aggregate/Group by", ["Group by", "and store result as"]),
    (GroupbyWithRename, "Group by with column rename", ["<h4>Group By</h4>", "<br>", "and store result as"]),
])
def test_render_shows_the_form_in_its_outlet(form_class, title, texts):
    form = form_class(manager(sales()))
    outlet = RecordingOutlet()
    form.render_in(outlet)
    assert outlet.title == title
    (body,) = outlet.content.children
    children = body.children
    assert [child.value for child in children if type(child) is ipywidgets.HTML] == texts
    assert [child for child in children if type(child) is not ipywidgets.HTML] == [
        form.groupby_columns, form.aggregation_section, form.merge_result, form.rename_df_group]


def test_enter_in_a_result_name_runs_the_step():
    df = sales()
    form = label_form(df, ["region"], [(S, "qty", "total")])
    form.render_in(RecordingOutlet())
    browser_message(form.aggregation_section.get_selectors()[0].new_column_name._input, {"type": "on_press_enter"})
    assert form.framekeeper.transformations == [form]
    assert form.outlet.hidden is True


@pytest.mark.parametrize("call, argument", [
    (lambda form: form.test_select_aggregation_functions("sum"), "aggregation_functions"),
    (lambda form: form.test_keepfields_to_aggregate(("price",)), "columns_to_aggregate"),
    (lambda form: form.aggregation_section.get_selectors()[0].test_keepfields_to_aggregate("price"),
     "columns_to_aggregate"),
])
def test_hooks_of_the_multiple_function_form_take_lists_only(call, argument):
    form = GroupbyWithMultiselect(manager(sales()))
    with pytest.raises(TypeError, match=argument):
        call(form)
    row = form.aggregation_section.get_selectors()[0]
    assert (row.get_all_aggregations(), row.get_all_columns()) == ([], [])
    form.test_select_aggregation_functions(["sum"])
    form.test_select_aggregation_functions(None)
    assert row.get_all_aggregations() == []


@pytest.mark.parametrize("arguments, name", [
    ((1, "price", ""), "aggregation_function"),
    (("sum", ["price"], ""), "column_name"),
    (("sum", "price", 3), "new_column_name"),
])
def test_hooks_of_the_rename_form_take_texts_only(arguments, name):
    form = GroupbyWithRename(manager(sales()))
    with pytest.raises(TypeError, match=name):
        form.test_select_aggregation(*arguments)
    row = form.aggregation_section.get_selectors()[0]
    assert (row.aggregation_dropdown.value, row.column_dropdown.value, row.new_column_name.value) == ("size", None, "")


@pytest.mark.parametrize("form_class", [GroupbyWithMultiselect, GroupbyWithRename])
def test_choosing_group_by_columns_keeps_only_columns(form_class):
    form = form_class(manager(sales()))
    returned = form.test_select_groupby_columns(["year", "no such column", "region"])
    assert form.groupby_columns.value == ["year", "region"]
    assert returned is (form if form_class is GroupbyWithRename else None)


# ---------------------------------------------------------------- history


@pytest.mark.parametrize("kind, rows", [(FOLD, [([S, M], ["price"])]), (LABEL, [(S, "qty", "total")])])
def test_undo_and_redo_and_the_exported_code(kind, rows):
    df = sales()
    form = make_form(kind, df, ["region"], rows)
    m = form.framekeeper
    grouped = applied(form)
    exported = m.get_transformations_code()
    assert DF_OLD not in exported and DF_NEW not in exported
    scope = {"pd": pd, "np": np, "df": df.copy()}
    exec(exported, scope)  # noqa: S102 - the exported code must rebuild the step
    assert_same_frame(scope[form.result["new_df_name"]], grouped)
    m.undo()
    pd.testing.assert_frame_equal(m.get_current_df(), df)
    m.redo()
    pd.testing.assert_frame_equal(m.get_current_df(), grouped)


def test_both_forms_are_in_the_catalogue():
    import importlib

    from zandoro.wrangler.catalogue import TRANSFORMATIONS

    rows = {name: (synonyms, path, kwargs) for name, synonyms, path, kwargs in TRANSFORMATIONS}
    for name, cls in [("Aggregate/Group by", GroupbyWithMultiselect), ("Group by with column rename", GroupbyWithRename)]:
        synonyms, path, kwargs = rows[name]
        module, _, attr = path.rpartition(".")
        assert getattr(importlib.import_module(module), attr) is cls and "groupby" in synonyms
