"""The pivot form's checks on long frames, kernel side.

    python bench/bench_reshape.py [--rows 10000000] [--runs 3]

Frame: an id, a group of 5 values, a variable column of 4 texts and a value
column of floats, every (id, group, variable) once.  Medians of R runs, at 10^5,
10^6 and the full size: the form's input check (``is_valid_transformation``: no
value of the variable column would head a column without a name, nor take the
name of an index column; repeated rows are looked for only once pandas has
refused them) against the pivot code it guards, run by pandas alone.
"""

import argparse
import sys
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parent))

from _timing import median_time  # noqa: E402

from zandoro.framekeeper import DfManager  # noqa: E402
from zandoro.helper import DF_NEW, DF_OLD  # noqa: E402
from zandoro.transformations.widener import PivotTransformation  # noqa: E402


def make_frame(n):
    rng = np.random.default_rng(0)
    return pd.DataFrame({
        "id": np.arange(n) // 4,
        "group": (np.arange(n) // 4) % 5,
        "variable": np.array(["north", "east", "south", "west"] * (n // 4 + 1), dtype=object)[:n],
        "value": rng.random(n),
    })


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    df = make_frame(args.rows)
    print(f"frame: {args.rows:,} rows x {df.shape[1]} columns")
    print("\npivot: the form's check, against the pivot code run by pandas")
    print(f"  {'rows':>12} {'check ms':>10} {'pivot ms':>9} {'ratio':>6}")
    for size in sorted({10**5, 10**6, args.rows}):
        part = df.iloc[:size]
        form = PivotTransformation(framekeeper=DfManager(part, {"df": part}, df_name="df"))
        code = form.get_code()

        def pivot():
            scope = {"pd": pd, DF_OLD: part}
            exec(code, scope)  # noqa: S102 - the form's own code
            return scope[DF_NEW]

        check = median_time(form.is_valid_transformation, args.runs)
        theirs = median_time(pivot, args.runs)
        print(f"  {size:>12,} {check * 1000:10.1f} {theirs * 1000:9.1f} {check / theirs:6.2f}")


if __name__ == "__main__":
    main()
