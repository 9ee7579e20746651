"""The two sides of every zandoro widget start from the same state: the defaults of
its browser model (defaults() in frontend/src/*.ts) are the defaults of the synced
traits of its kernel class.

The browser side is read by tests/python/frontend_defaults.js, which runs the
TypeScript sources in Node with the TypeScript of the front-end build
(<build dir>/frontend/node_modules, made by the package build). Without Node or
that build the test is skipped, except on CI, where it fails.
"""

import importlib
import json
import os
import pkgutil
import shutil
import subprocess
from pathlib import Path

import ipywidgets
import pytest
import traitlets
from ipywidgets.widgets.widget import _registry

import zandoro.grid
import zandoro.widgets

ROOT = Path(__file__).resolve().parents[2]
FRONTEND = ROOT / "frontend"
READER = Path(__file__).with_name("frontend_defaults.js")
TYPESCRIPT = "node_modules/typescript/lib/typescript.js"


# The packages whose modules hold widget classes with browser views of our own.
WIDGET_PACKAGES = (zandoro.widgets, zandoro.grid)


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


def _unavailable(why, what="the browser models' defaults"):
    """Fails on CI, where the front end is always built; skips elsewhere."""
    if os.environ.get("CI"):
        pytest.fail(f"{what} cannot be checked: {why}", pytrace=False)
    pytest.skip(f"{what} not checked: {why}")


def find_typescript():
    """The TypeScript of the newest front-end build (or of frontend/node_modules)."""
    candidates = [*ROOT.glob(f"build/*/frontend/{TYPESCRIPT}"), FRONTEND / TYPESCRIPT]
    candidates = [c for c in candidates if c.is_file()]
    return max(candidates, key=lambda c: c.stat().st_mtime, default=None)


@pytest.fixture(scope="module")
def browser_module():
    """{"exports": [names the module exports], "defaults": {model name: defaults()}}"""
    node = shutil.which("node")
    if node is None:
        _unavailable("node is not on the PATH")
    typescript = find_typescript()
    if typescript is None:
        _unavailable(f"no front-end build under {ROOT / 'build'} (pip install . makes one)")
    run = subprocess.run([node, str(READER), str(typescript), str(FRONTEND)],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, f"{READER.name} failed:\n{run.stderr}"
    return json.loads(run.stdout)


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
