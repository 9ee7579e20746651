"""Driving the main window as the page does, and reading what it shows as a user reads it.

Forms are opened from the search (``open_offer``), buttons clicked by the message the page
sends (``page_click``), and what a view shows is read from its HTML lines and output areas
(``shown_texts``); ``raw_trace`` tells Python's own error from a sentence."""

import re

import ipywidgets

from zandoro.helper import closing

# The first line of Python's own error: "KeyError: 't2'", "ValueError", "pandas.errors.ParserError: ..."
EXCEPTION_LINE = re.compile(r"^\s*(?:[\w.]+\.)?[A-Z]\w*(?:Error|Exception|Warning|Exit|Interrupt)\b")


def widgets_in(widget):
    yield widget
    for child in getattr(widget, "children", ()):
        yield from widgets_in(child)


def shown_texts(widget):
    """The texts a widget tree shows: its HTML lines and what its output areas hold."""
    texts = []
    for part in widgets_in(widget):
        if isinstance(part, ipywidgets.Output):
            texts += [output.get("text", "") for output in part.outputs]
        elif isinstance(part, (ipywidgets.HTML, ipywidgets.Label)) and part.value:
            texts.append(part.value)
    return texts


def raw_trace(texts):
    """The first text that is Python's error rather than a sentence, or None."""
    for text in texts:
        lines = [line for line in re.sub(r"<[^>]+>", "\n", text).splitlines() if line.strip()]
        if "Traceback (most recent call last)" in text or (lines and EXCEPTION_LINE.match(lines[0])):
            return text
    return None


def error_panel_texts(outlet):
    """What an outlet's error panel shows, or nothing while it is hidden."""
    modal = outlet.__error_modal__
    return shown_texts(modal) if "zandoro-active-modal" in modal._dom_classes else []


def execute_button(widget):
    """The Execute button a widget tree shows (the page's, as the user sees it), or None."""
    for part in widgets_in(widget):
        if isinstance(part, ipywidgets.Button) and part.description == "Execute":
            return part
    return None


def page_click(button):
    """A click as the page sends it (a custom message on the button's comm); a button closed
    meanwhile cannot be reached by the page, but the kernel is made to run it anyway: the
    view must not act whatever way the click comes."""
    if closing.is_closed(button):
        button.click()
        return
    button.comm.handle_msg({"content": {"comm_id": button.comm.comm_id,
                                        "data": {"method": "custom", "content": {"event": "click"}}},
                            "buffers": []})


def open_offer(wrangler, name, timers):
    """The form ``name`` opened from the search as the page opens it: the form, or None when it could not
    be opened (the side panel says why)."""
    from zandoro._background import wait_for_background_work

    offer = next(offer for offer in wrangler.offers if offer.name == name)
    wrangler.open_transformation(offer)
    timers()
    wait_for_background_work(60)
    form = wrangler.side_window_outlet._last_viewable
    return form if isinstance(form, offer.cls) else None
