"""The base class of zandoro's transformation forms.

A form implements the hooks ``render()``, ``get_code()`` (pandas code written
against the placeholders ``DF_OLD`` and ``DF_NEW``) and ``get_description()``
(HTML), and where it needs them ``is_valid_transformation()``,
``get_metainfos()``, ``reset_preview_columns_selection()`` and
``get_exception_message(exception)``.  The base runs the step:

1. ``is_valid_transformation()``: a false answer does nothing, a ``ZandoroError``
   is shown to the user;
2. ``get_code()`` and ``get_description()``;
3. the code runs with ``pd``, ``np`` and ``DF_OLD`` bound, ``DF_OLD`` being a
   shallow copy of the step's input frame (copy-on-write keeps every earlier
   frame and the user's own frame unchanged, whatever the code assigns);
4. the result is the ``DF_NEW`` binding if the code made one, else the final
   ``DF_OLD`` binding; it goes into the result record ``result`` together with
   the code, the description, both frame names and the preview selection (code
   that binds no ``DF_NEW`` under a new result name is recorded as working on
   ``DF_NEW = DF_OLD.copy()``, so the exported code never changes its input);
5. the step is handed to the data-frame manager, which records it (or, for the
   last step reopened for editing, replaces it) and exports the code;
6. the outlet is closed.

A failure on the way is shown in the outlet and records nothing.

A column pandas cannot compute on (an Arrow type such as ``string_view`` or
``halffloat``, ``zandoro.arrow``) is refused by name, with the code
that turns it into one pandas computes on: before the code runs, when the code
names such a column and the form reads the values of the columns its code names
(``reads_values``; renaming, selecting and moving columns do not); and after a
failure that names the Arrow type of such a column of the input frame.  A step
that takes rows (a filter, sort or drop by another column) fails on a column whose
rows pandas cannot take (views, and lists, structs and maps holding them): its code
runs again with each such column it does not name read in its held form first, and
cast back to its own type where the result keeps it (``_run_taking_rows``).

A recorded step's form keeps no widget open once it is not the last step (nor
while it waits in the redo list, nor once the side panel shows another view in
its place: ``close_form_shown_no_more``): its widgets are closed until "Edit last
step" shows it again, which opens them anew with what they held.  A step the history
let go (the redo list a new step cleared, or a frame the undo limit or the memory
budget released) goes with its form: the history keeps its record only
(``RecordedStep``).  ``let_go_of_forms(history)`` does this after every change of
a history.  A form whose frame the history let go while the form was open never
acts on: it says so in its outlet (``FRAME_LET_GO_TEXT``), takes no more input
and records nothing.

A form shown in a window acts only on the window as it was shown on: once a step,
an undo, a redo or an edit changed the window (anywhere but through this form), its
Execute records nothing and says so (``WINDOW_CHANGED_TEXT``), and a form the window
hid before it was recorded (Undo, Redo, the side panel closed or given another view)
closes its widgets for good (``put_away``): nothing shows it again.  A form nobody
showed (made and executed by code) runs on the current frame, as it always did.  The
other views of the side panel that act on the window (the exports, the string
suggestions) do the same: they derive from ``WindowBoundView``, as the forms do.
"""

from __future__ import annotations

import copy
import datetime
import decimal
import functools
import json
import traceback
import weakref

import ipywidgets as widgets
import numpy as np
import pandas as pd

from zandoro._literals import code_literal
from zandoro.helper import closing
from zandoro.arrow import held as arrow_held
from zandoro.arrow import kinds as arrow_kinds
from zandoro.helper.error import ZandoroError
from zandoro.helper.names import check_result_name, replaced_value_note
from zandoro.helper.utils import DF_NEW, DF_OLD, log_action, log_error, notification, replace_code_placeholder
from zandoro.helper.viewable import Viewable

_RULE = "-" * 29 + "\n"

FRAME_LET_GO_TEXT = "The data this form was opened on is no longer kept in memory: open the form again."
WINDOW_CHANGED_TEXT = "The window changed since this form was opened: open it again."
VIEW_CHANGED_TEXT = "The window changed since this view was opened: open it again."
NO_COLUMNS_TEXT = "The dataframe has no columns.<br>There is no column {what}"


class FrameLetGo(ZandoroError):
    """A form (or a part of one) needed the frame it was opened on, which the history let go."""


class WindowChanged(ZandoroError):
    """A form was executed after its window changed (or hid it) since the form was shown."""


def _window_state(history):
    """What a form shown now sees of its window: the numbers of steps and of undone steps,
    and the current frame (held weakly).  None for a manager without a history."""
    steps = getattr(history, "transformations", None)
    redo = getattr(history, "redo_transformations", None)
    if not isinstance(steps, list) or not isinstance(redo, list):
        return None
    current = history.get_current_df()
    try:
        held = weakref.ref(current)
    except TypeError:  # a frame that cannot be referred to weakly: its identity
        held = id(current)
    return len(steps), len(redo), held


def _same_window_state(state, history):
    now = _window_state(history)
    if state is None or now is None:
        return state is now
    if state[:2] != now[:2]:
        return False
    held, current = state[2], history.get_current_df()
    return held() is current if isinstance(held, weakref.ref) else held == id(current)


