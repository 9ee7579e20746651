"""The plain modules under the deliverables: config, helper, paths, namespace."""

import importlib
import importlib.metadata
import logging
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import zandoro
from zandoro import config
from zandoro.helper import (DF_NEW, DF_OLD, ZandoroError, exec_code, execute_async_after_10ms,
                            list_to_string, log_action, log_error, notification, replace_code_placeholder,
                            safe_cast)


def test_package_version_is_the_installed_distributions():
    # __init__.py and pyproject.toml each carry the version; they must not drift apart.
    assert zandoro.__version__ == importlib.metadata.version("zandoro")


@pytest.mark.parametrize("key,default", [
    ("global.undo_levels", 10),
    ("global.show_live_code_export", True),
    ("plotly.row_limit", 10000),
])
def test_option_defaults(key, default):
    assert config.get_option(key) == default


def test_options_can_be_set_and_unknown_ones_name_the_valid_keys():
    assert isinstance(config.get_option("global.random_seed"), int)
    config.set_option("global.undo_levels", 3)
    try:
        assert config.get_option("global.undo_levels") == 3
    finally:
        config.reset_option("global.undo_levels")
    with pytest.raises(KeyError) as info:
        config.get_option("global.nope")
    assert "global.undo_levels" in str(info.value)
    assert config.SHOW_ZANDORO_UI is True
    assert config.SHOW_NEW_VERSION_NOTIFICATION is False


# Every option: the values it takes with what it keeps of each, and values it refuses.
OPTION_VALUES = {
    "global.undo_levels": ([(0, 0), (3, 3), (np.int64(25), 25)],
                           [None, -1, 2.0, True, "10", float("inf")]),
    "global.undo_memory_budget": ([(0, 0), (2**40, 2**40), (np.uint32(7), 7)],
                                  [None, "1GB", -1, 1e9, float("nan"), False, [1024]]),
    "global.show_live_code_export": ([(True, True), (False, False), (np.bool_(False), False)],
                                     [None, 0, 1, "no", "False"]),
    "global.random_seed": ([(None, None), (0, 0), (2**32 - 1, 2**32 - 1), (np.int32(7), 7)],
                           [-1, 2**32, 1.5, True, "42"]),
    "plotly.row_limit": ([(1, 1), (10**7, 10**7)],
                         [0, -5, None, 1e4, "10000", True]),
}
GOOD_OPTIONS = [(key, value, kept) for key, (good, _bad) in OPTION_VALUES.items() for value, kept in good]
BAD_OPTIONS = [(key, value) for key, (_good, bad) in OPTION_VALUES.items() for value in bad]


@pytest.fixture
def option_reset():
    yield
    for key in OPTION_VALUES:
        config.reset_option(key)


def test_every_option_is_checked_and_takes_its_own_default(option_reset):
    assert set(OPTION_VALUES) == set(config._DEFAULTS)
    for key in OPTION_VALUES:
        config.set_option(key, config.get_option(key))


@pytest.mark.parametrize("key, value, kept", GOOD_OPTIONS, ids=[f"{k}={v!r}" for k, v, _ in GOOD_OPTIONS])
def test_an_option_takes_the_values_of_its_kind(option_reset, key, value, kept):
    config.set_option(key, value)
    got = config.get_option(key)
    assert got == kept and type(got) is type(kept)


@pytest.mark.parametrize("key, value", BAD_OPTIONS, ids=[f"{k}={v!r}" for k, v in BAD_OPTIONS])
def test_an_option_refuses_a_value_it_cannot_take_and_keeps_its_own(option_reset, key, value):
    before = config.get_option(key)
    with pytest.raises(ValueError) as info:
        config.set_option(key, value)
    # The error names the option, what it takes, and the value given.
    message = str(info.value)
    assert message.startswith(f"The option {key!r} takes ") and message.endswith(f", not {value!r}.")
    assert config.get_option(key) == before


def test_a_listener_that_fails_goes_to_the_error_log_and_the_option_and_the_others_hold(monkeypatch):
    """The options write a failing listener to the error log's logger themselves: they import nothing of the
    package above them."""
    monkeypatch.setattr(config, "_listeners", {})
    logged, heard = [], []
    handler = logging.Handler()
    handler.emit = logged.append
    journal = logging.getLogger("zandoro.journaler")
    journal.addHandler(handler)

    def broken():
        raise RuntimeError("no budget today")

    config.on_change("global.undo_levels", broken)
    config.on_change("global.undo_levels", lambda: heard.append(config.get_option("global.undo_levels")))
    try:
        config.set_option("global.undo_levels", 4)
        assert config.get_option("global.undo_levels") == 4 and heard == [4]
        (record,) = logged
        assert record.getMessage() == "config global.undo_levels a listener of the option failed"
        assert record.levelno == logging.ERROR and isinstance(record.exc_info[1], RuntimeError)
    finally:
        journal.removeHandler(handler)
        config.reset_option("global.undo_levels")


