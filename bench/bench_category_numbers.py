"""What picking a column of an extension type and changing a category of numbers to Float cost.

    python bench/bench_category_numbers.py [--rows 10000000] [--runs 3]

* Picking a column (the count of its distinct values, ``valuetally.count_distinct``) on
  an Arrow dictionary of 50 floats with missing values, against pandas' numbering of its
  values alone (``pd.factorize``), which the count runs first. Target: within 1.5x.
* "To Float" of a category of 50 floats through the form: the code it writes, run as
  the user's notebook runs it, against the cast of the column alone
  (``df[c].astype('float64')``). Target: within 1.5x.
* What a cell's start and end cost the kernel (Arrow's pool read at both, its unused
  pages released when it holds less), and the release of the pages of 0.3 GiB freed.

Medians of runs in turns; the load average beside every figure. Exits with 1 when a
target is not met.
"""

import argparse
import os
import statistics
import sys
import time

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.compute as pc

from _timing import medians_in_turns



def load():
    return f"load {os.getloadavg()[0]:.1f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    n = args.rows
    rng = np.random.default_rng(0)
    met = True

    from zandoro.transformations.valuetally import count_distinct

    codes = rng.integers(-1, 50, n).astype("int32")
    entries = pa.array(np.arange(50) * 0.5)
    dictionary = pa.DictionaryArray.from_arrays(pa.array(codes, mask=codes < 0), entries)
    column = pd.Series(pd.array(dictionary, dtype=pd.ArrowDtype(dictionary.type)))
    numbering, counted = medians_in_turns(lambda: pd.factorize(column), lambda: count_distinct(column, 1000), args.runs)
    ratio = counted / numbering
    met &= ratio <= 1.5
    print(f"picking an Arrow dictionary of 50 floats, {n:,} rows: the count {counted * 1000:.0f} ms, pd.factorize alone "
          f"{numbering * 1000:.0f} ms: {ratio:.2f}x (target 1.5x: {'met' if ratio <= 1.5 else 'NOT met'}); {load()}")

    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "python"))
    from kindshift_support import PRESET_OF, manager

    frame = pd.DataFrame({"c": pd.Categorical.from_codes(rng.integers(-1, 50, n), categories=np.arange(50) * 0.5)})
    m = manager(frame)
    assert PRESET_OF["float64"](m, column="c").execute()
    code = m.transformations[-1].get_code()
    line = code.split(" = ", 1)[1]
    from zandoro.helper import DF_OLD as name

    def written():
        eval(line, {"pd": pd, "np": np, name: frame})  # noqa: S307 - the step's own line

    cast, ran = medians_in_turns(lambda: frame["c"].astype("float64"), written, args.runs)
    ratio = ran / cast
    met &= ratio <= 1.5
    print(f"To Float of a category of 50 floats, {n:,} rows: its code {ran * 1000:.0f} ms, the cast alone "
          f"{cast * 1000:.0f} ms: {ratio:.2f}x (target 1.5x: {'met' if ratio <= 1.5 else 'NOT met'}); {load()} ({line})")

    from zandoro.helper import framesize

    pool = pa.default_memory_pool()
    namespace = {}

    def cells():
        for _ in range(100):
            framesize.cell_starts()
            framesize.cell_ran(namespace)

    _, each = medians_in_turns(lambda: None, cells, args.runs)
    freed = []
    for _ in range(args.runs):
        held = pc.add(pa.array(np.arange(40_000_000, dtype="float64")), 1.0)  # 0.3 GiB in the pool
        del held
        start = time.perf_counter()
        pool.release_unused()
        freed.append(time.perf_counter() - start)
    print(f"a cell's start and end with nothing let go: {each / 100 * 1e6:.0f} us; the release of the pages of 0.30 GiB "
          f"freed: {statistics.median(freed) * 1000:.1f} ms ({pool.backend_name}); {load()}")
    print("verdict: " + ("every target met" if met else "a target NOT met"))
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
