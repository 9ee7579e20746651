"""The main window of one managed data frame.

Layout (CSS classes in brackets, styles in frontend/style/wrangler.css)::

    [zandoro-wrangler-toolbar]  search box | Undo | Redo | Exploration | Export to variable |
                                Export to CSV |                     name · rows × columns
    [zandoro-wrangler-main]     grid of the current frame           | side window (a form)
    [zandoro-wrangler-panels]   History (steps, "Edit last step")   | Code (Copy code)

The search box lists every transformation of the catalogue whose class can be
imported, by name, with its synonyms under the name; typing searches both.
Picking one opens its form in the side window, which has a loader and an
error panel; executing the form records the step with the data-frame manager,
which then calls ``df_did_change()`` here: grid, status line, history, code and
the undo/redo buttons follow the current frame.

"Exploration" opens (or selects) the exploration tab of the frame in the tab
section; it draws itself again whenever the frame changed. "Export to variable"
and "Export to CSV" open their views in the side window. A double-click on a
cell of a text column shows the cell's text; selecting part of it and clicking
"Suggestions" opens the string suggestions for that text in the side window,
from which the split, replace and filter forms open preset with it.

The Code panel gets the code by change and its "Copy code" copies the panel's text
in the browser (_code.py): the whole code goes to the page once a step, in the
live export.

The manager sends its live code export message through ``grid``; the browser
side of the extension writes the code into the cell below the window. With the
option "global.show_live_code_export" off the manager still sends its message,
with the empty code; the grid keeps that one from the browser, so an export
cell that an earlier run made is left as it is.
"""

from __future__ import annotations

import html
import weakref

import ipywidgets as widgets

from zandoro.grid import ZdoGrid
from zandoro.grid._cells import column_kind
from zandoro.helper import (
    SideWindow,
    TabSection,
    TabViewable,
    Viewable,
    log_action,
    log_error,
    show_loader_and_maybe_error_modal,
)
from zandoro.helper import closing
from zandoro.arrow.kinds import TEXT, arrow_kind
from zandoro.arrow.shown import shown_values_dtype
from zandoro.helper.transformation import (
    WindowBoundView,
    close_form_shown_no_more,
    error_content,
    show_error_in_outlet,
)
from zandoro.wrangler._code import CodeCopyButton, CodeText
from zandoro.wrangler._history import HistoryList
from zandoro.wrangler._offers import available_offers, search_options

LIVE_CODE_EXPORT = "zdo_live_code_export"

# The grid of the main window shows the frame; it is no editor (an edit would
# change only the grid's copy and never become a step).
GRID_OPTIONS = {"editable": False, "forceFitColumns": False, "maxVisibleRows": 15, "textSelection": True}

NO_CODE_TEXT = "No code yet: every step you apply adds its pandas code here."
# Said when a click on "Edit last step" reaches the kernel after the step was undone.
NO_STEP_TO_EDIT_TEXT = "There is no step to edit: the window changed since \"Edit last step\" was shown."

# The texts of the history panel, as the data-frame manager's own history view has them.
EMPTY_HISTORY_TEXT = "Currently, there is nothing to show. Please add some transformations"
USER_STEPS_HEADING = "<b>Manual user transformations:</b>"
# Shown once the memory budget released saved frames (option "global.undo_memory_budget").
MEMORY_NOTE_TEXT = ("Undo reaches fewer steps than usual: the frames of this history are large, so the results "
                    "of older steps were let go to keep memory free.")
# Shown in every window while what no budget can release is above it (zandoro.helper.framesize):
# the head (with what a step needs beside it, so that the kernel's reach is told whole), then a
# sentence for each place that holds a part of it.
HELD_NOTE_TEXT = ("The windows and the notebook keep {held} that no memory budget can release, more than the "
                  "budget of {budget}. A step needs room on top of that for its own input and result: the next step "
                  "on one of these frames needs about as much again as that frame while it runs.")
