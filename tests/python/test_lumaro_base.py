"""The analysis base: views, the decorators of analysis functions, lazy content, background work."""

import logging
import threading

import ipywidgets
import pandas as pd
import pytest

import zandoro.lumaro.base as base
from zandoro.framekeeper import DfManager
from zandoro.helper import ZandoroError
from zandoro.helper.viewbox import ViewBox
from conftest import wait_until


def is_loading(widget):
    return isinstance(widget, ipywidgets.HTML) and "zandoro-spinner" in widget.value


def shown_error(view):
    """The HTML of the error notification a view shows, or None."""
    (child,) = view.children
    if isinstance(child, ipywidgets.HTML) and "zandoro-notification-error" in child.value:
        return child.value
    return None


@pytest.fixture
def gate():
    """An event the test sets to let a background function finish."""
    event = threading.Event()
    yield event
    event.set()


def test_exports_are_the_views_decorators_and_helpers_only():
    assert sorted(base.__all__) == sorted([
        "Embeddable", "AsyncEmbeddable", "embeddable_plain_blocking", "embeddable_plain_async",
        "embeddable_with_outlet_blocking", "embeddable_with_outlet_async", "user_exposed_function",
        "catch_empty_df", "reads_nan_as_missing", "log_function", "new_lazy_widget_decorator", "lazy_widget_old",
        "get_loading_widget", "css_spinner", "execute_asynchronously",
    ])


# ---------------------------------------------------------------- views


class Pair(base.Embeddable):
    def init_embeddable(self, a, b=None, **kwargs):
        self.received = (a, b, kwargs)
        self.first = ipywidgets.HTML(str(a))
        self.set_content(self.first, None, ipywidgets.HTML(str(b)))


def test_embeddable_hands_its_arguments_to_init_and_shows_what_it_sets():
    view = Pair(1, b=2, framekeeper="m")
    assert view.received == (1, 2, {"framekeeper": "m"})
    assert [child.value for child in view.children] == ["1", "2"]
    replacement = ipywidgets.HTML("new")
    view.set_content(replacement)
    assert view.children == (replacement,)


def test_embeddable_error_reaches_the_caller():
    class Broken(base.Embeddable):
        def init_embeddable(self):
            raise KeyError("x")

    with pytest.raises(KeyError):
        Broken()


def test_async_embeddable_shows_loading_then_builds_off_the_calling_thread(gate):
    class Slow(base.AsyncEmbeddable):
        def init_embeddable(self, text):
            self.thread = threading.current_thread()
            gate.wait(10)
            self.set_content(ipywidgets.HTML(text))

    view = Slow("done")
    assert view.children == (view.loading,) and is_loading(view.loading)
    gate.set()
    wait_until(lambda: view.children and getattr(view.children[0], "value", "") == "done")
    assert view.thread is not threading.current_thread()


@pytest.mark.parametrize("error, shown", [
    (ValueError("bad <value> & more"), "bad &lt;value&gt; &amp; more"),
    (ZandoroError("<b>Choose</b> a column"), "<b>Choose</b> a column"),
])
def test_async_embeddable_failure_is_logged_and_shown(caplog, error, shown):
    class Broken(base.AsyncEmbeddable):
        def init_embeddable(self):
            raise error

    with caplog.at_level(logging.ERROR, logger="zandoro.journaler"):
        view = Broken()
        wait_until(lambda: shown_error(view) is not None)
        wait_until(lambda: any(r.exc_info and r.exc_info[1] is error for r in caplog.records))
    assert shown in shown_error(view)


# ---------------------------------------------------------------- decorators


def hint_and_plot(df, x, **kwargs):
    return None, ipywidgets.HTML(f"hint off, {x}"), ipywidgets.HTML("plot")


