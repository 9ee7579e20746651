"""The analysis views on columns backed by Arrow, as parquet and pyarrow's CSV reader give them: each
column is classified and summarised by what it holds, as the same values are without Arrow, and every
tab a user opens draws without a failure."""

import datetime
import decimal
import re

import ipywidgets
import numpy as np
import pandas as pd
import pytest

import zandoro.lumaro.corpus as corpus
from zandoro.helper.arrowkinds import counterpart
from relation_support import NamedManager, every_tab_drawn, install_missing, tab_set_of, texts
from summary_support import of_type, views, wait_until, walk  # noqa: F401 - views is a fixture
from zandoro.lumaro.binscope import InteractiveHistogram

pa = pytest.importorskip("pyarrow")

MANAGER = NamedManager("df")


@pytest.fixture(autouse=True)
def collaborators(monkeypatch):
    install_missing(monkeypatch)


def arrow_frame():
    """One column of each Arrow kind, with missing values, and "count", numbers to relate them to."""
    rows = 40
    rng = np.random.default_rng(0)
    first = datetime.date(2021, 1, 1)
    columns = {
        "count": pa.array([int(x) if i % 7 else None for i, x in enumerate(rng.integers(0, 50, rows))], pa.int64()),
        "day": pa.array([first + datetime.timedelta(days=int(d)) if i % 9 else None
                         for i, d in enumerate(rng.integers(0, 300, rows))], pa.date32()),
        "stamp": pa.array([datetime.datetime(2021, 1, 1) + datetime.timedelta(hours=int(h))
                           for h in rng.integers(0, 5000, rows)], pa.timestamp("us", tz="Europe/Berlin")),
        "took": pa.array([datetime.timedelta(seconds=int(s)) for s in rng.integers(0, 5000, rows)], pa.duration("s")),
        "at": pa.array([datetime.time(int(h)) for h in rng.integers(0, 24, rows)], pa.time64("us")),
        "text": pa.array([f"t{x}" if x else None for x in rng.integers(0, 5, rows)], pa.string()),
        "dict": pa.array([f"c{x}" if x else None for x in rng.integers(0, 4, rows)]).dictionary_encode(),
        "raw": pa.array([bytes([65 + int(x)]) for x in rng.integers(0, 5, rows)], pa.binary()),
        "items": pa.array([[int(x)] if x else None for x in rng.integers(0, 3, rows)], pa.list_(pa.int64())),
        "record": pa.array([{"a": int(x)} for x in rng.integers(0, 3, rows)], pa.struct([("a", pa.int64())])),
        "money": pa.array([decimal.Decimal(int(x)) / 4 for x in rng.integers(0, 100, rows)], pa.decimal128(10, 2)),
        "flag": pa.array([bool(x) if i % 5 else None for i, x in enumerate(rng.integers(0, 2, rows))], pa.bool_()),
    }
    return pd.DataFrame({name: pd.Series(pd.arrays.ArrowExtensionArray(array)) for name, array in columns.items()})


COLUMNS = list(arrow_frame().columns)


def without_arrow(df):
    return pd.DataFrame({name: counterpart(df[name]) for name in df.columns})


@pytest.mark.parametrize("column", COLUMNS)
def test_an_arrow_column_has_the_semantic_class_and_distinct_count_of_its_counterpart(column):
    df = arrow_frame()
    assert corpus.semantic_column_class(df[column]) == corpus.semantic_column_class(counterpart(df[column]))
    assert corpus.category_count(df[column]) == corpus.category_count(counterpart(df[column]))


@pytest.mark.parametrize("column", COLUMNS)
def test_every_tab_of_the_summary_of_an_arrow_column_renders(views, column):
    view = corpus.column_summary(arrow_frame(), column, framekeeper=MANAGER)
    (tabs,) = of_type(view, ipywidgets.Tab)
    for index in range(len(tabs.children)):
        tabs.selected_index = index
    wait_until(lambda: not any("Loading" in text for text in texts(tabs)))
    shown = " ".join(texts(tabs))
    assert "failed." not in shown and "We currently don't support the data type" not in shown


