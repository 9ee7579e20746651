"""Closing the widgets of what the user closed: a tab, a replaced view, a window
whose display is gone.

The widget library keeps every widget it made, and its model in the browser,
until ``close()`` is called on it.  A tab removed from the tab bar, or a window
whose cell ran again, would otherwise stay in the kernel and in the browser for
the rest of the session.

``close_widgets(doomed, keep=())``
    closes every widget that the objects ``doomed`` own and that nothing in
    ``keep`` reaches.  "Own" is what can be reached from them through the traits
    of widgets, the attributes of widgets and of the package's own objects
    (views, forms, the data-frame manager, and those of plug-ins derived from
    them), the lists, tuples, dicts and sets in
    those, and the callbacks they hold (bound methods, partials, closures).  The
    globals of modules and the notebook namespace are never walked, so nothing
    reaches through them to what the user holds.  A widget that ``keep`` reaches
    stays open, so a view's own widgets survive when only some of its content
    is dropped.  Returns the number of widgets closed.

``close_trees(widgets)``
    closes widgets made for something that will never show them, with the widgets
    in their traits.

``replace_children(container, children, owner)``
    shows ``children`` in a container of a view (or window) ``owner`` and closes
    what it showed before, except what the container or the owner still reach.
    Outlets, which show what others hand them, close only what was marked
    ``disposable(widget)``: the content boxes of views and their own headers.

``track_display(root)``
    records a displayed window under the notebook cell that shows it, with the
    connection and the browser page whose request showed it.  When that cell runs
    again, its earlier windows that the same page showed (over this connection, or
    an earlier one: the page loaded again), that a page that went showed, or that a
    request naming no page showed are closed, keeping whatever the other displayed
    windows reach.  Another live page's windows of the cell stay
    (two tabs of a file with cell ids have the same ids) until that page runs the
    cell again, lists it gone, or goes.  A cell is its notebook's: two notebooks on one
    kernel with the same cell ids (a copy of the file) close only their own
    windows (``current_notebook``; a notebook is what its page names, renames
    followed as the page reports them).  A page that opens a notebook (or finds
    its cells replaced, a file read again with new ids) lists the notebook's cell
    ids with its next run request: the windows of the notebook's cells that are
    not among them close as when their cells run again, since no cell of the
    notebook shows them any more (``on_cells_gone``) -- those that the page's own
    connection showed, or a connection it replaced (the same browser page loaded
    again, or the notebook closed and opened again in it: the page names itself
    with each request), and only while no other live listing of the notebook names
    them.  Another page of the notebook may still be open: a second tab opened
    before a cell was added in the first lists only the cells it has, and two tabs
    of a file without ids give their cells ids of their own, so a listing never
    closes the windows another page's connection showed.  A listing without one
    cell id in it is none.  A page that goes (its tab closed, the browser taken to
    another address, or the page loaded again) says so with a last silent request
    (``zandoroPageGone``); unless it names itself again within ``GONE_AFTER`` seconds
    (a page loaded again does at once), its windows close but those another live page
    may show: a page of the notebook that listed the window's cell, listed its cells
    first after the window was shown (it may have opened the file saved with the
    window in it) and has not run the cell since.  Those stay
    (``windows_of_gone_pages``), and the memory note says what they hold.

``is_closed(widget)``, ``widget_count()``
    whether a widget was closed; the number of open widgets of the kernel.

``close_for_now(owner, fence=(), keep=(), left_open=None, reached=None)``, ``reopen(widgets)``
    a form recorded as a step closes its widgets until "Edit last step" shows it
    again: ``close_for_now`` closes the open widgets ``owner`` owns (not reaching
    into the objects ``fence`` nor the window parts, and leaving what ``keep``
    reaches, which it adds to the list ``left_open``) and returns them in an order
    ``reopen`` can open them again in, every widget after the widgets in its traits
    (the page makes a model only from models it already has).

Background work of a closed view (a build, a count, a calculation) checks
``is_closed`` and shows nothing, so nothing new appears in a closed view.

``building(view)``
    the background build of ``view`` runs inside it: every widget made on the
    build's thread meanwhile (and on the threads the build starts, see
    ``current_builds``) belongs to the view until the build ends.  A view closed
    while it builds (its cell ran again, its tab was closed) closes them with
    it, the ones made so far at once and the ones made afterwards when the
    build ends, even those that never reached the view's widgets.  Widgets the
    whole kernel shares are made under ``kernel_wide()`` and belong to no view.
    The widgets made are heard of through the widget library's construction
    callback, which each build takes back (in front of whatever another library
    put there since, which is still called).

The page takes part: every run request of a notebook names the notebook's path in
its metadata, a key the kernel never opens; a notebook renamed while open tells the
kernel at once, with a silent request naming the path it had, and what the kernel
keeps of the notebook moves to the new path (frontend/src/notebookname.ts).  Closing
a widget here closes its model in the page too.  A displayed frame's window is built
for its toggle row: a cell that runs again before its earlier window is there closes
that window once its build ends, and the frame goes with it.  A step's form is let go
of once the step is no longer the last one (``let_go_of_forms`` in
zandoro.helper.transformation).
"""

from __future__ import annotations

import collections
import contextlib
import functools
import gc
import itertools
import sys
import threading
import time
import types
import typing
import weakref

import ipywidgets
import traitlets
from ipywidgets.widgets.trait_types import Color, NumberFormat, TypedTuple
from ipywidgets.widgets.widget import _instances

from zandoro._messages import Malformed, field, flag
from zandoro.helper import _reach
from zandoro.helper.keys import short_key

__all__ = ["close_widgets", "close_trees", "disposable", "replace_children", "is_closed", "track_display", "widget_count",
           "displayed_roots", "current_notebook", "same_notebook", "notebook_key", "cell_id_of", "on_notebook_moved",
           "on_cells_gone", "current_request", "current_cell_id", "hear_requests",
           "windows_of_gone_pages", "reached_from_gone_pages",
           "OpenedWhenShown", "WindowPart", "building", "current_builds", "kernel_wide",
           "close_for_now", "reopen", "reachable_from", "close_dropped", "open_widgets_of"]