@pytest.mark.parametrize("code,old,new,expected", [
    (f"{DF_NEW} = {DF_OLD}.copy()", "df", "df2", "df2 = df.copy()"),
    (f"{DF_OLD}['a']", "df", None, "df['a']"),
    ("no placeholder", "df", "x", "no placeholder"),
    # a real name that contains the other placeholder is not replaced again
    (f"{DF_NEW} = {DF_OLD}", DF_NEW, "out", f"out = {DF_NEW}"),
    # only names are placeholders: not a text filtered on, a column so named, a comment, a longer name
    (f"{DF_NEW} = {DF_OLD}.loc[{DF_OLD}['c'].str.startswith('{DF_OLD}', na=False)]", "df", "df2",
     f"df2 = df.loc[df['c'].str.startswith('{DF_OLD}', na=False)]"),
    (f"{DF_OLD}[\"{DF_NEW}\"] = {DF_OLD}['{DF_OLD}'] * 2  # {DF_OLD}", "df", "df2",
     f"df[\"{DF_NEW}\"] = df['{DF_OLD}'] * 2  # {DF_OLD}"),
    (f"{DF_OLD}x = {DF_OLD}.x_{DF_NEW}", "df", "df2", f"{DF_OLD}x = df.x_{DF_NEW}"),
    # code that is no whole Python (a fragment): the placeholders that stand as words
    (f"    {DF_NEW} = f({DF_OLD}x, {DF_OLD}", "df", "df2", f"    df2 = f({DF_OLD}x, df"),
])
def test_replace_code_placeholder(code, old, new, expected):
    assert replace_code_placeholder(code, old_df_name=old, new_df_name=new) == expected


def test_exec_code_returns_the_bound_result_without_touching_the_namespace():
    symbols = {"x": 2}
    assert exec_code("y = x * 21", symbols=symbols, result_name="y") == 42
    assert "y" not in symbols
    frame = exec_code("df = pd.DataFrame({'a': [1]})", symbols={}, result_name="df")
    assert list(frame.columns) == ["a"]
    with pytest.raises(ZeroDivisionError):
        exec_code("1/0", symbols={})


def test_small_value_helpers():
    assert list_to_string(["a", 1]) == "a, 1"
    assert list_to_string(["a", 1], quoted=True) == "'a', 1"
    assert safe_cast("12", int, 0) == 12
    assert safe_cast("x", int, 0) == 0
    assert safe_cast(None, int, 0) == 0
    assert "zandoro-notification-warning" in notification("careful", type="warning").value
    with pytest.raises(ValueError):
        notification("x", type="other")
    assert issubclass(ZandoroError, Exception)


def test_deferred_call_runs_later_and_a_failure_is_logged(caplog):
    done = threading.Event()
    caller = threading.get_ident()
    seen = {}

    def work(a, b):
        seen["thread"] = threading.get_ident()
        seen["args"] = (a, b)
        done.set()

    execute_async_after_10ms(work, 1, 2)
    assert done.wait(5)
    assert seen["args"] == (1, 2) and seen["thread"] != caller

    def broken():
        raise RuntimeError("boom")

    with caplog.at_level(logging.ERROR, logger="zandoro.journaler"):
        execute_async_after_10ms(broken).join(5)
    assert any("boom" in (r.exc_text or "") or r.exc_info for r in caplog.records)


def test_logging_never_raises():
    class Unprintable:
        def __str__(self):
            raise RuntimeError("no")

    log_action(Unprintable(), Unprintable(), Unprintable())
    log_error(Unprintable(), Unprintable(), Unprintable(), error=ValueError("x"))


def test_config_path_follows_the_environment(monkeypatch, tmp_path):
    monkeypatch.setenv("ZANDORO_CONFIG_PATH", str(tmp_path))
    import zandoro._path as path

    try:
        assert importlib.reload(path).ZANDORO_LIBRARY_CONFIG_PATH == tmp_path
    finally:
        monkeypatch.delenv("ZANDORO_CONFIG_PATH")
        importlib.reload(path)
    assert path.ZANDORO_LIBRARY_ROOT_PATH == str(__import__("pathlib").Path(zandoro.__file__).parent)


def test_nameshelf_without_ipython_is_the_main_dict():
    # In an interpreter of its own: an earlier test of this process may have
    # started an IPython shell (displaying into an Output widget does), which
    # also puts a main module of its own in place.
    program = ("import __main__\n"
               "from zandoro.setup.nameshelf import get_nameshelf\n"
               "assert get_nameshelf() is __main__.__dict__\n")
    done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr


def test_raw_exceptions_flag(monkeypatch):
    import zandoro._environment as env

    monkeypatch.setenv("ZANDORO_SHOW_RAW_EXCEPTIONS", "1")
    try:
        assert importlib.reload(env).SHOW_RAW_EXCEPTIONS is True
    finally:
        monkeypatch.delenv("ZANDORO_SHOW_RAW_EXCEPTIONS")
        importlib.reload(env)
    assert env.SHOW_RAW_EXCEPTIONS is False


def test_widget_module_needs_the_widgets_version():
    import subprocess
    import sys

    # An extension module loads once per process, so try it in a fresh one. Importing
    # the package itself loads the widget modules (its start-up shows frames with
    # buttons), so a package top stands in for it, and a version module without the
    # widgets version for zandoro._version, where the widget modules read it.
    code = ("import importlib.util, sys, types\n"
            "top = types.ModuleType('zandoro')\n"
            "top.__path__ = list(importlib.util.find_spec('zandoro').submodule_search_locations)\n"
            "top.__version__ = '0.1.0'\n"
            "sys.modules['zandoro'] = top\n"
            "versions = types.ModuleType('zandoro._version')\n"
            "versions.__version__ = '0.1.0'\n"
            "sys.modules['zandoro._version'] = versions\n"
            "try:\n    import zandoro.widgets.button\n"
            "except ImportError as e:\n    print('ImportError', e.__cause__ or e)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert "ImportError" in out and "__widgets_version__" in out