HELD_IN_WINDOWS_TEXT = ("{size} is in the open windows (each window's starting and current frames, its last step's "
                        "input and undone steps): closing the windows you no longer need frees it.")
HELD_IN_GONE_PAGES_TEXT = ("{size} is held by windows of a page that is gone (a closed tab, or one taken to another "
                           "address): another open tab of their notebook may still show them, so they stay open; "
                           "running their cells in that tab, or closing it, frees it.")
HELD_IN_RESULTS_TEXT = ("{size} is in {cells} and the frames their last runs started from: running those cells "
                        "with other code or deleting them frees it, and binding a cell's result name to something "
                        "else frees the frame its last run started from (closing a window does not).")
HELD_IN_NAMES_TEXT = ("{size} is in names the steps and export cells bound in the notebook ({names}): deleting them "
                      "(<code>del {first}</code>), or keeping the frame's own name in \"New dataframe name\", "
                      "frees it. An export cell's next run binds its names again.")
# The names a note lists at most; the others are counted.
HELD_NAMES_SHOWN = 8


def held_note_text(held):
    """The windows' note of ``held`` (zandoro.helper.framesize.Held): what no budget can
    release is above the budget, and where it is."""
    from html import escape

    from zandoro.helper.framesize import size_text

    parts = [HELD_NOTE_TEXT.format(held=size_text(held.held), budget=size_text(held.budget))]
    if held.windows:
        parts.append(HELD_IN_WINDOWS_TEXT.format(size=size_text(held.windows)))
    if held.gone:
        parts.append(HELD_IN_GONE_PAGES_TEXT.format(size=size_text(held.gone)))
    if held.results:
        cells = f"{held.cells} export cell's result" if held.cells == 1 else f"{held.cells} export cells' results"
        parts.append(HELD_IN_RESULTS_TEXT.format(size=size_text(held.results), cells=cells))
    if held.names:
        shown = [f"<code>{escape(name)}</code>" for name in held.named[:HELD_NAMES_SHOWN]]
        more = len(held.named) - len(shown)
        if more > 0:
            shown.append(f"{more} more")
        parts.append(HELD_IN_NAMES_TEXT.format(size=size_text(held.names), names=", ".join(shown),
                                               first=escape(held.named[0])))
    return " ".join(parts)


def _classes(widget, *names):
    for name in names:
        widget.add_class(name)
    return widget


def _box(kind, children, *names):
    return _classes(kind(list(children)), *names)


def preview_frame(df, selection):
    """The part of ``df`` that the grid shows for a preview column selection.

    The selection is the record the column reduction of the analysis views keeps:
    {"type": "column_names", "value": [labels]} shows those columns (in that order,
    the ones the frame has), {"type": "[First 100 columns]"} and
    {"type": "[Last 100 columns]"} the first and the last hundred; anything else
    (None, "[All columns]", a selection none of whose columns is left) shows the
    whole frame.
    """
    if not isinstance(selection, dict):
        return df
    kind = selection.get("type")
    if kind == "[First 100 columns]":
        return df.iloc[:, :100]
    if kind == "[Last 100 columns]":
        return df.iloc[:, -100:]
    if kind != "column_names":
        return df
    present = {}
    for position, label in enumerate(df.columns):
        present.setdefault(label, position)
    positions = []
    labels = selection.get("value")
    for label in () if labels is None else labels:
        try:
            position = present.get(label)
        except TypeError:  # a label that cannot be a column name
            continue
        if position is not None and position not in positions:
            positions.append(position)
    if not positions or len(positions) == df.shape[1] and positions == sorted(positions):
        return df
    return df.iloc[:, positions]


def _same(first, second):
    """Whether two preview selections are equal (one holding arrays or odd values counts as changed)."""
    try:
        return bool(first == second)
    except Exception:  # noqa: BLE001 - a comparison that fails means "redraw"
        return False