# Attributes of a widget that belong to the widget library's machinery (its comm,
# its trait records, its message state), not to what the widget shows or holds.
_MACHINERY = frozenset({
    "comm", "_trait_values", "_trait_validators", "_property_lock", "_states_to_send", "_holding_sync",
    "_cross_validation_lock", "_model_id", "_repr_mimebundle_",
})

_CONTAINERS = (list, tuple, set, frozenset, collections.deque)
_ATOMS = (str, bytes, bytearray, int, float, complex, bool, type(None), type, types.ModuleType)
_OWN_MODULES = ("zandoro", "nivola", "ipywidgets")


class WindowPart:
    """Base of the classes whose objects belong to a whole window, not to one of its
    tabs or views: the tab section (zandoro.helper.tabsection) and the data-frame
    manager (zandoro.framekeeper).  What a closed tab or a replaced view owns ends
    at them (see ``close_widgets``)."""

    __slots__ = ()


# What the walk does with an object, told by its class once (a class's bases never change):
# nothing (a value that holds nothing, or an object of no class of ours), or how it is
# gone into.
_ATOM, _WIDGET, _DICT, _CONTAINER, _METHOD, _PARTIAL, _FUNCTION, _OWN, _OWN_BUILDS, _OWN_TYPE, _OTHER = (
    _reach.ATOM, _reach.WIDGET, _reach.DICT, _reach.CONTAINER, _reach.METHOD, _reach.PARTIAL, _reach.FUNCTION,
    _reach.OWN, _reach.OWN_BUILDS, _reach.OWN_TYPE, _reach.OTHER)
_kinds = {}


# Trait types whose values are only atoms (a text, a number, a flag, None): a walk
# has nothing to find in them.  Exact types only: a subclass may take other values.
_ATOM_TRAITS = (traitlets.Unicode, traitlets.CUnicode, traitlets.Bool, traitlets.CBool, traitlets.Int,
                traitlets.CInt, traitlets.Float, traitlets.CFloat, traitlets.Bytes, Color, NumberFormat)
_ATOM_SEQUENCE_TRAITS = (traitlets.List, traitlets.Tuple, TypedTuple, traitlets.Set)
_atom_traits = {}
# The widget library's list of the names of the traits it syncs.
_SYNCED_NAMES = ipywidgets.Widget.class_traits()["keys"]


def _holds_atoms_only(trait):
    kind = type(trait)
    if kind in _ATOM_TRAITS:
        return True
    if kind in (traitlets.Enum, traitlets.CaselessStrEnum):
        return all(type(value) in _ATOMS for value in trait.values or ())
    if kind in _ATOM_SEQUENCE_TRAITS:
        items = getattr(trait, "_traits", None)  # a Tuple of fixed traits
        if items:
            return all(_holds_atoms_only(item) for item in items)
        item = getattr(trait, "_trait", None)
        return item is not None and _holds_atoms_only(item)
    return False


def _atom_trait_names(cls):
    """The names of the traits of the widget class ``cls`` that hold only atoms."""
    names = _atom_traits.get(cls)
    if names is None:
        names = frozenset(name for name, trait in cls.class_traits().items()
                          if _holds_atoms_only(trait) or trait is _SYNCED_NAMES)
        _atom_traits[cls] = names
    return names


def _kind(cls):
    kind = _kinds.get(cls)
    if kind is not None:
        return kind
    if issubclass(cls, _ATOMS):
        kind = _ATOM
    elif issubclass(cls, ipywidgets.Widget):
        kind = _WIDGET
    elif issubclass(cls, dict):
        kind = _DICT
    elif issubclass(cls, _CONTAINERS):
        kind = _CONTAINER
    elif issubclass(cls, (types.MethodType, types.BuiltinMethodType)):
        kind = _METHOD
    elif issubclass(cls, functools.partial):
        kind = _PARTIAL
    elif issubclass(cls, types.FunctionType):
        kind = _FUNCTION
    elif any((klass.__module__ or "").split(".", 1)[0] in _OWN_MODULES for klass in cls.__mro__[:-1]):
        # A class of the package or the widget library, or one derived from such a class
        # (the forms and views of plug-ins).
        if issubclass(cls, _Builds):
            kind = _OWN_BUILDS
        elif cls.__module__ == "zandoro._types":
            kind = _OWN_TYPE
        else:
            kind = _OWN
    else:
        kind = _OTHER
    _kinds[cls] = kind
    return kind


# What the walk reads as it goes: the kinds told so far and how to tell a new class's, the
# atom-only trait names read so far and how to read a new widget class's, the attributes
# of the widget library's machinery, the atom types.
_TABLES = (_kinds, _kind, _atom_traits, _atom_trait_names, _MACHINERY, _ATOMS)


def _reachable(roots, stop=(), builds=False, fence=()):
    """{id: object} of everything the walk reaches from ``roots`` (see the module's text);
    it does not go into objects of the classes ``stop`` other than the roots, nor into
    the objects ``fence`` (their ids).  What the
    running builds of a view made is reached only with ``builds``: it goes when the view
    goes, but the view does not hold it (it may be what a build has already replaced).
    Widgets are gone into through their traits that may hold more than atoms and their
    attributes other than the widget library's machinery, dictionaries (not a module's
    globals nor the notebook's namespace) through their values and keys, containers
    through their items, methods through their object, partials and functions through
    what they are bound to, objects of the package's classes through their attributes;
    each container is copied in one step before it is looked at (other threads may
    change it meanwhile).  The walk itself runs in C++ (zandoro.helper._reach)."""
    return _reach.reachable(roots, stop, builds, fence, _TABLES)


_opening_lock = threading.RLock()
# Held while a closing walks and closes, and while a build that ends decides whether its
# view was closed.
_closing_lock = threading.RLock()