# The predictor list needs the window's tab set to open its rows in; a plot on its own has none.
NEEDS_A_WINDOW = "missing 1 required positional argument: 'parent_tabs'"


@pytest.mark.parametrize("args", [(column,) for column in COLUMNS] + [
    (column, "count") for column in COLUMNS if column != "count"], ids=lambda args: ",".join(args))
def test_every_tab_of_a_plot_of_arrow_columns_draws(args):
    # Time series of Arrow dates and timestamps, classes of an Arrow dictionary, texts as texts.
    shown = every_tab_drawn(tab_set_of(corpus.plot(arrow_frame(), *args, framekeeper=MANAGER)))
    for title, text in shown:
        if NEEDS_A_WINDOW in text:
            continue
        assert "failed." not in text and "Traceback" not in text, (title, text)
        assert "could not be calculated" not in text and "We currently don't support" not in text, (title, text)


def test_the_glimpse_counts_arrow_columns_as_their_counterparts():
    df = arrow_frame()
    table = corpus.GlimpseTable(df, list(df.columns), framekeeper=MANAGER)
    wait_until(lambda: len(table.children) == len(df.columns) + 1 and not any(row.loading for row in table.children[1:]))
    plain = without_arrow(df)
    for label, row in zip(df.columns, table.children[1:]):
        expected = corpus.GlimpseTable.uniques(None, plain, label)[0]
        assert (row.name, row.dtype) == (label, str(df[label].dtype))
        assert row.unique_count == f"{expected:,}", label
        assert row.missings_count == f"{int(plain[label].isna().sum()):,}", label


def test_the_glimpse_of_a_long_parquet_frame_counts_nan_as_missing_in_samples_and_exactly():
    # pyarrow writes NaN as a value beside its nulls; the file's row groups read as
    # several chunks.  Longer than the glimpse's sample: sampled first, then exact.
    import io

    import pyarrow.parquet as pq

    rows = 12_000
    rng = np.random.default_rng(3)
    gaps = rng.random(rows)
    score = np.where(gaps < 0.1, np.nan, rng.integers(0, 400, rows) / 4)
    table = pa.table({
        "score": pa.array(score, mask=gaps > 0.95, from_pandas=False),
        "count": pa.array(rng.integers(-5, 900, rows), mask=gaps > 0.9),
        "flag": pa.array(rng.random(rows) < 0.5, mask=gaps < 0.02),
        "when": pa.array(rng.integers(0, 10**15, rows), mask=gaps < 0.05).cast(pa.timestamp("us", tz="UTC")),
        "day": pa.array(rng.integers(0, 3000, rows).astype("int32"), mask=gaps > 0.97).cast(pa.date32()),
    })
    buffer = io.BytesIO()
    pq.write_table(table, buffer, row_group_size=5000)
    df = pd.read_parquet(buffer, dtype_backend="pyarrow")
    plain = without_arrow(df)
    # pandas on the Arrow column takes the NaN for values
    assert df["score"].array.__arrow_array__().num_chunks > 1 and df["score"].isna().sum() < plain["score"].isna().sum()

    table = corpus.GlimpseTable(df, list(df.columns), framekeeper=MANAGER)
    wait_until(lambda: len(table.children) == len(df.columns) + 1 and not any(row.loading for row in table.children[1:]))
    for label, row in zip(df.columns, table.children[1:]):
        assert row.unique_count == f"{plain[label].nunique():,}", label
        assert row.missings_count == f"{int(plain[label].isna().sum()):,}", label


# ---------------------------------------------------------------- the column summary of Arrow numbers and booleans

def body_tables(view):
    """The body cells of every table the view shows (styled tables in HTML and Output widgets), in order."""
    pages = []
    for widget in walk(view):
        if isinstance(widget, ipywidgets.HTML):
            pages.append(widget.value)
        if isinstance(widget, ipywidgets.Output):
            pages += [entry.get("data", {}).get("text/html", "") for entry in widget.outputs]
    tables = []
    for page in pages:
        for table in re.findall(r"<table.*?</table>", page, flags=re.S):
            rows = [re.findall(r'<td[^>]*class="data[^"]*"[^>]*>(.*?)</td>', row, flags=re.S)
                    for row in re.findall(r"<tr>(.*?)</tr>", table, flags=re.S)]
            tables.append([[cell.strip() for cell in row] for row in rows if row])
    return tables