def _count(number, word):
    return f"{number:,} {word}{'' if number == 1 else 's'}"


class MainGrid(ZdoGrid):
    """The grid of the main window; it carries the manager's live code export
    message to the browser only while the manager's live export is on.  A browser
    that may have missed one (the server said it dropped messages) asks for the
    current export with {"type": "send_live_code_export"}, answered by the manager's
    export message as it is now (its revision names the last change)."""

    def __init__(self, framekeeper, df, **kwargs):
        self._framekeeper = framekeeper
        super().__init__(df, **kwargs)

    def _msg_send_live_code_export(self, _content):
        wrangler = self._framekeeper.wrangler
        if wrangler is not None and wrangler.grid is self:
            self._framekeeper.send_live_code_export_again()

    def send(self, content, buffers=None):
        if isinstance(content, dict) and content.get("type") == LIVE_CODE_EXPORT \
                and not self._framekeeper.show_live_code_export:
            return
        super().send(content, buffers)

    def close(self):
        # The window goes with its grid: what its history keeps no longer counts, the one
        # memory budget of the kernel is checked again, and what the window held goes back
        # to the system once the cell being run ends (framesize.cell_ran).
        was_open = not closing.is_closed(self)
        super().close()
        if was_open:
            from zandoro.helper import framesize

            framesize.window_closed()


class WranglerSideWindow(SideWindow):
    """The side window of the main window. Closing the error panel of a form that
    could not be opened closes the side window too: there is nothing under it.

    A form or another view that acts on the window (an export, the string suggestions) that
    the side window stops showing before it was recorded or acted (the window hid it: Undo,
    Redo, the close button; or another view took its place) is put away: nothing shows it
    again, so its widgets close and it never acts (``WindowBoundView.put_away``).
    A recorded form the side window stops showing closes its widgets until "Edit last step"
    shows it again (``close_form_shown_no_more``)."""

    def hide_error_modal(self):
        super().hide_error_modal()
        # nor under the note that a form's frame was let go: the form takes no input
        if isinstance(self._last_viewable, _FormOpener) or getattr(self._last_viewable, "_let_go_shown", False):
            self.hide()

    def hide(self):
        super().hide()
        if _put_away(self._last_viewable):
            # The panel shows a view anew whenever it opens again: an empty one until then.
            self._last_viewable = None
            self._maybe_add_default_view()
            self._render_view()

    def show_view(self, view):
        replaced = self._last_viewable
        super().show_view(view)
        if replaced is view:
            return
        if _put_away(replaced):
            self._render_view()  # its content box goes now, whatever the new view shows
        else:
            close_form_shown_no_more(replaced, view, self._render_view)


def _put_away(view):
    """Put away ``view`` if it is a view that acts on the window (a form, an export, the
    string suggestions) and its history does not hold it; whether it was."""
    if not isinstance(view, WindowBoundView) or view.__dict__.get("_put_away") or view.is_recorded():
        return False
    view.put_away()
    return True


class _FormOpener(Viewable):
    """Opens a transformation form in the side window behind its loader; a form
    that cannot be made shows its failure in the side window's error panel."""

    def __init__(self, wrangler, offer):
        super().__init__(framekeeper=wrangler.framekeeper, parent_tabs=wrangler.parent_tabs)
        self.wrangler = wrangler
        self.offer = offer
        self.outlet = wrangler.side_window_outlet

    def show_opening(self):
        """The side window shows the form's name at once; the loader covers it until the form is there."""
        outlet = self.outlet
        outlet.show_view(self)
        outlet.set_title(html.escape(self.offer.name, quote=False))
        outlet.set_content(closing.disposable(_classes(widgets.VBox(), "zandoro-wrangler-opening")))
        outlet.show()

    @show_loader_and_maybe_error_modal
    def open(self):
        # What the opening makes is heard of: a form that cannot be opened (made, or
        # shown, on a frame it cannot work on) leaves none of it open.
        with closing.building(self) as builds:
            try:
                form = self.offer.open(framekeeper=self.framekeeper, parent_tabs=self.parent_tabs)
                form.add_to(self.outlet)
            except Exception:
                made = list(builds.made)
                self.outlet.show_view(self)  # the opener again: a form that came so far is put away
                shown = {id(widget) for widget in closing.reachable_from(self.outlet)
                         if isinstance(widget, widgets.Widget)}
                closing.close_trees([widget for widget in made if id(widget) not in shown])
                raise
        log_action("general", "Wrangler", f"open transformation {self.offer.name}")