class OpenedWhenShown:
    """Mixin (before the widget class) of a widget whose model reaches the browser
    only once something shows it: a widget of the browser that refers to it, or
    a display.  Until then changes of its state cost no messages, and one that
    is never shown, such as a loading indicator that its content replaced before
    anyone saw it, costs none at all.  It is open (``is_closed`` false) from the
    start; once closed it never opens."""

    _zandoro_opening = False
    _zandoro_closed = False
    # Parts every widget of its class makes for itself when first asked (when it opens).
    _OWN_PARTS = ("layout", "style")

    def __init__(self, *args, **kwargs):
        self._zandoro_own_parts = [name for name in self._OWN_PARTS if name not in kwargs]
        super().__init__(*args, **kwargs)

    def open(self):
        if self._zandoro_opening:
            super().open()

    @property
    def model_id(self):
        if self.comm is None and not self._zandoro_opening:
            # Opening may show others of its kind (its children): one lock for all.
            with _opening_lock:
                if self.comm is None and not self._zandoro_opening:
                    self._zandoro_opening = True
                    super().open()
        return self.comm.comm_id

    def close(self):
        # Never in the middle of an opening on another thread: the parts the opening
        # makes (its own layout and style) would be left open after the walk that
        # closes a tree had passed this widget.
        with _opening_lock:
            self._zandoro_opening = True
            self._zandoro_closed = True
            try:
                super().close()
            except AttributeError:  # closed meanwhile on another thread (see _close_one)
                if self.comm is not None:
                    raise
            for name in self._zandoro_own_parts:
                part = self._trait_values.get(name)
                if isinstance(part, ipywidgets.Widget):
                    _close_one(part)

    # Shown on its own (a cell's result, a display): the display names its model.
    def _repr_mimebundle_(self, *args, **kwargs):
        self.model_id  # noqa: B018 - opens it
        return super()._repr_mimebundle_(*args, **kwargs)

    def get_view_spec(self):
        self.model_id  # noqa: B018 - opens it
        return super().get_view_spec()


def _close_one(widget):
    """``widget.close()``, where another thread may close the same widget at the same
    time (a build tidying up what it made, the collector's disposal of a widget): the
    widget library's close then finds the comm gone half-way, which the other close
    has closed."""
    try:
        widget.close()
    except AttributeError:
        if widget.comm is not None:
            raise
    _forget_if_closed(widget)


def _forget_if_closed(widget):
    """Takes a closed widget out of the widget library's registry of open widgets.  The
    library registers a widget once its comm is set, in a callback of that change: a
    close on another thread in between (the comm set, the widget not yet registered)
    finds nothing to take out, and the opening then registers a widget whose comm is
    gone, which would stay in the registry for the rest of the session."""
    key = widget.__dict__.get("_model_id")
    if key is not None and widget.comm is None and _instances.get(key) is widget:
        _instances.pop(key, None)


def is_closed(widget):
    """Whether ``widget`` was closed (its model in the browser is gone).  A widget opened
    when shown is closed once its ``close()`` ran: not while it opens (its comm is not
    there yet), as a closing that passed over it then would leave it open."""
    if not isinstance(widget, ipywidgets.Widget) or widget.comm is not None:
        return False
    if isinstance(widget, OpenedWhenShown):
        return widget._zandoro_closed
    return True


def widget_count():
    """The number of open widgets of this kernel."""
    return len(_instances)


def close_widgets(doomed, keep=(), whole_windows=False):
    """Close every widget that ``doomed`` owns and ``keep`` does not reach; returns how many.

    Unless ``whole_windows`` is true (a window whose display is gone), what ``doomed``
    owns ends at the tab sections and data-frame managers it refers to: those belong
    to a whole window, never to a closed tab or a replaced view.  Closing is tidying
    up: a failure is written to the error log and never reaches the action that
    closed something."""
    try:
        with _closing_lock:
            owned = _reachable(doomed, stop=() if whole_windows else (WindowPart,), builds=True)
            # What ``keep`` reaches matters only for an open widget ``doomed`` owns: the walk
            # from ``keep`` (a whole window, often) is left out when there is none.
            kept = _reachable(keep) if any(_open_widget(obj) for obj in owned.values()) else {}
            closed = 0
            failure = None
            for key, obj in owned.items():
                if key not in kept and isinstance(obj, ipywidgets.Widget) and not is_closed(obj):
                    # One widget that cannot be closed leaves the others to close.
                    try:
                        _close_one(obj)
                    except Exception as error:  # noqa: BLE001 - reported below
                        failure = failure or error
                        continue
                    closed += 1
            if failure is not None:
                raise failure
            return closed
    except Exception as error:  # noqa: BLE001 - reported through the error log
        from zandoro.helper.utils import log_error

        log_error("closing", "close_widgets", "widgets could not be closed", error=error)
        return 0


def _open_widget(obj):
    return isinstance(obj, ipywidgets.Widget) and not is_closed(obj)


def _widgets_in_traits(widget):
    found = []
    atoms = _atom_trait_names(type(widget))
    stack = [value for name, value in list(widget._trait_values.items()) if name not in atoms]
    while stack:
        value = stack.pop()
        if isinstance(value, ipywidgets.Widget):
            found.append(value)
        elif isinstance(value, dict):
            stack.extend(list(value.values()))
        elif isinstance(value, (list, tuple)):
            stack.extend(value)
    return found


