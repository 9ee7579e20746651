"""The analysis views on columns backed by Arrow, as parquet and pyarrow's CSV reader give them: each
column is classified and summarised by what it holds, as the same values are without Arrow, and every
tab a user opens draws without a failure."""

import datetime
import decimal
import io
import re

import ipywidgets
import numpy as np
import pandas as pd
import pytest

import zandoro.lumaro.corpus as corpus
from zandoro.arrow.counterparts import counterpart
from arrow_support import read_from_feather, temperatures
from relation_support import NamedManager, descendants, every_tab_drawn, install_missing, tab_set_of, texts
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


def assert_every_tab_of_the_plot_draws(df, *args):
    """Every tab of ``zdo.plot(df, *args)``, and of the tab sets in them, draws without a failure."""
    for title, text in every_tab_drawn(tab_set_of(corpus.plot(df, *args, framekeeper=MANAGER))):
        if NEEDS_A_WINDOW in text:
            continue
        assert "failed." not in text and "Traceback" not in text, (args, title, text)
        assert "could not be calculated" not in text and "We currently don't support" not in text, (args, title, text)


@pytest.mark.parametrize("args", [(column,) for column in COLUMNS] + [
    (column, "count") for column in COLUMNS if column != "count"], ids=lambda args: ",".join(args))
def test_every_tab_of_a_plot_of_arrow_columns_draws(args):
    # Time series of Arrow dates and timestamps, classes of an Arrow dictionary, texts as texts.
    assert_every_tab_of_the_plot_draws(arrow_frame(), *args)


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


# ---------------------------------------------------------------- Arrow types pandas cannot compute on

