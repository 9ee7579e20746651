"""The analysis base: what turns the analysis functions of ``zandoro.lumaro.corpus``
into notebook views.

Views
    ``Embeddable``       a widget that builds its content at once: constructing a
                         subclass hands every argument to ``init_embeddable``, which
                         shows widgets with ``set_content(*widgets)``
    ``AsyncEmbeddable``  the same, but ``init_embeddable`` runs in the background
                         while the view shows ``self.loading``

Decorators of analysis functions (each call of the decorated name returns one view)
    ``embeddable_plain_blocking`` / ``embeddable_plain_async``
        the function returns a widget, or a tuple of widgets shown one below the
        other (a None in the tuple, such as a switched-off function hint, is left out)
    ``embeddable_with_outlet_blocking`` / ``embeddable_with_outlet_async``
        the function receives ``outlet`` (a box whose children it sets) and
        ``loading``, unless the caller passed them, and returns the outlet
    ``user_exposed_function``  supplies a data-frame manager (``framekeeper``) when
                               notebook code calls without one
    ``catch_empty_df``         shows a notice instead of calling with an empty frame,
                               and calls with the frame as the views read it
                               (``call_on_readable_frame``)
    ``reads_nan_as_missing``   reads a NaN held in an Arrow float column as a missing value
    ``log_function``           records each call in the usage log

Lazy content: ``new_lazy_widget_decorator`` and ``lazy_widget_old`` make the
(placeholder, render callback) pair of a lazy tab entry.

Failures: a blocking view lets the error of its function reach the caller.
Background work (async views, ``execute_asynchronously``) runs on a daemon thread,
off the kernel's message thread; its failures are written to the error log and
shown in the view in place of the content, never dropped.  A view closed before
its content is ready (its tab or window went away) shows nothing more: every
widget its build made, also after the view was closed, is closed with it
(``closing.building``).  The loading widget of an async view
is closed once the content has replaced it.  A view shown as a notebook cell's
result is closed when that cell runs again (``closing.track_display``).
"""

from __future__ import annotations

import contextvars
import functools
import html
import inspect
import threading
import traceback

import ipywidgets as widgets
import pandas as pd

from zandoro import _background
from zandoro.helper import closing
from zandoro.arrow import held as arrow_held
from zandoro.arrow import shown as arrow_shown
from zandoro.helper.error import ZandoroError
from zandoro.helper.utils import log_error, log_view, notification
from zandoro.helper.viewbox import ViewBox

__all__ = [
    "Embeddable",
    "AsyncEmbeddable",
    "embeddable_plain_blocking",
    "embeddable_plain_async",
    "embeddable_with_outlet_blocking",
    "embeddable_with_outlet_async",
    "user_exposed_function",
    "catch_empty_df",
    "reads_nan_as_missing",
    "log_function",
    "new_lazy_widget_decorator",
    "lazy_widget_old",
    "get_loading_widget",
    "css_spinner",
    "execute_asynchronously",
]

_LOG_CATEGORY = "lumaro"


# ---------------------------------------------------------------- small widgets

def css_spinner():
    """HTML text of a spinning loading indicator."""
    return '<span class="zandoro-spinner" role="status" aria-label="loading"></span>'


_LOADING_CLASS = "zandoro-loading-widget"


class _LoadingWidget(closing.OpenedWhenShown, widgets.HTML):
    """A loading indicator: it reaches the browser when a view shows it, and not
    at all when the content takes its place before that."""


def get_loading_widget():
    """A new loading indicator: the spinner and " Loading ..."."""
    return _LoadingWidget(css_spinner() + " Loading ...", _dom_classes=[_LOADING_CLASS])


def _is_loading_widget(widget):
    return isinstance(widget, _LoadingWidget)


def _escape(text):
    return html.escape(str(text), quote=False)


def _error_widget(error, context):
    """The notification that replaces a view's content after ``error``.

    A ``ZandoroError`` carries a message written as HTML by the system itself;
    every other error is shown as its type and text, escaped, with the stack
    trace behind a toggle.
    """
    if isinstance(error, ZandoroError):
        return notification(str(error), type="error")
    trace = "".join(traceback.format_exception(type(error), error, error.__traceback__))
    message = (
        f"<b>{_escape(context)} failed.</b><br>{_escape(type(error).__name__)}: {_escape(error)}"
        f"<details><summary>Full stack trace</summary><pre>{_escape(trace)}</pre></details>"
    )
    return notification(message, type="error")


def _report(error, context):
    log_error(_LOG_CATEGORY, context, "analysis view failed", error=error)
    return _error_widget(error, context)


def _name_of(function):
    return getattr(function, "__qualname__", None) or getattr(function, "__name__", None) or repr(function)


# ---------------------------------------------------------------- background work