def close_for_now(owner, fence=(), keep=(), left_open=None, reached=None):
    """Close the open widgets ``owner`` owns (see the module's text) but those ``keep``
    reaches (added to the list ``left_open``, when given; a failure adds None there: what
    stayed open is not known), not going into the objects
    ``fence`` nor into the window parts; what ``owner`` owns is added to the list
    ``reached``, when given; returns
    the widgets closed, each after the widgets in its traits (see ``reopen``).  Closing
    is tidying up: a failure is written to the error log and closes what it can."""
    fence_ids = {id(obj) for obj in fence if obj is not None}
    try:
        with _closing_lock:
            owned = _reachable([owner], stop=(WindowPart,), fence=fence_ids)
            if reached is not None:
                reached.extend(owned.values())
            open_owned = {key: obj for key, obj in owned.items()
                          if isinstance(obj, ipywidgets.Widget) and obj.comm is not None}
            kept = _reachable(keep, stop=(WindowPart,), fence=fence_ids) if keep and open_owned else {}
            doomed = {key: obj for key, obj in open_owned.items() if key not in kept}
            if left_open is not None:
                left_open.extend(obj for key, obj in open_owned.items() if key in kept)
            order, placed, entered = [], set(), set()
            for start in doomed.values():
                # children first: a walk that places a widget once the widgets in its traits are placed
                stack = [(start, False)]
                while stack:
                    widget, ready = stack.pop()
                    if id(widget) in placed:
                        continue
                    if ready:
                        placed.add(id(widget))
                        order.append(widget)
                        continue
                    if id(widget) in entered:  # a widget that its own parts refer back to
                        continue
                    entered.add(id(widget))
                    stack.append((widget, True))
                    stack.extend((part, False) for part in _widgets_in_traits(widget)
                                 if id(part) in doomed and id(part) not in placed)
            for widget in order:
                if not is_closed(widget):
                    _close_one(widget)
            return order
    except Exception as error:  # noqa: BLE001 - reported through the error log
        from zandoro.helper.utils import log_error

        log_error("closing", "close_for_now", "widgets could not be closed", error=error)
        if left_open is not None:
            left_open.append(None)  # what stayed open is not known
        return []


def close_dropped(dropped, owner, fence=(), left=None):
    """Close the widgets ``dropped`` (and what they own) that ``owner`` no longer reaches,
    not going into the objects ``fence`` nor into the window parts; returns how many.
    The objects the widgets dropped own that ``owner`` no longer reaches (closed or not:
    what else they hold) are added to the list ``left``, when given; none when closing
    failed (what ``owner`` still reaches is not known then)."""
    fence_ids = {id(obj) for obj in fence if obj is not None}
    known = len(left) if left is not None else 0
    try:
        with _closing_lock:
            owned = _reachable(dropped, stop=(WindowPart,), fence=fence_ids)
            kept = _reachable([owner], stop=(WindowPart,), fence=fence_ids) \
                if owned and (left is not None or any(_open_widget(obj) for obj in owned.values())) else {}
            if left is not None:
                left.extend(obj for key, obj in owned.items() if key not in kept)
            closed = 0
            for key, obj in owned.items():
                if key not in kept and isinstance(obj, ipywidgets.Widget) and not is_closed(obj):
                    _close_one(obj)
                    closed += 1
            return closed
    except Exception as error:  # noqa: BLE001 - reported through the error log
        from zandoro.helper.utils import log_error

        log_error("closing", "close_dropped", "widgets could not be closed", error=error)
        if left is not None:
            del left[known:]
        return 0


def reachable_from(owner, fence=()):
    """The objects ``owner`` owns (see the module's text), not going into the objects
    ``fence`` nor into the window parts."""
    return list(_reachable([owner], stop=(WindowPart,), fence={id(obj) for obj in fence if obj is not None}).values())


def open_widgets_of(view):
    """{model id: widget} of the open widgets ``view`` owns, through its window parts too
    (see the module's text): those it shows and those it holds for later (a side
    window's panels, a form not shown yet)."""
    with _closing_lock:
        reached = _reachable([view])
    return {widget.model_id: widget for widget in reached.values()
            if isinstance(widget, ipywidgets.Widget) and widget.comm is not None}


def reopen(widgets):
    """Open again the widgets ``close_for_now`` closed, in its order: each gets a new
    model in the page, made from its state now (what it held when closed)."""
    with _closing_lock:
        for widget in widgets:
            if widget.comm is not None:
                continue
            widget.__dict__.pop("_repr_mimebundle_", None)  # the close hid the class's own
            widget._model_id = None  # a new model: the page forgot the old one
            widget.open()


def close_trees(widgets):
    """Close ``widgets`` and the widgets in their traits (children, layout, style, ...),
    all made for something that will never show them: a result that came too late,
    content built for a view that was closed meanwhile."""
    seen = set()
    stack = [widget for widget in widgets if isinstance(widget, ipywidgets.Widget)]
    while stack:
        widget = stack.pop()
        if id(widget) in seen:
            continue
        seen.add(id(widget))
        for value in list(widget._trait_values.values()):
            items = value if isinstance(value, (list, tuple)) else (value,)
            stack.extend(item for item in items if isinstance(item, ipywidgets.Widget))
        _close_one(widget)


_DISPOSABLE = "_zandoro_disposable"


def disposable(widget):
    """Mark ``widget`` as made for one showing (a view's content box, a window's header):
    an outlet that replaces it may close it.  Returns the widget."""
    setattr(widget, _DISPOSABLE, True)
    return widget


def replace_children(container, children, owner, disposable_only=False):
    """Show ``children`` in ``container`` in place of what it showed, and close what it
    showed before that neither ``container`` nor ``owner`` (the view or window the
    container belongs to) reaches any more.  With ``disposable_only`` (an outlet that
    shows what others hand it) only children marked ``disposable`` are closed."""
    if is_closed(container):
        # Its view went away while this was being made for it: it never shows.
        close_trees(children)
        return
    old = list(container.children)
    container.children = children
    if disposable_only:
        old = [child for child in old if getattr(child, _DISPOSABLE, False)]
    if old:
        close_widgets(old, keep=[container, owner])


# ---------------------------------------------------------------- what a view's build makes

class _Builds:
    """The running background builds of one view and the widgets they made.  Kept in
    the view's attribute ``_zandoro_builds``, so that closing the view reaches them."""

    def __init__(self, view):
        self.view = view
        self.made = []
        self.running = 0
        self.lock = threading.Lock()


