"""The copy button: label, classes, the one-second "Copied!" confirmation."""

import time

import ipywidgets
import pytest
import traitlets

from zandoro.widgets import BaseCopyButton, Button, CopyButton


def classes(widget):
    return list(widget._dom_classes)


class Pauses(list):
    """Pauses taken: (seconds, label of the watched button during the pause)."""

    button = None

    def watch(self, button):
        self.button = button


@pytest.fixture
def pauses(monkeypatch):
    """Replaces the blocking sleep, which the button looks up when it pauses."""
    record = Pauses()
    monkeypatch.setattr(time, "sleep",
                        lambda seconds: record.append((seconds, record.button and record.button.description)))
    return record


@pytest.mark.parametrize(
    "cls,kwargs,label,expected",
    [
        (CopyButton, {}, "Copy code", ["zandoro-button-secondary", "zandoro-copy-button"]),
        (CopyButton, {"style": "primary", "copy_string": "df.head()"}, "Copy code",
         ["zandoro-button-primary", "zandoro-copy-button"]),
        # as the function hints build it: the code line as label and as text to copy, no style
        (CopyButton, {"description": "df.describe()", "copy_string": "df.describe()", "style": None,
                      "css_classes": ["zandoro-button-function-hint"]}, "df.describe()",
         ["zandoro-button-function-hint", "zandoro-copy-button"]),
        (CopyButton, {"description": "", "icon": "copy"}, "",
         ["zandoro-icon-button", "zandoro-button-secondary", "zandoro-copy-button"]),
        (BaseCopyButton, {}, "", ["zandoro-button-secondary", "zandoro-copy-button"]),
        (BaseCopyButton, {"description": "Copy", "css_classes": ["a", "b"], "style": None}, "Copy",
         ["a", "b", "zandoro-copy-button"]),
    ],
)
def test_label_and_classes(cls, kwargs, label, expected):
    b = cls(**kwargs)
    assert b.description == label
    assert b.copy_string == kwargs.get("copy_string", "")
    assert classes(b) == expected
    assert isinstance(b, Button) and isinstance(b, ipywidgets.Button)


def test_arguments():
    b = CopyButton("Copy the code", layout=ipywidgets.Layout(width="200px"))
    assert (b.description, b.layout.width) == ("Copy the code", "200px")
    with pytest.raises(TypeError, match="positional"):
        CopyButton("label", "icon")
    with pytest.raises(TypeError, match="positional"):
        BaseCopyButton("label")
    with pytest.raises(ValueError, match=r"one of \['primary', 'secondary'\]"):
        CopyButton(style="Primary")
    with pytest.raises(traitlets.TraitError):
        CopyButton(copy_string=3)


def test_click_shows_copied_for_one_second_then_the_label(pauses):
    b = CopyButton("Copy code", copy_string="df = df.dropna()")
    pauses.watch(b)
    labels = []
    b.observe(lambda change: labels.append(change.new), "description")
    b.click()
    assert pauses == [(1, "Copied!")]
    assert type(pauses[0][0]) is int
    assert labels == ["Copied!", "Copy code"]
    assert (b.description, b.copy_string) == ("Copy code", "df = df.dropna()")


def test_confirmation_runs_between_the_constructor_callback_and_later_ones(monkeypatch):
    events = []
    b = CopyButton("Label", on_click=lambda w: events.append(("given", w, w.description)))
    b.on_click(lambda w: events.append(("later", w, w.description)))
    monkeypatch.setattr(time, "sleep", lambda seconds: events.append(("pause", b.description)))
    b.click()
    assert events == [("given", b, "Label"), ("pause", "Copied!"), ("later", b, "Label")]


def test_a_browser_click_runs_the_confirmation(pauses):
    b = CopyButton()
    pauses.watch(b)
    b._handle_custom_msg({"event": "click"}, [])
    assert pauses == [(1, "Copied!")] and b.description == "Copy code"


def test_two_clicks_each_restore_the_label(pauses):
    b = CopyButton("x = 1")
    labels = []
    b.observe(lambda change: labels.append(change.new), "description")
    b.click()
    b.click()
    assert labels == ["Copied!", "x = 1", "Copied!", "x = 1"]
    assert len(pauses) == 2


def test_on_click_called_directly_changes_the_label_like_a_click(pauses):
    b = CopyButton("Copy code", copy_string="abc")
    pauses.watch(b)
    assert b._on_click() is None
    assert pauses == [(1, "Copied!")] and (b.description, b.copy_string) == ("Copy code", "abc")


def test_a_base_copy_button_has_no_confirmation(pauses):
    calls = []
    b = BaseCopyButton(description="Copy", on_click=calls.append)
    b.click()
    assert calls == [b] and pauses == [] and b.description == "Copy"
    assert not hasattr(b, "_on_click")


def test_each_button_confirms_itself(pauses):
    a, b = CopyButton("a"), CopyButton("b")
    pauses.watch(b)
    b.click()
    assert pauses == [(1, "Copied!")] and a.description == "a"


def test_an_interrupted_pause_leaves_copied(monkeypatch):
    b = CopyButton("Copy code")

    def interrupted(seconds):
        raise KeyboardInterrupt

    monkeypatch.setattr(time, "sleep", interrupted)
    with pytest.raises(KeyboardInterrupt):
        b.click()
    assert b.description == "Copied!"
    # the next click remembers "Copied!" as the label to restore
    monkeypatch.setattr(time, "sleep", lambda seconds: None)
    b.click()
    assert b.description == "Copied!"


def test_the_pause_is_the_real_blocking_sleep():
    # no stand-in: the click returns only after the pause, with the label restored
    b = CopyButton("Copy code")
    labels = []
    b.observe(lambda change: labels.append(change.new), "description")
    b.click()
    assert labels == ["Copied!", "Copy code"]