def execute_asynchronously(function, view=None):
    """Run ``function()`` once on a daemon thread and return without waiting.

    ``function`` builds ``view`` (``closing.building``): a view closed meanwhile closes
    every widget the build made.  Without ``view``, a thread started by a build goes
    on with that build.  A failure is written to the error log.  Returns the thread.
    """
    builds = None if view is not None else closing.current_builds()

    def run():
        try:
            if view is None and builds is None:
                function()
                return
            with closing.building(view, builds):
                function()
        except Exception as error:  # noqa: BLE001 - reported through the error log
            log_error(_LOG_CATEGORY, _name_of(function), "background call failed", error=error)

    thread = threading.Thread(target=_background.as_started_here(run), name="zandoro-background", daemon=True)
    _background.register(thread)
    thread.start()
    return thread


# ---------------------------------------------------------------- views

def _as_widgets(result):
    """The widgets a function result stands for, in order; None entries are left out."""
    items = result if isinstance(result, tuple) else (result,)
    return [item for item in items if item is not None]


class _View(ViewBox):
    """The box every analysis view is: ``set_content`` replaces what it shows; once its
    kernel is gone it says so and takes no input (``zandoro.helper.viewbox``)."""

    def __init__(self, children=(), **kwargs):
        # The class and the first content go with the widget's first state, so
        # that the browser gets one message per view, not three.
        classes = [*kwargs.pop("_dom_classes", ()), "zandoro-embeddable"]
        super().__init__(children=[child for child in children if child is not None], _dom_classes=classes, **kwargs)

    def set_content(self, *content):
        """Show the given widgets, one below the other, in place of what the view showed."""
        shown = [widget for widget in content if widget is not None]
        if closing.is_closed(self):
            closing.close_trees(shown)
            return
        self.children = shown

    def __repr__(self):
        # The cell's result is formatted (its text form too) while the view may still
        # build on another thread: the text names the view only, so formatting never
        # reads the widgets half made there, which would give them parts of its own
        # (a layout, a style) that nothing shown holds and no closing reaches.
        return f"{type(self).__name__}()"

    def _repr_mimebundle_(self, **kwargs):
        # Shown as a cell's result (or displayed by it): when that cell runs again,
        # its output and with it this view are gone, and the view's widgets are closed.
        closing.track_display(self)
        return super()._repr_mimebundle_(**kwargs)

    def _show_error(self, error, context):
        if closing.is_closed(self):
            return  # the view went away: whatever stopped its work has no one to tell
        self.set_content(_report(error, context))


class Embeddable(_View):
    """A view that builds its content when it is constructed.

    Subclasses override ``init_embeddable``, which receives the constructor's
    arguments, and show their widgets with ``set_content``.  An error of
    ``init_embeddable`` reaches the caller.
    """

    def __init__(self, *args, **kwargs):
        super().__init__()
        self.init_embeddable(*args, **kwargs)

    def init_embeddable(self, *args, **kwargs):
        raise NotImplementedError(f"{type(self).__name__} does not define init_embeddable")


class AsyncEmbeddable(_View):
    """A view that builds its content in the background.

    The view shows ``self.loading`` at once; ``init_embeddable`` then runs off the
    kernel's message thread with the constructor's arguments.  If it fails, the
    error is logged and shown in the view.
    """

    def __init__(self, *args, **kwargs):
        super().__init__()
        self.loading = get_loading_widget()
        self.set_content(self.loading)
        execute_asynchronously(functools.partial(self._build, args, kwargs), view=self)

    def _build(self, args, kwargs):
        try:
            self.init_embeddable(*args, **kwargs)
        except Exception as error:  # noqa: BLE001 - shown in the view
            self._show_error(error, type(self).__name__)
        _close_unless_shown(self.loading, self)

    def init_embeddable(self, *args, **kwargs):
        raise NotImplementedError(f"{type(self).__name__} does not define init_embeddable")


# ---------------------------------------------------------------- decorators

def embeddable_plain_blocking(function):
    """Decorator: the call runs ``function`` at once and returns a view of its widget(s)."""

    @functools.wraps(function)
    def embeddable_view(*args, **kwargs):
        return _View(_as_widgets(function(*args, **kwargs)))

    return embeddable_view


def _close_unless_shown(loading, container):
    """Close a loading widget of ours that the content has replaced in ``container``."""
    boxes = [container]
    while boxes:
        children = getattr(boxes.pop(), "children", ())
        if any(child is loading for child in children):
            return
        boxes.extend(children)
    closing.close_trees([loading])


def embeddable_plain_async(function):
    """Decorator: the call returns a view at once; ``function`` runs in the background."""

    @functools.wraps(function)
    def embeddable_view(*args, **kwargs):
        loading = get_loading_widget()
        view = _View([loading])

        def build():
            try:
                view.set_content(*_as_widgets(function(*args, **kwargs)))
            except Exception as error:  # noqa: BLE001 - shown in the view
                view._show_error(error, _name_of(function))
            _close_unless_shown(loading, view)

        execute_asynchronously(build, view=view)
        return view

    return embeddable_view


