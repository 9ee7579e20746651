"""The "Bin column" form: bin types, label styles and cutting styles as code and as
the categories that code gives; what users type is read as numbers, never run."""

import sys

import ipywidgets
import numpy as np
import pandas as pd
import pytest

from zandoro.helper import DF_OLD, ZandoroError
from zandoro.transformations import BinColumn
from zandoro.transformations import bucketeer as b
from zandoro.widgets import CloseButton
from conftest import HOSTILE_TEXTS, browser_message
from step_support import Session, plain

P = DF_OLD
COUNT, WIDTH, CUSTOM, QUANTILE = b.FIXED_NUMBER_OF_BINS, b.FIXED_INTERVAL_BINS, b.CUSTOM_INTERVAL_BINS, b.QUANTILE_BINS
DEFAULT, RANGE, ASCENDING, DESCENDING = b.DEFAULT_LABELS, b.RANGE_LABELS, b.ASCENDING_COUNT_LABELS, b.DESCENDING_COUNT_LABELS
UPPER, LOWER = b.UPPER_BOUND_INCLUSIVE, b.LOWER_BOUND_INCLUSIVE

NUMBER_HINT = "<br>Please type a number such as 10, -2.5 or 1e3, or arithmetic on numbers such as (100 - 4) / 3"
BINS_MESSAGE = "The number of bins needs to be a whole number of at least 1.<br>Please type a number such as 10"
QUANTILES_MESSAGE = ("The number of quantiles needs to be a whole number of at least 1.<br>"
                     "Please type a number such as 4 or 10")
START_MESSAGE = "The start of the count needs to be a whole number.<br>Please type a number such as 0 or 1"
PRECISION_MESSAGE = "The bin label precision is not a valid expression.<br>Please type a whole number such as 3"
EMPTY_WIDTH = "The bin width is empty.<br>Please specify the bin width"
EMPTY_LIMIT = "There is an empty interval limit.<br>Please specify all interval limits"
EMPTY_LABEL = "There is an empty interval label.<br>Please specify all interval labels"
DUPLICATE_LABELS = ("There are currently duplicate interval labels.<br>"
                    "Please make sure that all interval labels are unique")


def frame():
    return pd.DataFrame({
        "int": [0, 5, 10, 15, 20, 30],
        "float": [0.0, 5.0, np.nan, 15.0, 20.0, 30.0],
        "Int64": pd.array([0, 5, None, 15, 20, 30], dtype="Int64"),
        "str": list("abcdef"),
    })


def open_form(df=None, **kwargs):
    session = Session(frame() if df is None else df)
    return session, session.open(BinColumn, **kwargs)


def label_field(form):
    option = form.label_config.config_option
    return option.precision if isinstance(option, b.RangePrecision) else option.min_count


def configure(form, bin_type, fields=None, rows=(), label=DEFAULT, label_text=None, cut=UPPER, result="bins",
              column=None):
    """Set the form as a user would: column, label style, cutting style, bin type and its fields."""
    if column is not None:
        form.column_selector.value = column
    form.label_config.labels_type.value = label
    if label_text is not None:
        label_field(form).value = label_text
    form.cut_limits_config.dropdown.value = cut
    form.binning_type.value = bin_type
    for name, text in (fields or {}).items():
        getattr(form.bin_provider, name).value = text
    for position, (low, high, name) in enumerate(rows):
        if position:
            form.bin_provider.add_selector_button.click()
        row = form.bin_provider.get_selectors()[position]
        row.from_.value, row.to_.value, row.label.value = low, high, name
    form.new_column_name_input.value = result
    return form


def message(excinfo):
    return str(excinfo.value)


# ---------------------------------------------------------------- bin type x label style x cutting style

