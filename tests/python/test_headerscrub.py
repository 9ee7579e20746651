"""Cleaning all column names in one step."""

import pandas as pd
import pytest

from zandoro.framekeeper import DfManager
from zandoro.helper import DF_OLD
from zandoro.transformations import CleanColumnNames
from zandoro.wrangler.catalogue import TRANSFORMATIONS
from manager_fakes import FakeOutlet, run_export

pytestmark = pytest.mark.filterwarnings("error")

CHAIN = " " * 24
CODE = (f"cleaned_column_names = ({DF_OLD}.columns\n"
        f"{CHAIN}.str.strip()\n"
        f"{CHAIN}.str.replace('((?<=[a-z0-9])[A-Z]|(?!^)[A-Z](?=[a-z]))', r'_\\1', regex=True)\n"
        f"{CHAIN}.str.lower()\n"
        f"{CHAIN}.str.replace('[ _-]+', '_', regex=True)\n"
        f"{CHAIN}.str.replace('[}}{{)(><.!?\\\\\\\\:;,-]', '', regex=True))\n"
        f"{DF_OLD}.columns = cleaned_column_names")


def manager(df, name="df"):
    return DfManager(df, {name: df}, df_name=name)


def test_the_code_and_description_do_not_depend_on_the_frame():
    for df in (pd.DataFrame({"A": [1]}), pd.DataFrame({"x y": ["z"], "Q": [2.5]})):
        form = CleanColumnNames(framekeeper=manager(df))
        assert form.get_code() == CODE
        assert form.get_description() == "<b>Clean column names</b>"
    assert CODE.count("\\") == 5  # one before the 1, four in the punctuation class


def test_the_form_explains_and_asks_for_no_feedback_it_cannot_take():
    outlet = FakeOutlet()
    form = CleanColumnNames(framekeeper=manager(pd.DataFrame({"A": [1]})))
    form.render_in(outlet)
    explanation, space, execute = outlet.content.children
    assert outlet.title == "Clean column names"
    assert explanation.value.startswith("Remove leading and trailing whitespaces, convert to")
    assert "<code>snake_case</code>, and remove any punctuation." in explanation.value
    assert "zandoro-vspace-xl" in space._dom_classes
    # Nothing to type, so no Enter to execute: the button applies the step.
    execute.click()
    assert form.framekeeper.transformations == [form]
    assert list(form.framekeeper.get_current_df().columns) == ["a"]


def test_positional_arguments_are_refused():
    with pytest.raises(TypeError):
        CleanColumnNames(manager(pd.DataFrame({"A": [1]})))


MESSY = [
    ("CustomerID", "customer_id"),
    ("ZIPCode", "zip_code"),
    ("userName", "user_name"),
    ("Price (USD)", "price_usd"),
    ("Total.Sales!", "total_sales"),
    ("  padded  ", "padded"),
    ("first-name", "first_name"),
    ("a  -_ b", "a_b"),
    ("version2Name", "version2_name"),
    ("back\\slash", "backslash"),
    ("{braces}<angles>", "bracesangles"),
    ("why?;:", "why"),
    ("already_clean", "already_clean"),
    ("ÄpfelBirnen", "äpfel_birnen"),
]


def test_messy_headers_are_cleaned():
    df = pd.DataFrame({old: [i] for i, (old, _) in enumerate(MESSY)})
    original = df.copy(deep=True)
    m = manager(df)
    assert CleanColumnNames(framekeeper=m).execute() is True
    result = m.get_current_df()
    assert list(result.columns) == [new for _, new in MESSY]
    assert result.iloc[0].tolist() == list(range(len(MESSY)))
    assert df.equals(original)
    m.undo()
    assert list(m.get_current_df().columns) == list(original.columns)
    m.redo()
    assert run_export(m.get_transformations_code(), "df", original)["df"].equals(result)


# Names that would become equal are refused: the manager would otherwise tell the
# columns apart by renaming one of them to a name the user never chose.
@pytest.mark.parametrize("columns, message", [
    (["a b", "A_B", "a-b", "c"], "the columns <b>a b</b>, <b>A_B</b> and <b>a-b</b> the same name <b>a_b</b>"),
    (["id", "Price (USD)", "price_usd"], "the columns <b>Price (USD)</b> and <b>price_usd</b> the same name "
                                         "<b>price_usd</b>"),
    (["X<i>", "xi"], "the columns <b>X&lt;i&gt;</b> and <b>xi</b> the same name <b>xi</b>"),
])
def test_names_that_would_become_equal_are_refused(columns, message):
    expected = f"Cleaning would give {message}.<br>Please rename them first, so that their cleaned names differ."
    assert expected in refusal_of_cleaning(columns)


def refusal_of_cleaning(columns):
    """The error a cleaning of a frame with ``columns`` shows; it records nothing."""
    df = pd.DataFrame({name: [i] for i, name in enumerate(columns)})
    m = manager(df)
    outlet = FakeOutlet(overlays=True)
    form = CleanColumnNames(framekeeper=m)
    form.render_in(outlet)
    assert form.execute() is False
    assert m.transformations == [] and list(m.get_current_df().columns) == columns
    return outlet.error.value


NO_NAME = "Please rename {} first, so that {} a letter or a digit."


# A step that changes no name, or that leaves a column without one, is refused too.
@pytest.mark.parametrize("columns, message", [
    (["a", "b_c", "x1"], "Nothing to clean: every column name is already in snake_case without punctuation."),
    (["a", ""], "Nothing to clean: every column name is already in snake_case without punctuation."),
    (["A", "(!)"], "Cleaning would leave the column <b>(!)</b> without a name.<br>"
                   + NO_NAME.format("it", "its name keeps")),
    (["A", "  ", "<>"], "Cleaning would leave the columns <b>  </b> and <b>&lt;&gt;</b> without a name.<br>"
                        + NO_NAME.format("them", "their names keep")),
])
def test_a_cleaning_that_changes_nothing_or_empties_a_name_is_refused(columns, message):
    assert message in refusal_of_cleaning(columns)


def test_the_catalogue_opens_clean_names():
    (row,) = [row for row in TRANSFORMATIONS if row[2].endswith("headerscrub.CleanColumnNames")]
    outlet = FakeOutlet()
    CleanColumnNames(framekeeper=manager(pd.DataFrame({"A": [1]})), **row[3]).render_in(outlet)
    assert row[0] == outlet.title == "Clean column names"