class _Outlet(closing.OpenedWhenShown, widgets.VBox):
    """The outlet a blocking view's function fills: it reaches the browser with
    what the function put in it, in one message."""


def _outlet_filler(function, make_outlet=widgets.VBox):
    """A function that puts ``outlet`` and ``loading`` into a call's arguments.

    Each is supplied unless the caller passed it (by position or by keyword)
    with a value other than None.  Returns (args, kwargs, outlet, loading, made),
    ``made`` naming the ones supplied here.
    """
    try:
        parameters = inspect.signature(function).parameters.values()
    except (TypeError, ValueError):
        parameters = ()
    positional = [
        parameter.name
        for parameter in parameters
        if parameter.kind in (inspect.Parameter.POSITIONAL_ONLY, inspect.Parameter.POSITIONAL_OR_KEYWORD)
    ]
    positions = {name: positional.index(name) for name in ("outlet", "loading") if name in positional}

    def fill(args, kwargs):
        args = list(args)
        given = {}
        made = set()
        for name, make in (("outlet", make_outlet), ("loading", get_loading_widget)):
            at = positions.get(name)
            if at is not None and len(args) > at:
                if args[at] is None:
                    args[at] = make()
                    made.add(name)
                given[name] = args[at]
            else:
                if kwargs.get(name) is None:
                    kwargs[name] = make()
                    made.add(name)
                given[name] = kwargs[name]
        return args, kwargs, given["outlet"], given["loading"], made

    return fill


def embeddable_with_outlet_blocking(function):
    """Decorator: ``function`` fills the outlet it is given; the call returns a view of it."""
    fill = _outlet_filler(function, make_outlet=_Outlet)

    @functools.wraps(function)
    def embeddable_view(*args, **kwargs):
        args, kwargs, outlet, _, _ = fill(args, dict(kwargs))
        result = function(*args, **kwargs)
        return _View(_as_widgets(outlet if result is None else result))

    return embeddable_view


def embeddable_with_outlet_async(function):
    """Decorator: the call returns a view of the outlet at once, which shows the
    loading widget until ``function`` has filled it in the background."""
    fill = _outlet_filler(function)

    @functools.wraps(function)
    def embeddable_view(*args, **kwargs):
        args, kwargs, outlet, loading, made = fill(args, dict(kwargs))
        outlet.children = [loading]
        view = _View([outlet])

        def build():
            try:
                result = function(*args, **kwargs)
                if result is not None and result is not outlet:
                    view.set_content(result)
            except Exception as error:  # noqa: BLE001 - shown in the view
                view._show_error(error, _name_of(function))
            if "loading" in made:
                _close_unless_shown(loading, view)

        execute_asynchronously(build, view=view)
        return view

    return embeddable_view


def _frame_argument(args, kwargs):
    """The frame of an analysis call: the keyword ``df``, else the first positional argument."""
    if "df" in kwargs:
        return kwargs["df"]
    return args[0] if args else None


# While a call runs on the readable copy of its frame (``call_on_readable_frame``): the
# frame as the call gave it and that copy.  The manager a notebook call gets for the
# copy is named after the frame the user passed, which the notebook holds and the copy
# is not (a float16 column, an Arrow half float or string view made the copy).
_given_frame = contextvars.ContextVar("zandoro_given_frame", default=None)


def _name_of_given_frame(df):
    """The notebook's name of the frame ``df`` is the readable copy of, or None."""
    given = _given_frame.get()
    if given is None or given[1] is not df:
        return None
    from zandoro.helper.names import variable_names_of
    from zandoro.setup.nameshelf import get_nameshelf

    names = variable_names_of(given[0], get_nameshelf())
    return names[0] if names else None


def user_exposed_function(function):
    """Decorator of the entry points that notebook code calls.

    When the call has no data-frame manager (keyword ``framekeeper`` missing or
    None), one is made for the call's frame, so that function hints can name the
    notebook variable that holds it (the user's frame, also when the views read
    a copy of it).
    """

    @functools.wraps(function)
    def exposed(*args, **kwargs):
        if kwargs.get("framekeeper") is None:
            df = _frame_argument(args, kwargs)
            if isinstance(df, (pd.DataFrame, pd.Series)):
                from zandoro.framekeeper import DfManager

                kwargs["framekeeper"] = DfManager(df, df_name=_name_of_given_frame(df))
        return function(*args, **kwargs)

    return exposed


def _counted(number, noun):
    """ "1 row", "0 rows", "1,234 rows" """
    return f"{number:,} {noun}" + ("" if number == 1 else "s")


