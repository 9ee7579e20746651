"""The shipped example files and their readers: where the files lie, what the
readers return, the million-row passenger frame, and the sales file's script."""

import importlib.metadata
import importlib.util
from pathlib import Path

import pandas as pd
import pytest

import zandoro
from zandoro.datasets import specimens

REPOSITORY = Path(__file__).resolve().parents[2]
SHIPPED = REPOSITORY / "src" / "zandoro" / "datasets"
TITANIC_COLUMNS = ["PassengerId", "Survived", "Pclass", "Name", "Sex", "Age", "SibSp", "Parch", "Ticket", "Fare",
                   "Cabin", "Embarked"]
READERS = ["get_sales_df", "get_titanic_df", "get_1mio_rows_titanic_df"]


@pytest.fixture
def reads(monkeypatch):
    """Counts the CSV reads, by path."""
    seen = []
    real = pd.read_csv

    def counting(path, *args, **kwargs):
        seen.append(path)
        return real(path, *args, **kwargs)

    monkeypatch.setattr(pd, "read_csv", counting)
    return seen


@pytest.mark.parametrize("name,file", [("titanic_csv", "titanic.csv"), ("sales_csv", "sales.csv")])
def test_paths_are_path_objects_below_the_package_and_the_package_top_offers_them(name, file):
    path = getattr(specimens, name)
    assert isinstance(path, Path) and path.parts[-2:] == ("datasets", file)
    assert path.parent.parent == Path(zandoro.__file__).resolve().parent
    assert path.is_file()
    assert getattr(zandoro, name) == path


@pytest.mark.parametrize("file", ["titanic.csv", "sales.csv"])
def test_the_built_wheel_ships_both_files_unchanged(file):
    recorded = {str(f) for f in importlib.metadata.files("zandoro")}
    assert f"zandoro/datasets/{file}" in recorded
    installed = Path(zandoro.__file__).resolve().parent / "datasets" / file
    assert installed.read_bytes() == (SHIPPED / file).read_bytes()


@pytest.mark.parametrize("reader,path", [("get_sales_df", "sales_csv"), ("get_titanic_df", "titanic_csv")])
def test_each_call_reads_the_file_again_into_a_frame_of_its_own(reader, path, reads):
    read = getattr(specimens, reader)
    first, second = read(), read()
    assert reads == [getattr(specimens, path)] * 2
    assert first is not second and first.equals(second)
    first.iloc[0, 0] = first.iloc[1, 0]
    assert second.equals(pd.read_csv(getattr(specimens, path)))
    # keywords are accepted and change nothing
    assert read(sep=";", nrows=1).equals(second)


@pytest.mark.parametrize("reader", READERS)
def test_a_positional_argument_is_refused_before_any_read(reader, reads):
    with pytest.raises(TypeError, match="positional"):
        getattr(specimens, reader)(specimens.titanic_csv)
    assert reads == []


def test_the_passenger_file_reads_on_pandas_3_with_text_columns_and_gaps():
    df = specimens.get_titanic_df()
    assert list(df.columns) == TITANIC_COLUMNS and len(df) == 891
    assert str(df["Name"].dtype) == "str" and str(df["Cabin"].dtype) == "str"
    assert str(df["Age"].dtype) == "float64" and str(df["Survived"].dtype) == "int64"
    assert df["Age"].isna().sum() > 0 and df["Cabin"].isna().sum() > 0
    assert df.loc[0, "Name"] == "Braund, Mr. Owen Harris"


def test_a_missing_file_raises_the_readers_error(monkeypatch, tmp_path):
    monkeypatch.setattr(specimens, "titanic_csv", tmp_path / "datasets" / "titanic.csv")
    with pytest.raises(FileNotFoundError):
        specimens.get_titanic_df()


def test_the_million_row_frame_is_the_passenger_table_1211_times_from_one_read(monkeypatch, reads):
    concats = []
    real_concat = pd.concat
    monkeypatch.setattr(pd, "concat", lambda objs, **kw: concats.append(list(objs)) or real_concat(objs, **kw))
    # the reader is looked up by its name at call time
    titanic_calls = []
    real_reader = specimens.get_titanic_df
    monkeypatch.setattr(specimens, "get_titanic_df", lambda **kw: titanic_calls.append(kw) or real_reader())

    big = specimens.get_1mio_rows_titanic_df()

    assert titanic_calls == [{}] and reads == [specimens.titanic_csv]
    assert len(concats) == 1 and len(concats[0]) == 1211 and all(part is concats[0][0] for part in concats[0])
    base = pd.read_csv(specimens.titanic_csv)
    n = len(base)
    assert big.shape == (1211 * n, len(TITANIC_COLUMNS)) and list(big.columns) == TITANIC_COLUMNS
    assert big.index.equals(pd.RangeIndex(1211 * n))
    # row i is row i mod n of the file, in every copy
    for copy in (0, 1, 605, 1210):
        part = big.iloc[copy * n:(copy + 1) * n].reset_index(drop=True)
        pd.testing.assert_frame_equal(part, base)


def test_the_million_row_frame_of_a_file_whose_first_column_is_named_index(monkeypatch, tmp_path):
    # the column the index reset adds is dropped; the file's own columns stay
    folder = tmp_path / "datasets"
    folder.mkdir()
    (folder / "titanic.csv").write_text("level,value\na,1\nb,2\n")
    monkeypatch.setattr(specimens, "titanic_csv", folder / "titanic.csv")
    big = specimens.get_1mio_rows_titanic_df()
    assert list(big.columns) == ["level", "value"] and len(big) == 2422
    assert list(big["level"].iloc[:4]) == ["a", "b", "a", "b"]


# ---------------------------------------------------------------- the sales file


def load_sales_script():
    spec = importlib.util.spec_from_file_location("make_sales_csv", REPOSITORY / "tools" / "make_sales_csv.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_the_script_regenerates_the_committed_sales_file_byte_for_byte(tmp_path):
    script = load_sales_script()
    committed = (SHIPPED / "sales.csv").read_bytes()
    assert script.csv_text().encode("ascii") == committed
    script.main(["make_sales_csv.py", str(tmp_path / "again.csv")])
    assert (tmp_path / "again.csv").read_bytes() == committed
    assert script.csv_text(seed=1) != script.csv_text()


def test_the_sales_table_has_one_row_per_product_and_month_with_a_few_gaps():
    df = specimens.get_sales_df()
    assert list(df.columns) == ["date", "product", "units", "revenue"]
    assert str(df["product"].dtype) == "str"
    dates = pd.to_datetime(df["date"], format="%Y-%m-%d")
    assert (dates.dt.day == 1).all() and dates.dt.year.nunique() >= 3
    products = df["product"].nunique()
    assert products >= 3 and len(df) == products * dates.nunique()
    assert not df.duplicated(["date", "product"]).any()
    for column in ("units", "revenue"):
        missing = df[column].isna().sum()
        assert 0 < missing < len(df) * 0.1
        assert (df[column].dropna() > 0).all()
    assert (df["units"].dropna() % 1 == 0).all()