@pytest.mark.parametrize("decorator", [base.embeddable_plain_blocking, base.embeddable_plain_async])
def test_plain_decorators_show_the_widgets_of_a_tuple_in_order(decorator):
    view = decorator(hint_and_plot)("df", "a")
    wait_until(lambda: not is_loading(view.children[0]))
    assert [child.value for child in view.children] == ["hint off, a", "plot"]
    # The page watches the view's box with its kernel: the box is zandoro's own.
    assert isinstance(view, ViewBox) and view._model_name == "ZdoViewBoxModel"


@pytest.mark.parametrize("decorator", [
    base.embeddable_plain_blocking, base.embeddable_plain_async, base.embeddable_with_outlet_blocking,
    base.embeddable_with_outlet_async, base.user_exposed_function, base.catch_empty_df, base.log_function,
])
def test_decorators_keep_name_documentation_and_parameters(decorator):
    def relation_numeric_to_cat2(df, numeric, cat2, outlet=None, loading=None, **kwargs):
        """Doc."""

    decorated = decorator(relation_numeric_to_cat2)
    assert decorated.__name__ == "relation_numeric_to_cat2" and decorated.__doc__ == "Doc."
    assert str(__import__("inspect").signature(decorated)) == "(df, numeric, cat2, outlet=None, loading=None, **kwargs)"


def fill_outlet(df, x, outlet=None, loading=None, **kwargs):
    fill_outlet.seen = (outlet, loading, kwargs)
    outlet.children = [ipywidgets.HTML(f"{x} in outlet")]
    return outlet


@pytest.mark.parametrize("decorator", [base.embeddable_with_outlet_blocking, base.embeddable_with_outlet_async])
def test_outlet_decorators_supply_outlet_and_loading(decorator):
    view = decorator(fill_outlet)("df", "a", border=False)
    wait_until(lambda: getattr(view.children[0], "children", ()) and not is_loading(view.children[0].children[0]))
    outlet, loading, kwargs = fill_outlet.seen
    assert view.children == (outlet,) and is_loading(loading) and kwargs == {"border": False}
    assert outlet.children[0].value == "a in outlet"
    assert isinstance(view, ViewBox)


@pytest.mark.parametrize("how", ["keyword", "positional"])
def test_outlet_given_by_the_caller_is_used(how):
    mine = ipywidgets.VBox()
    decorated = base.embeddable_with_outlet_blocking(fill_outlet)
    view = decorated("df", "a", outlet=mine) if how == "keyword" else decorated("df", "a", mine)
    assert fill_outlet.seen[0] is mine and view.children == (mine,)


def test_async_decorators_return_before_the_function_ends(gate):
    def slow(df, outlet=None, loading=None):
        gate.wait(10)
        outlet.children = [ipywidgets.HTML("late")]
        return outlet

    view = base.embeddable_with_outlet_async(slow)("df")
    assert is_loading(view.children[0].children[0])
    gate.set()
    wait_until(lambda: getattr(view.children[0].children[0], "value", "") == "late")


def test_blocking_decorator_error_reaches_the_caller():
    def broken(df):
        raise RuntimeError("boom")

    with pytest.raises(RuntimeError, match="boom"):
        base.embeddable_plain_blocking(broken)("df")


@pytest.mark.parametrize("decorator", [base.embeddable_plain_async, base.embeddable_with_outlet_async])
def test_async_decorator_failure_is_shown_in_the_view(decorator):
    def broken(df, outlet=None, loading=None):
        raise RuntimeError("no <luck>")

    view = decorator(broken)("df")
    wait_until(lambda: shown_error(view) is not None)
    assert "RuntimeError: no &lt;luck&gt;" in shown_error(view)


def test_user_exposed_function_makes_a_manager_that_names_the_notebook_variable(monkeypatch):
    df = pd.DataFrame({"a": [1, 2]})
    notebook = {"my_frame": df}
    monkeypatch.setattr("zandoro.setup.nameshelf.get_nameshelf", lambda: notebook)
    seen = {}

    def view(df, x=None, **kwargs):
        seen.update(kwargs, df=df, x=x)
        return "view"

    assert base.user_exposed_function(view)(df, "a") == "view"
    assert isinstance(seen["framekeeper"], DfManager) and seen["df"] is df and seen["x"] == "a"
    assert seen["framekeeper"].get_current_df_name() == "my_frame"

    mine = DfManager(df, {"df": df}, df_name="df")
    base.user_exposed_function(view)(df=df, framekeeper=mine)
    assert seen["framekeeper"] is mine


