"""Arrow-backed frames as the benchmarks build them.

The benchmarks run as scripts (``python bench/bench_x.py``), so this folder is on the
import path and ``from _arrow import arrow_frame`` finds this module.
"""

import pandas as pd


def arrow_frame(arrays, chunk=2**20):
    """A frame of pyarrow ``arrays`` (a dict name -> array), each column held in chunks of
    ``chunk`` rows, as a parquet file's row groups read: the buffers of each chunk are the
    array's own, at the chunk's offset."""
    import pyarrow as pa

    columns = {}
    for name, array in arrays.items():
        pieces = [array.slice(start, chunk) for start in range(0, len(array), chunk)] or [array]
        columns[name] = pd.Series(pd.arrays.ArrowExtensionArray(pa.chunked_array(pieces, type=array.type)))
    return pd.DataFrame(columns)


def counterpart_frame(arrow):
    """The frame of the numpy counterparts of the columns of the Arrow frame ``arrow``."""
    from zandoro.arrow.counterparts import counterpart

    return pd.DataFrame({name: counterpart(arrow[name]) for name in arrow.columns})
