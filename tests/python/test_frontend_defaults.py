"""The two sides of every zandoro widget start from the same state: the defaults of
its browser model (defaults() in frontend/src/*.ts) are the defaults of the synced
traits of its kernel class.

The browser side is read by tests/python/frontend_defaults.js, which runs the
TypeScript sources in Node (tests/python/frontend_node.py).
"""

import importlib
import json
import pkgutil
from pathlib import Path

import ipywidgets
import pytest
import traitlets
from ipywidgets.widgets.widget import _registry

import zandoro.grid
import zandoro.widgets
import zandoro.wrangler
from frontend_node import run_on_sources

READER = Path(__file__).with_name("frontend_defaults.js")


# The packages whose modules hold widget classes with browser views of our own.
WIDGET_PACKAGES = (zandoro.widgets, zandoro.grid, zandoro.wrangler)


def kernel_classes():
    """Every widget class of the modules of WIDGET_PACKAGES whose model is the module
    "zandoro"'s, and every class registered with the widget library under it."""
    found = {}
    for package in WIDGET_PACKAGES:
        for info in pkgutil.walk_packages(package.__path__, package.__name__ + "."):
            module = importlib.import_module(info.name)
            for value in vars(module).values():
                if (isinstance(value, type) and issubclass(value, ipywidgets.Widget)
                        and value.__module__ == module.__name__):
                    found[value] = None
    for _key, cls in _registry.items():
        found[cls] = None
    return sorted((cls for cls in found if model_module(cls) == "zandoro"),
                  key=lambda cls: f"{cls.__module__}.{cls.__qualname__}")


def model_module(cls):
    trait = cls.class_traits().get("_model_module")
    return None if trait is None else trait.default()


def own_synced_traits(cls):
    """Names of the synced traits declared by zandoro's own classes in cls's MRO,
    down to the first base from elsewhere (the widget library's traits are the
    library's business on both sides)."""
    names = set()
    for klass in cls.__mro__:
        if not klass.__module__.startswith("zandoro."):
            break
        names.update(name for name, value in vars(klass).items()
                     if isinstance(value, traitlets.TraitType) and value.metadata.get("sync"))
    return names


def kernel_default(cls, name):
    """The default of cls's synced trait ``name`` as the browser receives it (JSON)."""
    trait = cls.class_traits()[name]
    value = trait.default()
    to_json = trait.metadata.get("to_json")
    if to_json is not None:
        value = to_json(value, None)
    return json.loads(json.dumps(value))


@pytest.fixture(scope="module")
def browser_module():
    """{"exports": [names the module exports], "defaults": {model name: defaults()}}"""
    return run_on_sources(READER, "the browser models' defaults")


CLASSES = kernel_classes()


def test_every_public_widget_of_ours_is_compared():
    # What the comparison below covers is found by walking the modules: a public
    # widget class the walk missed would go unchecked.
    public = {getattr(zandoro.widgets, name) for name in zandoro.widgets.__all__}
    ours = {cls for cls in public if model_module(cls) == "zandoro"}
    assert ours and ours <= set(CLASSES)
    assert zandoro.widgets.Text not in CLASSES  # a VBox of the widget library's own


@pytest.mark.parametrize("cls", CLASSES, ids=lambda cls: cls.__name__)
def test_browser_model_defaults_are_the_kernel_defaults(cls, browser_module):
    model, view = (cls.class_traits()[name].default() for name in ("_model_name", "_view_name"))
    if view not in browser_module["exports"]:
        pytest.fail(f"{cls.__name__}'s view {view!r} is not exported by the browser module")
    if model not in browser_module["defaults"]:
        pytest.fail(f"{cls.__name__}'s model {model!r} is not a model class the browser module exports")
    browser = browser_module["defaults"][model]
    synced = cls.class_traits(sync=lambda v: bool(v))

    mismatches = []
    for name, value in sorted(browser.items()):
        if name not in synced:
            mismatches.append(f"{name}: {value!r} in the browser, not a synced trait of the kernel")
        elif value != kernel_default(cls, name):
            mismatches.append(f"{name}: {value!r} in the browser, {kernel_default(cls, name)!r} in the kernel")
    for name in sorted(own_synced_traits(cls) - browser.keys()):
        mismatches.append(f"{name}: no default in the browser, {kernel_default(cls, name)!r} in the kernel")
    assert not mismatches, f"{cls.__name__} against {model}.defaults():\n" + "\n".join(mismatches)
