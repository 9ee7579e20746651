"""The transformations the main window offers: the rows of the catalogue whose
class can be imported, each turned into an option of the search box.

A row is (display name, synonyms, dotted path of the class, keyword arguments
the form is opened with). A row whose module is not there (its transformation
is not built yet), whose module fails to import or which names no class of its
module is left out; a module that is there but fails to import is written to
the error log, since that is a fault, not a missing feature.
"""

from __future__ import annotations

import importlib
import importlib.util
import sys
from dataclasses import dataclass, field

from zandoro.helper import log_error


@dataclass(frozen=True)
class Offer:
    """One transformation the window offers."""

    name: str
    synonyms: tuple
    path: str
    cls: type
    kwargs: dict = field(default_factory=dict)

    def open(self, **options):
        """A new form of this transformation, with the row's keyword arguments."""
        return self.cls(**{**self.kwargs, **options})


# Dotted path -> class, for the rows found so far (an import is done once).
_classes: dict[str, type] = {}


def _module_is_missing(module_name: str) -> bool:
    if module_name in sys.modules:
        return False
    try:
        return importlib.util.find_spec(module_name) is None
    except (ImportError, ValueError):  # a parent package that is missing or broken
        return True


def resolve(path: str):
    """The class at the dotted ``path``, or None when it cannot be imported."""
    if path in _classes:
        return _classes[path]
    module_name, _, class_name = str(path).rpartition(".")
    if not module_name or not class_name:
        return None
    if _module_is_missing(module_name):
        return None
    try:
        module = importlib.import_module(module_name)
    except Exception as error:  # noqa: BLE001 - a broken module is logged and left out
        log_error("wrangler", "catalogue", f"the module of {path} cannot be imported", error=error)
        return None
    cls = getattr(module, class_name, None)
    if not isinstance(cls, type):
        return None
    _classes[path] = cls
    return cls


def available_offers(rows=None) -> list[Offer]:
    """The rows of the catalogue (or of ``rows``) whose class can be imported, in table order."""
    if rows is None:
        from zandoro.wrangler.catalogue import TRANSFORMATIONS as rows
    offers = []
    for name, synonyms, path, kwargs in rows:
        cls = resolve(path)
        if cls is not None:
            offers.append(Offer(str(name), tuple(str(s) for s in synonyms), path, cls, dict(kwargs or {})))
    return offers


def search_options(offers) -> list[dict]:
    """The options of the search box: the display name as the label, the synonyms
    as the description (which the box searches too), the position as the value.
    A name given twice gets the number of its occurrence, so both can be chosen."""
    options, seen = [], {}
    for position, offer in enumerate(offers):
        seen[offer.name] = seen.get(offer.name, 0) + 1
        label = offer.name if seen[offer.name] == 1 else f"{offer.name} ({seen[offer.name]})"
        options.append({"label": label, "value": position, "description": ", ".join(offer.synonyms)})
    return options
