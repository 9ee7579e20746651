"""The browser tests' wait helper (tests/e2e/waiting.py) retries only errors that go
away by themselves (a Playwright timeout, a node the page replaced, NotThereYet);
any other error fails at once with its own text instead of after the whole wait as
a timeout."""

import importlib.util
import pathlib

import pytest

playwright = pytest.importorskip("playwright.sync_api")

_SPEC = importlib.util.spec_from_file_location(
    "e2e_waiting", pathlib.Path(__file__).parents[1] / "e2e" / "waiting.py")
waiting = importlib.util.module_from_spec(_SPEC)
_SPEC.loader.exec_module(waiting)

# Far longer than a read that is not retried takes: one that is retried wrongly is
# reported as a timeout after it, not at once.
LONG = 20.0


class Reads:
    """A read that raises ``error`` the first ``fails`` times, then answers "there"."""

    def __init__(self, error, fails=1):
        self.error, self.fails, self.calls = error, fails, 0

    def __call__(self):
        self.calls += 1
        if self.calls <= self.fails:
            raise self.error
        return "there"


@pytest.mark.parametrize("error", [
    playwright.TimeoutError("Timeout 3000ms exceeded."),
    playwright.Error("Element is not attached to the DOM"),
    playwright.Error("Frame was detached"),
    waiting.NotThereYet("the grid has no box"),
], ids=["timeout", "not attached", "detached", "not there yet"])
def test_a_passing_error_is_read_again(error):
    read = Reads(error, fails=2)
    assert waiting.wait_for(read, lambda got: got == "there", timeout=LONG, interval=0.01) == "there"
    assert read.calls == 3


@pytest.mark.parametrize("error", [
    playwright.Error("Unexpected token \"]\" while parsing selector \"div]\""),
    playwright.Error("Target page, context or browser has been closed"),
    ZeroDivisionError("division by zero"),
    KeyError("rows"),
], ids=["bad selector", "closed page", "python error", "missing key"])
def test_any_other_error_fails_at_once_with_its_own_text(error):
    read = Reads(error, fails=1)
    with pytest.raises(type(error)) as raised:
        waiting.wait_for(read, lambda got: got == "there", timeout=LONG, interval=0.01)
    assert raised.value is error
    assert read.calls == 1
    with pytest.raises(type(error)):
        waiting.eventually(Reads(error), "there", timeout=LONG, interval=0.01)


def test_given_error_types_are_retried_and_no_others():
    read = Reads(ConnectionRefusedError("refused"), fails=2)
    assert waiting.wait_for(read, bool, errors=(ConnectionError,), timeout=LONG, interval=0.01) == "there"
    # A Playwright timeout is not among the given types: it fails at once.
    read = Reads(playwright.TimeoutError("Timeout 3000ms exceeded."))
    with pytest.raises(playwright.TimeoutError):
        waiting.wait_for(read, bool, errors=(ConnectionError,), timeout=LONG, interval=0.01)
    assert read.calls == 1


def test_a_wait_that_runs_out_names_the_last_answer_and_the_last_error():
    with pytest.raises(AssertionError, match=r"the rows did not come within 0 s; "
                       r"last read failed: NotThereYet: still loading") as raised:
        waiting.wait_for(Reads(waiting.NotThereYet("still loading"), fails=10**9), bool,
                         timeout=0, interval=0, what="the rows")
    assert isinstance(raised.value.__cause__, waiting.NotThereYet)
    with pytest.raises(AssertionError, match=r"last answer: 'there'"):
        waiting.eventually(Reads(None, fails=0), "elsewhere", timeout=0, interval=0.01)
