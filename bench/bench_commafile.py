"""Speed of the export to CSV against plain pandas.

    python bench/bench_commafile.py [--rows N] [--runs N] [--folder PATH]

One export of a frame of 10,000,000 rows and 10 columns (integers, floats,
texts, a category, time stamps, booleans) through the export view's writing
step (`_commafile`: the path check, the temporary file in the target's folder,
the flush to disk and `os.replace`), against what a user would type,
`df.to_csv(path, index=False)`, measured in the same run on the same folder.
The ratio should stay close to 1: the view adds a constant (open, fsync,
rename), not work per row.
"""

import argparse
import os
import tempfile
from pathlib import Path

import numpy as np
import pandas as pd

from zandoro.framekeeper import DfManager
from zandoro.views.commafile import ExportToCSVView

from _timing import best_of


def frame(rows):
    rng = np.random.default_rng(11)
    return pd.DataFrame({
        "i1": rng.integers(0, 1_000_000, rows),
        "i2": rng.integers(-50, 50, rows),
        "f1": rng.normal(size=rows),
        "f2": rng.uniform(0, 1000, rows).round(2),
        "s1": pd.array(rng.choice([f"name {i}" for i in range(500)], rows), dtype="str"),
        "s2": pd.array(rng.choice(["a", "bb", "ccc, d", None], rows), dtype="str"),
        "cat": pd.Categorical.from_codes(rng.integers(0, 20, rows), [f"class {i}" for i in range(20)]),
        "ts": pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 10**9, rows), unit="s"),
        "flag": rng.integers(0, 2, rows).astype(bool),
        "n": pd.array(np.where(rng.uniform(size=rows) < 0.1, None, rng.integers(0, 9, rows)), dtype="Int64"),
    })


def bench(rows, runs, folder):
    df = frame(rows)
    manager = DfManager(df, {"df": df}, df_name="df")
    view = ExportToCSVView(framekeeper=manager)
    current = manager.get_current_df()
    plain_path, view_path = folder / "plain.csv", folder / "view.csv"

    plain_seconds = best_of(runs, lambda: current.to_csv(plain_path, index=False))
    view_seconds = best_of(runs, lambda: view._commafile(str(view_path)))
    same = plain_path.stat().st_size == view_path.stat().st_size
    print(f"CSV of {rows:,} x {df.shape[1]} ({plain_path.stat().st_size / 1e9:.2f} GB): "
          f"to_csv {plain_seconds:6.2f} s, export view {view_seconds:6.2f} s, "
          f"ratio {view_seconds / plain_seconds:4.2f}, same size: {same}")
    for path in (plain_path, view_path):
        os.unlink(path)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--folder", type=Path, default=None)
    args = parser.parse_args()
    if args.folder is None:
        with tempfile.TemporaryDirectory(prefix="zandoro-bench-csv-") as folder:
            bench(args.rows, args.runs, Path(folder))
    else:
        bench(args.rows, args.runs, args.folder)