class _Note(Viewable):
    """A note in the side window with nothing under it: closing the note closes the window."""

    _let_go_shown = True  # what the side window reads: no view under the note

    def __init__(self, wrangler, title, text):
        super().__init__(framekeeper=wrangler.framekeeper, parent_tabs=wrangler.parent_tabs)
        self.outlet = wrangler.side_window_outlet
        self.title = title
        self.text = text

    def show(self):
        from zandoro.helper import notification

        outlet = self.outlet
        outlet.show_view(self)
        outlet.set_title(html.escape(self.title, quote=False))
        outlet.set_content(closing.disposable(widgets.VBox()))
        show_error_in_outlet(outlet, notification(self.text, type="error"))
        outlet.show()


def _log_edit_click(_button):
    log_action("general", "HistoryView", "click edit last transformation button")


class HistoryPanel:
    """The history of the main window in its container ``box``: what the manager's
    ``render_steps()`` draws (the notes of the frame's normalization, a row per step,
    "Edit last step" while the last step can be undone, or a note that there is
    nothing yet; once the memory budget released older frames, one line that says
    so; while the undo limit greys Undo out with steps left, one line that says why;
    while what no budget can release is above the budget, one line that says how
    much), kept up by change instead of drawn again.  The rows of the steps are one
    widget (``HistoryList``), which sends what changed: a new step adds its row, an
    undo drops the row of the step it took back, an edited last step's row shows its
    new description.  The history changes at its end only, so what is kept is found
    from there: a step costs the same, and adds no widget, however long the history is."""

    def __init__(self, box, framekeeper):
        self.box = box
        self.framekeeper = framekeeper
        self._list = widgets.VBox()  # shown while there is something to list
        self._empty = None  # the note that there is nothing, made when first needed
        self._notes = None  # the normalization notes: the manager normalizes once, when it is made
        self._heading = None
        self._memory_note = None  # made once the manager released frames for memory
        self._held_note = None  # made once what no budget can release was above it
        self._limit_note = None  # made once the undo limit greyed Undo out
        self._edit_button = None
        self._rows = _classes(HistoryList(), "zandoro-wrangler-history-rows")
        # Weak references to the steps whose rows are shown, oldest first: a step the
        # history let go goes (the rows show its record's description).
        self._steps = []

    def update(self):
        """Follow the manager's history."""
        if closing.is_closed(self.box):  # the window is gone: nothing more to show
            return
        fk = self.framekeeper
        steps = fk.transformations
        normalized = bool(fk._df_was_normalized())
        self._follow(steps)
        held = self._held()
        if not steps and not normalized:
            if self._empty is None:
                self._empty = widgets.HTML(EMPTY_HISTORY_TEXT)
            if held is None:
                self._show(self._empty)
                return
        children = []
        if not steps and not normalized:
            children.append(self._empty)
        if normalized:
            if self._notes is None:
                self._notes = list(fk._maybe_add_normalization_descriptions([]))
            children += self._notes
            if steps:
                if self._heading is None:
                    self._heading = widgets.HTML(USER_STEPS_HEADING)
                children.append(self._heading)
        if steps:
            children.append(self._rows)
        if getattr(fk, "released_for_memory", False):
            if self._memory_note is None:
                self._memory_note = _classes(widgets.HTML(MEMORY_NOTE_TEXT), "zandoro-wrangler-memory-note")
            children.append(self._memory_note)
        undo = fk.undo_is_possible()
        limit = None if undo else fk.undo_limit_note()  # why Undo is greyed out with steps left
        if limit is not None:
            self._limit_note = _note(self._limit_note, limit, "zandoro-wrangler-undo-limit-note")
            children.append(self._limit_note)
        if held is not None:
            children.append(held)
        if undo:
            children.append(self._edit())
        children = tuple(children)
        if not _same_widgets(self._list.children, children):
            self._list.children = children
        self._show(self._list)

    def _held(self):
        """The note that what no budget can release is above the budget, while it is."""
        from zandoro.helper import framesize

        held = framesize.held_over_budget()
        if held is None:
            return None
        self._held_note = _note(self._held_note, held_note_text(held), "zandoro-wrangler-held-note")
        return self._held_note

    def _follow(self, steps):
        """Show the rows of ``steps``, sending only what changed since the rows shown."""
        shown = self._steps
        keep = min(len(shown), len(steps))
        # Steps are added, taken back and edited at the end: the last step shown that
        # is still in place has every step before it in place too.
        while keep and _referred(shown[keep - 1]) is not steps[keep - 1]:
            keep -= 1
        rows = self._rows.rows
        # Only the last step can be edited, and only while it is the last.
        if keep and rows[keep - 1] != _description(steps[keep - 1]):
            keep -= 1
        del shown[keep:]
        added = steps[keep:]
        shown.extend(_reference(step) for step in added)
        self._rows.show_rows(keep, [_description(step) for step in added])

    def _edit(self):
        if self._edit_button is None:
            from zandoro.widgets import Button

            self._edit_button = Button(description="Edit last step", icon="pencil", style="primary")
            self._edit_button.on_click(_log_edit_click)
            self._edit_button.on_click(self._edit_clicked)
        return self._edit_button

    def _show(self, widget):
        if not _same_widgets(self.box.children, (widget,)):
            self.box.children = (widget,)

    def _edit_clicked(self, _button):
        """Show the last step's form in the side window; a click the page sent before the undo
        that took the last step back (or greyed Undo out) finds no step to edit, and says so."""
        fk = self.framekeeper
        if fk.transformations and fk.undo_is_possible():
            fk._open_edit_last_transformation()
            return
        wrangler = fk.wrangler
        if wrangler is not None:
            _Note(wrangler, "Edit last step", NO_STEP_TO_EDIT_TEXT).show()


