"""The change of data type of a category of whole numbers (a categorical, or an
Arrow dictionary read as one) to the number targets: a target that holds the
values keeps them exactly, also beyond 2**53 and with a missing value, where
pandas' own cast passes through float64; a target that cannot is refused with the
values it cannot hold."""

import io

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.parquet as pq
import pytest

from zandoro.transformations import kindshift as ks
from step_support import Session, plain, refused_as

from kindshift_support import (
    P,
    pick,
    range_message,
    missing_message,
    integer_kept_message,
    INT8,
    INT64_BOUNDS,
)

BIG = 2**53  # float64 holds no whole number beyond it exactly
UINT64 = "Unsigned integer (64-bit)"


def categorical(values, kind, unused):
    categories = pd.Index(sorted({v for v in values if v is not None} | set(unused)), dtype=kind)
    return pd.Series(pd.Categorical(values, categories=categories))


def arrow_dictionary(values, kind, unused):
    """An Arrow dictionary as pyarrow's to_pandas(types_mapper=pd.ArrowDtype) gives it; ``unused`` entries
    are held by no row."""
    entries = sorted({v for v in values if v is not None} | set(unused))
    indices = pa.array([None if v is None else entries.index(v) for v in values], pa.int32())
    table = pa.table({"n": pa.DictionaryArray.from_arrays(indices, pa.array(entries, kind))})
    return table.to_pandas(types_mapper=pd.ArrowDtype)["n"]


def from_parquet(values, kind):
    buffer = io.BytesIO()
    pq.write_table(pa.table({"n": pa.array(values, kind)}), buffer)
    buffer.seek(0)
    return pd.read_parquet(buffer, dtype_backend="pyarrow")["n"]


def from_polars(values, kind):
    import polars as pl

    frame = pl.DataFrame({"n": pl.Series(values, dtype=pl.Int64 if kind == "int64" else pl.UInt64)})
    return frame.to_pandas(use_pyarrow_extension_array=True)["n"]


# How users get such a column: the category made of a column read from parquet or polars holds Arrow's whole
# numbers as categories.
SOURCES = {
    "categorical": categorical,
    "Arrow dictionary": arrow_dictionary,
    "parquet": lambda values, kind, unused: from_parquet(values, kind),
    "parquet, as category": lambda values, kind, unused: from_parquet(values, kind).astype("category"),
    "polars, as category": lambda values, kind, unused: from_polars(values, kind).astype("category"),
}

# values, their kind, categories no row holds, target, the values converted or the message
CASES = [
    # Beyond 2**53, with a missing value: pandas' cast to Int64 made 2**53 + 1 into 2**53.
    ([BIG + 1, None, BIG], "int64", [], "int64", [BIG + 1, None, BIG]),
    ([-BIG - 1, None, BIG + 3], "int64", [], "int64", [-BIG - 1, None, BIG + 3]),
    ([BIG + 1, None, BIG], "uint64", [], "int64", [BIG + 1, None, BIG]),
    ([BIG + 1, None, 5], "uint64", [2**64 - 1], "int64", [BIG + 1, None, 5]),
    ([BIG + 1, None, 5], "int64", [-2**63, 2**63 - 1], "int64", [BIG + 1, None, 5]),
    # The ends of Integer's range are in it (read through floats, 2**63 - 1 was 2**63, outside).
    ([-2**63, None, 2**63 - 1], "int64", [], "int64", [-2**63, None, 2**63 - 1]),
    ([2**63 - 1, None, 2**63], "uint64", [], "int64", range_message("n", "Integer", INT64_BOUNDS, str(2**63))),
    ([2**63 + 1, None, 2**63], "uint64", [], "int64", range_message("n", "Integer", INT64_BOUNDS,
                                                                     f"{2**63 + 1}, {2**63}")),
    # Without a missing value.
    ([BIG + 1, BIG, -2**63], "int64", [], "int64", [BIG + 1, BIG, -2**63]),
    ([2**64 - 1, BIG + 1], "uint64", [], "uint64", [2**64 - 1, BIG + 1]),
    ([BIG + 1, 7], "uint64", [], "uint32", range_message("n", "Unsigned integer (32-bit)", "0 to 4294967295",
                                                         str(BIG + 1))),
    ([BIG + 1, None], "uint64", [], "uint64", missing_message("n", UINT64, "row 1")),
    # The narrower integers: the values they hold kept, the others named.
    ([100, None, -5], "int64", [2**63 - 1, BIG + 1], "int8", [100, None, -5]),
    ([100, None, 2**63 - 1], "int64", [], "int8", range_message("n", INT8, "-128 to 127", str(2**63 - 1))),
    ([2**31 - 1, None, -2**31], "int64", [BIG + 1], "int32", [2**31 - 1, None, -2**31]),
    # Float rounds whole numbers beyond 2**53, as the user asked; Float (32-bit) names those it cannot hold.
    ([BIG + 1, None, BIG], "int64", [], "float64", [float(BIG), None, float(BIG)]),
    ([BIG + 1, None, BIG], "int64", [], "float32", integer_kept_message("n", "Float (32-bit)", str(BIG + 1))),
]


