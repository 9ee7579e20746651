"""Waiting, in the browser tests, for what Playwright's expectations cannot check.

Playwright's ``expect(locator)`` retries by itself and is the first choice. What it
cannot express (the rows a canvas grid shows, a value read back from the kernel, a
file the server writes, a menu that takes a few keys to close) is read with
``wait_for`` or ``eventually``:

- ``wait_for(read, accept)`` calls ``read()`` until ``accept(answer)`` holds and
  returns that answer. ``read`` must find what it reads anew on every call (start
  from a locator, never from an element handle kept from an earlier call): the page
  may replace a node at any time, for instance when the kernel rebuilds a view.
  An error of ``errors`` raised by ``read`` counts as no answer yet and is tried
  again: by default Playwright's errors (its ``TimeoutError`` among them, and "Element
  is not attached to the DOM" when a node was replaced between finding and using it)
  and ``NotThereYet``, which a reader raises itself when what it reads is not
  there in a readable state (an element without a box, say).
- ``eventually(read, expected)`` waits until ``read()`` gives ``expected``.

Both give up at their deadline (``timeout`` seconds) with an ``AssertionError`` that
names the last answer and the last error; that error is chained to it.
"""

from __future__ import annotations

import time

try:
    from playwright.sync_api import Error as PlaywrightError
except ImportError:  # without playwright the browser tests are skipped (conftest.py)
    PlaywrightError = None

TIMEOUT = 20.0  # seconds: a kernel on a busy machine answers late
INTERVAL = 0.2  # seconds between two reads

_NO_ANSWER = object()


class NotThereYet(Exception):
    """What a reader raises when what it reads is not (yet) there to be read."""


RETRIED = (NotThereYet,) if PlaywrightError is None else (PlaywrightError, NotThereYet)


def wait_for(read, accept, *, timeout=TIMEOUT, interval=INTERVAL, errors=RETRIED, what=None):
    """Calls ``read()`` until ``accept(answer)`` holds; returns that answer (see the
    module's text). ``what`` names the awaited condition in the failure."""
    deadline = time.monotonic() + timeout
    answer, error = _NO_ANSWER, None
    while True:
        try:
            got = read()
        except errors as exc:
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