CASES = [
    # id, column, bin type, fields, rows, label style, label text, cut style, right-hand side, ("codes"|"labels", values)
    ("count-default-upper", "int", COUNT, {"number_of_bins": "3"}, (), DEFAULT, None, UPPER,
     f"pd.cut({P}['int'], bins=3)", ("codes", [0, 0, 0, 1, 1, 2])),
    ("count-default-lower", "int", COUNT, {"number_of_bins": "3"}, (), DEFAULT, None, LOWER,
     f"pd.cut({P}['int'], bins=3, right=False)", ("codes", [0, 0, 1, 1, 2, 2])),
    ("count-range-upper", "int", COUNT, {"number_of_bins": " 3 "}, (), RANGE, "2", UPPER,
     f"pd.cut({P}['int'], bins=3, precision=2)", ("codes", [0, 0, 0, 1, 1, 2])),
    ("count-ascending-upper", "int", COUNT, {"number_of_bins": "3"}, (), ASCENDING, "1", UPPER,
     f"pd.cut({P}['int'], bins=3, labels=np.arange(1, 4, 1))", ("labels", [1, 1, 1, 2, 2, 3])),
    ("count-descending-lower", "int", COUNT, {"number_of_bins": "3"}, (), DESCENDING, "1", LOWER,
     f"pd.cut({P}['int'], bins=3, right=False, labels=np.arange(3, 0, -1))", ("labels", [3, 3, 2, 2, 1, 1])),
    ("width-default-upper-int", "int", WIDTH, {"bin_width": "10"}, (), DEFAULT, None, UPPER,
     f"pd.cut({P}['int'], bins=[0, 10, 20, 30], include_lowest=True)", ("codes", [0, 0, 0, 1, 1, 2])),
    # Lower bound inclusive: the maximum itself falls outside the last bin.
    ("width-default-lower-int", "int", WIDTH, {"bin_width": "10"}, (), DEFAULT, None, LOWER,
     f"pd.cut({P}['int'], bins=[0, 10, 20, 30], right=False)", ("codes", [0, 0, 1, 1, 2, -1])),
    ("width-ascending-upper-float-min-max", "float", WIDTH,
     {"bin_width": "10", "min_value": "-10", "max_value": "40"}, (), ASCENDING, "0", UPPER,
     f"pd.cut({P}['float'], bins=[-10, 0, 10, 20, 30, 40], include_lowest=True, labels=np.arange(0, 5, 1))",
     ("labels", [0, 1, None, 2, 2, 3])),
    ("width-descending-upper-Int64", "Int64", WIDTH, {"bin_width": "7.5"}, (), DESCENDING, "1", UPPER,
     f"pd.cut({P}['Int64'], bins=[0.0, 7.5, 15.0, 22.5, 30], include_lowest=True, labels=np.arange(4, 0, -1))",
     ("labels", [4, 4, None, 3, 2, 1])),
    ("width-range-lower-float", "float", WIDTH, {"bin_width": "10"}, (), RANGE, "3", LOWER,
     f"pd.cut({P}['float'], bins=[0.0, 10.0, 20.0, 30.0], right=False, precision=3)",
     ("codes", [0, 0, -1, 1, 2, -1])),
    ("width-ascending-lower-Int64-min", "Int64", WIDTH, {"bin_width": "15", "min_value": "-15"}, (), ASCENDING,
     "1", LOWER, f"pd.cut({P}['Int64'], bins=[-15, 0, 15, 30], right=False, labels=np.arange(1, 4, 1))",
     ("labels", [2, 2, None, 3, 3, None])),
    # Quantile bins have no cutting keywords, whatever cutting style was chosen.
    ("quantile-default", "int", QUANTILE, {"number_of_quantiles": "2"}, (), DEFAULT, None, LOWER,
     f"pd.qcut({P}['int'], q=2)", ("codes", [0, 0, 0, 1, 1, 1])),
    ("quantile-ascending-float", "float", QUANTILE, {"number_of_quantiles": "2"}, (), ASCENDING, "1", UPPER,
     f"pd.qcut({P}['float'], q=2, labels=np.arange(1, 3, 1))", ("labels", [1, 1, None, 1, 2, 2])),
    ("quantile-descending-Int64", "Int64", QUANTILE, {"number_of_quantiles": "3"}, (), DESCENDING, "1", UPPER,
     f"pd.qcut({P}['Int64'], q=3, labels=np.arange(3, 0, -1))", ("labels", [3, 3, None, 2, 1, 1])),
    # Custom intervals name their own bins: a label style chosen before does not apply.
    # Upper bound inclusive: a value equal to the lowest limit belongs to the lowest
    # interval, as with fixed-interval bins.
    ("custom-upper", "int", CUSTOM, None, (("0", "10", "low"), ("10", "30", "high")), ASCENDING, "1", UPPER,
     f"pd.cut({P}['int'], bins=pd.IntervalIndex.from_tuples([(0, 10), (10, 30)]), include_lowest=True)"
     f".cat.rename_categories(['low', 'high']).mask({P}['int'].isin([0]), 'low')",
     ("labels", ["low", "low", "low", "high", "high", "high"])),
    # The lowest interval is the one with the lowest limit, wherever its row is; a
    # missing value stays missing.
    ("custom-upper-descending-rows-Int64", "Int64", CUSTOM, None, (("15", "30", "b"), ("0", "15", "a")), DEFAULT,
     None, UPPER,
     f"pd.cut({P}['Int64'], bins=pd.IntervalIndex.from_tuples([(15, 30), (0, 15)]), include_lowest=True)"
     f".cat.rename_categories(['b', 'a']).mask({P}['Int64'].isin([0]), 'a')",
     ("labels", ["a", "a", None, "a", "b", "b"])),
    ("custom-lower", "int", CUSTOM, None, (("0", "10", "low"), ("10", "30", "high")), DEFAULT, None, LOWER,
     f"pd.cut({P}['int'], bins=pd.IntervalIndex.from_tuples([(0, 10), (10, 30)], closed='left'), right=False)"
     ".cat.rename_categories(['low', 'high'])",
     ("labels", ["low", "low", "high", "high", "high", None])),
    # Rows in descending order: each label still names its own row's interval.
    ("custom-descending-rows-float", "float", CUSTOM, None, (("10", "30.0", "high"), ("-0.5", "10", "low")),
     DEFAULT, None, UPPER,
     f"pd.cut({P}['float'], bins=pd.IntervalIndex.from_tuples([(10, 30.0), (-0.5, 10)]), include_lowest=True)"
     f".cat.rename_categories(['high', 'low']).mask({P}['float'].isin([-0.5]), 'low')",
     ("labels", ["low", "low", None, "high", "high", "high"])),
    ("custom-lower-Int64", "Int64", CUSTOM, None, (("0", "15", "a"), ("15", "1e2", "b")), DEFAULT, None, LOWER,
     f"pd.cut({P}['Int64'], bins=pd.IntervalIndex.from_tuples([(0, 15), (15, 100.0)], closed='left'), "
     "right=False).cat.rename_categories(['a', 'b'])",
     ("labels", ["a", "a", None, "b", "b", "b"])),
]


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_code_and_resulting_categories(case):
    _, column, bin_type, fields, rows, label, label_text, cut, rhs, (kind, expected) = case
    session, form = open_form()
    configure(form, bin_type, fields, rows, label, label_text, cut, result="bins", column=column)
    assert form.get_code() == f"{P}['bins'] = {rhs}"

    result = session.apply(form)
    bins = result["bins"]
    assert isinstance(bins.dtype, pd.CategoricalDtype)
    assert (bins.cat.codes.tolist() if kind == "codes" else plain(bins)) == expected
    pd.testing.assert_frame_equal(result.drop(columns="bins"), session.original)


@pytest.mark.parametrize("cut", [UPPER, LOWER])
@pytest.mark.parametrize("column", ["int", "float", "Int64"])
def test_custom_intervals_cut_like_fixed_intervals_of_the_same_limits(column, cut):
    """The limits 0, 10, 20, 30 as fixed-width bins and as three custom intervals
    put every value, the lowest and the highest limit included, into the same bin."""
    session, form = open_form()
    configure(form, WIDTH, {"bin_width": "10", "min_value": "0", "max_value": "30"}, cut=cut, result="fixed",
              column=column)
    fixed = session.apply(form)["fixed"].cat.codes

    session, form = open_form()
    rows = (("0", "10", "a"), ("10", "20", "b"), ("20", "30", "c"))
    configure(form, CUSTOM, rows=rows, cut=cut, result="custom", column=column)
    custom = session.apply(form)["custom"].cat.codes
    assert custom.tolist() == fixed.tolist()


def test_range_labels_show_the_precision():
    session, form = open_form(pd.DataFrame({"x": [0.0, 1.0, 2.0]}))
    configure(form, COUNT, {"number_of_bins": "2"}, label=RANGE, label_text="1")
    assert [str(c) for c in session.apply(form)["bins"].cat.categories] == ["(-0.002, 1.0]", "(1.0, 2.0]"]