_BUILDS = "_zandoro_builds"
_builds_lock = threading.Lock()
_thread_builds = threading.local()  # .builds: the _Builds the widgets made on this thread go to


def current_builds():
    """The builds the widgets made on this thread belong to (None outside a build): a
    thread that a build starts passes them to ``building``."""
    return getattr(_thread_builds, "builds", None)


def _record(widget):
    builds = getattr(_thread_builds, "builds", None)
    # A callback of another library that calls the one it replaced may hand the same
    # widget over twice.
    if builds is not None and not (builds.made and builds.made[-1] is widget):
        builds.made.append(widget)


@contextlib.contextmanager
def building(view=None, builds=None):
    """Run a background build of ``view`` (or, with ``builds``, go on with the builds
    a thread that started this one belonged to); see the module's text."""
    _hear_of_new_widgets()
    if builds is None:
        with _builds_lock:
            builds = view.__dict__.get(_BUILDS)
            if builds is None:
                builds = view.__dict__[_BUILDS] = _Builds(view)
    with builds.lock:
        builds.running += 1
    outer = getattr(_thread_builds, "builds", None)
    _thread_builds.builds = builds
    try:
        yield builds
    finally:
        _thread_builds.builds = outer
        # Never beside a closing: one that has closed some of the view's widgets but
        # not yet the view must not be taken for a view that stays.
        with _closing_lock:
            with builds.lock:
                builds.running -= 1
                last = builds.running == 0
            if last:
                # Once the builds have ended, what they made and the view shows is
                # reached through the view's widgets, and the rest is theirs to close.
                made = list(builds.made)
                builds.made.clear()
                if made and is_closed(builds.view):
                    close_widgets(made, keep=displayed_roots())
                # A widget closed on another thread while it was being registered
                # stays registered (see _forget_if_closed): every one the builds made
                # has ended its opening by now.
                for widget in made:
                    if widget.comm is None:
                        _forget_if_closed(widget)


@contextlib.contextmanager
def kernel_wide():
    """Widgets made inside belong to the whole kernel, not to the view that is building."""
    outer = getattr(_thread_builds, "builds", None)
    _thread_builds.builds = None
    try:
        yield
    finally:
        _thread_builds.builds = outer


_RECORDER = "_zandoro_records_builds"
_hearing_lock = threading.Lock()


def _hear_of_new_widgets():
    """Every widget made is recorded for the build running on its thread; a callback the
    widget library had before is still called.  The widget library has one slot for its
    construction callback, which another library or user code may take over after
    the package: every build checks that the callback is still ours and else puts ours
    in front of the newcomer, which it goes on to call."""
    with _hearing_lock:
        previous = ipywidgets.Widget._widget_construction_callback
        if getattr(previous, _RECORDER, False):
            return

        def _widget_made(widget):
            _record(widget)
            if callable(previous):
                previous(widget)

        setattr(_widget_made, _RECORDER, True)
        ipywidgets.Widget.on_widget_constructed(_widget_made)


_hear_of_new_widgets()


# ---------------------------------------------------------------- displayed windows

_lock = threading.Lock()
_displays = {}  # (notebook, cell id) -> [_Shown of each window the cell displayed]
_hooked_shells = weakref.WeakSet()


class _Shown(typing.NamedTuple):
    """A displayed window: its root, the connection and browser page whose request
    displayed it (None: not named), and when (``_number``)."""

    root: object
    session: str | None
    page: str | None
    number: int


class _Listing(typing.NamedTuple):
    """The cell ids a connection listed last, and when it listed its cells first."""

    cells: frozenset
    since: int


_numbers = itertools.count(1)


def _number():
    """The next number of the order in which windows are shown, cells run and connections
    list their cells."""
    return next(_numbers)


# The page names the notebook of each run request in its metadata (the notebook's
# path): the key of a cell is its notebook and its id.  A request without it (nbclient,
# a console, another client) belongs to no notebook (None), as all did before.  A page
# whose notebook was renamed says so at once, naming the path it had before (a silent
# request of its own, or its next run request): what the kernel keeps of the notebook
# moves to the new path.  A notebook another connection opens later at the old path
# is another notebook.
_NOTEBOOK = "zandoroNotebook"
_RENAMED_FROM = "zandoroRenamedFrom"
# The ids of every cell of the notebook, which its page lists with the first run request
# of a connection, and again when cells it listed before went (deleted, or read again with new ids).
_CELLS = "zandoroCells"
# The browser page a request came from, which names itself with each request: a page
# loaded again (or one whose notebook was closed and opened again) names itself as before
# over a new connection, which replaces the earlier one.  Two tabs are two pages.
_PAGE = "zandoroPage"
# A page that goes (its tab closed, the browser taken to another address, or the page
# loaded again) says so with a last silent request over each of its connections, naming
# itself: its windows close unless it names itself again within ``GONE_AFTER`` seconds
# (a page loaded again does so at once, and shows its windows again).
_GONE = "zandoroPageGone"
GONE_AFTER = 60.0
# seconds after the request during which a page's time ran out: the requests queued
# behind it start before (the kernel takes the next one at once)
AFTER_THE_REQUEST = 2.0
_PAGES_GONE = 256  # the pages gone that are remembered, the most recent ones
_CONNECTIONS = 64  # the connections whose notebook is remembered, the most recent ones
_notebook_lock = threading.Lock()
_session_notebooks = collections.OrderedDict()  # a page's connection -> its notebook last named
_session_pages = collections.OrderedDict()  # a connection -> the page it came from
_page_sessions = collections.OrderedDict()  # (page, notebook) -> the page's latest connection of that notebook
_listings = collections.OrderedDict()  # (notebook, connection) -> _Listing of the cell ids it listed
_moved_listeners = []  # weak methods called with (old key, new key) when a notebook moves
_gone_listeners = []  # weak methods called with (notebook key, the ids gone) when a page's listing lacks cells
# (notebook, cell id) -> the connection (the request's session) of the cell's latest run
_ran_by = {}
# (notebook, cell id) -> {the page of each of the cell's runs (or its connection, when the
# request named no page): the number of its latest run}
_runs = {}
_leaving = {}  # a page that said it goes -> the time (``_clock``) its windows close unless it comes back
_gone_pages = collections.OrderedDict()  # the pages that went and did not come back -> None
_requests = [0]  # the requests being handled now (a page's time that ends meanwhile waits for the next)
_clock = time.monotonic


