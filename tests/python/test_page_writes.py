"""What a page may write: a state update from the browser writes only the traits the
views of the widget write (a typed text, the theme, that a field took its focus once).
Every other synced trait a widget class of the package declares is the kernel's: a
page's write to it (a page of another version, a stale or broken one) is not taken,
and the kernel's value goes back to the page.  So are the names of the model and view
of every widget of the module "zandoro" (a page that wrote them would take the widget
for another one).  Fed as the page feeds it: an "update" message on the widget's comm."""

import copy
import importlib
import pkgutil

import ipywidgets
import pandas as pd
import pytest
import traitlets

import zandoro
from conftest import page_update
from zandoro._messages import IDENTITY, KernelOwned
from zandoro.grid import ZdoAutocompleteTextV1, ZdoGrid
from zandoro.helper.viewbox import ViewBox
from zandoro.helper.figuretheme import ThemeWatch
from zandoro.widgets import BaseButton, Button, CopyButton, Multiselect, Tab, TextBaseWidget
from zandoro.widgets.clickable import ClickableWidget
from zandoro.widgets.clipkey import BaseCopyButton
from zandoro.widgets.glimpse import GlimpseRow
from zandoro.widgets.iconkey import CloseButton, SVGButton
from zandoro.wrangler._code import CodeCopyButton, CodeText
from zandoro.wrangler._history import HistoryList
from zandoro.wrangler._revisioned import RevisionedList

# The widget library's names of a model and its view, which every widget declares.
# Which module draws a widget: the widget library's names, and anywidget's module text and id (a figure's class
# holds them as its own traits once anywidget has set them up, which a figure made earlier in the process does).
IDENTIFICATION = {"_model_name", "_model_module", "_model_module_version", "_view_name", "_view_module",
                  "_view_module_version", "_esm", "_css", "_anywidget_id"}

# What the views write, by the class that declares the trait (frontend/src: text.ts and
# autocomplete.ts the typed text, focusonce.ts the focus taken once, figuretheme.ts the
# theme).  Nothing else of the package's state is ever written by a page.
PAGE_WRITES = {
    TextBaseWidget: {"value", "_did_focus_after_init"},
    ZdoAutocompleteTextV1: {"value", "_did_focus_after_init"},
    Multiselect: {"_did_focus_after_init"},
    ThemeWatch: {"dark"},
}

# A widget of each class that declares traits of its own, with kernel values a page's
# write can differ from.
MAKERS = {
    ZdoGrid: lambda: ZdoGrid(pd.DataFrame({"a": [1, 2, 3]})),
    ZdoAutocompleteTextV1: lambda: ZdoAutocompleteTextV1(value="a", placeholder="hint", column_names=["a", "b"]),
    ThemeWatch: lambda: ThemeWatch(dark=False, plotly_module="digest"),
    Multiselect: lambda: Multiselect(options=["x", "y"], value=["x"], max_items=3),
    GlimpseRow: lambda: GlimpseRow(name="a", dtype="int64", unique_count=3, loading=True),
    Tab: lambda: Tab(title="Data"),
    SVGButton: lambda: CloseButton(),
    BaseCopyButton: lambda: CopyButton(copy_string="df.head()"),
    TextBaseWidget: lambda: TextBaseWidget(value="typed", placeholder="hint"),
    CodeCopyButton: lambda: CodeCopyButton(code_source=CodeText()),
    CodeText: lambda: CodeText(lines=["df"], empty_text="No code yet"),
    HistoryList: lambda: HistoryList(rows=["<b>Step</b>"]),
    RevisionedList: lambda: HistoryList(rows=["<b>Step</b>"]),
    BaseButton: lambda: Button(description="Undo", disabled=True),
}


def package_widget_classes():
    """Every widget class the package defines, each of its modules imported."""
    for module in pkgutil.walk_packages(zandoro.__path__, "zandoro."):
        if not module.name.startswith("zandoro.libzdo"):  # the native glue: no module of Python's
            importlib.import_module(module.name)
    found, todo = set(), [ipywidgets.Widget]
    while todo:
        for sub in todo.pop().__subclasses__():
            if sub not in found:
                found.add(sub)
                todo.append(sub)
    return sorted((cls for cls in found if cls.__module__.startswith("zandoro.")),
                  key=lambda cls: (cls.__module__, cls.__qualname__))


def declaring_class(cls, name):
    return next(klass for klass in cls.__mro__ if isinstance(vars(klass).get(name), traitlets.TraitType))


def own_traits(cls):
    """(declaring class, trait) of the synced traits the package declares for ``cls``."""
    for name in cls.class_trait_names(sync=True):
        owner = declaring_class(cls, name)
        if owner.__module__.startswith("zandoro.") and name not in IDENTIFICATION:
            yield owner, name