def test_step_is_undone_and_redone_through_the_manager():
    session, form = open_form()
    configure(form, COUNT, {"number_of_bins": "2"}, label=ASCENDING, label_text="1", result="int_bins")
    session.apply(form)
    session.manager.undo()
    pd.testing.assert_frame_equal(session.current, session.original)
    session.manager.redo()
    assert plain(session.current["int_bins"]) == [1, 1, 1, 1, 2, 2]


# ---------------------------------------------------------------- bin edges of fixed-width bins


@pytest.mark.parametrize(
    "values,width,low,high,edges,count",
    [
        ([0, 1], "10", "0", "30", "[0, 10, 20, 30]", "3"),
        ([3, 50, 97], "10", "", "", "[3, 13, 23, 33, 43, 53, 63, 73, 83, 93, 97]", "10"),
        ([0, 1], "0.5", "0", "2", "[0.0, 0.5, 1.0, 1.5, 2]", "4"),  # an integer maximum stays an integer
        ([0, 1], "1", "5", "1", "[1]", "0"),  # minimum above maximum: the maximum alone
        ([0, 1], "-10", "30", "0", "[30, 20, 10, 0]", "3"),
        ([1.5, np.nan, 3.0], "0.5", "", "", "[1.5, 2.0, 2.5, 3.0]", "3"),  # numpy minimum written as a number
        (pd.array([2, None, 7], dtype="Int64"), "2", "", "", "[2, 4, 6, 7]", "3"),
        ([0, 1], "100 / 4", "2 * -5", "(10 + 90)", "[-10.0, 15.0, 40.0, 65.0, 90.0, 100]", "5"),
        ([0, 1], "1e1", "+0", "2.5e1", "[0.0, 10.0, 20.0, 25.0]", "3"),
        ([0, 1], "3", "0", "", "[0, 1]", "1"),
        ([0, 1], "0.25", "0.5", "", "[0.5, 0.75, 1]", "2"),
    ],
)
def test_edges_of_fixed_width_bins(values, width, low, high, edges, count):
    _, form = open_form(pd.DataFrame({"x": values}))
    configure(form, WIDTH, {"bin_width": width, "min_value": low, "max_value": high})
    assert form.bin_provider._get_range_code() == edges
    assert form.bin_provider.get_bin_count() == count
    if width.startswith("-"):  # descending edges, which pandas refuses: the step says why first
        with pytest.raises(ZandoroError, match=r"^The bin width \(-10\) is not above 0"):
            form.get_code()
    elif count != "0":
        assert form.get_code() == f"{P}['bins'] = pd.cut({P}['x'], bins={edges}, include_lowest=True)"


def test_edges_are_computed_from_the_column_chosen_at_each_call():
    _, form = open_form(pd.DataFrame({"x": [0, 20], "y": [0, 30]}))
    configure(form, WIDTH, {"bin_width": "10"})
    assert form.bin_provider._get_range_code() == "[0, 10, 20]"
    form.column_selector.value = "y"
    assert form.get_code() == f"{P}['y_binned'] = pd.cut({P}['y'], bins=[0, 10, 20, 30], include_lowest=True)"


# ---------------------------------------------------------------- count labels


@pytest.mark.parametrize(
    "start,count,ascending,descending",
    [
        ("1", "10", "np.arange(1, 11, 1)", "np.arange(10, 0, -1)"),
        ("0", "4", "np.arange(0, 4, 1)", "np.arange(3, -1, -1)"),
        ("5", "3", "np.arange(5, 8, 1)", "np.arange(7, 4, -1)"),
        (" 2 ", "3", "np.arange(2, 5, 1)", "np.arange(4, 1, -1)"),
        ("-2", "2", "np.arange(-2, 0, 1)", "np.arange(-1, -3, -1)"),
    ],
)
def test_count_labels_up_and_down(start, count, ascending, descending):
    _, form = open_form()
    for style, expected in ((ASCENDING, ascending), (DESCENDING, descending)):
        configure(form, COUNT, {"number_of_bins": count}, label=style, label_text=start)
        assert form.label_config.get_label_kwargs() == f", labels={expected}"


def test_count_labels_follow_the_current_bin_type():
    _, form = open_form(pd.DataFrame({"x": [0, 10]}))
    configure(form, WIDTH, {"bin_width": "3"}, label=DESCENDING, label_text="1")
    assert form.bin_provider._get_range_code() == "[0, 3, 6, 9, 10]"
    assert form.label_config.get_label_kwargs() == ", labels=np.arange(4, 0, -1)"
    form.binning_type.value = QUANTILE
    form.bin_provider.number_of_quantiles.value = "5"
    assert form.label_config.labels_type.value == DESCENDING
    assert form.label_config.get_label_kwargs() == ", labels=np.arange(5, 0, -1)"


@pytest.mark.parametrize("style,expected", [(ASCENDING, BINS_MESSAGE), (DESCENDING, START_MESSAGE)])
def test_count_styles_report_their_first_wrong_input(style, expected):
    _, form = open_form()
    configure(form, COUNT, {"number_of_bins": "2.5"}, label=style, label_text="1.5")
    with pytest.raises(ZandoroError) as excinfo:
        form.label_config.get_label_kwargs()
    assert message(excinfo) == expected
    with pytest.raises(ZandoroError) as excinfo:
        form.get_code()  # the provider reads its own count before the labels
    assert message(excinfo) == BINS_MESSAGE


def test_range_precision_is_written_as_the_expression_read():
    _, form = open_form()
    configure(form, COUNT, {"number_of_bins": "3"}, label=RANGE)
    field = label_field(form)
    assert field.value == "3"
    for typed, written in [("3", "3"), (" 2 ", "2"), ("2 # digits", "2"), ("1, 2", "(1, 2)")]:
        field.value = typed
        assert form.label_config.get_label_kwargs() == f", precision={written}"


# ---------------------------------------------------------------- typed numbers: read, never run