@pytest.mark.parametrize("empty, size", [
    (pd.DataFrame({"a": []}), "0 rows and 1 column"),
    (pd.DataFrame({"a": [], "b": []}), "0 rows and 2 columns"),
    (pd.DataFrame(index=range(1)), "1 row and 0 columns"),
    (pd.DataFrame(index=range(1234)), "1,234 rows and 0 columns"),
    (pd.DataFrame(), "0 rows and 0 columns"),
    (pd.Series([], dtype="float64"), "0 rows and 1 column"),
])
def test_catch_empty_df_keeps_an_empty_frame_from_the_function(empty, size):
    called = []
    view = base.catch_empty_df(lambda df, **kwargs: called.append(df))(empty)
    assert called == []
    assert f"<b>The dataframe is empty.</b> It has {size}, so there is nothing to show." in view.children[0].value


def test_catch_empty_df_passes_a_frame_with_rows_and_columns():
    df = pd.DataFrame({"a": [1]})
    assert base.catch_empty_df(lambda df, x=None: (df, x))(df=df, x="a") == (df, "a")


def test_log_function_logs_each_call_and_passes_result_and_errors(monkeypatch):
    logged = []
    monkeypatch.setattr(base, "log_view", lambda *args: logged.append(args))

    def plot(df, x=None):
        if x == "bad":
            raise ValueError("bad")
        return (df, x)

    logged_plot = base.log_function(plot)
    assert logged_plot("df", x="a") == ("df", "a")
    with pytest.raises(ValueError):
        logged_plot("df", "bad")
    assert logged == [("viz", "plot", "function called")] * 2


# ---------------------------------------------------------------- lazy content


def test_lazy_widget_renders_only_when_its_callback_runs():
    calls = []

    def plot(df, x, kind=None):
        calls.append((df, x, kind))
        return ipywidgets.HTML("plot")

    placeholder, render = base.new_lazy_widget_decorator(plot, "df", "a", kind="hex")
    assert calls == [] and is_loading(placeholder.children[0])
    assert render() is None
    assert calls == [("df", "a", "hex")] and placeholder.children[0].value == "plot"

    old_placeholder, old_render = base.lazy_widget_old(plot, ["df", "b"], {"kind": "box"})
    old_render()
    assert calls[-1] == ("df", "b", "box") and old_placeholder.children[0].value == "plot"


def test_lazy_widget_failure_shows_the_error_and_raises_so_that_it_is_tried_again():
    attempts = []

    def flaky():
        attempts.append(1)
        if len(attempts) == 1:
            raise ValueError("first <try>")
        return ipywidgets.HTML("second try")

    placeholder, render = base.new_lazy_widget_decorator(flaky)
    with pytest.raises(ValueError):
        render()
    assert "first &lt;try&gt;" in placeholder.children[0].value
    render()
    assert placeholder.children[0].value == "second try"


def test_loading_widget_is_new_each_time_and_shows_the_spinner():
    first, second = base.get_loading_widget(), base.get_loading_widget()
    assert first is not second
    assert first.value == base.css_spinner() + " Loading ..."


# ---------------------------------------------------------------- background work


def test_execute_asynchronously_runs_off_the_calling_thread_and_logs_failures(caplog):
    seen = []
    base.execute_asynchronously(lambda: seen.append(threading.current_thread())).join(10)
    assert seen and seen[0] is not threading.current_thread() and seen[0].daemon

    def broken():
        raise RuntimeError("background boom")

    with caplog.at_level(logging.ERROR, logger="zandoro.journaler"):
        base.execute_asynchronously(broken).join(10)
    assert any(r.exc_info and "background boom" in str(r.exc_info[1]) for r in caplog.records)
