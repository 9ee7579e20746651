"""Export to a variable (zandoro.views.namestash): the form, the names that can and
cannot be bound in the notebook, and the copy that is bound."""

import html

import ipywidgets as widgets
import pandas as pd
import pytest

from zandoro.views.namestash import ExportToVariableView
from conftest import browser_message
from side_view_support import frame, logged, outlet_state, shown_in_outlet, warnings_of  # noqa: F401
from wrangler_steps import KeepFirstRows

EMPTY = "The variable name cannot be empty"


def refused(name):
    return (f"'{html.escape(name, quote=False)}' cannot be used as a variable name. Please enter a valid Python "
            "variable name: letters, digits and underscores, not starting with a digit, not a Python keyword and "
            "not starting and ending with two underscores.")


def read_as(name, other, why=""):
    """The refusal of a name that Python reads as ``other`` (its NFKC form)."""
    return (f"'{name}' cannot be used as a variable name. Python reads every name in its normal form (NFKC), and "
            f"<b>{name}</b> reads as <b>{other}</b>{why}: the code would bind <b>{other}</b>, not the name as typed. "
            f"Please type <b>{other}</b> itself, or another name.")


def export(view, name, wait):
    view.variable_input.value = name
    view.execute()
    wait()


def test_form():
    view, outlet = shown_in_outlet(ExportToVariableView, frame())
    manager = view.framekeeper
    view.render()
    assert view.symbols is manager.symbols
    assert outlet.title == "Export to variable"
    header, field, warning, gap, button = outlet.content.children
    assert header.value == "Export copy of current dataframe to variable"
    assert field is view.variable_input and field.value == "" and field._input.placeholder == "Variable name"
    assert warning is view.warning and warning.children == ()
    assert isinstance(gap, widgets.HTML) and gap.value == "<br>"
    assert button is view.execute_button and button.description == "Execute"
    assert "zandoro-button-primary" in button._dom_classes


@pytest.mark.parametrize("name, message", [
    ("", EMPTY),
    (" ", refused(" ")),
    ("my df", refused("my df")),
    ("1x", refused("1x")),
    ("class", refused("class")),
    ("__builtins__", refused("__builtins__")),
    ("<b>x</b>", refused("<b>x</b>")),
    ("df ", refused("df ")),
    # Python reads a name in its NFKC form: the copy would be bound where no cell reaches it
    ("\uff44\uff46\uff12", read_as("\uff44\uff46\uff12", "df2")),  # full-width letters and digit
    ("\ufb01le", read_as("\ufb01le", "file")),  # the ligature fi
    ("cafe\u0301", read_as("cafe\u0301", "caf\u00e9", " (a letter and its accent typed as two characters are one "
                                                         "character to it)")),  # an accent typed after its letter
    ("\uff43\uff4c\uff41\uff53\uff53", "'\uff43\uff4c\uff41\uff53\uff53' cannot be used as a variable name. Python reads "
     "every name in its normal form (NFKC), and <b>\uff43\uff4c\uff41\uff53\uff53</b> reads as <b>class</b>, which cannot be "
     "used as a name. Please type another name."),
    ("x\udc80", refused("x\\udc80")),  # half of a character, shown as its escape
    ("caf\u00e9", None),
    ("exported", None),
    ("_private", None),
    ("df", None),
])
def test_names(timers, logged, name, message):
    symbols = {"df": "the user's own"}
    view, outlet = shown_in_outlet(ExportToVariableView, frame(), symbols=symbols)
    export(view, name, timers)
    if message is None:
        assert outlet_state(outlet) == "hidden" and warnings_of(view) == []
        pd.testing.assert_frame_equal(symbols[name], view.framekeeper.get_current_df())
        assert logged == [("export", view, "export to variable")]
    else:
        assert outlet_state(outlet) == "open"
        assert warnings_of(view) == [f'<div class="zandoro-notification zandoro-notification-error">{message}</div>']
        assert symbols == {"df": "the user's own"} and logged == []


def test_refused_again_shows_one_warning_and_a_good_name_then_closes(timers):
    view, outlet = shown_in_outlet(ExportToVariableView, frame())
    export(view, "", timers)
    export(view, "two words", timers)
    assert len(view.warning.children) == 1 and "two words" in warnings_of(view)[0]
    outlet.events.clear()
    export(view, "fine", timers)
    assert outlet_state(outlet) == "hidden" and "fine" in view.symbols


def test_the_copy_is_apart_from_the_manager_and_later_steps(timers):
    df = frame()
    view, _outlet = shown_in_outlet(ExportToVariableView, df)
    manager = view.framekeeper
    export(view, "first", timers)
    exported = view.symbols["first"]
    # Before any step: the manager's working frame, copied, not the user's object.
    assert exported is not df and exported is not manager.get_current_df()
    exported.loc[0, "city"] = "changed"
    exported["extra"] = 1
    assert manager.get_current_df()["city"].tolist() == ["Oslo", "Rome"]
    assert list(manager.get_current_df().columns) == ["city", "n"]

    export(view, "second", timers)
    assert view.symbols["second"] is not exported  # two names, two copies
    KeepFirstRows(framekeeper=manager, rows=1).execute()
    assert len(exported) == 2


def test_enter_in_the_field_runs_the_same_request(timers):
    view, outlet = shown_in_outlet(ExportToVariableView, frame())
    view.variable_input.value = "by_enter"
    browser_message(view.variable_input._input, {"type": "on_press_enter"})
    timers()
    assert outlet_state(outlet) == "hidden" and "by_enter" in view.symbols


def test_a_failing_copy_shows_the_error_panel_and_binds_nothing(timers, logged, monkeypatch):
    view, outlet = shown_in_outlet(ExportToVariableView, frame())
    monkeypatch.setattr(view.framekeeper, "get_current_df", lambda: 1 / 0)
    export(view, "x", timers)
    assert outlet_state(outlet) == "error" and "x" not in view.symbols and logged == []


def test_the_binding_step_refuses_bad_names_on_its_own():
    from zandoro.helper import ZandoroError

    view, _outlet = shown_in_outlet(ExportToVariableView, frame())
    with pytest.raises(ZandoroError):
        view._assign_to_variable("not a name")
    assert "not a name" not in view.symbols


def test_keywords_only():
    with pytest.raises(TypeError):
        ExportToVariableView(object())
