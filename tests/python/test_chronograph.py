"""The time-series views: frequency catalogue, default frequency and bar estimate, the
controls, runs (held back above the bar threshold, superseded runs dropped, failures
shown) and the bar and line figures, whose values equal pandas' resampling."""

import threading

import ipywidgets
import numpy as np
import pandas as pd
import plotly.graph_objects as go
import pytest

import zandoro.lumaro.base as base
import zandoro.lumaro.chronograph as ch
import zandoro.lumaro.corpus as corpus
from conftest import browser_message
from relation_support import descendants

DAY = pd.Timedelta(days=1)


class Runs(list):
    """The runs that the controls hand to the background, held until a test runs them."""

    def run(self, index=0):
        self.pop(index)()

    def run_all(self):
        while self:
            self.run()


@pytest.fixture(autouse=True)
def runs(monkeypatch):
    # Views are built at once (no thread); control changes queue their runs.
    monkeypatch.setattr(base, "execute_asynchronously", lambda function, view=None: function())
    queued = Runs()
    monkeypatch.setattr(ch, "execute_asynchronously", queued.append)
    return queued


def frame(start="2021-01-01", periods=100, freq="7h", **columns):
    return pd.DataFrame({"date": pd.date_range(start, periods=periods, freq=freq), **columns})


def figure_of(view):
    children = view.figure_outlet.children
    assert isinstance(children[0], go.FigureWidget), [type(c).__name__ for c in children]
    return children[0]


def outlet_text(outlet):
    return " ".join(w.value for w in outlet.children if isinstance(w, ipywidgets.HTML))


def press_enter(text):
    browser_message(text._input, {"type": "on_press_enter"})


def choose(view, alias, amount=None):
    if amount is not None:
        view.frequency_amount.value = amount
        press_enter(view.frequency_amount)
    if view.frequency_type.value != alias:
        view.frequency_type.value = alias


# ---------------------------------------------------------------- catalogue


def test_every_frequency_is_a_pandas_alias_of_today_under_its_label():
    labels = [label for label, _ in ch.FREQUENCY_OPTIONS]
    assert labels == [label for label, _ in ch.FREQUENCY_SECONDS] and len(labels) == 17
    assert dict(ch.FREQUENCY_OPTIONS)["Hour(s)"] == "h" and dict(ch.FREQUENCY_OPTIONS)["Year(s) (start)"] == "YS"
    index = pd.date_range("2021-01-01", periods=3, freq="500ns")
    for label, alias in ch.FREQUENCY_OPTIONS:
        assert len(pd.Series(1, index=index).resample("1" + alias).size()) >= 1, label


@pytest.mark.parametrize("span, expected", [
    (pd.Timedelta(days=20), "h"),
    (pd.Timedelta(days=20, seconds=1), "D"),
    (pd.Timedelta(hours=20), "min"),
    (pd.Timedelta(hours=20, seconds=1), "h"),
    (pd.Timedelta(days=3), "h"),
    (pd.Timedelta(days=20 * 30.4375, seconds=1), "MS"),
    (pd.Timedelta(days=20 * 365.25), "MS"),
    (pd.Timedelta(days=20 * 365.25, seconds=1), "YS"),
    (pd.Timedelta(0), "min"),
])
def test_default_frequency_is_the_coarsest_unit_with_more_than_20_periods(span, expected):
    start = pd.Timestamp("1990-01-01")
    assert ch.default_frequency(pd.Series([start, start + span / 2, start + span])) == expected
    assert expected in dict(ch.FREQUENCY_OPTIONS).values()


@pytest.mark.parametrize("series", [pd.Series([], dtype="datetime64[ns]"), pd.Series([pd.NaT, pd.NaT])])
def test_default_frequency_without_timestamps_is_minutes(series):
    assert ch.default_frequency(series) == "min"