@pytest.mark.parametrize(
    "text,value",
    [
        ("10", 10), (" +3 ", 3), ("-5", -5), ("--2", 2), ("2.50", 2.5), (".5", 0.5), ("1e3", 1000.0),
        ("1E-2", 0.01), ("-0.75", -0.75), ("10/4", 2.5), ("(100 - 4) / 3", 32.0), ("2 * (3 + 4)", 14),
        ("1_000", 1000), ("7 # seven", 7),
    ],
)
def test_arithmetic_texts_are_read_as_numbers(text, value):
    _, form = open_form()
    configure(form, CUSTOM, rows=[(text, "2000", "x")])
    low, high = form.bin_provider.get_selectors()[0].get_interval()
    assert (low, type(low)) == (value, type(value)) and (high, type(high)) == (2000, int)


def test_limits_are_written_as_the_numbers_read():
    _, form = open_form()
    configure(form, CUSTOM, rows=[("-0.5", "1e3", "a"), ("+3", "1e16", "b"), ("2.50", "0.00001", "c")])
    assert "from_tuples([(-0.5, 1000.0), (3, 1e+16), (2.5, 1e-05)])" in form.get_code()


CODE_LIKE = [
    "abc", " ", "__import__('os')", "__import__('sys').modules.__setitem__('zdo_probe', 1)", "os.system('x')",
    "abs(-1)", "np.pi", "2**10", "1 if 1 else 2", "'5'", "True", "None", "1j", "[1]", "(1, 2)", "1/0",
    "1e309", "-1e309", "1e308 * 10", "nan", "float('inf')", "1; 2", "1\n2", "(x := 1)", "lambda: 1", "nul\x00",
    "5 % 2", "5 // 2", "~1", "1 < 2",
]


@pytest.mark.parametrize("text", CODE_LIKE)
def test_code_like_and_non_finite_texts_are_refused(text):
    _, form = open_form()
    configure(form, CUSTOM, rows=[(text, "10", "x")])
    with pytest.raises(ZandoroError) as excinfo:
        form.get_code()
    assert message(excinfo).startswith("The lower interval limit (") and message(excinfo).endswith(NUMBER_HINT)
    assert "zdo_probe" not in sys.modules


@pytest.mark.parametrize(
    "setup,expected",
    [
        (dict(fields={"bin_width": "1", "min_value": "abc"}), f"The min value (abc) is not a finite number.{NUMBER_HINT}"),
        (dict(fields={"bin_width": "1", "min_value": "0", "max_value": "1e400"}),
         f"The max value (1e400) is not a finite number.{NUMBER_HINT}"),
        (dict(fields={"bin_width": "np.pi", "min_value": "0", "max_value": "9"}),
         f"The bin width (np.pi) is not a finite number.{NUMBER_HINT}"),
        (dict(fields={"bin_width": "<b>1</b>", "min_value": "0", "max_value": "9"}),
         f"The bin width (&lt;b&gt;1&lt;/b&gt;) is not a finite number.{NUMBER_HINT}"),
        (dict(rows=[("0", "x", "a")]), f"The upper interval limit (x) is not a finite number.{NUMBER_HINT}"),
    ],
)
def test_each_number_field_names_itself(setup, expected):
    _, form = open_form()
    configure(form, WIDTH if "fields" in setup else CUSTOM, **setup)
    with pytest.raises(ZandoroError) as excinfo:
        form.get_code()
    assert message(excinfo) == expected


@pytest.mark.parametrize("text,written", [("10", "10"), (" 10 ", "10"), ("+4", "4"), ("1_0", "10")])
def test_counts_are_written_as_the_integer_read(text, written):
    _, form = open_form()
    configure(form, COUNT, {"number_of_bins": text}, label=ASCENDING, label_text=" +1 ")
    assert form.get_code() == f"{P}['bins'] = pd.cut({P}['int'], bins={written}, labels=np.arange(1, {int(written) + 1}, 1))"
    configure(form, QUANTILE, {"number_of_quantiles": text}, label=ASCENDING, label_text="1")
    assert form.get_code() == f"{P}['bins'] = pd.qcut({P}['int'], q={written}, labels=np.arange(1, {int(written) + 1}, 1))"


@pytest.mark.parametrize("text", ["", "0", "-3", "2.5", "1e1", "ten", "10; import os", "__import__('os')", "10)"])
@pytest.mark.parametrize("bin_type,field,expected", [(COUNT, "number_of_bins", BINS_MESSAGE),
                                                     (QUANTILE, "number_of_quantiles", QUANTILES_MESSAGE)])
def test_counts_must_be_whole_numbers_of_at_least_one(text, bin_type, field, expected):
    _, form = open_form()
    configure(form, bin_type, {field: text})
    with pytest.raises(ZandoroError) as excinfo:
        form.get_code()
    assert message(excinfo) == expected


@pytest.mark.parametrize("text", ["", "1.5", "one", "1; import os"])
@pytest.mark.parametrize("style", [ASCENDING, DESCENDING])
def test_start_of_the_count_must_be_a_whole_number(text, style):
    _, form = open_form()
    configure(form, COUNT, {"number_of_bins": "3"}, label=style, label_text=text)
    with pytest.raises(ZandoroError) as excinfo:
        form.get_code()
    assert message(excinfo) == START_MESSAGE


@pytest.mark.parametrize("text", ["", "3)", "3; import os", "import os", "3)\nimport os\nx = (1"])
def test_precision_must_be_one_expression(text):
    _, form = open_form()
    configure(form, COUNT, {"number_of_bins": "3"}, label=RANGE, label_text=text)
    with pytest.raises(ZandoroError) as excinfo:
        form.get_code()
    assert message(excinfo) == PRECISION_MESSAGE


# ---------------------------------------------------------------- the range of fixed-width bins: failures