def refuse_frame_without_columns(df, what):
    """A form that works on columns is not made for a frame without any (what "Select or drop
    columns" leaves when it drops every column): it says so, ``what`` naming what the form
    would have chosen a column for ("to sort the rows by")."""
    if len(df.columns) == 0:
        raise ZandoroError(NO_COLUMNS_TEXT.format(what=what))


HALF_FLOAT_INDEX_TEXT = "float16 indexes are not supported"
HALF_FLOAT_KERNEL_TEXT = "No matching signature found"


def _holds_half_floats(dtype):
    return isinstance(dtype, np.dtype) and dtype == np.float16


def _names_column(code, label):
    """Whether the step's ``code`` names the column ``label`` (as its literal, in either quotes)."""
    written = repr(label)
    if written in code:
        return True
    return isinstance(label, str) and f'"{label}"' in code


def half_float_refusal(columns):
    """The words that refuse numpy's 16-bit float columns ``columns`` for a step pandas cannot
    run on them: it makes no row or column labels of them (grouping, pivoting, binning,
    encoding) and reshapes none."""
    from zandoro.helper.names import shown_name

    named = [f"<b>{shown_name(str(label))}</b>" for label in columns]
    which = named[0] if len(named) == 1 else ", ".join(named[:-1]) + " and " + named[-1]
    holds = "column " + which + " holds" if len(named) == 1 else "columns " + which + " hold"
    it = "its type" if len(named) == 1 else "their types"
    return (f"The {holds} 16-bit floats (float16), which pandas cannot take for this step: it makes no row or "
            f"column labels of them and reshapes none.<br>Please change {it} to Float first (Change column type), "
            "then run the step again.")


def _code_scope(df):
    """What generated code runs with: pd, np, pa (pyarrow, where it is installed), Python's
    datetime, decimal and Decimal (values typed as dates and exact numbers) and a shallow
    copy of the input frame as DF_OLD."""
    scope = {"pd": pd, "np": np, "datetime": datetime, "decimal": decimal, "Decimal": decimal.Decimal,
             DF_OLD: df.copy(deep=False)}
    try:
        import pyarrow as pa
    except ImportError:  # pandas without pyarrow: no step reads an Arrow column
        return scope
    scope["pa"] = pa
    return scope


# The ids of the frame references (``_FrameRef``) whose frame is gone while something still
# holds the reference: while there is none, no form's frame is gone, and ``_frame_let_go``
# answers without walking the form.  A set's add and discard are whole under the
# interpreter's lock, from whatever thread the collector runs on.
_gone_frame_refs = set()
# The ids of the references of forms the history let go (``_let_go``): such a form never
# acts again, and waits only for the cycle collector; its frame going (the history let
# it go with the form) says nothing of the forms still open, which would otherwise be
# walked at every step until the collector ran.
_retired_frame_refs = set()


def _frame_gone(ref):
    if id(ref) not in _retired_frame_refs:
        _gone_frame_refs.add(id(ref))


def _frame_refs_in(objects):
    """The frame references held by ``objects`` (a form and its parts)."""
    refs = []
    for obj in objects:
        held = getattr(obj, "__dict__", None)
        if not held:
            continue
        refs.extend(value for key, value in list(held.items())
                    if key.endswith("_held_weakly") and isinstance(value, _FrameRef))
    return refs


def _retire_frame_refs(refs):
    for ref in refs:
        _retired_frame_refs.add(id(ref))  # first: a frame going meanwhile is not noted
        _gone_frame_refs.discard(id(ref))


class _FrameRef(weakref.ref):
    """A form's weak reference to its frame, which notes when the frame is gone and,
    once the reference itself goes, forgets it."""

    __slots__ = ()

    # the sets themselves: the module may be torn down first at exit
    def __del__(self, _gone=_gone_frame_refs, _retired=_retired_frame_refs):
        _gone.discard(id(self))
        _retired.discard(id(self))

    def __copy__(self):
        return self

    def __deepcopy__(self, memo):
        return self


class _WeakFrame:
    """The frame attribute of a form or of a part of one: the frame it was made for,
    held weakly.  The history holds that frame as long as the form needs it (while
    the form is open, and while its step is the last one, for "Edit last step");
    once the history lets it go, the form does not keep it alive."""

    def __init__(self, name):
        self.name = name
        self.key = f"_{name}_held_weakly"

    def __get__(self, obj, owner=None):
        if obj is None:
            return self
        try:
            held = obj.__dict__[self.key]
        except KeyError:
            raise AttributeError(self.name) from None
        if not isinstance(held, weakref.ref):
            return held
        frame = held()
        if frame is None:
            raise FrameLetGo(FRAME_LET_GO_TEXT)
        return frame

    def __set__(self, obj, frame):
        try:
            held = _FrameRef(frame, _frame_gone)
        except TypeError:  # None, or a value that cannot be referred to weakly
            held = frame
        obj.__dict__[self.key] = held


def hold_frame_weakly(cls, name="df"):
    """Make the attribute ``name`` of ``cls``'s objects hold its frame weakly (see ``_WeakFrame``)."""
    setattr(cls, name, _WeakFrame(name))
    return cls