TEN_DAYS = pd.Series(pd.to_datetime(["2021-01-01", "2021-01-06", "2021-01-11", None]))
WEEKS_300 = pd.Series([pd.Timestamp("2000-01-03"), pd.Timestamp("2000-01-03") + pd.Timedelta(weeks=300)])


@pytest.mark.parametrize("series, amount, label, expected", [
    (TEN_DAYS, 1, "Hour(s)", 240),
    (TEN_DAYS, 3, "Hour(s)", 80),
    (TEN_DAYS, -3, "Hour(s)", -80),
    (TEN_DAYS, 1, "Day(s)", 10),
    (TEN_DAYS, 1, "Business day(s) (weekday)", 10),
    (TEN_DAYS, 7, "Minute(s)", 2057),
    (TEN_DAYS, 1, "Millisecond(s)", 864_000_000),
    (TEN_DAYS, 1000, "Microsecond(s)", 864_000_000),
    (TEN_DAYS, 10**9, "Nanosecond(s)", 864_000),
    (WEEKS_300, 1, "Week(s)", 300),
    (WEEKS_300, 1, "Month(s) (start)", 10),
    (WEEKS_300, 1, "Month(s) (end date)", 10),
    (WEEKS_300, 1, "Semi month(s) (end date)", 20),
    (WEEKS_300, 1, "Quarter(s) (start)", 1),
    (WEEKS_300, 1, "Year(s) (end date)", 0),
    (pd.Series([pd.Timestamp("2021-01-01"), pd.Timestamp("2021-01-02 00:59:59")]), 1, "Hour(s)", 24),
    (pd.Series([pd.Timestamp("2021-01-01")] * 3), 1, "Second(s)", 0),
    (TEN_DAYS.dt.tz_localize("America/New_York"), 1, "Day(s)", 10),
    (pd.Series(np.array(["1000-01-01", "3000-01-01"], dtype="datetime64[s]")), 1, "Millisecond(s)",
     730485 * 86_400_000),
    (TEN_DAYS, 0, "Day(s)", None),
    (pd.Series([pd.NaT, pd.NaT]), 1, "Day(s)", None),
    (pd.Series([], dtype="datetime64[us]"), 1, "Millisecond(s)", None),
])
def test_bar_estimate_is_the_span_over_the_period_truncated_and_never_divides_by_zero(series, amount, label,
                                                                                    expected):
    assert ch.get_result_rows(series=series, frequency_amount=amount, frequency_label=label) == expected


def test_bar_estimate_refuses_a_label_that_is_not_in_the_catalogue():
    with pytest.raises(ValueError, match="'Fortnight'"):
        ch.get_result_rows(TEN_DAYS, 1, "Fortnight")


# ---------------------------------------------------------------- the univariate view


def test_univariate_view_layout_and_first_run():
    df = frame(periods=5, freq="D")
    view = ch.UnivariateTimeseriesPlot(df, "date")
    heading, statistics, gap, frequency_line, notifications, figures = view.children
    assert heading.value == "<h3>Distribution of 'date'</h3>"
    assert [w.value for w in statistics.children] == [
        "<b>Minimum:</b> 2021-01-01 00:00:00", "<div style='width: 24px'></div>",
        "<b>Maximum:</b> 2021-01-05 00:00:00", "<div style='width: 24px'></div>", "<b>Difference:</b> 4 days 00:00:00"]
    label, amount, unit, of_column = frequency_line.children
    assert (label.value, amount.value, unit.value, of_column.value) == ("Count per", "1", "h", "of <b>date</b>")
    assert notifications is view.notification_outlet and figures is view.figure_outlet
    assert view.state["render_id"] == 1 and view.state["aborted_calculation"] is False


def test_names_with_markup_are_escaped_in_the_labels():
    view = ch.BivariateTimeseriesPlot(pd.DataFrame({"a<b": pd.date_range("2021", periods=3), "x&y": [1, 2, 3]}),
                                      "a<b", "x&y")
    texts = [w.value for w in descendants(view) if isinstance(w, ipywidgets.HTML)]
    assert "of <b>a&lt;b</b>" in texts and "of <b>x&amp;y</b>" in texts