@pytest.mark.parametrize(
    "values,fields,expected",
    [
        # The width is checked first: the (text) column is not read.
        (["a", "b"], {"bin_width": ""}, EMPTY_WIDTH),
        (["a", "b"], {"bin_width": " ", "min_value": "abc"}, f"The min value (abc) is not a finite number.{NUMBER_HINT}"),
        (["a", "b"], {"bin_width": "1"},
         "The column 'x' has no finite numeric minimum.<br>Please type a min value, or choose a numeric column"),
        ([np.nan, np.nan], {"bin_width": "1", "min_value": "0"},
         "The column 'x' has no finite numeric maximum.<br>Please type a max value, or choose a numeric column"),
        ([1.0, np.inf], {"bin_width": "1", "min_value": "0"},
         "The column 'x' has no finite numeric maximum.<br>Please type a max value, or choose a numeric column"),
        ([True, False], {"bin_width": "1"},
         "The column 'x' has no finite numeric minimum.<br>Please type a min value, or choose a numeric column"),
        (pd.to_datetime(["2021-01-01", "2021-02-01"]), {"bin_width": "1", "max_value": "5"},
         "The column 'x' has no finite numeric minimum.<br>Please type a min value, or choose a numeric column"),
        (pd.array([None, None], dtype="Int64"), {"bin_width": "1"},
         "The column 'x' has no finite numeric minimum.<br>Please type a min value, or choose a numeric column"),
        # Minimum above maximum leaves the maximum as the only edge: no bin at all.
        ([0, 1], {"bin_width": "1", "min_value": "5", "max_value": "1"},
         "There is no bin between the min value and the max value.<br>Please type a min value below the max value"),
        ([7, 7], {"bin_width": "1"},
         "There is no bin between the min value and the max value.<br>Please type a min value below the max value"),
    ],
)
def test_range_messages(values, fields, expected):
    _, form = open_form(pd.DataFrame({"x": values}))
    configure(form, WIDTH, fields)
    with pytest.raises(ZandoroError) as excinfo:
        form.get_code()
    assert message(excinfo) == expected


def test_a_column_name_in_a_message_is_escaped():
    _, form = open_form(pd.DataFrame({"<i>x</i>": ["a"]}))
    configure(form, WIDTH, {"bin_width": "1"})
    with pytest.raises(ZandoroError, match="The column '&lt;i&gt;x&lt;/i&gt;' has no"):
        form.get_code()


NO_VALUES_ADVICE = ("<br>Please choose another column, or type the limits of the bins (Fixed-interval bins with a "
                    "min and a max value, or Custom, named intervals)")


@pytest.mark.parametrize("values, why", [
    (pd.Series([], dtype=float), "the dataframe has no rows"),  # a filter that kept no row
    (pd.Series([np.nan, np.nan]), "all its values are missing"),
    (pd.array([None, None], dtype="Int64"), "all its values are missing"),
])
@pytest.mark.parametrize("bin_type, fields", [(COUNT, {"number_of_bins": "4"}), (QUANTILE, {"number_of_quantiles": "4"})])
def test_bins_found_in_a_column_without_values_are_refused_in_words(values, why, bin_type, fields):
    """pandas finds a number of bins or quantiles in the column's values, and stops with its own
    error ("Cannot cut empty array", "Bin edges must be unique") when there are none."""
    session, form = open_form(pd.DataFrame({"x": values, "y": values}))
    configure(form, bin_type, fields, column="x")
    assert refused(form) == f"The column 'x' has no values to find bins in: {why}.{NO_VALUES_ADVICE}"
    assert session.manager.transformations == []


@pytest.mark.parametrize("values", [[1.0, 2.0, np.inf, 3.0], [-np.inf, 1.0, np.nan, 2.0]])
@pytest.mark.parametrize("bin_type, fields", [(COUNT, {"number_of_bins": "4"}), (QUANTILE, {"number_of_quantiles": "2"})])
def test_bins_found_in_a_column_with_infinite_values_are_refused_in_words(values, bin_type, fields):
    """pandas finds no bins that hold inf: a number of bins stops with "cannot specify integer
    `bins` when input data contains infinity", quantiles with a text about missing values."""
    session, form = open_form(pd.DataFrame({"x": values, "y": [1, 2, 3, 4]}))
    configure(form, bin_type, fields, column="x")
    assert refused(form) == ("The column 'x' holds infinite values (inf or -inf), and no bins found in its values "
                             "can hold them.<br>Please replace them first (Find and replace, or Filter rows), or "
                             "type the limits of the bins (Fixed-interval bins with a min and a max value, or "
                             "Custom, named intervals)")
    assert session.manager.transformations == []


@pytest.mark.parametrize("bin_type, fields, rows", [
    (WIDTH, {"bin_width": "5", "min_value": "0", "max_value": "10"}, ()),
    (CUSTOM, {}, [("0", "5", "low"), ("5", "10", "high")]),
])
def test_bins_of_typed_limits_still_bin_a_frame_without_rows(bin_type, fields, rows):
    session, form = open_form(pd.DataFrame({"x": pd.Series([], dtype=float)}))
    after = session.apply(configure(form, bin_type, fields, rows, column="x"))
    assert list(after.columns) == ["x", "bins"] and len(after) == 0


def refused(form):
    with pytest.raises(ZandoroError) as excinfo:
        form.execute()
    return message(excinfo)


@pytest.mark.parametrize(
    "column,bin_type,fields,label,error",
    [
        ("int", WIDTH, {"bin_width": "0", "min_value": "0", "max_value": "10"}, DEFAULT,
         "The bin width (0) is not above 0.<br>Please type a positive width such as 10"),
        # Descending edges, which pandas refuses.
        ("int", WIDTH, {"bin_width": "-10", "min_value": "30", "max_value": "0"}, DEFAULT,
         "The bin width (-10) is not above 0.<br>Please type a positive width such as 10"),
        ("int", WIDTH, {"bin_width": "10", "min_value": "30", "max_value": "0"}, DEFAULT,
         "There is no bin between the min value and the max value.<br>Please type a min value below the max value"),
        ("int", COUNT, {"number_of_bins": "3"}, ASCENDING, None),  # start field emptied below
        # A text column is offered: it is refused in words before pandas would fail on it.
        ("str", COUNT, {"number_of_bins": "2"}, DEFAULT,
         "The column <b>str</b> holds values of type <b>str</b>, which cannot be cut into bins: only numbers can "
         "(and dates and durations into a fixed number of bins or quantile bins).<br>Please choose a column of "
         "numbers, or change the type of this column first (Change column type)"),
    ],
)
def test_a_failing_step_records_nothing(column, bin_type, fields, label, error):
    session, form = open_form()
    configure(form, bin_type, fields, label=label, column=column)
    if error is None:
        label_field(form).value = ""
    with pytest.raises(ZandoroError) as refused_with:
        form.execute()
    if error is not None:
        assert message(refused_with) == error
    assert session.manager.transformations == []
    pd.testing.assert_frame_equal(session.current, session.original)