def case_id(case):
    values, kind, unused, target, _ = case
    return f"{values}-{kind}{'-unused ' + str(unused) if unused else ''}-{target}"


def changed_in_the_form(session, target):
    """The user opens Change data type, picks column n and the target in the form's choice boxes."""
    form = session.open(ks.DtypeTransformer)
    pick(form.column_selector, "n")
    pick(form.dtype_selector.dropdown, ks.DTYPE_TRANSFORMATION[target]["name"])
    return form


@pytest.mark.parametrize("source", SOURCES)
@pytest.mark.parametrize("values, kind, unused, target, outcome", [pytest.param(*case, id=case_id(case))
                                                                   for case in CASES])
def test_a_category_of_whole_numbers_keeps_them_exactly_or_is_refused(source, values, kind, unused, target, outcome):
    column = SOURCES[source](values, kind, unused)
    assert plain(column) == values
    session = Session(pd.DataFrame({"n": column, "other": range(len(values))}))
    form = changed_in_the_form(session, target)
    if refused_as(form, outcome):
        return
    result = session.apply(form)  # the exported code, run on the input, gives the window's frame
    assert plain(result["n"]) == outcome
    assert str(result["n"].dtype).lower() == target  # Int64 where a value is missing
    pd.testing.assert_series_equal(result["other"], session.original["other"])


# Where the plain cast is exact (all categories within +-2**53, or no missing value), the code stays the cast;
# beyond, the code takes each row's category from the categories made Int64.
EXACT = f"{P}['n'].pipe(lambda s: pd.Series(pd.array(s.cat.categories, dtype='Int64').take(s.cat.codes, " \
        "allow_fill=True), index=s.index))"
READ_DICTIONARY = ".astype('int64[pyarrow]').astype('object').astype('Int64').astype('category')"


@pytest.mark.parametrize("source, values, kind, unused, target, code", [
    ("categorical", [1, None, BIG], "int64", [], "int64", f"{P}['n'].astype('Int64')"),
    ("categorical", [1, None, -BIG], "int64", [], "int64", f"{P}['n'].astype('Int64')"),
    ("categorical", [BIG + 1, 2**63 - 1], "int64", [], "int64", f"{P}['n'].astype('int64')"),
    ("categorical", [5, None, 7], "int64", [BIG + 1], "int32", f"{P}['n'].astype('Int32')"),
    ("categorical", [BIG + 1, None], "int64", [], "float64", f"{P}['n'].astype('float64')"),
    ("Arrow dictionary", [1, None, BIG], "int64", [], "int64", f"{P}['n']{READ_DICTIONARY}.astype('Int64')"),
    ("categorical", [BIG + 1, None], "int64", [], "int64", EXACT),
    ("Arrow dictionary", [BIG + 1, None], "int64", [], "int64", f"{P}['n']{READ_DICTIONARY}" + EXACT.removeprefix(f"{P}['n']")),
    ("categorical", [BIG + 1, None], "uint64", [], "int64", EXACT.replace("'Int64'", "'UInt64'")[:-1]
     + ".astype('Int64'))"),
])
def test_only_a_category_beyond_float64_with_a_missing_value_changes_the_code(source, values, kind, unused, target,
                                                                              code):
    session = Session(pd.DataFrame({"n": SOURCES[source](values, kind, unused)}))
    assert changed_in_the_form(session, target).get_code() == f"{P}['n'] = {code}"


def test_the_exact_code_keeps_the_rows_of_a_frame_whose_labels_repeat():
    column = categorical([BIG + 1, None, BIG, BIG + 1], "int64", [2**63 - 1])
    session = Session(pd.DataFrame({"n": column.array, "other": range(4)}, index=[3, 3, 1, 0]))
    result = session.apply(changed_in_the_form(session, "int64"))
    assert plain(result["n"]) == [BIG + 1, None, BIG, BIG + 1] and list(result.index) == [3, 3, 1, 0]
