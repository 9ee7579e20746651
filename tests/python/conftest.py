import gc
import weakref

import pytest


class SentMessages(list):
    """Custom messages a widget sent to its browser view."""


@pytest.fixture
def sent(monkeypatch):
    """Records what widgets send with ``send``: a list of (widget, content)."""
    import ipywidgets

    record = SentMessages()

    def fake_send(self, content, buffers=None):
        record.append((self, content))

    monkeypatch.setattr(ipywidgets.Widget, "send", fake_send)
    return record


def browser_message(widget, content):
    """Deliver a custom message as the browser view would send it."""
    widget._handle_custom_msg(content, [])


def assert_collected(make):
    """``make()`` returns an object; once it is dropped, the cycle collector frees it."""
    ref = weakref.ref(make())
    gc.collect()
    assert ref() is None
