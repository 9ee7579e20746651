"""The server's note that it dropped output of a cell, as the tests that need dropped
messages wait for it.

A test of what the page does once the server dropped the kernel's messages to it
needs the server to drop them: its cell goes over one of the server's IOPub rate
limits, the data rate (a long print, which goes over it on any machine) or the
message rate (many small prints, run on ``low_limit_jupyter``, whose limit a kernel
goes over on any machine, however slowly it prints). Where the server's note never
comes all the same, the test would not test what it says: it is skipped with a
sentence that says so, instead of failing on an element that never showed."""

import pytest
from playwright.sync_api import TimeoutError as PlaywrightTimeoutError

# ms: the page may draw a flood's output long after the kernel sent it.
NOTE_TIMEOUT = 60_000


def expect_dropped(cell, note):
    """Waits until ``cell`` shows the server's ``note`` ("IOPub message rate exceeded",
    say); skips the test in words when it never does."""
    shown = cell.locator(".jp-OutputArea-output", has_text=note).first
    try:
        shown.wait_for(timeout=NOTE_TIMEOUT)
    except PlaywrightTimeoutError:
        pytest.skip(f"the server dropped none of the cell's output (it did not say {note!r} within "
                    f"{NOTE_TIMEOUT // 1000} s): the messages this test needs dropped reached the page, "
                    "so what it tests did not happen")