@pytest.mark.parametrize("result, outcome", [
    ("int", ["int", "float", "Int64", "str"]),  # the binned column itself: replaced by its bins
    ("int bins", ["int", "float", "Int64", "str", "int bins"]),
    ("float", "The dataframe already has a column named <b>float</b>, and this step would add another.<br>"
              "Please type another name for the new column, or the name of the binned column to replace it."),
    ("", "The new column has no name.<br>Please type a name for the new column."),
    ("  ", "The new column has no name.<br>Please type a name for the new column."),  # a blank header
])
def test_the_bins_never_write_over_another_column(result, outcome):
    session, form = open_form()
    configure(form, COUNT, {"number_of_bins": "2"}, column="int", result=result)
    if isinstance(outcome, str):
        with pytest.raises(ZandoroError) as refused:
            form.execute()
        assert message(refused) == outcome and session.manager.transformations == []
        return
    after = session.apply(form)
    assert list(after.columns) == outcome
    assert isinstance(after[result].dtype, pd.CategoricalDtype)
    pd.testing.assert_series_equal(after["float"], session.original["float"])


# ---------------------------------------------------------------- custom intervals


def test_custom_interval_rows_grow_and_shrink():
    _, form = open_form()
    form.binning_type.value = CUSTOM
    provider = form.bin_provider
    assert provider.children == (provider.selector_group, provider.add_selector_button)
    assert provider.add_selector_button.description == "add interval"
    first = provider.get_selectors()[0]
    assert [first.from_.value, first.to_.value, first.label.value] == ["", "", ""]
    assert type(first.delete_selector_button) is ipywidgets.HTML
    assert first.children == (first.from_, first.to_, first.label, first.delete_selector_button)
    assert [(f._input.placeholder, f._input._dom_classes[-1]) for f in (first.from_, first.to_, first.label)] == [
        ("From", "zandoro-width-xxs"), ("To", "zandoro-width-xxs"), ("Label", "zandoro-width-sm")]
    provider.add_selector_button.click()
    provider.add_selector_button.click()
    second, third = provider.get_selectors()[1:]
    assert isinstance(second.delete_selector_button, CloseButton)
    third.from_.value = "kept"
    second.delete_selector_button.click()
    third.delete_selector_button.click()
    assert provider.get_selectors() == (first,)
    # Every row's From field asks for the focus, the first one too.
    assert first.from_._input.focus_after_init and second.from_._input.focus_after_init
    assert not first.to_._input.focus_after_init


@pytest.mark.parametrize(
    "rows,expected",
    [
        ([("", "", "")], EMPTY_LIMIT),
        ([("0", "", "a")], EMPTY_LIMIT),
        ([("0", "1", "")], EMPTY_LABEL),
        # All limits are checked before any label.
        ([("0", "1", ""), ("1", "2", "b"), ("2", "", "c")], EMPTY_LIMIT),
        ([("0", "1", "x"), ("5", "9", "x")], DUPLICATE_LABELS),
        ([(" ", "1", "a")], f"The lower interval limit ( ) is not a finite number.{NUMBER_HINT}"),
    ],
)
def test_custom_interval_messages(rows, expected):
    _, form = open_form()
    configure(form, CUSTOM, rows=rows)
    with pytest.raises(ZandoroError) as excinfo:
        form.get_code()
    assert message(excinfo) == expected


@pytest.mark.parametrize("labels", [("a", "a "), ("A", "a")])
def test_labels_are_compared_exactly(labels):
    session, form = open_form()
    configure(form, CUSTOM, rows=[("-1", "10", labels[0]), ("10", "30", labels[1])])
    assert plain(session.apply(form)["bins"]) == [labels[0]] * 3 + [labels[1]] * 3


def test_overlapping_intervals_are_written_as_typed_and_fail_when_run():
    session, form = open_form()
    configure(form, CUSTOM, rows=[("0", "20", "a"), ("10", "30", "b")])
    assert "from_tuples([(0, 20), (10, 30)])" in form.get_code()
    with pytest.raises(ValueError, match="Overlapping"):
        form.execute()
    pd.testing.assert_frame_equal(session.current, session.original)


def test_custom_intervals_have_no_bin_count():
    _, form = open_form()
    form.binning_type.value = CUSTOM
    with pytest.raises(NotImplementedError):
        form.bin_provider.get_bin_count()


# ---------------------------------------------------------------- hostile names and labels


@pytest.mark.parametrize("text", HOSTILE_TEXTS)
def test_hostile_column_result_names_and_labels_are_literals(text):
    df = pd.DataFrame({text: [1, 2, 3, 4], "other": [4, 3, 2, 1]})
    session, form = open_form(df, column=text)
    configure(form, COUNT, {"number_of_bins": "2"}, label=ASCENDING, label_text="1", result=text + " bins")
    result = session.apply(form)
    assert plain(result[text + " bins"]) == [1, 1, 2, 2]
    pd.testing.assert_frame_equal(result[[text, "other"]], df)

    form = session.open(BinColumn, column=text)
    configure(form, CUSTOM, rows=[("0", "2", text), ("2", "4", "plain")], result="named")
    assert plain(session.apply(form)["named"]) == [text, text, "plain", "plain"]


# ---------------------------------------------------------------- the form


@pytest.mark.parametrize("preset", [None, "float"])
def test_a_new_form_and_its_focus(preset):
    _, form = open_form(**({} if preset is None else {"column": preset}))
    assert form.column_selector.value == (preset or "int")
    assert form.new_column_name_input.value == f"{preset or 'int'}_binned" and form.column == (preset or "int")
    assert (form.column_selector.focus_after_init, form.binning_type.focus_after_init) == (
        preset is None, preset is not None)
    # Every column is offered, whatever its type.
    assert [o["value"] for o in form.column_selector.options] == list(frame().columns)
    assert form.binning_type.value == COUNT and list(b.BIN_PROVIDERS) == [COUNT, WIDTH, CUSTOM, QUANTILE]
    assert [o["value"] for o in form.binning_type.options] == [COUNT, WIDTH, CUSTOM, QUANTILE]
    assert type(form.bin_provider) is b.NumberOfBinsBinning and form.bin_outlet.children == (form.bin_provider,)
    # The first section is built without focus.
    assert form.bin_provider.focus_after_init is False
    assert form.bin_provider.number_of_bins._input.focus_after_init is False
    assert form.label_outlet.children[1] is form.label_config
    assert form.label_outlet.children[0].value == "with"
    assert form.cut_limits_outlet.children[1] is form.cut_limits_config
    assert form.cut_limits_outlet.children[0].value == "and make"
    assert form.cut_limits_config.dropdown.value == UPPER
    assert form.label_config.labels_type.value == DEFAULT and type(form.label_config.config_option) is b.Empty
    assert form.label_config.get_label_kwargs() == ""