def _widget_trees(roots):
    """The widgets ``roots`` show, with the widgets in their children."""
    found, stack, seen = [], list(roots), set()
    while stack:
        widget = stack.pop()
        if not isinstance(widget, widgets.Widget) or id(widget) in seen:
            continue
        seen.add(id(widget))
        found.append(widget)
        stack.extend(getattr(widget, "children", ()) or ())
    return found


def stacktrace_panel(exception, code=None):
    """A panel with the failure, the code that produced it (when known) and the stack trace."""
    panel = widgets.Output()
    panel.add_class("output-wrap-text")
    panel.append_stderr(f"{type(exception).__name__}: {exception}")
    panel.append_stderr("\n\n\n\n")
    if code is not None:
        panel.append_stderr("Code that produced the error:\n")
        panel.append_stderr(_RULE)
        panel.append_stderr(code)
        panel.append_stderr("\n\n\n\n")
    panel.append_stderr("Full stack trace:\n")
    panel.append_stderr(_RULE)
    panel.append_stderr("".join(traceback.format_exception(exception)))
    return panel


def error_content(view, exception):
    """The widget that shows a failure of ``view``'s action: the view's own message,
    else an error notification for a ``ZandoroError``, else the stack-trace panel.
    The environment flag SHOW_RAW_EXCEPTIONS always chooses the stack-trace panel."""
    from zandoro import _environment as env

    code = None
    try:
        code = view.get_final_code()
    except Exception:  # noqa: BLE001 - the panel leaves its code section out
        code = None
    if env.SHOW_RAW_EXCEPTIONS:
        return stacktrace_panel(exception, code)
    message = view.get_exception_message(exception)
    if message:
        return message
    if isinstance(exception, ZandoroError):
        return notification(str(exception), type="error")
    return stacktrace_panel(exception, code)


def show_error_in_outlet(outlet, content, form_widgets=()):
    """Show ``content`` in the outlet's error panel; an outlet without one shows it above the form."""
    show_error_modal = getattr(outlet, "show_error_modal", None)
    if show_error_modal is not None:
        # Made for this showing: the panel closes it when the next failure replaces it.
        show_error_modal(closing.disposable(content))  # hides the outlet's loader too
        return
    hide_loader = getattr(outlet, "hide_loader", None)
    if hide_loader is not None:
        hide_loader()
    box = closing.disposable(widgets.VBox([content, *form_widgets]))
    box.add_class("zandoro-view-content")
    outlet.set_content(box)


class WindowBoundView(Viewable):
    """A view of a window's side panel that acts on the window as it was when shown: a
    transformation form, the export views, the string suggestions.

    Once a step, an undo, a redo or an edit changed the window (anywhere but through this
    view), its action does nothing and says so (``window_changed_text``); a view the
    window hid before it acted (Undo, Redo, the side panel closed or given another view)
    closes its widgets for good (``put_away``).  A view nobody showed acts on the current
    frame.  Its actions call ``refused_for_changed_window()`` first."""

    window_changed_text = VIEW_CHANGED_TEXT

    def render_in(self, outlet):
        """Show the view in ``outlet``: from now on it acts on the window as it is now."""
        self.__dict__.pop("_put_away", None)
        self.__dict__.pop("_let_go_shown", None)
        self._shown_on = _window_state(self.framekeeper)
        super().render_in(outlet)

    def _window_changed(self):
        """Whether the window hid this view, or changed since the view was shown."""
        if self.__dict__.get("_put_away"):
            return True
        if "_shown_on" not in self.__dict__:
            return False
        return not _same_window_state(self._shown_on, self.framekeeper)

    def is_recorded(self):
        """Whether the view is a step of its history: a view that is no form never is."""
        return False

    def refused_for_changed_window(self):
        """Whether the window changed since the view was shown (or hid it): then the view says
        so and takes no more input."""
        if not self._window_changed():
            return False
        self._refuse_window_changed(WindowChanged(self.window_changed_text))
        return True

    def put_away(self):
        """The window hid this view before it acted (or was recorded), and nothing shows it
        again: its widgets close for good, and it never acts (``window_changed_text``)."""
        self._put_away = True
        self._close_dropped()
        reached = []
        closing.close_for_now(self, fence=self._fence(), reached=reached)
        if "_shares_parts" not in self.__dict__:
            # The frame it was opened on going says nothing of the forms still open (its own
            # check walks it, should anything show it again).
            self.__dict__["_retired"] = True
            _retire_frame_refs(_frame_refs_in(reached))

    def _fence(self):
        """What the view refers to but does not own: its outlet and its window's parts."""
        fk = self.framekeeper
        wrangler = getattr(fk, "wrangler", None)
        return (self.outlet, self.parent_tabs, fk, wrangler, getattr(wrangler, "side_window_outlet", None),
                getattr(fk, "tab_section", None))

    def _close_dropped(self):
        """Hook: close what the view's boxes stopped showing."""

    def _close_widgets_for_now(self, keep=()):
        """Close the view's open widgets (until a form's ``_reopen_widgets``)."""
        self._close_dropped()
        left_open, reached = [], []
        closed = closing.close_for_now(self, fence=self._fence(), keep=keep, left_open=left_open, reached=reached)
        self.__dict__.setdefault("_closed_for_now", []).extend(closed)
        # Its frame references as they are now: a closed form takes no new part until it opens again.
        self.__dict__["_frame_refs"] = _frame_refs_in(reached)
        if left_open:
            self.__dict__["_left_open"] = True

    def _call_outlet(self, name):
        method = getattr(self.outlet, name, None) if self.outlet is not None else None
        if method is not None:
            method()

    def _refuse_let_go(self, error):
        """The frame this view was opened on is gone, or the window changed since it was
        shown: say so in the outlet (not over the view, which takes no more input: its
        widgets close)."""
        self._let_go_shown = True
        why = "the window changed" if isinstance(error, WindowChanged) else "the form's frame was let go"
        log_error("catched error", self, why, error=error)
        outlet = self.outlet
        if outlet is not None:
            show_error_in_outlet(outlet, notification(str(error), type="error"))
        self._close_widgets_for_now()
        if outlet is not None and getattr(outlet, "show_error_modal", None) is not None \
                and getattr(outlet, "_last_viewable", None) is self:
            # The note is over the view's content box, whose widgets just closed: an empty
            # one takes its place (an open box never shows closed widgets).
            outlet.set_content(closing.disposable(widgets.VBox()))

    def _refuse_window_changed(self, error):
        """An action that reached the view after its window changed or hid it: the note, in
        the outlet shown again (the click was the user's, so is the answer), unless the
        outlet shows another view by now, which stays as it is."""
        outlet = self.outlet
        shown = getattr(outlet, "_last_viewable", self)
        is_visible = getattr(outlet, "is_visible", None)
        if shown is self or shown is None or (is_visible is not None and not is_visible()):
            _show_note_in(outlet, self, lambda: self._refuse_let_go(error))
            return
        self._call_outlet("hide_loader")
        self._let_go_shown = True
        log_error("catched error", self, "the window changed", error=error)
        self._close_widgets_for_now()


