"""Waiting, in the browser tests, for what Playwright's expectations cannot check.

Playwright's ``expect(locator)`` retries by itself and is the first choice. What it
cannot express (the rows a canvas grid shows, a value read back from the kernel, a
file the server writes, a menu that takes a few keys to close) is read with
``wait_for`` or ``eventually``:

- ``wait_for(read, accept)`` calls ``read()`` until ``accept(answer)`` holds and
  returns that answer. ``read`` must find what it reads anew on every call (start
  from a locator, never from an element handle kept from an earlier call): the page
  may replace a node at any time, for instance when the kernel rebuilds a view.
  A passing error raised by ``read`` counts as no answer yet and is tried again: by
  default Playwright's ``TimeoutError``, its errors about a node that is "not attached"
  to the page or "detached" from it (the node was replaced between finding and using
  it) and ``NotThereYet``, which a reader raises itself when what it reads is not
  there in a readable state (an element without a box, say). Any other error (a
  mistyped selector, a script that throws, a closed page) fails at once with its own
  text: waiting would only hide it behind a timeout. ``errors``, a tuple of exception
  types, retries those types instead.
- ``eventually(read, expected)`` waits until ``read()`` gives ``expected``.

Both give up at their deadline (``timeout`` seconds) with an ``AssertionError`` that
names the last answer and the last error; that error is chained to it.
"""

from __future__ import annotations

import time

try:
    from playwright.sync_api import Error as PlaywrightError
    from playwright.sync_api import TimeoutError as PlaywrightTimeoutError
except ImportError:  # without playwright the browser tests are skipped (conftest.py)
    PlaywrightError = PlaywrightTimeoutError = None

TIMEOUT = 20.0  # seconds: a kernel on a busy machine answers late
INTERVAL = 0.2  # seconds between two reads

_NO_ANSWER = object()


class NotThereYet(Exception):
    """What a reader raises when what it reads is not (yet) there to be read."""


# What Playwright says of a node that the page replaced while it was being used.
_GONE_NODE = ("not attached", "detached")


def passing(error):
    """Whether ``error``, raised by a read, may go away by itself (see the module's text)."""
    if isinstance(error, NotThereYet):
        return True
    if PlaywrightTimeoutError is not None and isinstance(error, PlaywrightTimeoutError):
        return True
    return (PlaywrightError is not None and isinstance(error, PlaywrightError)
            and any(words in str(error) for words in _GONE_NODE))


def wait_for(read, accept, *, timeout=TIMEOUT, interval=INTERVAL, errors=None, what=None):
    """Calls ``read()`` until ``accept(answer)`` holds; returns that answer (see the
    module's text). ``what`` names the awaited condition in the failure."""
    retried = passing if errors is None else (lambda error: isinstance(error, errors))
    deadline = time.monotonic() + timeout
    answer, error = _NO_ANSWER, None
    while True:
        try:
            got = read()
        except Exception as exc:
            if not retried(exc):
                raise
            error = exc
        else:
            if accept(got):
                return got
            answer, error = got, None
        if time.monotonic() > deadline:
            break
        time.sleep(interval)
    said = [f"{what or 'the awaited condition'} did not come within {timeout:g} s"]
    if answer is not _NO_ANSWER:
        said.append(f"last answer: {answer!r}")
    if error is not None:
        said.append(f"last read failed: {type(error).__name__}: {error}")
    raise AssertionError("; ".join(said)) from error


def eventually(read, expected, timeout=TIMEOUT, **options):
    """Reads until ``read()`` gives ``expected`` (a message the page sends after
    waiting for the kernel may come after the next cell); returns it."""
    return wait_for(read, lambda got: got == expected, timeout=timeout,
                    what=options.pop("what", f"the answer {expected!r}"), **options)
