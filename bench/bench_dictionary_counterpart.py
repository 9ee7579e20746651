"""The counterpart of an Arrow dictionary column: a categorical made from its codes.

A column of 10**7 rows in 10 chunks, each chunk with a dictionary of its own (as parquet's row groups give
it: the same 1,000 texts in another order, and entries no row of the chunk holds), is read as its counterpart
(``arrow.counterparts.counterpart``) and by pyarrow's own route, ``unify_dictionaries()`` and
``pd.Categorical.from_codes`` over the indices, which does no more than one pass over the rows.  Both are
timed alternately (the best of five each, as the machine's load drifts) and both results are checked equal.

Verdict: the counterpart takes at most twice the time of pyarrow's route (one pass over the rows, not a decoding
of every row and an encoding again).
"""

import sys

import numpy as np
import pandas as pd
import pyarrow as pa

from _timing import seconds

ROWS = 10**7
CHUNKS = 10
ENTRIES = 1_000
LIMIT = 2.0


def column():
    rng = np.random.default_rng(7)
    words = np.array([f"value {i:04d}" for i in range(ENTRIES)], dtype=object)
    pieces = []
    for _ in range(CHUNKS):
        order = rng.permutation(ENTRIES)
        indices = rng.integers(0, ENTRIES - 50, ROWS // CHUNKS).astype(np.int32)  # the last 50 entries held by no row
        mask = rng.random(ROWS // CHUNKS) < 0.01
        pieces.append(pa.DictionaryArray.from_arrays(pa.array(indices, mask=mask), pa.array(words[order])))
    return pd.Series(pd.arrays.ArrowExtensionArray(pa.chunked_array(pieces)))


def through_unify(series):
    unified = series.array.__arrow_array__().unify_dictionaries()
    indices = np.concatenate([pa.compute.fill_null(chunk.indices, -1).to_numpy() for chunk in unified.chunks])
    categories = pd.Index(unified.chunks[0].dictionary.to_pandas())
    return pd.Series(pd.Categorical.from_codes(indices, categories=categories), index=series.index)


def main() -> int:
    from zandoro.arrow.counterparts import counterpart

    series = column()
    mine_times, theirs_times = [], []
    for _ in range(5):
        mine_times += seconds(lambda: counterpart(series), 1)
        theirs_times += seconds(lambda: through_unify(series), 1)
    mine, theirs = counterpart(series), through_unify(series)
    same = mine.astype(object).where(mine.notna(), None).equals(theirs.astype(object).where(theirs.notna(), None))
    same = same and set(mine.cat.categories) == set(theirs.cat.categories)
    best_mine, best_theirs = min(mine_times), min(theirs_times)
    ratio = best_mine / best_theirs
    print(f"counterpart of a dictionary of {ROWS:,} rows in {CHUNKS} chunks ({ENTRIES:,} entries each, own order):")
    print("  counterpart (codes through each chunk's entries): " + ", ".join(f"{t:.3f}" for t in mine_times) + " s")
    print("  unify_dictionaries + Categorical.from_codes:      " + ", ".join(f"{t:.3f}" for t in theirs_times) + " s")
    print(f"  best {best_mine:.3f} s against {best_theirs:.3f} s: {ratio:.2f}x; same values and categories: {same}")
    passed = same and ratio <= LIMIT
    print(f"VERDICT: {'PASS' if passed else 'FAIL'} (counterpart at most {LIMIT:.1f}x pyarrow's route, same values)")
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