class Transformation(WindowBoundView):
    """Base class of the transformation forms.

    Takes the data-frame manager positionally or as ``framekeeper=``; any other
    keyword is accepted and ignored.
    """

    window_changed_text = WINDOW_CHANGED_TEXT

    def __init__(self, framekeeper=None, **kwargs):
        if framekeeper is None:
            raise TypeError(f"{type(self).__name__} needs the data-frame manager, positionally or as framekeeper=")
        super().__init__(framekeeper=framekeeper, **kwargs)
        self.result = None
        self._last_code = None

    # ------------------------------------------------------------ the input frame

    def _is_last_step(self):
        steps = self.framekeeper.transformations
        return bool(steps) and steps[-1] is self

    def get_df(self):
        """The frame this step transforms: the current frame, or, while this object
        is the last step and is being edited, the frame before it."""
        if self._is_last_step():
            return self.framekeeper.penultimate_df()
        return self.framekeeper.get_current_df()

    def get_df_name(self):
        """The variable name of the frame that ``get_df`` returns."""
        if self._is_last_step():
            return self.framekeeper.get_penultimate_df_name()
        return self.framekeeper.get_current_df_name()

    def eval_code(self, code):
        """The value of the expression ``code``, written against ``DF_OLD``, on the input frame."""
        return eval(compile(code, "<zandoro expression>", "eval"), _code_scope(self.get_df()))  # noqa: S307

    # ------------------------------------------------------------ widgets of the form

    def add_to(self, outlet):
        """Show the form in ``outlet``, where the user can change it and execute it (again).
        A form whose frame the history let go says so there instead."""
        if self._frame_let_go():
            self._show_let_go_in(outlet)
            return
        self._reopen_widgets()
        shown_before = list(self._content_widgets)
        # The boxes are watched before the page can show them: a pick that reaches the
        # kernel while the form is still being shown replaces a box's content too.
        self._watch_boxes(closing.reachable_from(self, fence=self._fence()))
        self.render_in(outlet)
        self._watch_boxes(closing.reachable_from(self, fence=self._fence()))
        # Shown again ("Edit last step"): what the earlier showing made for itself alone
        # (a label, a spacer) gave way to the new showing's and is closed.
        shown = {id(widget) for widget in self._content_widgets}
        dropped = [widget for widget in shown_before if id(widget) not in shown]
        if dropped:
            closing.close_dropped(dropped, self, fence=self._fence())

    def is_recorded(self):
        """Whether the form is a step of its history (done or undone)."""
        fk = self.framekeeper
        return any(step is self for step in (*getattr(fk, "transformations", ()),
                                             *getattr(fk, "redo_transformations", ())))

    # ------------------------------------------------------------ widgets while recorded, frames let go

    def _watch_boxes(self, objects):
        """Remember what the form's boxes stop showing (``_close_dropped`` closes it)."""
        for obj in objects:
            if isinstance(obj, widgets.Box) and not obj.__dict__.get("_zandoro_watched"):
                obj.__dict__["_zandoro_watched"] = True
                obj.observe(self._children_changed, names="children")

    def _children_changed(self, change):
        old, new = (value if isinstance(value, (list, tuple)) else () for value in (change["old"], change["new"]))
        shown = {id(widget) for widget in new}
        dropped = [widget for widget in old if id(widget) not in shown]
        if dropped:
            self.__dict__.setdefault("_dropped_widgets", []).extend(dropped)
        self._watch_boxes(_widget_trees(new))

    def _close_dropped(self):
        dropped = self.__dict__.pop("_dropped_widgets", None)
        if dropped:
            left = []
            closing.close_dropped(dropped, self, fence=self._fence(), left=left)
            if "_shares_parts" not in self.__dict__:
                # A part the form dropped (the chooser of a column picked before another) takes
                # no part in any form again: the frame it was opened on going says nothing of
                # the forms still open, which would otherwise be walked at every step until the
                # collector took the part.
                _retire_frame_refs(_frame_refs_in(left))

    def _reopen_widgets(self):
        self.__dict__.pop("_left_open", None)
        self.__dict__.pop("_frame_refs", None)
        closed = self.__dict__.pop("_closed_for_now", None)
        if closed:
            closing.reopen(closed)

    def _frame_let_go(self):
        """Whether a frame the form or one of its parts was opened on is gone."""
        if not _gone_frame_refs and "_retired" not in self.__dict__:
            return False  # no frame any form still kept was opened on is gone
        return any(ref() is None for ref in _frame_refs_in(closing.reachable_from(self, fence=self._fence())))

    def _show_let_go_in(self, outlet):
        self.outlet = outlet
        _show_note_in(outlet, self, lambda: self._refuse_let_go(FrameLetGo(FRAME_LET_GO_TEXT)))

    def _new_execute_button(self):
        from zandoro.widgets import Button

        return Button(description="Execute", style="primary", on_click=self._execute_clicked)

    def _execute_clicked(self, _button):
        self.execute()

    @functools.cached_property
    def new_df_name_input(self):
        """The field with the result frame's variable name; Enter executes the step."""
        from zandoro.widgets import Text

        field = Text(description="New dataframe name", value=str(self.get_df_name()), execute=self, width="md")
        # Under the field, as the name is typed: what the notebook holds under it and Execute replaces.
        note = widgets.HTML("", layout=widgets.Layout(display="none", max_width="300px"))
        note.add_class("zandoro-name-note")
        field.children = (*field.children, note)
        self.__dict__["_name_note"] = note
        field.on_change(self._result_name_typed)
        self._say_replaced(self._replaced_by(field.value.strip()))
        return field

    def _replaced_by(self, name):
        """What binding the result under ``name`` replaces of the user's in the notebook, in
        words (``names.replaced_value_note``), or None."""
        return replaced_value_note(name, getattr(self.framekeeper, "symbols", None), self.framekeeper)

    def _say_replaced(self, note):
        """Show ``note`` (None: nothing) under the result-name field."""
        field_note = self.__dict__.get("_name_note")
        self.__dict__["_name_note_said"] = note
        if field_note is None:
            return
        field_note.value = "" if note is None else (
            f'<div class="zandoro-notification zandoro-notification-warning">{note}</div>')
        field_note.layout.display = "none" if note is None else None

    def _result_name_typed(self, field):
        self._say_replaced(self._replaced_by(field.value.strip()))

    @functools.cached_property
    def rename_df_group(self):
        """The result-name field with the execute button; forms show it last."""
        group = widgets.HBox([self.new_df_name_input, self._new_execute_button()])
        group.add_class("zandoro-rename-df-group")
        return group

    @functools.cached_property
    def new_column_name_input(self):
        """The field with the result column's name; Enter executes the step."""
        from zandoro.widgets import Text

        return Text(description="New column name", execute=self, width="md")

    @functools.cached_property
    def relabeler_group(self):
        """The result-column field with the execute button."""
        group = widgets.HBox([self.new_column_name_input, self._new_execute_button()])
        group.add_class("zandoro-relabeler-group")
        return group

    def set_column(self, name):
        """Make ``name`` the form's column and the default name of the result column."""
        self.column = name
        self.new_column_name_input.value = str(name)

    # ------------------------------------------------------------ hooks

    def get_code(self):
        raise NotImplementedError(f"{type(self).__name__} does not implement get_code")

    def get_description(self):
        raise NotImplementedError(f"{type(self).__name__} does not implement get_description")

    def is_valid_transformation(self):
        return True

    def get_metainfos(self):
        return {}

    def reset_preview_columns_selection(self):
        return False

    def get_final_code(self):
        """The code of the last run, with the frames' real names."""
        if self._last_code is None:
            raise LookupError("no code has run yet")
        return self._last_code

    # ------------------------------------------------------------ running the step

    def execute(self):
        """Run the step; True when it was recorded.  A failure is shown in the outlet
        (and raised when the form has no outlet to show it in)."""
        self._call_outlet("show_loader")
        try:
            done = self._apply_step()
        except Exception as error:
            if self.outlet is None:
                raise
            if isinstance(error, WindowChanged):
                self._refuse_window_changed(error)
            elif isinstance(error, FrameLetGo):
                self._refuse_let_go(error)
            else:
                self._show_error(error)
            return False
        self._call_outlet("hide_loader")
        if done and self.outlet is not None:
            self.outlet.hide()
        return done

    def _new_df_name(self, old_df_name):
        # A form that never showed the result-name field keeps the input's name.
        if "new_df_name_input" not in self.__dict__:
            return old_df_name
        name = self.new_df_name_input.value.strip()
        # Bound in the notebook, where the code of this and every later step runs: a name
        # that code or the notebook uses (pd, len, Out) is refused with one that works.
        check_result_name(name, getattr(self.framekeeper, "symbols", None) or ())
        # What the name holds of the user's is replaced only once the form said so: a name
        # whose value changed since (or a field set without a word) is named first.
        note = self._replaced_by(name)
        if note is not None and self.__dict__.get("_name_note_said") != note:
            self._say_replaced(note)
            raise ZandoroError(f"{note} Please click Execute again to replace it, or type another name.")
        return name

    # Whether the step reads the values of the columns its code names: a column pandas
    # cannot compute on among them is refused before the code runs.
    reads_values = True

    def _apply_step(self):
        try:
            return self._apply_checked_step()
        except ZandoroError:
            raise
        except Exception as error:
            refusal = self._unheld_failure(error)
            if refusal is None:
                refusal = self._half_float_failure(error)
            if refusal is None:
                raise
            raise refusal from error

    def _half_float_failure(self, error):
        """The refusal of numpy's 16-bit float columns, where ``error`` is pandas' failure on
        them (it makes no index of them, and its reshaping has no kernel for them), or None.
        pandas may say so in the cause of its own error ("agg function failed")."""
        said, cause = [], error
        while cause is not None and len(said) < 8:
            said.append(str(cause))
            cause = cause.__cause__ or cause.__context__
        said = "\n".join(said)
        is_index = HALF_FLOAT_INDEX_TEXT in said
        if not is_index and HALF_FLOAT_KERNEL_TEXT not in said:
            return None
        try:
            df = self.get_df()
        except Exception:  # noqa: BLE001 - no frame to name a column of: the failure as it is
            return None
        if not isinstance(df, pd.DataFrame):
            return None
        halves = [label for label, dtype in zip(df.columns, df.dtypes) if _holds_half_floats(dtype)]
        code = self._last_code or ""
        named = [label for label in halves if _names_column(code, label)]
        if not named and is_index:
            named = halves  # the failure says they are 16-bit floats: every such column may be the one
        if not named:
            return None
        return ZandoroError(half_float_refusal(named))

    def _unheld_failure(self, error):
        """The refusal of a column pandas cannot compute on that ``error`` names by its
        Arrow type, or None."""
        try:
            df = self.get_df()
        except Exception:  # noqa: BLE001 - no frame to name a column of: the failure as it is
            return None
        if not isinstance(df, pd.DataFrame) or not arrow_held.unheld_columns(df):
            return None
        said = str(error)
        for label, dtype in zip(df.columns, df.dtypes):
            if not arrow_kinds.computes(dtype) and str(arrow_kinds.arrow_type(dtype)) in said:
                return arrow_held.UnheldColumn(arrow_held.unheld_refusal(label, dtype, str(self.get_df_name())), label)
        return None

    def _refuse_unheld_in(self, code):
        """Refuse a column pandas cannot compute on that ``code`` names, when the step
        reads the values of the columns its code names."""
        if self.reads_values:
            arrow_held.refuse_unheld_named(self.get_df(), code, str(self.get_df_name()))

    def _apply_checked_step(self):
        # Never half-way: a form whose frame is gone records nothing, whatever it could still read.
        if self._frame_let_go():
            raise FrameLetGo(FRAME_LET_GO_TEXT)
        if self._window_changed():
            raise WindowChanged(self.window_changed_text)
        if not self.is_valid_transformation():
            return False
        code = self.get_code()
        self._refuse_unheld_in(code)
        description = self.get_description()
        # Read from the form's fields, as the description: before the code runs, while
        # they are at hand (after a code over many rows, little of the window still is).
        facts = self._usage_facts()
        old_df_name = self.get_df_name()
        new_df_name = self._new_df_name(old_df_name)
        self._last_code = replace_code_placeholder(code, old_df_name=old_df_name, new_df_name=new_df_name)

        scope, run = self._run_taking_rows(code)
        if run is not code:
            code = run
            self._last_code = replace_code_placeholder(code, old_df_name=old_df_name, new_df_name=new_df_name)
        if DF_NEW in scope:
            result_df = scope[DF_NEW]
        else:
            result_df = scope[DF_OLD]
            if new_df_name != old_df_name:
                # The exported code binds the new name, and works on a copy under
                # that name: run in the notebook, it leaves the input's frame as the
                # step did (the step ran on a copy too).
                code = f"{DF_NEW} = {DF_OLD}.copy()\n{replace_code_placeholder(code, old_df_name=DF_NEW)}"
        if not isinstance(result_df, (pd.DataFrame, pd.Series)):
            raise ZandoroError(f"The step produced a value of type {type(result_df).__name__}, not a dataframe.")

        record = {
            "result_df": result_df,
            "code": code,
            "description": description,
            "old_df_name": old_df_name,
            "new_df_name": new_df_name,
            "preview_columns_selection": None if self.reset_preview_columns_selection() else self._preview_selection(),
        }
        # Normalizing first means that a record the manager cannot take never
        # replaces the one this step holds; the manager's own pass then finds
        # nothing left to do.
        self.framekeeper._maybe_normalize_transformation(record)
        self._detach_from_earlier_steps()
        self.result = record
        self.framekeeper.update_transformation(self)
        if "_name_note" in self.__dict__:
            self._say_replaced(None)  # the name is the window's now
        if "_shown_on" in self.__dict__:
            # Its own step: the form acts on (an edit of that step) until the window changes.
            self._shown_on = _window_state(self.framekeeper)
        self._log_usage(facts)
        return True

    def _run_taking_rows(self, code):
        """The scope the step's ``code`` leaves, and the code that left it.  Pandas takes rows of the whole frame
        to filter, sort or drop them, and takes no rows of some Arrow columns (views, and lists, structs and maps
        that hold them: ``arrow_kinds.untaken``).  Where the code fails on such a column it does not name, it runs
        again with those columns read in their held form first (the same values in a type pandas takes rows of),
        each given its own type again where the result keeps it in that form."""
        try:
            return self._run_code(code), code
        except Exception as error:
            frame = self.get_df()
            if not isinstance(frame, pd.DataFrame) or not arrow_kinds.fails_on_untaken(error):
                raise
            labels = [label for label, dtype in zip(frame.columns, frame.dtypes)
                      if arrow_kinds.untaken(dtype) and not arrow_held.named_in_code(label, code)]
            if not labels or frame.columns.has_duplicates:
                raise
        lines = [f"{DF_NEW} = {DF_OLD}.copy(deep=False)"]
        for label in labels:
            column = f"{DF_NEW}[{code_literal(label)}]"
            lines.append(f"{column} = {arrow_held.held_form_code(frame[label].dtype, column)}")
        read = "\n".join(lines) + "\n" + replace_code_placeholder(code, old_df_name=DF_NEW)
        scope = self._run_code(read)
        result = scope.get(DF_NEW)
        for label in labels:
            given = arrow_kinds.given_type_code(frame[label].dtype)
            if (given is None or not isinstance(result, pd.DataFrame) or result.columns.has_duplicates
                    or label not in result.columns
                    or result[label].dtype != arrow_held.held_form(frame[label].iloc[:0]).dtype):
                continue
            line = f"{DF_NEW}[{code_literal(label)}] = {DF_NEW}[{code_literal(label)}].astype({given})"
            try:
                exec(compile(line, "<zandoro step>", "exec"), scope)  # noqa: S102 - the step's own code
            except Exception:  # noqa: BLE001 - a type pyarrow casts nothing back to: the held form stays
                continue
            read += "\n" + line
        return scope, read

    def _run_code(self, code):
        """Run the step's code on a shallow copy of its input frame; the scope it leaves."""
        scope = _code_scope(self.get_df())
        exec(compile(code, "<zandoro step>", "exec"), scope)  # noqa: S102 - running the generated step is the job
        return scope

    def _preview_selection(self):
        try:
            return self.framekeeper.get_preview_columns_selection()
        except KeyError:
            return None

    def _detach_from_earlier_steps(self):
        # Executing a form that is an earlier step (not the last one) makes a new
        # step; the earlier position keeps a copy with its own record, so that
        # the history keeps the code and frame it had.
        steps = self.framekeeper.transformations
        for position, step in enumerate(steps[:-1]):
            if step is self:
                steps[position] = copy.copy(self)
                # The two share their parts: letting one go says nothing of the other's frames.
                self.__dict__["_shares_parts"] = steps[position].__dict__["_shares_parts"] = True

    def _usage_facts(self):
        try:
            return self.get_metainfos() or {}
        except Exception as error:  # noqa: BLE001 - usage facts never undo a recorded step
            log_error("transformation", self, "get_metainfos failed", error=error)
            return {}

    def _log_usage(self, facts):
        action = "execute"
        if facts:
            action += " " + json.dumps(facts, default=str)
        log_action("transformation", self, action)

    def _show_error(self, error):
        log_error("catched error", self, "show error modal", error=error)
        show_error_in_outlet(self.outlet, error_content(self, error), self._content_widgets)