def _note(note, text, css_class):
    """``note`` (an HTML line, made when None) showing ``text``; only a changed text is sent."""
    if note is None:
        return _classes(widgets.HTML(text), css_class)
    if note.value != text:
        note.value = text
    return note


def _reference(step):
    try:
        return weakref.ref(step)
    except TypeError:  # a step that cannot be referred to weakly is held
        return step


def _referred(reference):
    return reference() if isinstance(reference, weakref.ref) else reference


def _description(step):
    return step.result["description"]


def _same_widgets(first, second):
    return len(first) == len(second) and all(a is b for a, b in zip(first, second))


class Wrangler(TabViewable):
    """The main window of one managed data frame: grid, search of every
    transformation, side window for their forms, undo/redo, history and code.

    ``Wrangler(framekeeper=<DfManager>, parent_tabs=<TabSection>)`` registers
    itself with the manager; add it to the tab section with ``add_tab``.
    """

    def __init__(self, framekeeper=None, parent_tabs=None, **kwargs):
        if framekeeper is None:
            raise TypeError("Wrangler needs the data-frame manager as framekeeper=")
        super().__init__(framekeeper=framekeeper, parent_tabs=parent_tabs, **kwargs)
        self._shown = None  # (frame, selection) the grid shows
        self._updates = 0  # how often the views followed the manager

        self.offers = available_offers()
        self.search = self._new_search_box()
        self.undo_button = _classes(
            self._button("Undo", "undo", self._undo_clicked, "Undo the last step"), "zandoro-wrangler-undo")
        self.redo_button = _classes(
            self._button("Redo", "repeat", self._redo_clicked, "Redo the step undone last"), "zandoro-wrangler-redo")
        self.exploration_button = _classes(
            self._button("Exploration", "bar-chart", self._exploration_clicked,
                         "Explore the current dataframe in a tab of its own"), "zandoro-wrangler-exploration")
        self.export_variable_button = _classes(
            self._button("Export to variable", "code", self._export_variable_clicked,
                         "Bind a copy of the current dataframe to a variable of the notebook"),
            "zandoro-wrangler-export-variable")
        self.export_csv_button = _classes(
            self._button("Export to CSV", "download", self._export_csv_clicked,
                         "Write the current dataframe to a CSV file"), "zandoro-wrangler-export-csv")
        self.status = _classes(widgets.HTML(), "zandoro-wrangler-status")

        df = self._preview()
        self.grid = MainGrid(framekeeper, df, grid_options=GRID_OPTIONS)
        self.grid.on("text_selected", self._text_selected)
        self._shown = (framekeeper.get_current_df(), framekeeper.get_preview_columns_selection())
        self.side_window_outlet = WranglerSideWindow()

        self.history = _box(widgets.VBox, [], "zandoro-wrangler-history")
        self.history_panel = HistoryPanel(self.history, framekeeper)
        # The Code panel and its copy button share one copy of the code in the browser.
        self.code = _classes(CodeText(empty_text=NO_CODE_TEXT), "zandoro-wrangler-code")
        self.copy_button = _classes(CodeCopyButton(code_source=self.code), "zandoro-wrangler-copy")

        self.layout_box = self._build_layout()
        framekeeper.register_wrangler(self)
        self._update_views()

    # ------------------------------------------------------------ widgets

    @staticmethod
    def _button(description, icon, on_click, tooltip):
        from zandoro.widgets import Button

        return Button(description=description, icon=icon, on_click=on_click, tooltip=tooltip)

    def _new_search_box(self):
        from zandoro.widgets import Singleselect

        options = search_options(self.offers)
        placeholder = "Search transformations: filter, sort, rename ..." if options \
            else "No transformations are installed yet"
        return Singleselect(options=options, placeholder=placeholder, enabled=bool(options),
                            search_descriptions=True, on_change=self._search_changed,
                            css_classes=["zandoro-wrangler-search"])

    def _build_layout(self):
        toolbar = _box(widgets.HBox, [self.search, self.undo_button, self.redo_button, self.exploration_button,
                                      self.export_variable_button, self.export_csv_button, self.status],
                       "zandoro-wrangler-toolbar")
        grid_area = _box(widgets.VBox, [self.grid], "zandoro-wrangler-grid-area")
        main = _box(widgets.HBox, [grid_area, self.side_window_outlet], "zandoro-wrangler-main")
        history_panel = self._panel("History", [], self.history, "zandoro-wrangler-history-panel")
        code_panel = self._panel("Code", [self.copy_button], self.code, "zandoro-wrangler-code-panel")
        panels = _box(widgets.HBox, [history_panel, code_panel], "zandoro-wrangler-panels")
        return _box(widgets.VBox, [toolbar, main, panels], "zandoro-wrangler")

    @staticmethod
    def _panel(title, tools, body, name):
        heading = _classes(widgets.HTML(title), "zandoro-wrangler-panel-title")
        header = _box(widgets.HBox, [heading, *tools], "zandoro-wrangler-panel-header")
        return _box(widgets.VBox, [header, body], "zandoro-wrangler-panel", name)

    # ------------------------------------------------------------ the view

    def render(self):
        self.set_title("Data")
        self.set_content(self.layout_box)

    def df_did_change(self):
        """The managed frame changed (a step, an undo or a redo): grid, status,
        history, code and buttons follow it."""
        self._update_views()

    def tab_got_selected(self):
        """Nothing to do: every change reached this window already."""

    # ------------------------------------------------------------ updating

    def _preview(self):
        fk = self.framekeeper
        return preview_frame(fk.get_current_df(), fk.get_preview_columns_selection())

    def _update_views(self):
        self._updates += 1
        fk = self.framekeeper
        df = fk.get_current_df()
        selection = fk.get_preview_columns_selection()
        # The grid is given a frame only when there is a new one to show.
        if self._shown is None or self._shown[0] is not df or not _same(self._shown[1], selection):
            shown = preview_frame(df, selection)
            self.grid.df = shown
            self._shown = (df, selection)
        else:
            shown = self.grid.df
        self.status.value = self._status_html(df, shown)
        self.undo_button.disabled = not fk.undo_is_possible()
        self.redo_button.disabled = not fk.redo_is_possible()
        self.history_panel.update()
        code = self.whole_code()
        self.code.show_code(code)
        self.copy_button.disabled = not code

    def _status_html(self, df, shown):
        name = html.escape(str(self.framekeeper.get_current_df_name()), quote=False)
        rows, columns = df.shape
        text = f"<b>{name}</b> · {_count(rows, 'row')} × {_count(columns, 'column')}"
        if shown.shape[1] != columns:
            text += f" (showing {shown.shape[1]:,})"
        return f'<span class="zandoro-wrangler-status-text">{text}</span>'

    def whole_code(self):
        """The pandas code of the whole history with the real names: the imports
        it needs, the setup code, every step and, last, the current frame's name."""
        return self.framekeeper.get_code_export()

    # ------------------------------------------------------------ actions

    def _search_changed(self, box):
        position = box.value
        if position is None:
            return
        box.value = None  # ready for the next search; the change back is ignored above
        self.open_transformation(self.offers[position])

    def open_transformation(self, offer):
        """Open the form of ``offer`` (an entry of ``offers``) in the side window."""
        opener = _FormOpener(self, offer)
        opener.show_opening()
        opener.open()

    def _exploration_clicked(self, _button):
        self.open_exploration()

    def _export_variable_clicked(self, _button):
        from zandoro.views.namestash import ExportToVariableView

        self._open_in_side_window(ExportToVariableView, "open export to variable")

    def _export_csv_clicked(self, _button):
        from zandoro.views.commafile import ExportToCSVView

        self._open_in_side_window(ExportToCSVView, "open export to csv")

    def open_exploration(self):
        """Select the frame's exploration tab, opening it first when there is none."""
        tabs = self.parent_tabs
        if tabs is None:
            return None
        from zandoro.views.framepicture import DfVisualization

        for window in list(tabs.windows):
            if isinstance(getattr(window, "tab_viewable", None), DfVisualization):
                window.show()
                return window
        window = tabs.add_tab(DfVisualization(framekeeper=self.framekeeper, parent_tabs=tabs))
        log_action("general", "Wrangler", "open exploration tab")
        return window

    def open_suggestions(self, column, text):
        """The string suggestions for ``text``, a part of a value of the text column ``column``,
        in the side window; the forms they open show there too."""
        from zandoro.views.texthints import SuggestStringManipulation

        self._open_in_side_window(
            lambda **options: SuggestStringManipulation(self.side_window_outlet, column, text, **options),
            "open string suggestions")

    def _text_selected(self, event, _grid):
        column = event["column"]
        df = self.framekeeper.get_current_df()
        try:
            dtype = df[column].dtype
            # Texts in any storage, an Arrow dictionary of texts among them (a column the grid
            # shows through another, by the kind of that one).
            is_text = arrow_kind(dtype) == TEXT or column_kind(shown_values_dtype(dtype)) in ("text", "object")
        except (KeyError, TypeError, ValueError, AttributeError):  # not one column of the current frame
            return
        if is_text:
            self.open_suggestions(column, event["text"])

    def _open_in_side_window(self, make_view, action):
        """Show a new view made by ``make_view(framekeeper=..., parent_tabs=...)`` in the
        side window; a view that cannot be made or drawn shows its failure there."""
        outlet = self.side_window_outlet
        try:
            view = make_view(framekeeper=self.framekeeper, parent_tabs=self.parent_tabs)
            view.render_in(outlet)
        except Exception as error:  # noqa: BLE001 - shown to the user in the side window
            log_error("catched error", self, f"{action} failed", error=error)
            show_error_in_outlet(outlet, error_content(self, error))
            outlet.show()
            return
        log_action("general", "Wrangler", action)

    def _undo_clicked(self, _button):
        self._run_history_action("undo")

    def _redo_clicked(self, _button):
        self._run_history_action("redo")

    def _run_history_action(self, name):
        # A click the page sent before its button greyed out reaches the kernel all the
        # same: the history goes no further than the buttons and the history's note
        # promise (undo never past the undo limit nor onto a released frame).
        possible = self.framekeeper.undo_is_possible if name == "undo" else self.framekeeper.redo_is_possible
        if not possible():
            return
        # A form in the side window was made for the frame before the change.
        self.side_window_outlet.hide()
        updates = self._updates
        try:
            getattr(self.framekeeper, name)()
            log_action("general", "Wrangler", f"click {name} button")
        except Exception as error:  # noqa: BLE001 - shown to the user in the window's error panel
            log_error("catched error", self, f"{name} failed", error=error)
            if self.outlet is None:
                raise
            show_error_in_outlet(self.outlet, error_content(self, error), self._content_widgets)
        finally:
            # The manager's change notice updated the window, unless the action failed before it.
            if self._updates == updates:
                self._update_views()

    def get_exception_message(self, exception):
        return None