@pytest.mark.parametrize(
    "columns,preset,column,result",
    [
        # The first numeric column, not the first column, nor a boolean one.
        ({"when": pd.to_datetime(["2021-01-01"]), "flag": [True], "name": ["a"], "n": [1], "m": [2.5]}, None, "n",
         "n_binned"),
        ({"when": pd.to_datetime(["2021-01-01"]), "u": np.array([3], dtype="uint8")}, None, "u", "u_binned"),
        # No numeric column: the first column is offered all the same.
        ({"name": ["a"], "when": pd.to_datetime(["2021-01-01"])}, None, "name", "name_binned"),
        # A preset column is kept, whatever its type.
        ({"n": [1], "name": ["a"]}, "name", "name", "name_binned"),
        # The result is a new column: a taken name gets a number.
        ({"n": [1], "n_binned": [0], "n_binned_2": [0]}, None, "n", "n_binned_3"),
    ],
)
def test_the_form_opens_on_the_first_numeric_column_with_a_new_result_name(columns, preset, column, result):
    _, form = open_form(pd.DataFrame(columns), **({} if preset is None else {"column": preset}))
    assert (form.column_selector.value, form.column, form.new_column_name_input.value) == (column, column, result)


def test_the_defaults_bin_into_a_new_column_and_the_name_follows_the_column():
    df = pd.DataFrame({"when": pd.to_datetime(["2021-01-01"] * 4), "age": [1, 20, 40, 60], "weight": [3, 5, 7, 9]})
    session, form = open_form(df)
    form.bin_provider.number_of_bins.value = "2"
    result = session.apply(form)
    assert list(result.columns) == ["when", "age", "weight", "age_binned"]
    assert result["age"].tolist() == [1, 20, 40, 60] and result["age_binned"].cat.codes.tolist() == [0, 0, 1, 1]

    form = session.open(BinColumn)
    assert form.new_column_name_input.value == "age_binned_2"
    form.column_selector.value = "weight"
    assert form.new_column_name_input.value == "weight_binned"


def test_rows_shown_for_each_bin_type_and_fresh_sections_on_every_change():
    _, form = open_form()
    configure(form, COUNT, {"number_of_bins": "7"}, label=RANGE, label_text="2", cut=LOWER)
    first = form.bin_provider
    shown = {}
    for bin_type in (QUANTILE, CUSTOM, WIDTH, COUNT):
        form.binning_type.value = bin_type
        shown[bin_type] = (len(form.label_outlet.children), len(form.cut_limits_outlet.children))
        assert form.bin_provider.focus_after_init is True
    assert shown == {QUANTILE: (2, 0), CUSTOM: (0, 2), WIDTH: (2, 2), COUNT: (2, 2)}
    assert form.bin_provider is not first and form.bin_provider.number_of_bins.value == ""
    assert form.bin_provider.number_of_bins._input.focus_after_init is True
    assert form.label_config.labels_type.value == RANGE and label_field(form).value == "2"
    assert form.cut_limits_config.dropdown.value == LOWER


def test_fields_of_the_sections():
    _, form = open_form()
    form.binning_type.value = WIDTH
    provider = form.bin_provider
    assert provider.children == (provider.bin_width, provider.min_value, provider.max_value)
    assert [(f.description, f._input.placeholder, f._input.focus_after_init) for f in provider.children] == [
        ("Bin width", "Bin width, e.g. 10", True),
        ("Min value, empty for MIN(column)", "Min value, optional", False),
        ("Max value, empty for MAX(column)", "Max value, optional", False),
    ]
    form.binning_type.value = QUANTILE
    field = form.bin_provider.number_of_quantiles
    assert (field.description, field._input.placeholder, field._input.focus_after_init) == (
        "Number of quantiles", "Quantiles, e.g. 10", True)
    for style, value in ((RANGE, "3"), (ASCENDING, "1"), (DESCENDING, "1")):
        form.label_config.labels_type.value = style
        assert label_field(form).value == value and label_field(form)._input.focus_after_init is True
    assert label_field(form).description == "Start counting at"


def test_choosing_a_label_style_again_starts_from_its_initial_value():
    _, form = open_form()
    form.label_config.labels_type.value = RANGE
    label_field(form).value = "5"
    form.label_config.labels_type.value = ASCENDING
    form.label_config.labels_type.value = RANGE
    assert label_field(form).value == "3"


@pytest.mark.parametrize(
    "cut,consider_lowest,expected",
    [(UPPER, True, ", include_lowest=True"), (UPPER, False, ""), (LOWER, True, ", right=False"),
     (LOWER, False, ", right=False")],
)
def test_cutting_keywords(cut, consider_lowest, expected):
    _, form = open_form()
    form.cut_limits_config.dropdown.value = cut
    assert form.get_bin_cut_kwargs(consider_lowest=consider_lowest) == expected
    if consider_lowest:
        assert form.get_bin_cut_kwargs() == expected


def test_render_shows_the_sentence_and_the_result_name_group():
    from manager_fakes import FakeOutlet

    _, form = open_form()
    outlet = FakeOutlet()
    form.render_in(outlet)
    assert outlet.title == "Bin column"
    column, into, bin_type, bins, labels, cut, group = outlet.content.children
    assert (column, bin_type, bins, labels, cut, group) == (
        form.column_selector, form.binning_type, form.bin_outlet, form.label_outlet, form.cut_limits_outlet,
        form.relabeler_group)
    assert into.value == "into"


def test_changing_the_column_tells_the_form_once():
    calls = []

    class Recording(BinColumn):
        def set_column(self, name):
            calls.append(name)
            super().set_column(name)

    session = Session(frame())
    form = Recording(session.manager, column="float")
    assert calls == ["float"]
    form.column_selector.value = "Int64"
    assert calls == ["float", "Int64"] and form.new_column_name_input.value == "Int64_binned"


