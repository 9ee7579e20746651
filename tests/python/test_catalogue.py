"""Every row of the main window's transformation catalogue opens a real form."""
import importlib

import pytest

from zandoro.helper import Transformation
from zandoro.wrangler.catalogue import TRANSFORMATIONS


@pytest.mark.parametrize("name, synonyms, path, kwargs", TRANSFORMATIONS, ids=[row[0] for row in TRANSFORMATIONS])
def test_each_row_names_an_importable_transformation(name, synonyms, path, kwargs):
    module, _, cls = path.rpartition(".")
    form = getattr(importlib.import_module(module), cls)
    assert isinstance(form, type) and issubclass(form, Transformation)
    assert name and all(isinstance(s, str) and s for s in synonyms)
    assert isinstance(kwargs, dict)


def test_display_names_are_unique():
    names = [row[0] for row in TRANSFORMATIONS]
    assert len(names) == len(set(names))