class MainTabSection(TabSection):
    """The tab section of a frame displayed in a notebook: the main window is its
    first tab, which cannot be closed."""

    def __init__(self, framekeeper, **kwargs):
        super().__init__(framekeeper, **kwargs)
        self.wrangler = None

    def show_ui(self):
        """Called when the interactive window is shown: a section without a
        selected tab selects the main window."""
        if self.active_window is None and self.wrangler is not None and self.wrangler.outlet is not None:
            self.wrangler.outlet.show()


def create_ui_for_shellshow(df, symbols=None, df_name=None):
    """The interactive window of a displayed frame: a data-frame manager, a tab
    section and the main window as its first tab (not closable). ``symbols`` is
    the notebook namespace (None or empty: the manager fetches it).

    The window works on a copy-on-write shallow copy of ``df`` (no data copied),
    so what a cell later does to ``df`` in place never reaches the window.  Its
    name is ``df_name``, or else the first name under which ``df`` itself is
    bound in the namespace now (the display hook looks it up while the frame is
    displayed, before any later cell can rebind it), or else "YOUR_DF".  The
    export-cell check learns of the window, so that the window's export cell
    starts from ``df`` as the window got it (zandoro.setup.exportcell).
    """
    from zandoro.framekeeper import DfManager
    from zandoro.helper.names import variable_names_of
    from zandoro.setup import exportcell

    if not symbols:
        from zandoro.setup.nameshelf import get_nameshelf

        symbols = get_nameshelf()
    if df_name is None:
        names = variable_names_of(df, symbols)
        df_name = names[0] if names else "YOUR_DF"
    framekeeper = DfManager(df.copy(deep=False), symbols, df_name=df_name)
    exportcell.window_shown(framekeeper, df)
    tabs = MainTabSection(framekeeper)
    wrangler = Wrangler(framekeeper=framekeeper, parent_tabs=tabs)
    tabs.wrangler = wrangler
    tabs.add_tab(wrangler, closable=False)
    return tabs


__all__ = ["MainGrid", "MainTabSection", "Wrangler", "create_ui_for_shellshow", "preview_frame"]