def test_names_with_markup_are_escaped_in_the_figure_titles(runs):
    # Plotly draws titles as HTML.
    df = frame(periods=50, price=np.arange(50.0)).rename(columns={"date": "<b>d</b>"})
    counts = ch.UnivariateTimeseriesPlot(df, "<b>d</b>")
    choose(counts, "D")
    runs.run_all()
    layout = figure_of(counts).layout
    assert layout.title.text == "Count per Day(s) of &lt;b&gt;d&lt;/b&gt;"
    assert (layout.xaxis.title.text, layout.yaxis.title.text) == ("&lt;b&gt;d&lt;/b&gt;", "count")
    lines = ch.BivariateTimeseriesPlot(df, "<b>d</b>", "price")
    runs.run_all()
    assert figure_of(lines).layout.xaxis.title.text == "&lt;b&gt;d&lt;/b&gt;"


def resampled_counts(df, column, rule):
    return df.set_index(column).resample(rule).size()


@pytest.mark.parametrize("dates", [
    pd.Series(pd.date_range("2021-01-01", periods=200, freq="37min")),
    pd.Series(pd.date_range("2021-01-01", periods=200, freq="37min").as_unit("s")),
    pd.Series(pd.date_range("2021-03-20", periods=200, freq="5h", tz="Europe/Berlin")),
    pd.Series(pd.to_datetime(["2021-01-01 10:00", None, "2021-01-03 11:30", "2021-01-01 12:00", None])),
], ids=["us", "s", "tz", "with_missing"])
@pytest.mark.parametrize("amount, alias", [("1", "D"), ("3", "h"), ("1", "W"), ("2", "MS"), ("1", "QE"),
                                           ("15", "min"), ("1", "B")])
def test_counts_per_period_equal_pandas_resampling(runs, dates, amount, alias):
    df = pd.DataFrame({"date": dates, "other": range(len(dates))})
    view = ch.UnivariateTimeseriesPlot(df, "date")
    choose(view, alias, amount)
    runs.run_all()
    expected = resampled_counts(df, "date", amount + alias)
    bars = figure_of(view).data[0]
    assert list(bars.y) == expected.tolist()
    # plotly draws zoned timestamps at their wall-clock time
    assert pd.DatetimeIndex(bars.x).equals(expected.index.tz_localize(None).as_unit("us"))


@pytest.mark.parametrize("amount, label_alias, title", [
    ("1", "D", "Count per Day(s) of order_date"),
    ("3", "MS", "Count per 3 Month(s) (start) of order_date"),
    ("03", "MS", "Count per 3 Month(s) (start) of order_date"),
])
def test_bar_chart_title(runs, amount, label_alias, title):
    view = ch.UnivariateTimeseriesPlot(frame(periods=400).rename(columns={"date": "order_date"}), "order_date")
    choose(view, label_alias, amount)
    runs.run_all()
    figure = figure_of(view)
    assert figure.layout.title.text == title and figure.layout.yaxis.title.text == "count"


def test_sub_second_units_resample_columns_stored_in_seconds(runs):
    df = pd.DataFrame({"date": pd.Series(pd.to_datetime(["2021-01-01 00:00:00", "2021-01-01 00:00:02"]).as_unit("s"))})
    view = ch.UnivariateTimeseriesPlot(df, "date")
    choose(view, "ms", "100")
    runs.run_all()
    assert list(figure_of(view).data[0].y) == [1] + [0] * 19 + [1]