def test_every_synced_trait_of_the_package_is_written_by_its_views_or_owned_by_the_kernel():
    unowned = {}
    for cls in package_widget_classes():
        owned = cls.kernel_owned_traits() if hasattr(cls, "kernel_owned_traits") else frozenset()
        written = set().union(*(PAGE_WRITES.get(klass, set()) for klass in cls.__mro__))
        left = sorted(name for _owner, name in own_traits(cls) if name not in owned | written)
        if left:
            unowned[f"{cls.__module__}.{cls.__qualname__}"] = left
        assert not (owned & written), cls
    assert unowned == {}
    # Every class that declares traits has a widget below.
    declaring = {owner for cls in package_widget_classes() for owner, _name in own_traits(cls)}
    assert declaring <= set(MAKERS)


def page_value(widget, name):
    """A value of the trait's kind that differs from the kernel's, as the page would send it."""
    trait, kept = widget.traits()[name], getattr(widget, name)
    if isinstance(trait, traitlets.Bool):
        return not kept
    if isinstance(trait, (traitlets.Int, traitlets.Integer)):
        return 7 if kept is None else kept + 7
    if isinstance(trait, traitlets.Unicode):
        return "page" if kept is None else kept + " (page)"
    if isinstance(trait, traitlets.List):
        return [*widget.get_state(name)[name], "page"]
    if isinstance(trait, traitlets.Dict):
        return {"0": {"kind": "page"}}
    if isinstance(trait, traitlets.Instance):
        return ipywidgets.widget_serialization["to_json"](type(kept)(), widget)
    raise AssertionError(f"no page value for {name!r} ({type(trait).__name__})")


OWNED = [(cls, name) for cls in MAKERS for name in vars(cls).get("_kernel_owned", ())]
WRITTEN = [(cls, name) for cls, names in PAGE_WRITES.items() for name in sorted(names)]


def recorded_updates(widget, monkeypatch):
    updates = []
    monkeypatch.setattr(widget, "_send", lambda msg, buffers=None: updates.append(msg))
    return updates


@pytest.mark.parametrize("cls, name", OWNED, ids=[f"{cls.__name__}.{name}" for cls, name in OWNED])
def test_a_page_write_to_a_trait_only_the_kernel_sets_is_not_taken(cls, name, monkeypatch, caplog):
    widget = MAKERS[cls]()
    state = copy.deepcopy(widget.get_state(name))
    written = page_value(widget, name)
    updates = recorded_updates(widget, monkeypatch)
    page_update(widget, {name: written})
    assert widget.get_state(name) == state
    # The page's copy gets the kernel's value back, and no echo of what it wrote.
    assert updates == [{"method": "update", "state": state, "buffer_paths": []}]
    assert "Exception in widget method" not in caplog.text


@pytest.mark.parametrize("cls, name", WRITTEN, ids=[f"{cls.__name__}.{name}" for cls, name in WRITTEN])
def test_what_the_views_write_is_taken(cls, name, monkeypatch):
    widget = MAKERS[cls]()
    written = page_value(widget, name)
    owned = min(cls.kernel_owned_traits())
    kept = copy.deepcopy(widget.get_state(owned))
    updates = recorded_updates(widget, monkeypatch)
    # Beside a trait the page may not write, in one update: the one is taken, the other not.
    page_update(widget, {name: written, owned: page_value(widget, owned)})
    assert (getattr(widget, name), widget.get_state(owned)) == (written, kept)
    assert [update["state"] for update in updates if update["method"] == "update"] == [kept]


def test_every_widget_of_the_module_zandoro_keeps_the_names_of_its_model_and_view():
    ours = [cls for cls in package_widget_classes()
            if cls.class_traits()["_model_module"].default_value == "zandoro"]
    assert ViewBox in ours and ClickableWidget in ours
    assert [cls for cls in ours if not (issubclass(cls, KernelOwned) and IDENTITY <= cls.kernel_owned_traits())] == []


# A view box (the catch-up's carrier), a box of the native glue, the grid, the history's rows, a button.
NAMED = {
    "view box": ViewBox,
    "clickable box": ClickableWidget,
    "grid": MAKERS[ZdoGrid],
    "history rows": MAKERS[HistoryList],
    "button": MAKERS[BaseButton],
}


@pytest.mark.parametrize("maker", NAMED.values(), ids=NAMED)
def test_a_page_write_to_the_names_of_a_model_and_its_view_is_not_taken(maker, monkeypatch):
    widget = maker()
    names = sorted(IDENTITY)
    kept = widget.get_state(names)
    updates = recorded_updates(widget, monkeypatch)
    page_update(widget, {"_model_module": "other", "_model_name": "OtherModel", "_view_name": "OtherView"})
    assert widget.get_state(names) == kept and kept["_model_module"] == "zandoro"
    # The page's copy gets the kernel's names back.
    [update] = updates
    assert update["state"] == {name: kept[name] for name in ("_model_module", "_model_name", "_view_name")}
