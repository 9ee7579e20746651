"""Names with nothing to show: a column name made only of characters that show
nothing (a zero-width space, a byte-order mark, a braille blank, a Hangul
filler, a soft hyphen, ...) heads a column that looks unnamed, which no one can
tell apart or pick. Every form that adds or renames columns refuses such a name
as it refuses an empty one; a name with one visible character is a name.  A
typed name that holds half of a character is refused too."""

import numpy as np
import pandas as pd
import pytest

from zandoro.framekeeper import DfManager
from zandoro.helper import ZandoroError
from zandoro.helper.names import blank_names, is_blank_name
from zandoro.transformations import BinColumn
from zandoro.transformations.clusterlabel import GroupbyWithRename
from zandoro.transformations.headerscrub import CleanColumnNames
from zandoro.transformations.kindshift import ToFloatTransformer
from zandoro.transformations.longifier import MeltTransformation
from zandoro.transformations.relabeler import RenameColumnTransformation, RenameMultipleColumnsTransformation
from zandoro.transformations.widener import PivotTransformation
from manager_fakes import FakeOutlet

INVISIBLE = {
    "zero-width space": "\u200b",
    "byte-order mark": "\ufeff",
    "braille blank": "\u2800",
    "Hangul filler": "\u3164",
    "halfwidth Hangul filler": "\uffa0",
    "soft hyphen": "\u00ad",
    "word joiner": "\u2060",
    "variation selector": "\ufe0f",
    "interlinear annotation marks": "\ufff9\ufffa\ufffb",
    "mixed with blanks": "\u200b\u00a0\u200d\t",
}

VISIBLE = ["a", "a\u200b", "\u00e9", "e\u0301", "_", "0", "\u2800x", "\u3000\u3042"]


@pytest.mark.parametrize("name", [*INVISIBLE.values(), "", " \t\n", "\u3000", "\u00a0"],
                         ids=[*INVISIBLE, "empty", "blanks", "ideographic space", "no-break space"])
def test_a_name_without_a_visible_character_is_blank(name):
    assert is_blank_name(name)
    assert blank_names(pd.Index([name, "x"], dtype=object)).tolist() == [True, False]


@pytest.mark.parametrize("name", VISIBLE + [0, None, 1.5, ("\u200b",)])
def test_a_name_with_a_visible_character_or_no_text_is_not_blank(name):
    assert not is_blank_name(name)
    assert blank_names(pd.Index([name], dtype=object)).tolist() == [False]


def manager(df):
    return DfManager(df, {"df": df}, df_name="df")


def frame():
    return pd.DataFrame({"id": [1, 2, 3], "var": ["x", "y", "x"], "val": [1.5, 2.0, 3.0]})


def rename(name):
    return RenameColumnTransformation(manager(frame()), column="val", new_name=name)


def rename_several(name):
    form = RenameMultipleColumnsTransformation(manager(frame()))
    form.test_set_rename("id", "key")
    form.rename_section.add_selector_button.click()
    form.test_set_rename("val", name)
    return form


def convert_into(name):
    form = ToFloatTransformer(manager(frame()), column="id")
    form.new_column_name_input.value = name
    return form


def aggregate_into(name):
    form = GroupbyWithRename(manager(frame())).test_select_groupby_columns(["var"])
    form.test_select_aggregation("sum", "val", name)
    return form


def bin_into(name):
    form = BinColumn(manager(frame()), column="val")
    form.bin_provider.number_of_bins.value = "2"
    form.new_column_name_input.value = name
    return form


def pivot_with(name):
    df = frame().assign(var=["x", name, "x"])
    return PivotTransformation(manager(df.drop_duplicates(["id", "var"])))


def clean_into(name):
    return CleanColumnNames(framekeeper=manager(pd.DataFrame({"A": [1], f"({name})": [2]})))


NO_NAME = "The new column has no name."
FORMS = {
    "rename": (rename, NO_NAME),
    "rename several": (rename_several, NO_NAME),
    "change type into a new column": (convert_into, NO_NAME),
    "group by with a result name": (aggregate_into, NO_NAME),
    "bin into a new column": (bin_into, NO_NAME),
    "pivot on a variable column that holds it": (pivot_with, "which would become a column without a name"),
    "clean names leaving it": (clean_into, "without a name"),
}


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("name", INVISIBLE.values(), ids=INVISIBLE)
def test_every_form_that_names_columns_refuses_an_invisible_name(form, name):
    make, message = FORMS[form]
    step = make(name)
    with pytest.raises(ZandoroError) as refused:
        step.execute()
    assert message in str(refused.value)
    assert step.framekeeper.transformations == []


@pytest.mark.parametrize("form", FORMS)
def test_a_name_with_a_visible_character_beside_invisible_ones_is_taken(form):
    make, _ = FORMS[form]
    step = make("n\u200b")
    assert step.execute() is True
    assert "n\u200b" in list(step.framekeeper.get_current_df().columns)


TYPED_NAME_FORMS = ["rename", "rename several", "change type into a new column", "group by with a result name",
                    "bin into a new column"]


# Half of a character (a lone surrogate, which a browser's text field can carry) cannot be written as
# UTF-8: the forms that name a column from a typed text failed with a bare UnicodeEncodeError.  They
# refuse it with a message that shows it as its escape, so the page can receive the message.
@pytest.mark.parametrize("form", TYPED_NAME_FORMS)
@pytest.mark.parametrize("name, shown", [("x\udc80", "x\\udc80"), ("\ud83d", "\\ud83d"), ("<\udfff>", "&lt;\\udfff&gt;")])
def test_every_form_that_names_columns_refuses_half_a_character_by_name(form, name, shown):
    message = (f"The new column name <b>{shown}</b> holds half of a character (a lone surrogate, shown as \\u and "
               "its number), which no text can hold.<br>Please remove it from the name.")
    make, _ = FORMS[form]
    step = make(name)
    with pytest.raises(ZandoroError) as refused:
        step.execute()
    assert str(refused.value) == message
    step = make(name)
    outlet = FakeOutlet(overlays=True)
    step.add_to(outlet)
    assert step.execute() is False
    assert outlet.error.value == f'<div class="zandoro-notification zandoro-notification-error">{message}</div>'
    outlet.error.value.encode("utf-8")  # what the page receives
    assert step.framekeeper.transformations == []


def test_melting_a_frame_whose_column_labels_are_named_invisibly_names_the_melted_column_variable():
    df = frame()
    df.columns.name = "\u200b"
    form = MeltTransformation(manager(df))
    assert form.execute() is True
    assert "variable" in form.framekeeper.get_current_df().columns