@pytest.mark.parametrize("periods, notice", [(500, False), (501, True)])
def test_more_than_500_bars_get_the_thin_bars_notice_and_a_later_run_removes_it(runs, periods, notice):
    view = ch.UnivariateTimeseriesPlot(frame(periods=periods, freq="h"), "date")
    choose(view, "h")
    runs.run_all()
    assert len(figure_of(view).data[0].x) == periods
    assert ("bars are hardly visible" in outlet_text(view.notification_outlet)) is notice
    choose(view, "D")
    runs.run_all()
    assert view.notification_outlet.children == () and view.state["notification_output"] == []


# ---------------------------------------------------------------- the bar guard


def held_back(view):
    children = view.figure_outlet.children
    return len(children) == 12 and isinstance(children[1], ipywidgets.Button)


@pytest.mark.parametrize("hours, expected_held_back", [(4999, False), (5000, True)])
def test_runs_of_5000_estimated_bars_or_more_are_held_back_until_confirmed(runs, hours, expected_held_back):
    df = pd.DataFrame({"date": [pd.Timestamp("2021-01-01"), pd.Timestamp("2021-01-01") + pd.Timedelta(hours=hours)]})
    view = ch.UnivariateTimeseriesPlot(df, "date")
    choose(view, "h")
    runs.run_all()
    assert held_back(view) is expected_held_back
    if expected_held_back:
        warning, button = view.figure_outlet.children[:2]
        assert "The frequency is very high" in warning.value and view.state["aborted_calculation"] is True
        assert button.description == "Calculate result anyway - let's see what my browser can handle"
        assert view.notification_outlet.children == ()
        button.click()
    assert len(figure_of(view).data[0].x) == hours + 1
    assert view.state["aborted_calculation"] is False


@pytest.mark.parametrize("alias", ["ms", "us", "ns"])
def test_sub_second_units_are_estimated_and_held_back_not_divided_by_zero(runs, alias):
    view = ch.UnivariateTimeseriesPlot(frame(periods=3, freq="min"), "date")
    choose(view, alias)
    runs.run_all()
    assert held_back(view)


def test_a_control_change_after_the_warning_starts_a_new_run(runs):
    view = ch.UnivariateTimeseriesPlot(frame(periods=3, freq="min"), "date")
    choose(view, "ms")
    runs.run_all()
    choose(view, "s")
    runs.run_all()
    assert len(figure_of(view).data[0].x) == 121 and view.state["aborted_calculation"] is False


@pytest.mark.parametrize("df, amount, message", [
    (frame(periods=3), "0", "at least 1, not 0"),
    (frame(periods=3), "-2", "at least 1, not -2"),
    (pd.DataFrame({"date": pd.Series([pd.NaT, pd.NaT], dtype="datetime64[ns]")}), "1", "no valid timestamps"),
    (pd.DataFrame({"date": pd.Series([], dtype="datetime64[ns]")}), "1", "no valid timestamps"),
])
def test_runs_without_an_estimate_say_why_instead_of_loading_forever(runs, df, amount, message):
    view = ch.UnivariateTimeseriesPlot(df, "date")
    choose(view, "D", amount)
    runs.run_all()
    assert message in outlet_text(view.figure_outlet) and "Loading" not in outlet_text(view.figure_outlet)
    assert view.frequency_amount.value == amount


@pytest.mark.parametrize("typed, kept, amount", [
    ("abc", "1", 1), ("", "1", 1), ("2.5", "1", 1), (" 3 ", " 3 ", 3), ("+2", "+2", 2),
])
def test_amounts_that_are_not_whole_numbers_become_1(runs, typed, kept, amount):
    view = ch.UnivariateTimeseriesPlot(frame(periods=100, freq="h"), "date")
    choose(view, "h", typed)
    runs.run_all()
    assert view.frequency_amount.value == kept
    assert len(figure_of(view).data[0].x) == len(resampled_counts(view.df, "date", f"{amount}h"))


