"""What the reshaping forms ship and how the main window finds them: the two explanation
pictures in the installed package, their drawing script, and the catalogue rows."""

import importlib
import importlib.metadata
import importlib.util
import inspect
from pathlib import Path

import numpy as np
import pytest

from zandoro._path import ZANDORO_LIBRARY_ROOT_PATH
from zandoro.wrangler.catalogue import TRANSFORMATIONS
from reshape_support import manager, mixed_frame

PICTURES = ["wide_to_long.png", "long_to_wide.png"]
REPOSITORY = Path(__file__).resolve().parents[2]


@pytest.mark.parametrize("name", PICTURES)
def test_the_installed_package_holds_the_pictures_and_they_open_as_images(name):
    from PIL import Image

    # The distribution's own record of its files: what the wheel put in place.
    recorded = {str(f) for f in importlib.metadata.files("zandoro")}
    assert f"zandoro/assets/img/{name}" in recorded
    path = Path(ZANDORO_LIBRARY_ROOT_PATH) / "assets" / "img" / name
    with Image.open(path) as image:
        assert image.format == "PNG" and image.size == (640, 220)
        image.load()
        # a drawing, not a blank canvas
        colours = np.unique(np.asarray(image.convert("RGB")).reshape(-1, 3), axis=0)
        assert len(colours) > 10


def load_drawing_script():
    spec = importlib.util.spec_from_file_location("draw_reshape_images", REPOSITORY / "tools" / "draw_reshape_images.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def pixels(data):
    import io

    from PIL import Image

    with Image.open(io.BytesIO(data)) as image:
        return np.asarray(image.convert("RGBA"))


@pytest.mark.parametrize("name", PICTURES)
def test_the_drawing_script_redraws_the_committed_pictures_byte_for_byte_on_reruns(name):
    pytest.importorskip("matplotlib")
    draw = load_drawing_script().PICTURES[name]
    first, second = draw(), draw()
    assert first == second
    committed = (REPOSITORY / "src" / "zandoro" / "assets" / "img" / name).read_bytes()
    # Compared as pixels: another PNG encoder may pack the same picture differently.
    assert np.array_equal(pixels(first), pixels(committed))
    assert b"tIME" not in first and b"Software" not in first  # nothing that changes between runs


ROWS = [
    ("Select or drop columns", ("keep", "delete columns"), "zandoro.transformations.keepfields.SelectColumns"),
    ("Drop duplicates", ("dedupe", "distinct"), "zandoro.transformations.twinpurge.DropDuplicatesTransformer"),
    ("Drop missing values", ("dropna", "remove NaN"), "zandoro.transformations.gappurge.DropNaTransformation"),
    ("Unpivot / Melt wide to long format", ("melt", "unpivot"), "zandoro.transformations.longifier.MeltTransformation"),
    ("Pivot long to wide format", ("pivot", "unstack", "long to wide"),
     "zandoro.transformations.widener.PivotTransformation"),
    ("Change column order", ("move", "reorder"), "zandoro.transformations.reorderer.MoveColumns"),
]


def form_class(path):
    module, _, name = path.rpartition(".")
    return getattr(importlib.import_module(module), name)


@pytest.mark.parametrize("row", ROWS, ids=[r[0] for r in ROWS])
def test_catalogue_rows_open_their_forms_on_a_managed_frame(row):
    assert (*row, {}) in TRANSFORMATIONS
    cls = form_class(row[2])
    form = cls(framekeeper=manager(mixed_frame()), column="str")
    # Melt and move take the column they are opened on; the others ignore it.
    takes_column = "column" in inspect.signature(cls).parameters
    assert takes_column is (row[0] in ("Unpivot / Melt wide to long format", "Change column order"))
    if takes_column:
        assert inspect.signature(cls).parameters["column"].kind is inspect.Parameter.KEYWORD_ONLY
        assert form.fieldpicker.value == ["str"]