def _show_note_in(outlet, view, say):
    """Make ``view`` the outlet's view, let ``say`` put its note there, and show the outlet."""
    show_view = getattr(outlet, "show_view", None)
    if show_view is not None:
        show_view(view)
    say()
    show = getattr(outlet, "show", None)
    if show is not None:
        show()


class RecordedStep:
    """What the history keeps of a step it let go the form of: the step's record
    (``result``: its code, description and names; its frame was released)."""

    __slots__ = ("result", "__weakref__")
    _let_go_shown = True

    def __init__(self, result):
        self.result = result

    def add_to(self, outlet):
        """The form is gone: the outlet says so."""
        _show_note_in(outlet, self, lambda: show_error_in_outlet(outlet, notification(FRAME_LET_GO_TEXT, type="error")))


def _is_form(step):
    return isinstance(step, Transformation)


def _closed_for_now(step):
    return "_closed_for_now" in step.__dict__


def _let_go(step, awake, let_go):
    if _is_form(step):
        if _closed_for_now(step) and "_left_open" not in step.__dict__:
            # Its widgets all closed when it stopped being shown (an undone step), and a
            # form closed so opens none until "Edit last step" opens it again: no walk.
            step._close_dropped()
        else:
            step._close_widgets_for_now(keep=awake)
        step.__dict__.pop("_closed_for_now", None)  # never opened again
        step.__dict__.pop("_left_open", None)
        refs = step.__dict__.pop("_frame_refs", ())
        if "_shares_parts" not in step.__dict__:
            _retire_frame_refs(refs)
        step.__dict__["_retired"] = True  # its own check walks it still (a side panel may show it)
        let_go.append(step)