def test_a_failed_run_shows_its_error_in_place_of_the_loading_widget():
    view = ch.UnivariateTimeseriesPlot(frame(periods=3).rename(columns={"date": "count"}), "count")
    text = outlet_text(view.figure_outlet)
    assert "could not be calculated" in text and "ValueError" in text and "Loading" not in text


# ---------------------------------------------------------------- controls and superseded runs


def test_building_starts_one_run_and_only_real_control_changes_start_more(runs):
    view = ch.UnivariateTimeseriesPlot(frame(), "date")
    assert runs == [] and view.state["render_id"] == 1
    view.frequency_amount.value = "5"
    assert runs == []
    press_enter(view.frequency_amount)
    press_enter(view.frequency_amount)
    view.frequency_type.value = view.frequency_type.value
    view.frequency_type.value = None  # the unit cannot be emptied
    assert len(runs) == 2
    view.frequency_type.value = "W"
    assert len(runs) == 3


def test_a_run_superseded_while_it_resamples_builds_no_figure(runs, monkeypatch):
    view = ch.UnivariateTimeseriesPlot(frame(), "date")
    estimate = ch.get_result_rows
    newer = {}

    def newer_run_meanwhile(**kwargs):
        monkeypatch.setattr(ch, "get_result_rows", estimate)
        choose(view, "W")
        runs.run_all()
        newer["figure"] = figure_of(view)
        return estimate(**kwargs)

    monkeypatch.setattr(ch, "get_result_rows", newer_run_meanwhile)
    choose(view, "h")
    runs.run()
    assert figure_of(view) is newer["figure"] and view.state["figure_output"] == [newer["figure"]]
    assert len(newer["figure"].data[0].x) == len(resampled_counts(view.df, "date", "W"))


def test_a_run_superseded_while_drawing_leaves_outlets_and_record_to_the_newer_run(runs, monkeypatch):
    view = ch.UnivariateTimeseriesPlot(frame(), "date")
    real_go = ch.go

    class InterruptingGo:
        """Plotly, except that a newer run starts while the older one builds its figure."""
        first = True

        def __getattr__(self, name):
            return getattr(real_go, name)

        def Bar(self, *args, **kwargs):
            if InterruptingGo.first:
                InterruptingGo.first = False
                choose(view, "W")
                runs.run_all()
            return real_go.Bar(*args, **kwargs)

    monkeypatch.setattr(ch, "go", InterruptingGo())
    choose(view, "h")
    runs.run()
    weeks = len(resampled_counts(view.df, "date", "W"))
    assert len(figure_of(view).data[0].x) == weeks
    assert len(view.state["figure_output"][0].data[0].x) == weeks


def test_an_older_run_held_back_never_replaces_a_newer_result(runs, monkeypatch):
    view = ch.UnivariateTimeseriesPlot(frame(), "date")
    estimate = ch.get_result_rows

    def newer_run_first(**kwargs):
        monkeypatch.setattr(ch, "get_result_rows", estimate)
        choose(view, "W")
        runs.run_all()
        return estimate(**kwargs)

    monkeypatch.setattr(ch, "get_result_rows", newer_run_first)
    choose(view, "ms")
    runs.run()
    assert not held_back(view) and view.state["aborted_calculation"] is False
    assert len(figure_of(view).data[0].x) == len(resampled_counts(view.df, "date", "W"))


def test_overlapping_background_runs_show_the_last_choice(monkeypatch):
    threads = []

    def in_thread(function):
        thread = threading.Thread(target=function)
        threads.append(thread)
        thread.start()

    monkeypatch.setattr(ch, "execute_asynchronously", in_thread)
    df = frame(periods=20_000, freq="17min")
    view = ch.UnivariateTimeseriesPlot(df, "date")
    for alias in ["h", "D", "W", "MS", "h", "W", "D", "min", "h", "D"] * 2:
        view.frequency_type.value = alias
    for thread in threads:
        thread.join(60)
    assert view.state["render_id"] == 1 + len(threads)
    assert list(figure_of(view).data[0].y) == resampled_counts(df, "date", "1D").tolist()