def current_request(shell):
    """(metadata, header) of the request the kernel handles, each a dict: empty when it
    handles none or the request's are not maps."""
    get_parent = getattr(getattr(shell, "kernel", None), "get_parent", None)
    try:
        parent = get_parent() if get_parent is not None else None
    except Exception:  # noqa: BLE001 - no request being handled
        parent = None
    if not isinstance(parent, dict):
        return {}, {}
    metadata, header = parent.get("metadata"), parent.get("header")
    return (metadata if isinstance(metadata, dict) else {}), (header if isinstance(header, dict) else {})


def cell_id_of(value):
    """A cell id as a client sent it, when it is one (a non-empty text), else None."""
    return value if isinstance(value, str) and value else None


def notebook_key(path):
    """The key of a notebook's path (the path is only a key: never opened)."""
    return short_key("notebook\n", path, 8)


def on_notebook_moved(method):
    """Call the bound ``method(old key, new key)`` when a notebook's page reports a
    rename; held weakly."""
    _moved_listeners.append(weakref.WeakMethod(method))


def on_cells_gone(method):
    """Call the bound ``method(notebook key, set of cell ids)`` when a notebook's page lists
    its cells without those, which ran here (see ``_request_heard``); held weakly."""
    _gone_listeners.append(weakref.WeakMethod(method))


def _tell(listeners, *args):
    for ref in list(listeners):
        method = ref()
        if method is None:
            listeners.remove(ref)
        else:
            method(*args)


def _moved(old, new):
    with _lock:
        for key in [key for key in _displays if key[0] == old]:
            _displays.setdefault((new, key[1]), []).extend(_displays.pop(key))
        for key in [key for key in _ran_by if key[0] == old]:
            _ran_by[(new, key[1])] = _ran_by.pop(key)
        for key in [key for key in _runs if key[0] == old]:
            _runs[(new, key[1])] = _runs.pop(key)
        for key in [key for key in _listings if key[0] == old]:
            _listings[(new, key[1])] = _listings.pop(key)
    with _notebook_lock:
        for key in [key for key in _page_sessions if key[1] == old]:
            _page_sessions[(key[0], new)] = _page_sessions.pop(key)
    _tell(_moved_listeners, old, new)


def current_notebook(shell):
    """The key of the notebook whose cell is being run, or None when the client named
    none.  A rename is followed as the notebook's connection reports it (naming the
    earlier path), or when the connection names another path than before while no
    other connection names the earlier one: what was kept under the earlier key is
    moved to the new one.  A report of a path other than the one the connection named
    last is ignored and moves nothing (the page reports the path the kernel heard from
    it; a connection the kernel has not heard from yet may report any)."""
    return _notebook_of(*current_request(shell))


# The metadata of the request heard last and the notebook it names: a request is asked
# for its notebook by several hooks of one run.
_heard = [None, None]


def _notebook_of(metadata, header):
    """``current_notebook`` of a request's metadata and header."""
    if _NOTEBOOK not in metadata:  # a client that names no notebook
        return None
    with _notebook_lock:
        if _heard[0] is metadata:
            return _heard[1]
    notebook = _named_by(metadata, header)
    with _notebook_lock:
        _heard[0], _heard[1] = metadata, notebook
    return notebook


def _named_by(metadata, header):
    path = metadata.get(_NOTEBOOK)
    if not isinstance(path, str) or not path:
        return None
    notebook = notebook_key(path)
    session = header.get("session")
    if not isinstance(session, str) or not session:
        return notebook
    earlier = metadata.get(_RENAMED_FROM)
    reported = notebook_key(earlier) if isinstance(earlier, str) and earlier else None
    with _notebook_lock:
        before = _session_notebooks.pop(session, None)
        if reported is not None:
            # The page says so, of the path it named last (or of a path a new kernel has
            # not heard of yet); a report of another path is not this connection's to make.
            move = reported if reported != notebook and before in (reported, None) else None
        elif before is not None and before != notebook and before not in _session_notebooks.values():
            move = before  # this connection's notebook, now under another path
        else:
            move = None
        _session_notebooks[session] = notebook
        while len(_session_notebooks) > _CONNECTIONS:
            _session_notebooks.popitem(last=False)
    if move is not None:
        _moved(move, notebook)
    return notebook


def same_notebook(first, second):
    """Whether two notebook keys (None: no notebook named) are one notebook."""
    return first == second


def displayed_roots():
    """The roots of every displayed window that is still tracked."""
    with _lock:
        return [shown.root for windows in _displays.values() for shown in windows]


def reached_from_gone_pages(objects):
    """Those of ``objects`` that the windows of gone pages still open reach
    (``windows_of_gone_pages``)."""
    roots = windows_of_gone_pages()
    if not roots:
        return []
    with _closing_lock:
        reached = _reachable(roots)
    return [obj for obj in objects if id(obj) in reached]


def windows_of_gone_pages():
    """The roots of the displayed windows that a page that is gone showed and that stay
    open: another live page of their notebook lists their cells, and may show them (a
    second tab that opened the file after they were saved into it)."""
    with _lock:
        return [shown.root for windows in _displays.values() for shown in windows if _page_gone(shown.page)]


