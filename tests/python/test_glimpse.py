"""Glimpse rows and header: count and share texts, update order, failures."""

import decimal

import ipywidgets
import numpy as np
import pytest
import traitlets

from zandoro.widgets import GlimpseHeader, GlimpseRow

FIGURES = ["unique_count", "unique_percent", "missings_count", "missings_percent"]


def figures(row):
    return [getattr(row, name) for name in FIGURES]


COUNTS = [
    (0, "0"),
    (5, "5"),
    (999, "999"),
    (1000, "1,000"),
    (1000000, "1,000,000"),
    (-1234, "-1,234"),
    (10000.0, "10,000.0"),
    (1234.5678, "1,234.5678"),
    (0.1, "0.1"),
    (1e16, "1e+16"),
    (float("nan"), "nan"),
    (np.int64(123456789), "123,456,789"),
    (np.float64(2500.0), "2,500.0"),
    (True, "1"),
    (decimal.Decimal("12345.50"), "12,345.50"),
]

PERCENTS = [
    (0, "0.0%"),
    (5, "5.0%"),
    (12.345, "12.3%"),
    (33.333333, "33.3%"),
    (0.05, "0.1%"),       # stored slightly above one half
    (0.04999, "0.0%"),
    (0.25, "0.2%"),       # exact half: to the even digit
    (0.75, "0.8%"),
    (99.96, "100.0%"),
    (100, "100.0%"),
    (1234.56, "1234.6%"),  # no thousands separator
    (-0.04, "-0.0%"),
    (float("nan"), "nan%"),
    (float("inf"), "inf%"),
    (np.float64(50.05), "50.0%"),
    (np.int64(7), "7.0%"),
    (0.35, "0.3%"),       # stored slightly below one half
    (decimal.Decimal("0.35"), "0.4%"),
]


@pytest.mark.parametrize("value,text", COUNTS)
def test_count_format(value, text):
    row = GlimpseRow(unique_count=value, missings_count=value, sample_size=value)
    assert (row.unique_count, row.missings_count, row.sample_size) == (text, text, text)
    assert text == "{:,}".format(value)


@pytest.mark.parametrize("value,text", PERCENTS)
def test_percent_format(value, text):
    row = GlimpseRow()
    row.set_unique_and_missings(unique_percent=value, missings_percent=value)
    assert (row.unique_percent, row.missings_percent) == (text, text)
    assert text == "{0:.1f}%".format(value)


def test_defaults():
    row = GlimpseRow()
    assert (row.name, row.dtype) == ("", "")
    assert figures(row) == ["0", "0.0%", "0", "0.0%"]
    assert (row.loading, row.sample_size) == (False, "0")
    assert list(row._dom_classes) == ["zandoro-glimpse-row"]
    assert row.children == ()


def test_a_sampled_row_by_keyword_and_by_position():
    values = dict(name="age", dtype="int64", unique_count=1000000, unique_percent=12.345, missings_count=0,
                  missings_percent=0.0, loading=True, sample_size=10000)
    for row in (GlimpseRow(**values), GlimpseRow(*values.values())):
        assert (row.name, row.dtype) == ("age", "int64")
        assert figures(row) == ["1,000,000", "12.3%", "0", "0.0%"]
        assert (row.loading, row.sample_size) == (True, "10,000")
    with pytest.raises(TypeError, match="positional"):
        GlimpseRow(*values.values(), "ninth")


def test_extra_keywords_reach_the_box():
    row = GlimpseRow("a", layout=ipywidgets.Layout(width="100%"))
    assert row.layout.width == "100%" and row.name == "a"
    with pytest.raises(traitlets.TraitError):
        GlimpseRow(name=3)


def test_set_unique_and_missings_replaces_only_the_four_figures():
    row = GlimpseRow("c", "float64", 10, 1.0, 2, 0.2, True, 10000)
    row.set_unique_and_missings(unique_count=12345, missings_percent=49.95)
    assert figures(row) == ["12,345", "0.0%", "0", "50.0%"]  # 49.95 is stored just above the half
    assert (row.loading, row.sample_size) == (True, "10,000")
    assert row.set_unique_and_missings() is None
    assert figures(row) == ["0", "0.0%", "0", "0.0%"]
    row.set_unique_and_missings(7, 3.5, 1, 0.5)  # positionally, in order
    assert figures(row) == ["7", "3.5%", "1", "0.5%"]


@pytest.mark.parametrize(
    "kwargs,expected,error",
    [
        # fails on the share: the count before it is already replaced, the later ones keep their texts
        ({"unique_count": 5, "unique_percent": "12%"}, ["5", "1.0%", "2", "0.2%"], ValueError),
        ({"unique_count": 5, "unique_percent": None}, ["5", "1.0%", "2", "0.2%"], TypeError),
        ({"unique_count": "5"}, ["10", "1.0%", "2", "0.2%"], ValueError),
        ({"unique_count": 5, "unique_percent": 3, "missings_count": "x"}, ["5", "3.0%", "2", "0.2%"], ValueError),
        ({"missings_percent": [1]}, ["0", "0.0%", "0", "0.2%"], TypeError),
    ],
)
def test_a_figure_that_cannot_be_formatted_leaves_earlier_ones_changed(kwargs, expected, error):
    row = GlimpseRow("c", "float64", 10, 1.0, 2, 0.2, True, 10000)
    with pytest.raises(error):
        row.set_unique_and_missings(**kwargs)
    assert figures(row) == expected
    assert (row.loading, row.sample_size) == (True, "10,000")


def test_constructor_failure_stops_before_loading_and_the_click_list(monkeypatch):
    built = []
    init = GlimpseRow.set_unique_and_missings
    monkeypatch.setattr(GlimpseRow, "set_unique_and_missings",
                        lambda self, *a: built.append(self) or init(self, *a))
    with pytest.raises(ValueError):
        GlimpseRow("c", "int64", 3, "x", loading=True, sample_size=10000)
    (row,) = built
    assert figures(row) == ["3", "", "", ""]
    assert (row.loading, row.sample_size) == (False, "")
    assert not hasattr(row, "_click_callbacks") and row._msg_callbacks.callbacks == []


def test_one_state_update_per_changed_trait_in_order(monkeypatch):
    updates = []
    monkeypatch.setattr(ipywidgets.Widget, "send_state", lambda self, key=None: updates.append(key))
    row = GlimpseRow("age", "int64", 1000, 12.5, 0, 0.0, True, 10000)
    assert updates == ["_dom_classes", "name", "dtype", *FIGURES, "loading", "sample_size"]
    updates.clear()
    GlimpseRow()  # name, dtype and loading keep their defaults
    assert updates == ["_dom_classes", *FIGURES, "sample_size"]
    updates.clear()
    row.set_unique_and_missings(1000, 50, 0, 0.0)  # only the share changes
    assert updates == ["unique_percent"]


def test_header():
    h = GlimpseHeader(layout=ipywidgets.Layout(width="10px"))
    assert list(h._dom_classes) == ["zandoro-glimpse-header"] and h.layout.width == "10px"
    assert h.children == () and not hasattr(h, "_click_callbacks")
    with pytest.raises(TypeError, match="positional"):
        GlimpseHeader([ipywidgets.Label("x")])