def histogram_bars(view):
    return [(list(h.figure.data[0].x), list(h.figure.data[0].y)) for h in of_type(view, InteractiveHistogram)]


def summary_arrays(n=3000):
    """Arrow columns of numbers and booleans as parquet gives them: in chunks, with nulls and NaN values."""
    rng = np.random.default_rng(5)
    gaps = rng.random(n)
    normal = np.round(rng.normal(size=n), 2)
    normal[gaps < 0.04] = np.nan
    normal[gaps > 0.995] = np.inf
    return {
        "int64": pa.array(rng.integers(-40, 200, n)),
        "int64 with nulls": pa.array(rng.integers(-40, 200, n), mask=gaps > 0.9),
        "wide uint64": pa.array(rng.integers(0, 2**63, n, dtype="uint64") * 2),
        "int8 of two values": pa.array(rng.integers(0, 2, n).astype("int8")),
        "double with NaN and nulls": pa.array(normal, mask=(gaps > 0.9) & (gaps < 0.95), from_pandas=False),
        "float with NaN, no nulls": pa.array(normal.astype("float32"), from_pandas=False),
        "double of NaN only": pa.array(np.full(n, np.nan), from_pandas=False),
        "constant int32 with nulls": pa.array(np.full(n, 7, dtype="int32"), mask=gaps > 0.5),
        "bool": pa.array(rng.random(n) < 0.3),
        "bool with nulls": pa.array(rng.random(n) < 0.3, mask=gaps > 0.9),
        "timestamp with zone and nulls": pa.array(rng.integers(0, 10**6, n) * 3_600_000_000,
                                                  mask=gaps > 0.9).cast(pa.timestamp("us", tz="UTC")),
        "date32 with nulls": pa.array(rng.integers(0, 4000, n).astype("int32"), mask=gaps < 0.1).cast(pa.date32()),
        "duration": pa.array(rng.integers(-50, 5000, n)).cast(pa.duration("s")),
    }


@pytest.mark.parametrize("kind", list(summary_arrays()))
def test_the_summary_of_an_arrow_column_shows_what_its_counterpart_shows_under_its_own_dtype(kind):
    array = summary_arrays()[kind]
    chunked = pa.chunked_array([array.slice(0, 1001), array.slice(1001, 0), array.slice(1001)])
    arrow = pd.DataFrame({"c": pd.Series(pd.arrays.ArrowExtensionArray(chunked))})
    plain = without_arrow(arrow)
    shown = corpus.column_summary(arrow, "c", framekeeper=MANAGER)
    expected = corpus.column_summary(plain, "c", framekeeper=MANAGER)
    tables, expected_tables = body_tables(shown), body_tables(expected)
    # the small summary table first: its dtype, valid, distinct and missing counts
    assert tables[0][0][0] == str(arrow["c"].dtype) and expected_tables[0][0][0] == str(plain["c"].dtype)
    tables[0][0][0] = expected_tables[0][0][0]
    if pa.types.is_integer(array.type):
        # pandas' own mean and standard deviation of Arrow integers, read by Arrow: the last
        # bits of a wide column's differ from numpy's
        for table in expected_tables:
            for row in table:
                if row[0] in ("<b>Mean</b>", "<b>StdDev</b>"):
                    row[1] = f"{getattr(arrow['c'], 'mean' if row[0] == '<b>Mean</b>' else 'std')():.6f}"
    assert tables == expected_tables
    assert histogram_bars(shown) == histogram_bars(expected)
    (tabs,) = of_type(shown, ipywidgets.Tab)
    (expected_tabs,) = of_type(expected, ipywidgets.Tab)
    assert list(tabs.titles) == list(expected_tabs.titles)