def current_cell_id(shell):
    """The id of the notebook cell being run, when the front end sent one."""
    cell_id = cell_id_of(current_request(shell)[0].get("cellId"))
    if cell_id:
        return cell_id
    # The shell's record of the cell it runs (there while the cell's code runs).
    result = getattr(getattr(shell, "displayhook", None), "exec_result", None)
    cell_id = cell_id_of(getattr(getattr(result, "info", None), "cell_id", None))
    return cell_id or getattr(shell, "_zandoro_cell_id", None)


def _session_of(header):
    """The connection a request came over (None: it names none)."""
    session = header.get("session")
    return session if isinstance(session, str) and session else None


def _page_of(metadata):
    """The browser page a request names (None: it names none)."""
    page = metadata.get(_PAGE)
    return page if isinstance(page, str) and page else None


def _page_heard(metadata, header, notebook):
    """Records the page a request of ``notebook`` came from: its connection is the page's
    latest for that notebook, and replaces the ones the page had before.  A page that
    names itself is there, whatever it said before: loaded again after it said it goes,
    or shown again from the browser's cache."""
    page, session = _page_of(metadata), _session_of(header)
    if notebook is None or session is None or page is None:
        return
    with _notebook_lock:
        _leaving.pop(page, None)
        _gone_pages.pop(page, None)
        _session_pages[session] = page
        _session_pages.move_to_end(session)
        _page_sessions[(page, notebook)] = session
        _page_sessions.move_to_end((page, notebook))
        for kept in (_session_pages, _page_sessions):
            while len(kept) > _CONNECTIONS:
                kept.popitem(last=False)


def _page_of_session(session):
    with _notebook_lock:
        return _session_pages.get(session)


def _page_gone(page):
    """Whether the browser page ``page`` went and did not come back."""
    if page is None:
        return False
    with _notebook_lock:
        return page in _gone_pages


def _replaced(session, notebook):
    """Whether the connection ``session`` of ``notebook`` is no longer open: its page came
    again over another connection (loaded again, or the notebook opened again in it).  A
    connection whose page is not known may still be open."""
    with _notebook_lock:
        page = _session_pages.get(session)
        return page is not None and _page_sessions.get((page, notebook), session) != session


def _live_listings(notebook, but=None):
    """The cell ids the listings of ``notebook`` name over the connections that may still
    be open, but ``but``: not those of a connection its page replaced, nor of a page that
    went (their listings are let go of).  Called with ``_lock`` held."""
    for key in [key for key in _listings if key[0] == notebook
                and (_replaced(key[1], notebook) or _page_gone(_page_of_session(key[1])))]:
        del _listings[key]
    return set().union(*(listing.cells for (owner, by), listing in _listings.items()
                         if owner == notebook and by != but))


def _may_show(notebook, cell_id, shown):
    """Whether a live page of ``notebook`` may show the window ``shown`` of the cell
    ``cell_id``: its connection listed the cell, listed its cells first after the window
    was shown (a page that had opened the notebook before never got the window's output,
    which the file brings once saved), and the page did not run the cell since (its run
    replaced the output).  Called with ``_lock`` held, after ``_live_listings``."""
    runs = _runs.get((notebook, cell_id), {})
    for (owner, by), listing in _listings.items():
        if owner != notebook or cell_id not in listing.cells or listing.since < shown.number:
            continue
        if runs.get(_page_of_session(by) or by, 0) < shown.number:
            return True
    return False


def _take(key, closes):
    """Takes the windows of the cell ``key`` for which ``closes(shown)`` is true out of the
    record; returns their roots.  Called with ``_lock`` held."""
    shown = _displays.get(key, [])
    taken = [window for window in shown if closes(window)]
    left = [window for window in shown if not closes(window)]
    if left:
        _displays[key] = left
    else:
        _displays.pop(key, None)
    return [window.root for window in taken]


def _cell_runs(shell, info):
    """Before a cell runs: the windows it displayed last time from the same page are gone
    from its output.  Those it displayed over this connection, over an earlier connection
    of the page (loaded again), for a page that went, or for a request that named no page
    (whose they are cannot be told) close; another live page's stay (see
    ``track_display``)."""
    cell_id = cell_id_of(getattr(info, "cell_id", None))
    shell._zandoro_cell_id = cell_id
    if not cell_id:
        return
    notebook = current_notebook(shell)
    metadata, header = current_request(shell)
    session, page = _session_of(header), _page_of(metadata)

    def closes(shown):
        return (shown.session in (session, None) or shown.page is None or shown.page == page
                or _page_gone(shown.page))

    gone = []
    with _lock:
        _ran_by[(notebook, cell_id)] = session
        if page or session:
            _runs.setdefault((notebook, cell_id), {})[page or session] = _number()
        for key in [key for key in _displays if key[1] == cell_id and same_notebook(key[0], notebook)]:
            gone += _take(key, closes)
    if gone:
        close_widgets(gone, keep=displayed_roots(), whole_windows=True)


def _says_gone(metadata):
    """Whether a request says that its page goes (``zandoroPageGone``, read strictly: True
    alone says so, as ``zandoro._messages`` reads a flag)."""
    try:
        return field(metadata, _GONE, flag, False)
    except Malformed:
        return False


def _request_heard(shell):
    """Every request, silent ones too (a page reports a rename with a silent one): what it
    says of its notebook and of the page it came from.  A page that lists the ids of all
    its notebook's cells (``zandoroCells``) says that the notebook's other cells are gone
    from it (deleted, or the file opened or read again with other cell ids): the windows
    of those that it showed (over this connection, or one it replaced), or that a page
    that went showed, close as when the cells run again, unless the live listing of
    another connection of the notebook names them (a second tab with the file's ids).
    The windows that other pages that may still be open showed stay: another tab of the
    notebook lists the cells it has, under ids of its own when the file has none.  A
    listing without one cell id is none.  A page that says it goes (``zandoroPageGone``)
    has ``GONE_AFTER`` seconds to name itself again (``_time_is_up``)."""
    with _notebook_lock:
        _requests[0] += 1
    metadata, header = current_request(shell)
    notebook = _notebook_of(metadata, header)
    _page_heard(metadata, header, notebook)
    _listing_heard(metadata, header, notebook)
    page = _page_of(metadata)
    if notebook is not None and page is not None and _says_gone(metadata):
        _leaves(page)
    _time_is_up(during_request=True)


