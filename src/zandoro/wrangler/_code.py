"""The Code panel of the main window and its "Copy code" button, which share one copy
of the code in the browser.

``CodeText`` holds the code of the history as its lines in its synced trait ``lines``
(no lines: no code yet): a browser view made later (a page loaded again) gets the whole
code with the widget's state.  A change is sent as what changed only, the custom
message ``{"type": "code_lines", "revision": n, "edits": [[start, stop, [line, ...]],
...]}``: the browser replaces its lines ``start`` to ``stop`` with the given ones, edit
by edit (frontend/src/codetext.ts).  A step adds its lines and changes the last one (the
current frame's name), and perhaps the imports at the top; the lines between are
neither sent again nor kept twice.  How the revision goes with each change and a
browser that cannot apply one asks for the whole state is the revisioned list's
(``_revisioned.RevisionedList``).  The page never writes ``lines``, ``revision`` nor
``empty_text``: a state update from it that does is not taken
(``zandoro._messages.KernelOwned``).

``CodeCopyButton`` is the copy button that copies the text of a ``CodeText``
(``code_source``), read in the browser when it is clicked: the code is never sent to
it.
"""

from __future__ import annotations

import ipywidgets
from traitlets import Instance, List, Unicode

from zandoro._version import __widgets_version__
from zandoro.widgets import CopyButton

from ._revisioned import RevisionedList

__all__ = ["LINES_MESSAGE", "CodeCopyButton", "CodeText", "line_edits"]

LINES_MESSAGE = "code_lines"


# How far into the changed lines a shared run is looked for: the imports at the top
# change by a few lines at most.
HEAD_LINES = 12


def _common_prefix(old, new):
    """The number of leading items ``old`` and ``new`` share (halving the span: each
    comparison of two slices runs at C speed)."""
    low, high = 0, min(len(old), len(new))
    while low < high:
        middle = (low + high + 1) // 2
        if old[low:middle] == new[low:middle]:
            low = middle
        else:
            high = middle - 1
    return low


def line_edits(old, new):
    """The edits that turn the list ``old`` into ``new``: [(start, stop, lines)], each
    ``old[start:stop] = lines``, the last in the list first, so that applied in order
    each one's positions are those of ``old``.  The lines both share at the start and
    at the end are left out, and so is a run they share between a change at the top
    (the imports) and one at the end (a step and the frame's name): at most two edits."""
    start = _common_prefix(old, new)
    rest = min(len(old), len(new)) - start
    end = _common_prefix(old[len(old) - rest:][::-1], new[len(new) - rest:][::-1])
    old_middle, new_middle = old[start:len(old) - end], new[start:len(new) - end]
    # The longest run the middles share that starts within their first lines.
    run, at_old, at_new = 0, 0, 0
    for i in range(min(len(old_middle), HEAD_LINES)):
        for j in range(min(len(new_middle), HEAD_LINES)):
            if old_middle[i] == new_middle[j] and len(old_middle) - i > run and len(new_middle) - j > run:
                shared = _common_prefix(old_middle[i:], new_middle[j:])
                if shared > run:
                    run, at_old, at_new = shared, i, j
    if run == 0:
        return [(start, len(old) - end, new_middle)] if old_middle or new_middle else []
    edits = [(start + at_old + run, len(old) - end, new_middle[at_new + run:]),
             (start, start + at_old, new_middle[:at_new])]
    return [edit for edit in edits if edit[0] != edit[1] or edit[2]]


@ipywidgets.register
class CodeText(RevisionedList):
    """The code of a history, drawn by the browser as preformatted text (as text: no
    markup in it is read), or ``empty_text`` while there is no code."""

    _model_name = Unicode("ZdoCodeTextModel").tag(sync=True)
    _model_module = Unicode("zandoro").tag(sync=True)
    _model_module_version = Unicode(__widgets_version__).tag(sync=True)
    _view_name = Unicode("ZdoCodeTextView").tag(sync=True)
    _view_module = Unicode("zandoro").tag(sync=True)
    _view_module_version = Unicode(__widgets_version__).tag(sync=True)

    # The lines of the code.  Changed in place by ``show_code``, which sends the
    # change itself: the widget library would send every line.
    lines = List(Unicode()).tag(sync=True)
    empty_text = Unicode("").tag(sync=True)
    _kernel_owned = ("lines", "empty_text")

    @property
    def text(self):
        """The code shown (the empty text: none)."""
        return "\n".join(self.lines)

    def show_code(self, code):
        """Show ``code`` (the empty text: none), sending only the lines that changed."""
        with self._sending:
            lines = self.lines
            edits = line_edits(lines, code.split("\n") if code else [])
            if not edits:
                return
            for start, stop, replacement in edits:
                lines[start:stop] = replacement
            self._send_change(LINES_MESSAGE,
                              edits=[[start, stop, replacement] for start, stop, replacement in edits])


class CodeCopyButton(CopyButton):
    """"Copy code" for the text of a ``CodeText``: the browser reads it from that
    widget when the button is clicked."""

    _model_name = Unicode("ZdoCodeCopyButtonModel").tag(sync=True)
    code_source = Instance(CodeText, allow_none=True).tag(sync=True, **ipywidgets.widget_serialization)
    _kernel_owned = ("code_source",)