# A column of each, with the pyarrow factory it needs: kinds the installed pyarrow lacks are left out (and named by
# the test of the table, test_arrowkinds).
def unheld_columns(rows, rng):
    whole = rng.integers(0, 5, rows)
    texts = [f"t{x}" if x else None for x in whole]
    stamps = [datetime.datetime(2021, 1, 5, 10) + datetime.timedelta(hours=int(h)) if h else None for h in whole]
    return {
        "sview": ("string_view", lambda: pa.array(texts, pa.string_view())),
        "bview": ("binary_view", lambda: pa.array([t.encode() if t else None for t in texts], pa.binary_view())),
        "half": ("float16", lambda: pa.array(rng.normal(size=rows).astype(np.float16))),
        "dec32": ("decimal32", lambda: pa.array([decimal.Decimal(int(x)) / 4 for x in whole], pa.decimal32(7, 2))),
        "dec64": ("decimal64", lambda: pa.array([decimal.Decimal(int(x)) / 4 for x in whole], pa.decimal64(12, 2))),
        "lview": ("list_view", lambda: pa.array([[int(x)] if x else None for x in whole], pa.list_view(pa.int64()))),
        "span": ("month_day_nano_interval", lambda: pa.array([pa.MonthDayNano([int(x), 0, 0]) for x in whole],
                                                             pa.month_day_nano_interval())),
        "uid": ("uuid", lambda: pa.array([bytes([int(x)]) * 16 for x in whole], pa.uuid())),
        "doc": ("json_", lambda: pa.array([f'{{"a": {int(x)}}}' for x in whole], pa.json_())),
        "flag8": ("bool8", lambda: pa.array([int(x) % 2 for x in whole], pa.bool8())),
        "runs": ("run_end_encoded", lambda: pa.compute.run_end_encode(pa.array(np.sort(whole)))),
        "either": ("dense_union", lambda: pa.UnionArray.from_dense(
            pa.array([i % 2 for i in range(rows)], pa.int8()), pa.array([i // 2 for i in range(rows)], pa.int32()),
            [pa.array(range(rows), pa.int64()), pa.array([f"u{i}" for i in range(rows)])])),
        "zoned": ("dictionary", lambda: pa.array(stamps, pa.timestamp("us", tz="Asia/Kolkata")).dictionary_encode()),
        # polars' default IPC file: a list of texts and a struct's text field as views
        "tags": ("string_view", lambda: pa.array([[t, "z"] if t else None for t in texts],
                                                 pa.large_list(pa.string_view()))),
        "owner": ("string_view", lambda: pa.array([{"name": t, "n": int(x)} if x != 1 else None
                                                   for t, x in zip(texts, whole)],
                                                  pa.struct([("name", pa.string_view()), ("n", pa.int64())]))),
    }


def unheld_views_frame():
    """A frame of those columns beside "count", through a feather file as other tools write them."""
    rows = 40
    rng = np.random.default_rng(3)
    columns = {"count": pa.array(rng.integers(0, 50, rows), pa.int64())}
    columns.update({name: make() for name, (factory, make) in unheld_columns(rows, rng).items() if hasattr(pa, factory)})
    return read_from_feather(columns)


UNHELD = list(unheld_views_frame().columns[1:])


@pytest.mark.parametrize("args", [(column,) for column in UNHELD] + [(column, "count") for column in UNHELD],
                         ids=lambda args: ",".join(args))
def test_every_tab_of_a_summary_and_a_plot_of_a_column_pandas_cannot_compute_on_draws(args):
    assert_every_tab_of_the_plot_draws(unheld_views_frame(), *args)


def glimpse_rows(view, count):
    def rows():
        return [w for w in descendants(view) if type(w).__name__ == "GlimpseRow"]

    wait_until(lambda: len(rows()) == count and not any(row.loading for row in rows()))
    return rows()


def test_the_glimpse_counts_and_names_columns_pandas_cannot_compute_on_as_they_are():
    df = unheld_views_frame()
    rows = glimpse_rows(corpus.glimpse(df, framekeeper=MANAGER), len(df.columns))
    plain = without_arrow(df)
    for label, row in zip(df.columns, rows):
        assert (row.name, row.dtype) == (label, str(df[label].dtype))  # its own dtype, not the one it is read as
        assert row.unique_count == f"{corpus.GlimpseTable.uniques(None, plain, label)[0]:,}", label
        # A missing value of a run-end encoded column, which pandas itself does not see, counts.
        assert row.missings_count == f"{int(plain[label].isna().sum()):,}", label


def test_a_view_of_a_frame_with_a_type_the_table_does_not_hold_names_it():
    df = pd.DataFrame({"count": [1, 2, 3, 4], "heat": temperatures([21.5, None, -3.0, 4.0])})
    for view in (corpus.plot(df, framekeeper=MANAGER), corpus.glimpse(df, framekeeper=MANAGER)):
        wait_until(lambda: "zandoro does not know" in " ".join(texts(view)))
        assert "The column <b>heat</b> holds values of the Arrow type extension&lt;example.temperature" in " ".join(
            texts(view))


# ---------------------------------------------------------------- string views and dictionaries storing missing entries

def views_and_entries(rows, writer):
    """Texts as string views (plain and in a dictionary) and dictionaries that store a missing value as an entry
    (pyarrow's dictionary_encode of floats with NaN; a null entry), as each writer gives them."""
    whole = np.random.default_rng(6).integers(0, 6, rows)
    texts = [f"t{x}" if x else None for x in whole]
    floats = [x / 2 if x > 1 else (np.nan if x == 1 else None) for x in whole.tolist()]
    table = pa.table({
        "sview": pa.array(texts, pa.string_view()),
        "dsview": pa.array(texts, pa.string_view()).dictionary_encode(),
        "dnan": pa.array(floats, pa.float64(), from_pandas=False).dictionary_encode(),
        "dnull": pa.DictionaryArray.from_arrays(pa.array(np.where(whole == 0, 3, whole % 3).astype("int32")),
                                                pa.array(["a", "b", "a", None])),
        "count": pa.array(whole),
    })
    if writer == "feather":
        return read_from_feather(table)
    if writer == "parquet":  # keeps the views, decodes the dictionaries (it writes none of views or null entries)
        import pyarrow.parquet as pq

        buffer = io.BytesIO()
        pq.write_table(table.drop_columns(["dsview", "dnull"]), buffer)
        buffer.seek(0)
        return pd.read_parquet(buffer, dtype_backend="pyarrow")
    return table.to_pandas(types_mapper=pd.ArrowDtype)


@pytest.mark.parametrize("rows", [40, 12_000], ids=["short", "sampled first"])
@pytest.mark.parametrize("writer", ["to_pandas", "feather", "parquet"])
def test_the_glimpse_counts_string_views_and_dictionary_entries_as_their_counterparts(writer, rows):
    df = views_and_entries(rows, writer)
    table = corpus.GlimpseTable(df, list(df.columns), framekeeper=MANAGER)
    wait_until(lambda: len(table.children) == len(df.columns) + 1 and not any(row.loading for row in table.children[1:]))
    for label, row in zip(df.columns, table.children[1:]):
        plain = counterpart(df[label])  # NaN and null entries missing, as pandas counts them without Arrow
        assert (row.name, row.dtype) == (label, str(df[label].dtype))
        assert (row.unique_count, row.missings_count) == (f"{plain.nunique():,}", f"{int(plain.isna().sum()):,}"), \
            label


@pytest.mark.parametrize("column", ["sview", "dsview", "dnan", "dnull"])
def test_the_summary_and_the_overview_count_string_views_and_dictionary_entries_as_their_counterparts(views, column):
    df = views_and_entries(40, "to_pandas")
    plain = without_arrow(df)
    # the small summary table: its valid, distinct and missing counts
    assert body_tables(corpus.column_summary(df, column, framekeeper=MANAGER))[0][0][1:] == \
        body_tables(corpus.column_summary(plain, column, framekeeper=MANAGER))[0][0][1:]
    rows = glimpse_rows(corpus.overview(df, framekeeper=MANAGER), len(df.columns))
    (row,) = [row for row in rows if row.name == column]
    assert (row.unique_count, row.missings_count) == (f"{plain[column].nunique():,}",
                                                      f"{int(plain[column].isna().sum()):,}")


def test_a_glimpse_of_a_type_the_table_does_not_hold_names_it_in_its_row_and_counts_the_others():
    df = pd.DataFrame({"count": [1, 2, 2, None], "heat": temperatures([21.5, None, -3.0, 4.0])})
    table = corpus.GlimpseTable(df, ["count", "heat"], framekeeper=MANAGER)
    wait_until(lambda: len(table.children) == 4)
    _, counted, heat, notice = table.children
    assert (counted.unique_count, counted.missings_count) == ("2", "1")
    assert (heat.name, heat.unique_count, heat.missings_count) == ("heat", "not countable", "not countable")
    assert "The column <b>heat</b> holds values of the Arrow type extension&lt;example.temperature" in notice.value
    assert "Please convert it in your own code first" in notice.value and "Traceback" not in notice.value


# ---------------------------------------------------------------- correlations and float16

def correlation_matrix(view):
    import plotly.graph_objects as go

    def figures():
        return [w for w in descendants(view) if isinstance(w, go.FigureWidget)]

    wait_until(lambda: figures() or "failed." in " ".join(texts(view)))
    assert "failed." not in " ".join(texts(view)), texts(view)
    (figure,) = figures()
    trace = figure.data[0]
    return list(trace.x), np.asarray(trace.z, dtype=float)


def test_the_correlations_of_a_frame_read_from_parquet_with_a_duration_are_its_counterparts():
    rng = np.random.default_rng(4)
    seconds = rng.integers(0, 5000, 60)
    frame = pd.DataFrame({"took": pd.to_timedelta(seconds, unit="s"), "cost": seconds * 2.5 + rng.normal(size=60),
                          "other": rng.normal(size=60)})
    buffer = io.BytesIO()
    frame.to_parquet(buffer)
    buffer.seek(0)
    df = pd.read_parquet(buffer, dtype_backend="pyarrow")
    assert str(df["took"].dtype).startswith("duration[")
    labels, matrix = correlation_matrix(corpus.correlations(df, framekeeper=MANAGER))
    assert labels == ["took", "cost", "other"]
    np.testing.assert_allclose(matrix, frame.corr().to_numpy(), rtol=1e-12)
    assert_every_tab_of_the_plot_draws(df)  # zdo.plot(df), its correlation matrix among its tabs


@pytest.mark.parametrize("half", [
    pd.Series(np.array([0.5, 1.5, np.nan, 2.0, 1.5, -1.0] * 5, dtype=np.float16)),
    pd.Series(np.array([0.5, 1.5, 2.0, 2.0, 1.5, -1.0] * 5, dtype=np.float16)).astype("halffloat[pyarrow]"),
], ids=["numpy", "arrow"])
def test_every_tab_of_the_plots_of_a_frame_with_float16_draws(half):
    df = pd.DataFrame({"half": half, "count": np.arange(len(half)) % 7})
    for args in [(), ("half",), ("half", "count")]:
        assert_every_tab_of_the_plot_draws(df, *args)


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



# ---------------------------------------------------------------- the calls the views show

DIAMONDS = 53_940  # rows of the diamonds table: more than every view samples


@pytest.fixture
def kernel(tmp_path):
    """A notebook kernel's shell that has read a diamonds table with pyarrow's CSV reader and added a float16
    column, as ``diamonds``."""
    from IPython.core.interactiveshell import InteractiveShell
    from traitlets.config import Config

    rng = np.random.default_rng(5)
    carat = rng.gamma(2.0, 0.4, DIAMONDS).round(2)
    pd.DataFrame({
        "rownames": np.arange(1, DIAMONDS + 1), "carat": carat,
        "cut": rng.choice(["Fair", "Good", "Very Good", "Premium", "Ideal"], DIAMONDS),
        "color": rng.choice(list("DEFGHIJ"), DIAMONDS), "depth": rng.normal(61.7, 1.4, DIAMONDS).round(1),
        "price": (carat * 4000 + rng.normal(0, 500, DIAMONDS)).round().astype(int),
    }).to_csv(tmp_path / "diamonds.csv", index=False)
    config = Config()
    config.HistoryManager.enabled = False
    shell = InteractiveShell.instance(config=config)
    shell.display_pub.publish = lambda *args, **kwargs: None  # no front end to show it
    shell.run_cell(
        "import numpy as np, pandas as pd, pyarrow.csv, zandoro as zdo\n"
        f"diamonds = pyarrow.csv.read_csv({str(tmp_path / 'diamonds.csv')!r}).to_pandas(types_mapper=pd.ArrowDtype)\n"
        "diamonds['carat16'] = diamonds['carat'].to_numpy(dtype=np.float16)\n").raise_error()
    yield shell
    InteractiveShell.clear_instance()


def shown_calls(view):
    """The calls the view's copy buttons show, once it shows one."""
    def calls():
        return [w.description for w in walk(view) if "zandoro-button-function-hint" in getattr(w, "_dom_classes", ())]

    wait_until(calls, what="the view's call")
    return calls()


@pytest.mark.parametrize("call", ["zdo.columns(diamonds)", "zdo.predictors(diamonds, target='price')",
                                  "zdo.correlations(diamonds)"])
def test_the_call_a_view_of_a_long_arrow_frame_with_float16_shows_runs_as_shown(call, kernel):
    """The float16 column made the views read a copy, which no name holds: the calls showed YOUR_DF."""
    from zandoro.helper import closing

    views = [kernel.run_cell(call).result]
    (shown,) = shown_calls(views[0])
    assert shown == call
    ran = kernel.run_cell(shown)  # copied into a cell of the same notebook
    ran.raise_error()
    views.append(ran.result)
    assert shown_calls(views[1]) == [shown]
    closing.close_trees(views)