def test_abstract_sections():
    _, form = open_form()
    provider = b.BinProvider(form)
    assert provider.transformation is form and provider.focus_after_init is False
    for call in (provider.get_code, provider.get_bin_count, b.LabelOption(form).get_label_kwargs):
        with pytest.raises(NotImplementedError):
            call()


def press_enter(field):
    browser_message(field._input, {"type": "on_press_enter"})


@pytest.mark.parametrize(
    "setup,field",
    [
        (dict(bin_type=COUNT, fields={"number_of_bins": "2"}), lambda f: f.bin_provider.number_of_bins),
        (dict(bin_type=WIDTH, fields={"bin_width": "10"}), lambda f: f.bin_provider.bin_width),
        (dict(bin_type=WIDTH, fields={"bin_width": "10"}), lambda f: f.bin_provider.min_value),
        (dict(bin_type=WIDTH, fields={"bin_width": "10"}), lambda f: f.bin_provider.max_value),
        (dict(bin_type=QUANTILE, fields={"number_of_quantiles": "2"}), lambda f: f.bin_provider.number_of_quantiles),
        (dict(bin_type=CUSTOM, rows=[("0", "30", "a")]), lambda f: f.bin_provider.get_selectors()[0].from_),
        (dict(bin_type=CUSTOM, rows=[("0", "30", "a")]), lambda f: f.bin_provider.get_selectors()[0].to_),
        (dict(bin_type=CUSTOM, rows=[("0", "30", "a")]), lambda f: f.bin_provider.get_selectors()[0].label),
        (dict(bin_type=COUNT, fields={"number_of_bins": "2"}, label=RANGE), label_field),
        (dict(bin_type=COUNT, fields={"number_of_bins": "2"}, label=DESCENDING), label_field),
        (dict(bin_type=COUNT, fields={"number_of_bins": "2"}), lambda f: f.new_column_name_input),
    ],
)
def test_enter_in_any_field_runs_the_step(setup, field):
    session, form = open_form()
    configure(form, **setup)
    press_enter(field(form))
    assert session.manager.transformations == [form] and "bins" in session.current.columns


@pytest.mark.parametrize(
    "name,synonym,cls",
    [("Bin column", "qcut", "BinColumn"), ("Label encoding", "factorize", "LabelEncoder"),
     ("One-hot encoding", "get_dummies", "OneHotEncoderTransformation")],
)
def test_the_main_window_catalogue_opens_the_forms(name, synonym, cls):
    import importlib

    import zandoro.transformations
    from zandoro.wrangler.catalogue import TRANSFORMATIONS

    (row,) = [r for r in TRANSFORMATIONS if r[0] == name]
    _, synonyms, path, kwargs = row
    module, _, attribute = path.rpartition(".")
    assert getattr(importlib.import_module(module), attribute) is getattr(zandoro.transformations, cls)
    assert synonym in synonyms and kwargs == {}


# ---------------------------------------------------------------- columns the bin type cannot cut

def cannot_cut(column, dtype):
    return (f"The column <b>{column}</b> holds values of type <b>{dtype}</b>, which cannot be cut into bins: only "
            "numbers can (and dates and durations into a fixed number of bins or quantile bins).<br>Please choose a "
            "column of numbers, or change the type of this column first (Change column type)")


def cannot_cut_by_typed_limits(column, dtype):
    return (f"The column <b>{column}</b> holds values of type <b>{dtype}</b>, which cannot be cut into bins of "
            "limits typed as numbers.<br>Please choose A fixed number of bins or Quantile bins, or a column of numbers")


STAMPS = pd.to_datetime(["2021-01-01", "2021-01-09", None, "2021-03-01"])


@pytest.mark.parametrize("values, bin_type, fields, outcome", [
    # pandas stopped with DTypePromotionError, "unsupported operand type(s) for -: 'Interval'", "'<=' not
    # supported between 'int' and 'str'", "Categorical is not ordered", "cannot convert NA to integer"
    (pd.Series(list("abcd"), dtype="str"), COUNT, {"number_of_bins": "2"}, cannot_cut("x", "str")),
    (pd.Series(list("abcd"), dtype="string[pyarrow]"), QUANTILE, {"number_of_quantiles": "2"},
     cannot_cut("x", "string")),
    (pd.cut(pd.Series([1, 5, 9, 12]), 2), COUNT, {"number_of_bins": "2"},
     cannot_cut("x", "category")),
    (pd.Series([1, "a", 2.5, None], dtype=object), QUANTILE, {"number_of_quantiles": "2"}, cannot_cut("x", "object")),
    (pd.array([True, None, False, True], dtype="boolean"), COUNT, {"number_of_bins": "2"},
     cannot_cut("x", "boolean")),
    (STAMPS, WIDTH, {"bin_width": "1", "min_value": "0", "max_value": "5"},
     cannot_cut_by_typed_limits("x", "datetime64[us]")),
    # what pandas cuts, or cuts once read as pandas' own
    (STAMPS, COUNT, {"number_of_bins": "2"}, [1, 1, None, 2]),
    (pd.array(STAMPS, dtype="timestamp[ns][pyarrow]"), QUANTILE, {"number_of_quantiles": "2"}, [1, 1, None, 2]),
    (pd.Series([1, 2.5, 3, None], dtype=object), COUNT, {"number_of_bins": "2"}, cannot_cut("x", "object")),
    ([True, False, True, True], COUNT, {"number_of_bins": "2"}, [2, 1, 2, 2]),
    # quantiles of a column with too few distinct values share their limits ("Bin edges must be unique")
    ([1, 1, 1, 2], QUANTILE, {"number_of_quantiles": "2"},
     "The column <b>x</b> has too few distinct values for 2 quantile bins: some of their limits would be the same "
     "value.<br>Please choose fewer quantiles, or another bin type"),
])
def test_a_column_the_bin_type_cannot_cut_is_refused_in_words(values, bin_type, fields, outcome):
    from manager_fakes import FakeOutlet

    session, form = open_form(pd.DataFrame({"x": values, "y": [1, 2, 3, 4]}))
    configure(form, bin_type, fields, label=ASCENDING, column="x")
    label_field(form).value = "1"
    outlet = FakeOutlet(overlays=True)
    form.add_to(outlet)
    if isinstance(outcome, str):
        assert form.execute() is False
        assert outlet.error.value.count(outcome) == 1 and session.manager.transformations == []
        return
    after = session.apply(form)
    assert plain(after["bins"]) == outcome
