"""What the tests of Arrow-backed columns share: frames as a feather file other tools wrote gives them, and an
extension type of another library, which the table of Arrow kinds does not hold."""

import io

import pandas as pd
import pyarrow as pa
import pyarrow.feather as feather


def read_from_feather(columns):
    """A frame of ``columns`` (a map of names to Arrow arrays, or a pyarrow table) written to a feather file and read
    back with Arrow, as ``pd.read_feather(path, dtype_backend="pyarrow")`` reads what other tools wrote."""
    buffer = io.BytesIO()
    feather.write_feather(columns if isinstance(columns, pa.Table) else pa.table(columns), buffer)
    buffer.seek(0)
    return pd.read_feather(buffer, dtype_backend="pyarrow")


class Temperature(pa.ExtensionType):
    """An extension type of another library, which the table of Arrow kinds does not hold."""

    def __init__(self):
        super().__init__(pa.float64(), "example.temperature")

    def __arrow_ext_serialize__(self):
        return b""

    @classmethod
    def __arrow_ext_deserialize__(cls, storage_type, serialized):
        return cls()


def temperatures(values):
    """The floats ``values`` (None where missing) as an Arrow column of ``Temperature``."""
    return pd.arrays.ArrowExtensionArray(pa.ExtensionArray.from_storage(Temperature(), pa.array(values, pa.float64())))
