"""Draw the explanation pictures of the melt and pivot forms.

    python tools/draw_reshape_images.py [FOLDER]

writes wide_to_long.png and long_to_wide.png into FOLDER (by default the
package's src/zandoro/assets/img).  Each shows a small table before and after
the reshaping, with the moved values coloured alike.  The drawing is
deterministic: a fixed size, matplotlib's own defaults and font, no date or
version in the file, so a rerun with the same matplotlib writes the same
bytes.  Needs matplotlib (tools/requirements.txt); the pictures are committed,
so only changing them needs this script.
"""

from __future__ import annotations

import io
import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")

from matplotlib.backends.backend_agg import FigureCanvasAgg  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402
from matplotlib.patches import FancyArrowPatch, Rectangle  # noqa: E402

FOLDER = Path(__file__).resolve().parent.parent / "src" / "zandoro" / "assets" / "img"

WIDTH_INCHES, HEIGHT_INCHES, DPI = 6.4, 2.2, 100

HEADER = "#d9d9d9"
INDEX = "#dbe8f6"
EDGE = "#5f6b7a"
TEXT = "#1f2328"
# One colour per variable, the same in both tables.
COLOURS = {"jan": "#fbd9b0", "feb": "#cdeac0"}

WIDE = [["name", "jan", "feb"], ["A", "1", "2"], ["B", "3", "4"]]
LONG = [["name", "variable", "value"], ["A", "jan", "1"], ["B", "jan", "3"], ["A", "feb", "2"], ["B", "feb", "4"]]


def _cell_colour(table, row, column):
    if row == 0:
        return HEADER
    if column == 0:
        return INDEX
    if table is WIDE:
        return COLOURS[WIDE[0][column]]
    return COLOURS[table[row][1]]


def _draw_table(ax, table, left, top, cell_width, cell_height):
    for row, cells in enumerate(table):
        for column, text in enumerate(cells):
            x = left + column * cell_width
            y = top - (row + 1) * cell_height
            ax.add_patch(Rectangle((x, y), cell_width, cell_height, facecolor=_cell_colour(table, row, column),
                                   edgecolor=EDGE, linewidth=1))
            ax.text(x + cell_width / 2, y + cell_height / 2, text, ha="center", va="center", color=TEXT,
                    fontsize=10, fontweight="bold" if row == 0 else "normal")


def _draw(before, after, verb):
    with matplotlib.rc_context():
        matplotlib.rcdefaults()
        matplotlib.rcParams["font.family"] = "DejaVu Sans"
        figure = Figure(figsize=(WIDTH_INCHES, HEIGHT_INCHES), dpi=DPI, facecolor="white")
        FigureCanvasAgg(figure)
        ax = figure.add_axes((0, 0, 1, 1))
        ax.set_xlim(0, 64)
        ax.set_ylim(0, 22)
        ax.axis("off")
        cell_height = 3.6
        top = 11 + len(max(before, after, key=len)) * cell_height / 2
        _draw_table(ax, before, 2, top, 8, cell_height)
        _draw_table(ax, after, 38, top, 8, cell_height)
        ax.add_patch(FancyArrowPatch((27, 11), (36, 11), arrowstyle="-|>", mutation_scale=18, linewidth=2,
                                     color=EDGE))
        ax.text(31.5, 12.6, verb, ha="center", va="bottom", color=TEXT, fontsize=10, style="italic")
        out = io.BytesIO()
        figure.savefig(out, format="png", dpi=DPI, facecolor="white", metadata={"Software": None})
        return out.getvalue()


def wide_to_long():
    """The PNG bytes of the melt picture."""
    return _draw(WIDE, LONG, "melt")


def long_to_wide():
    """The PNG bytes of the pivot picture."""
    return _draw(LONG, WIDE, "pivot")


PICTURES = {"wide_to_long.png": wide_to_long, "long_to_wide.png": long_to_wide}


def write_pictures(folder=FOLDER):
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    for name, draw in PICTURES.items():
        (folder / name).write_bytes(draw())


if __name__ == "__main__":
    write_pictures(sys.argv[1] if len(sys.argv) > 1 else FOLDER)