def _request_done(_shell):
    with _notebook_lock:
        _requests[0] = max(0, _requests[0] - 1)
        due = _requests[0] == 0 and any(until <= _clock() for until in _leaving.values())
    if due:
        # A page's time ran out during this request: the next request (a page loaded
        # again names itself with one, queued behind this) or, without one, this timer
        # closes its windows.
        _start_timer(AFTER_THE_REQUEST)


def _listing_heard(metadata, header, notebook):
    listed = metadata.get(_CELLS)
    if notebook is None or not isinstance(listed, list):  # only a page that names its notebook lists its cells
        return
    cells = frozenset(cell_id for cell_id in listed if cell_id_of(cell_id))
    if not cells:
        return
    session, page = _session_of(header), _page_of(metadata)
    closed = []
    with _lock:
        if session is not None:
            before = _listings.get((notebook, session))
            _listings[(notebook, session)] = _Listing(cells, _number() if before is None else before.since)
            _listings.move_to_end((notebook, session))
            while len(_listings) > _CONNECTIONS:
                _listings.popitem(last=False)
        named = set(cells) | _live_listings(notebook, but=session)
        ran = {key[1]: by for key, by in _ran_by.items() if key[0] == notebook}
        gone = {cell_id for cell_id, by in ran.items()
                if cell_id not in named and (by in (session, None) or _replaced(by, notebook)
                                             or _page_gone(_page_of_session(by)))}
        for cell_id in gone:
            del _ran_by[(notebook, cell_id)]
            _runs.pop((notebook, cell_id), None)
        for key in [key for key in _displays if key[0] == notebook and key[1] not in named]:
            ran_here = key[1] in gone

            def closes(shown, ran_here=ran_here):
                return (shown.session in (session, None) or (shown.page is not None and shown.page == page)
                        or _replaced(shown.session, notebook) or _page_gone(shown.page)
                        or (shown.page is None and ran_here))

            closed += _take(key, closes)
    if closed:
        close_widgets(closed, keep=displayed_roots(), whole_windows=True)
    if gone:
        _tell(_gone_listeners, notebook, gone)


def _leaves(page):
    """``page`` said it goes: its windows close once ``GONE_AFTER`` seconds passed without
    a request that names it."""
    with _notebook_lock:
        _leaving[page] = _clock() + GONE_AFTER
    if GONE_AFTER > 0:
        _start_timer(GONE_AFTER)


def _start_timer(delay):
    # (a little after the time: the timer's wait and the clock may round differently)
    timer = threading.Timer(delay + 0.05, _time_is_up)
    timer.daemon = True
    timer.start()


def _time_is_up(during_request=False):
    """The pages whose time to come back is over are gone (the timer's call, and the start
    of each request).  While a request is handled the timer leaves them to the next one:
    a page loaded again during a long cell names itself with a request that waits behind
    that cell."""
    with _notebook_lock:
        if not during_request and _requests[0] > 0:
            return
        now = _clock()
        went = [page for page, until in _leaving.items() if until <= now]
        for page in went:
            del _leaving[page]
            _gone_pages[page] = None
            _gone_pages.move_to_end(page)
        while len(_gone_pages) > _PAGES_GONE:
            _gone_pages.popitem(last=False)
    if went:
        _close_gone()


def _close_gone():
    """Closes the windows that pages gone showed, but those a live page may show
    (``_may_show``: another tab that opened the file with its cell ids after the window
    was saved into it; the kernel cannot tell, and the memory note says so,
    ``windows_of_gone_pages``)."""
    closed = []
    with _lock:
        for notebook in {key[0] for key in _displays}:
            _live_listings(notebook)
            for key in [key for key in _displays if key[0] == notebook]:
                closed += _take(key, lambda shown, cell_id=key[1]: _page_gone(shown.page)
                                and not _may_show(notebook, cell_id, shown))
    if closed:
        close_widgets(closed, keep=displayed_roots(), whole_windows=True)
    # What the windows kept open hold is said apart in the memory note (the ledger of
    # the windows' frames is there once a window was made).
    framesize = sys.modules.get("zandoro.helper.framesize")
    if framesize is not None and windows_of_gone_pages():
        framesize.kept_changed()


def hear_requests(shell):
    """From now on ``shell`` hears what each request says of its notebook, page and cells,
    and a cell's run closes the windows that cell displayed before (once a shell)."""
    if shell in _hooked_shells:
        return
    shell.events.register("pre_run_cell", functools.partial(_cell_runs, shell))
    shell.events.register("pre_execute", functools.partial(_request_heard, shell))
    shell.events.register("post_execute", functools.partial(_request_done, shell))
    _hooked_shells.add(shell)


def _shell():
    try:
        from IPython import get_ipython
    except ImportError:  # pragma: no cover - IPython is a dependency
        return None
    return get_ipython()


def track_display(root):
    """Record ``root``, displayed by the cell being run; it is closed when that cell runs again."""
    shell = _shell()
    if shell is None:
        return
    hear_requests(shell)
    cell_id = current_cell_id(shell)
    if not cell_id:
        return
    metadata, header = current_request(shell)
    notebook = _notebook_of(metadata, header)
    # (a cell that ran before the module heard of cells and requests, the one that imports it)
    _page_heard(metadata, header, notebook)
    session = _session_of(header)
    with _lock:
        _displays.setdefault((notebook, cell_id), []).append(_Shown(root, session, _page_of(metadata), _number()))
        _ran_by.setdefault((notebook, cell_id), session)


# Imported in a notebook, the module hears of every cell from the next one on.
if _shell() is not None:
    hear_requests(_shell())