def close_form_shown_no_more(view, shown, unshow):
    """The side panel showed the recorded form ``view`` and now shows ``shown`` (the user
    opened another form or view): once ``unshow()`` took the form's content box out of
    the panel, the form's widgets close until "Edit last step" shows it again, keeping
    what they hold (as once its step is no longer the last one).  Done here, where the
    user waits for a form to open rather than for a step's frame, the next step finds
    the earlier form closed already."""
    if not _is_form(view) or not view.is_recorded() or _closed_for_now(view):
        return
    unshow()
    view._close_widgets_for_now(keep=[shown] if shown is not None else ())


def _forget_hidden_view(history, let_go):
    """A hidden side panel still holds the form it showed last, and its content box the
    form's widgets: a form let go is no longer kept there (a step made elsewhere, such
    as a column renamed from its quick access, discards the form without another view
    replacing it), nor a form whose widgets closed until "Edit last step" shows it (the
    open content box would show closed widgets to a page that loads the window again).
    The panel shows a view anew whenever it opens again."""
    side = getattr(getattr(history, "wrangler", None), "side_window_outlet", None)
    is_visible = getattr(side, "is_visible", None)
    if is_visible is None or is_visible():
        return
    shown = getattr(side, "_last_viewable", None)
    if shown is None or not (any(shown is step for step in let_go) or _is_form(shown) and _closed_for_now(shown)):
        return
    side._last_viewable = None
    # An empty view in its place: the form's content box is replaced, and closed with it.
    side._maybe_add_default_view()
    side._render_view()


