"""The text field with completion of column names, kernel side: its keywords, the
names it offers, and the callbacks Enter runs."""

import pytest
import traitlets

from zandoro.grid import ZdoAutocompleteTextV1
from conftest import browser_message


def test_keywords_become_the_synced_state():
    names = ["price", "unit price", 3]
    field = ZdoAutocompleteTextV1(value="pr", placeholder="Value", column_names=names, focus_after_init=True,
                                  margin_top=2, nrows=3, css_classes=["a", "b"], layout={"width": "50px"})
    state = field.get_state()
    assert {k: state[k] for k in ("value", "placeholder", "column_names", "focus_after_init", "margin_top", "nrows")} == {
        "value": "pr", "placeholder": "Value", "column_names": ["price", "unit price", "3"],
        "focus_after_init": True, "margin_top": 2, "nrows": 3}
    assert (state["_model_module"], state["_view_name"]) == ("zandoro", "ZdoAutocompleteTextView")
    assert {"zandoro-autocomplete", "a", "b"} <= set(field._dom_classes)
    assert field.layout.width == "50px"
    plain = ZdoAutocompleteTextV1()
    assert (plain.value, plain.column_names, plain.nrows, plain.focus_after_init) == ("", [], 1, False)


@pytest.mark.parametrize("keyword, value", [("nrows", 0), ("margin_top", -1), ("value", 5)])
def test_impossible_settings_are_refused(keyword, value):
    with pytest.raises(traitlets.TraitError):
        ZdoAutocompleteTextV1(**{keyword: value})


def test_enter_calls_every_submit_callback_with_the_field():
    calls = []
    field = ZdoAutocompleteTextV1(on_submit=lambda w: calls.append(("first", w.value)))
    second = lambda w: calls.append(("second", w.value))  # noqa: E731
    field.on_submit(second)
    field.value = "x + 1"
    browser_message(field, {"type": "on_press_enter"})
    assert calls == [("first", "x + 1"), ("second", "x + 1")]
    field.on_submit(second, remove=True)
    browser_message(field, {"type": "something else"})
    browser_message(field, {"type": "on_press_enter"})
    assert calls[2:] == [("first", "x + 1")]