# ---------------------------------------------------------------- the bivariate view


@pytest.mark.parametrize("target, options, first", [
    (pd.Series(np.arange(50.0)), "NUMERIC_AGGREGATION_OPTIONS", "median"),
    (pd.Series([True, False] * 25), "NUMERIC_AGGREGATION_OPTIONS", "median"),
    (pd.Series(list("ab") * 25), "CATEGORIC_AGGREGATION_OPTIONS", "nunique"),
    (pd.Series(pd.date_range("2020", periods=50)), "CATEGORIC_AGGREGATION_OPTIONS", "nunique"),
])
def test_bivariate_aggregation_options_follow_the_target_dtype(target, options, first):
    df = frame(periods=50, target=target)
    view = ch.BivariateTimeseriesPlot(df, "date", "target")
    assert view.aggregations_options == getattr(ch, options) and view.aggregations.value == [first]
    line = figure_of(view).data[0]
    assert line.name == f"target_{first}"


@pytest.mark.parametrize("aggregations", [["mean", "std"], ["median"], ["mad", "max", "count"], ["sem", "skew"]])
def test_bivariate_lines_equal_pandas_aggregation_per_period(runs, aggregations):
    rng = np.random.default_rng(1)
    values = rng.normal(size=300)
    values[::7] = np.nan
    df = frame(periods=300, freq="5h", price=values)
    view = ch.BivariateTimeseriesPlot(df, "date", "price")
    view.aggregations.value = aggregations
    choose(view, "D")
    runs.run_all()
    functions = [(lambda x: (x - x.mean()).abs().mean()) if name == "mad" else name for name in aggregations]
    expected = df.set_index("date").resample("1D")["price"].agg(functions)
    expected.columns = [f"price_{name}" for name in aggregations]
    expected = expected.dropna()
    lines = figure_of(view).data
    assert [line.name for line in lines] == list(expected.columns)
    for line in lines:
        np.testing.assert_allclose(line.y, expected[line.name].to_numpy())
        assert pd.DatetimeIndex(line.x).equals(expected.index)
    pd.testing.assert_frame_equal(view.temp_df.set_index("date"), expected, check_freq=False)


def test_bivariate_without_aggregation_asks_for_one_and_drops_the_run_in_progress(runs):
    view = ch.BivariateTimeseriesPlot(frame(periods=50, price=np.arange(50.0)), "date", "price")
    choose(view, "D")
    view.aggregations.value = []
    runs.run_all()
    assert outlet_text(view.figure_outlet).startswith(
        "<div class=\"zandoro-notification zandoro-notification-info\">Please choose at least 1 aggregation "
        "e.g. 'mean' for <b>price</b>")
    assert view.notification_outlet.children == ()


def test_bivariate_periods_without_every_aggregation_disappear(runs):
    df = frame(periods=4, freq="D", price=[1.0, 2.0, 3.0, 4.0])
    view = ch.BivariateTimeseriesPlot(df, "date", "price")
    view.aggregations.value = ["mean", "std"]
    runs.run_all()
    assert [len(line.x) for line in figure_of(view).data] == [0, 0]


def test_relation_views_from_a_datetime_column_show_the_bivariate_time_series():
    df = frame(periods=50, price=np.arange(50.0))
    outlet = ipywidgets.VBox()
    corpus.relation_datetime_to_numeric(df, "date", "price", outlet)
    (view,) = outlet.children
    assert isinstance(view, ch.BivariateTimeseriesPlot) and corpus.BivariateTimeseriesPlot is ch.BivariateTimeseriesPlot
    assert figure_of(view).data[0].name == "price_median"


def test_relicmod_is_an_empty_module():
    import zandoro.lumaro.relicmod as relicmod

    assert relicmod.__doc__ is None
    assert [name for name in vars(relicmod) if not name.startswith("__")] == []