def let_go_of_forms(history, discarded=()):
    """After a change of ``history`` (a data-frame manager): the steps ``discarded`` (the
    redo list a new step cleared) go with their frames, forms and widgets; the steps
    whose frames were released keep their records only; the forms of the steps that
    are not last, and of the undone ones, close their widgets until "Edit last step"
    shows them; a form open in the window's side panel whose frame is gone says so.
    Tidying up: a failure goes to the error log, never to the change.  Gives back the
    list of the frames the discarded steps held, which only the list holds now: the
    caller drops them (the history, once its window follows the step)."""
    gone_frames = []
    try:
        _let_go_of_forms(history, discarded, gone_frames)
    except Exception as error:  # noqa: BLE001 - reported through the error log
        log_error("transformation", "let_go_of_forms", "forms could not be let go", error=error)
    return gone_frames


def _let_go_of_forms(history, discarded, gone_frames):
    steps = history.transformations
    redo = history.redo_transformations
    last = steps[-1] if steps else None
    awake = [last] if _is_form(last) else []
    last_record = getattr(last, "result", None)
    let_go = []
    for step in discarded:
        if step is last or any(step is other for other in redo):
            continue
        record = getattr(step, "result", None)
        if isinstance(record, dict) and record is not last_record:
            frame = record.get("result_df")
            if frame is not None:
                gone_frames.append(frame)
            record["result_df"] = None
        _let_go(step, awake, let_go)
    bindings = getattr(history, "_namespace_bindings", None)
    if gone_frames and isinstance(bindings, dict):
        # The manager's note of what it bound; the user's name keeps its copy.
        gone = {id(frame) for frame in gone_frames}
        for name, bound in list(bindings.items()):
            if id(bound[0]) in gone:
                del bindings[name]
    # From the step before the last back to the first one already let go.
    for position in range(len(steps) - 2, -1, -1):
        step = steps[position]
        if isinstance(step, RecordedStep):
            break
        if not _is_form(step):
            continue
        record = step.result
        if isinstance(record, dict) and record.get("result_df") is None:
            steps[position] = RecordedStep(record)
            _let_go(step, awake, let_go)
        elif not _closed_for_now(step):
            step._close_widgets_for_now(keep=awake)
    for step in redo:
        if _is_form(step) and not _closed_for_now(step):
            step._close_widgets_for_now(keep=awake)
    _forget_hidden_view(history, let_go)
    _refuse_open_forms_let_go(history)


def refuse_open_forms_let_go(history):
    """A form open in the side panel of ``history``'s window whose frame is gone, or whose
    widgets closed since its step is no longer the last one, says so and takes no more
    input (see ``let_go_of_forms``); a failure goes to the error log."""
    try:
        _refuse_open_forms_let_go(history)
    except Exception as error:  # noqa: BLE001 - reported through the error log
        log_error("transformation", "refuse_open_forms_let_go", "an open form could not be refused", error=error)


def _refuse_open_forms_let_go(history):
    side = getattr(getattr(history, "wrangler", None), "side_window_outlet", None)
    is_visible = getattr(side, "is_visible", None)
    if is_visible is None or not is_visible():
        return
    view = getattr(side, "_last_viewable", None)
    if not _is_form(view) or getattr(view, "_let_go_shown", False):
        return
    if view._frame_let_go():
        view._refuse_let_go(FrameLetGo(FRAME_LET_GO_TEXT))
    elif _closed_for_now(view):
        # The form "Edit last step" showed, and a step recorded elsewhere made it no longer the
        # last one: its widgets closed, and the side panel says why in their place.
        view._refuse_let_go(WindowChanged(view.window_changed_text))