def _readable_arguments(args, kwargs):
    """``args`` and ``kwargs`` with the call's frame (``_frame_argument``) as the views read
    it (``arrow_shown.readable_frame``)."""
    if isinstance(kwargs.get("df"), (pd.DataFrame, pd.Series)):
        readable = arrow_shown.readable_frame(kwargs["df"])
        if readable is not kwargs["df"]:
            kwargs = {**kwargs, "df": readable}
    elif args and isinstance(args[0], (pd.DataFrame, pd.Series)):
        readable = arrow_shown.readable_frame(args[0])
        if readable is not args[0]:
            args = (readable, *args[1:])
    return args, kwargs


def call_on_readable_frame(function, args, kwargs):
    """``function(*args, **kwargs)`` with the call's frame as the views read it: a column
    pandas cannot compute on (an Arrow ``string_view``, ``halffloat``, ...) in its held
    form, an Arrow dictionary of dates or points in time as its categorical, numpy's
    float16 as float32 (``arrow_shown.readable_frame``).  A column of an Arrow type the
    table of kinds does not hold gets a notice that names it, not the function."""
    given = _frame_argument(args, kwargs)
    try:
        args, kwargs = _readable_arguments(args, kwargs)
    except arrow_held.UnheldColumn as refusal:
        return _View([notification(str(refusal), type="error")])
    readable = _frame_argument(args, kwargs)
    if readable is given:
        return function(*args, **kwargs)
    token = _given_frame.set((given, readable))
    try:
        return function(*args, **kwargs)
    finally:
        _given_frame.reset(token)


def catch_empty_df(function):
    """Decorator: a frame without rows or without columns gets a notice, not the function;
    any other is read as the views read it (``call_on_readable_frame``)."""

    @functools.wraps(function)
    def guarded(*args, **kwargs):
        df = _frame_argument(args, kwargs)
        if isinstance(df, (pd.DataFrame, pd.Series)) and df.empty:
            rows = len(df.index)
            columns = len(df.columns) if isinstance(df, pd.DataFrame) else 1
            view = _View([notification(
                f"<b>The dataframe is empty.</b> It has {_counted(rows, 'row')} and {_counted(columns, 'column')}, "
                "so there is nothing to show.",
                type="warning",
            )])
            return view
        return call_on_readable_frame(function, args, kwargs)

    return guarded


def reads_nan_as_missing(function):
    """Decorator: the call's frame (or column) as the views read it, a NaN held as a value in an Arrow
    float column made the missing value it is without Arrow (``arrow.values.nan_as_missing``), so
    that every count, distinct value and plot of the view takes it as missing."""

    @functools.wraps(function)
    def reading(*args, **kwargs):
        from zandoro.arrow.values import nan_as_missing

        if "df" in kwargs:
            kwargs["df"] = nan_as_missing(kwargs["df"])
        elif args:
            args = (nan_as_missing(args[0]), *args[1:])
        return function(*args, **kwargs)

    return reading


def log_function(function):
    """Decorator: records each call in the usage log and otherwise is ``function``."""

    @functools.wraps(function)
    def logged(*args, **kwargs):
        log_view("viz", getattr(function, "__name__", _name_of(function)), "function called")
        return function(*args, **kwargs)

    return logged


# ---------------------------------------------------------------- lazy content

class _LazyPlaceholder(closing.OpenedWhenShown, widgets.VBox):
    """The box of a lazy entry: it reaches the browser with what it shows when
    its tab set does, so that an entry rendered at once (the first tab) sends
    its content, not a loading widget first."""


def new_lazy_widget_decorator(function, *args, **kwargs):
    """The content of a lazy tab entry: (placeholder widget, render callback).

    The placeholder shows a loading widget.  The callback, which takes no
    arguments, calls ``function(*args, **kwargs)`` and shows the result in the
    placeholder.  If the function fails, the placeholder shows the error and the
    callback raises it again, so that the entry counts as not loaded and a later
    selection tries again.
    """
    placeholder = _LazyPlaceholder([get_loading_widget()], _dom_classes=["zandoro-lazy-placeholder"])

    def render():
        # The placeholder shows a loading widget until the first try; after a
        # failed one it shows the error, which a loading widget replaces now.
        if not (len(placeholder.children) == 1 and _is_loading_widget(placeholder.children[0])):
            closing.replace_children(placeholder, [get_loading_widget()], placeholder)
        try:
            result = function(*args, **kwargs)
        except Exception as error:
            closing.replace_children(placeholder, [_report(error, _name_of(function))], placeholder)
            raise
        closing.replace_children(placeholder, _as_widgets(result), placeholder)

    return placeholder, render


def lazy_widget_old(function, args, kwargs):
    """``new_lazy_widget_decorator`` from one sequence of positional and one map of keyword arguments."""
    return new_lazy_widget_decorator(function, *args, **kwargs)
