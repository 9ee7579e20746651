"""Choice boxes: class frame, options, selection, browser messages, single choice."""

import datetime
import decimal
import inspect
import json

import ipywidgets
import numpy as np
import pandas as pd
import pytest
import traitlets

import zandoro
from zandoro._types import CyFunctionType
from zandoro.widgets import Multiselect, Singleselect
from zandoro.widgets import choicebox
from conftest import assert_collected, browser_message

UNHASHABLE = (" of each option item needs to be hashable. Some examples for hashable types are string, int, float, "
              "boolean or tuple. Some examples for unhashable types are list or dict. Please adjust your options")
NO_OPTIONS = ("You did not pass any options but set_soft_value to True. This is not possible because set_soft_value "
              "requires at least 1 option. Please change set_soft_value to False or pass some options")
NO_MAX_ITEMS = "'Singleselect' object has no attribute 'max_items' - only 'Multiselect' has this attribute"

FRUIT = [("Apple", "a"), ("Banana", "b"), ("Cherry", "c")]


def record(label, value, description=""):
    return {"label": label, "value": value, "description": description}


def report(box, labels):
    browser_message(box, {"type": "on_change", "itemsChoicebox": labels})


def through_json(value):
    """What the browser gets of a synced value, and could send back."""
    return json.loads(json.dumps(value, allow_nan=False))


@pytest.fixture
def calls():
    return []


@pytest.fixture
def fruit(calls):
    return Multiselect(options=FRUIT, on_change=calls.append)


# ---------------------------------------------------------------- class frame


def test_front_end_names_registration_and_trait_declarations():
    w = Multiselect()
    assert (w._model_name, w._view_name) == ("ZdoChoiceboxModel", "ZdoChoiceboxView")
    assert (w._model_module, w._view_module) == ("zandoro", "zandoro")
    assert w._model_module_version == w._view_module_version == zandoro.__widgets_version__
    assert isinstance(w, ipywidgets.DOMWidget)
    registry = ipywidgets.widgets.widget._registry
    v = zandoro.__widgets_version__
    assert registry.get("zandoro", v, "ZdoChoiceboxModel", "zandoro", v, "ZdoChoiceboxView") is Multiselect

    traits = Multiselect.class_own_traits()
    declared = [(n, type(traits[n]), traits[n].default(), traits[n].allow_none)
                for n in vars(Multiselect) if n in traits]
    assert declared == [
        ("_view_name", traitlets.Unicode, "ZdoChoiceboxView", False),
        ("_model_name", traitlets.Unicode, "ZdoChoiceboxModel", False),
        ("_view_module", traitlets.Unicode, "zandoro", False),
        ("_model_module", traitlets.Unicode, "zandoro", False),
        ("_view_module_version", traitlets.Unicode, v, False),
        ("_model_module_version", traitlets.Unicode, v, False),
        ("placeholder", traitlets.Unicode, "", False),
        ("_max_items", traitlets.Integer, None, True),
        ("enabled", traitlets.Bool, True, False),
        ("focus_after_init", traitlets.Bool, False, False),
        ("_did_focus_after_init", traitlets.Bool, False, False),
        ("_is_soft_value", traitlets.Bool, False, False),
        ("select_on_tab", traitlets.Bool, False, False),
        ("search_descriptions", traitlets.Bool, False, False),
        ("optionsChoicebox", traitlets.List, [], False),
        ("itemsChoicebox", traitlets.List, [], False),
        ("_answered_report", traitlets.Unicode, "", False),
    ]
    assert all(t.metadata.get("sync") is True for t in traits.values())
    plain = ["_prevent_none_value", "_options", "_options_by_label", "_options_by_value", "items",
             "itemsChoiceboxOldJSON"]
    assert [n for n in vars(Multiselect) if n in plain] == plain
    assert [vars(Multiselect)[n] for n in plain] == [False, [], {}, {}, [], ""]

    assert Multiselect.__doc__.splitlines() == [
        "Parameters", "----------",
        'width : str or None, optional, one of {"xs", "sm", "md", "lg", "xl"}, default: None']
    assert Singleselect.__doc__ is None
    assert Singleselect.class_own_traits() == {}
    assert Singleselect.__module__ == Multiselect.__module__ == "zandoro.widgets.choicebox"
    assert choicebox.json is json


def test_signatures_shared_defaults_methods_and_properties():
    assert str(inspect.signature(Singleselect)) == \
        "(options=[], value=None, placeholder='Choose', set_soft_value=False, **kwargs)"
    assert str(inspect.signature(Multiselect)) == (
        "(options=[], value=[], placeholder='Choose value(s)', max_items=None, enabled=True, "
        "focus_after_init=False, _is_soft_value=False, _prevent_none_value=False, select_on_tab=False, "
        "width=None, on_change=None, css_classes=[], **kwargs)")
    assert str(inspect.signature(Multiselect.maybe_set_items)) == "(self, items, trigger_on_change=True)"
    assert str(inspect.signature(Multiselect.handle_message_from_js)) == "(self, widget, content, buffers=None)"
    assert str(inspect.signature(Singleselect._maybe_set_value)) == "(self, value, trigger_on_change=True)"
    # defaults are created once, at import, like a def's
    defaults = Multiselect.__init__.__defaults__
    assert defaults[0] is Multiselect.__init__.__defaults__[0] and defaults[0] == []
    assert Singleselect.__init__.__defaults__[0] is Singleselect.__init__.__defaults__[0]

    for cls, name in [(Multiselect, "__init__"), (Multiselect, "_set_options"), (Multiselect, "on_change"),
                      (Multiselect, "focus"), (Singleselect, "__init__"), (Singleselect, "_maybe_set_value")]:
        assert type(vars(cls)[name]) is CyFunctionType
    for cls, name, settable in [(Multiselect, "value", True), (Multiselect, "label", False),
                                (Multiselect, "options", True), (Multiselect, "max_items", True),
                                (Singleselect, "value", True), (Singleselect, "label", False),
                                (Singleselect, "options", True), (Singleselect, "max_items", False)]:
        prop = vars(cls)[name]
        assert isinstance(prop, property) and type(prop.fget) is CyFunctionType
        assert (prop.fset is not None) == settable


def test_a_box_without_arguments():
    w = Multiselect()
    assert list(w._dom_classes) == ["zandoro-overflow-visible"]
    assert (w.placeholder, w._max_items, w.enabled) == ("Choose value(s)", None, True)
    assert not (w.focus_after_init or w._did_focus_after_init or w._is_soft_value or w.select_on_tab
                or w._prevent_none_value)
    assert (w._options, w.optionsChoicebox, w.items, w.itemsChoicebox) == ([], [], [], [])
    assert (w._options_by_label, w._options_by_value, w.itemsChoiceboxOldJSON) == ({}, {}, "")
    assert w.label == [] and w.value is w.items
    assert isinstance(w._change_callbacks, ipywidgets.CallbackDispatcher)
    assert json.dumps(w.get_state())


def test_every_box_owns_its_selection_list():
    a, b = Multiselect(), Multiselect()
    a.value.append("not an option")
    assert b.value == [] and Multiselect.items == []


def test_arguments_reach_their_traits_and_only_the_rest_reaches_the_base():
    w = Multiselect(placeholder="Pick", max_items=2, enabled=False, focus_after_init=True, _is_soft_value=True,
                    _prevent_none_value=True, select_on_tab=True, layout=ipywidgets.Layout(width="50px"))
    assert (w.placeholder, w._max_items, w.enabled, w.focus_after_init, w._is_soft_value,
            w._prevent_none_value, w.select_on_tab) == ("Pick", 2, False, True, True, True, True)
    assert w.layout.width == "50px" and w._did_focus_after_init is False
    with pytest.raises(traitlets.TraitError):
        Multiselect(placeholder=3)
    with pytest.raises(traitlets.TraitError):
        Multiselect(max_items="2")


@pytest.mark.parametrize(
    "kwargs,expected",
    [
        ({"width": "md"}, ["zandoro-overflow-visible", "choicebox-md"]),
        ({"width": "xxs"}, ["zandoro-overflow-visible", "choicebox-xxs"]),
        ({"width": ""}, ["zandoro-overflow-visible", "choicebox-"]),
        ({"width": 10}, ["zandoro-overflow-visible", "choicebox-10"]),
        ({"width": None}, ["zandoro-overflow-visible"]),
        ({"width": "lg", "css_classes": ["x", "y"]}, ["zandoro-overflow-visible", "choicebox-lg", "x", "y"]),
        ({"css_classes": ("t",)}, ["zandoro-overflow-visible", "t"]),
    ],
)
def test_css_classes_in_order(kwargs, expected):
    assert list(Multiselect(**kwargs)._dom_classes) == expected


# ---------------------------------------------------------------- option forms


@pytest.mark.parametrize(
    "options,records",
    [
        (["A", "B"], [record("A", "A"), record("B", "B")]),
        (FRUIT[:2], [record("Apple", "a"), record("Banana", "b")]),
        ([("A", 1, "third entry is no description")], [record("A", 1)]),
        ([{"label": "A", "value": 1}, {"label": "B", "value": 2, "description": "bee", "other": 0}],
         [record("A", 1), record("B", 2, "bee")]),
        # only the first element decides the form
        (["ab", ("x", "y")], [record("ab", "ab"), record(("x", "y"), ("x", "y"))]),
        ([("a", "b"), "cd"], [record("a", "b"), record("c", "d")]),
        ([("a", "b"), ["c", "d"]], [record("a", "b"), record("c", "d")]),
        # records read from one box normalise to equal records
        ([record("L", (1, 2), "d")], [record("L", (1, 2), "d")]),
        ([(1.5, None), (True, 0)], [record(1.5, None), record(True, 0)]),
    ],
)
def test_option_forms_become_records(options, records):
    snapshot = [o.copy() if isinstance(o, dict) else o for o in options]
    w = Multiselect(options=options)
    assert w.options == records
    assert [list(r) for r in w.options] == [["label", "value", "description"]] * len(records)
    assert w.optionsChoicebox == [{"text": r["label"], "value": r["label"], "description": r["description"]}
                                  for r in records]
    assert options == snapshot  # the caller's list and elements are untouched
    assert w._normalize_options(options) == records
    assert json.dumps(w.get_state())


def test_empty_and_passed_through_option_lists_are_returned_as_they_are():
    w = Multiselect()
    empty = ()
    assert w._normalize_options(empty) is empty
    numbers = [1, 2, 3]
    assert w._normalize_options(numbers) is numbers
    box = Multiselect(options=empty)
    assert box.options is empty and box.optionsChoicebox == []


@pytest.mark.parametrize(
    "options,error,text",
    [
        ([("A", "a"), ("B",)], IndexError, "tuple index out of range"),
        ([{"label": "A", "value": 1}, {"value": 2}], KeyError, "'label'"),
        ([{"label": "A", "value": 1}, {"label": "B"}], KeyError, "'value'"),
        ([{"label": "A", "value": 1}, ("B", 2)], TypeError, "tuple indices"),
        ([1, 2, 3], TypeError, "not subscriptable"),
        (None, TypeError, "has no len"),
        ({"A"}, TypeError, "not subscriptable"),
    ],
)
def test_malformed_options_fail_with_the_interpreters_errors(options, error, text):
    with pytest.raises(error) as info:
        Multiselect(options=options)
    assert text in str(info.value)


@pytest.mark.parametrize(
    "options,word",
    [
        ([(["a"], 1)], "label"),
        ([("a", ["v"])], "value"),
        ([{"label": {"k": 1}, "value": 1}], "label"),
        ([("a", 1), ("b", {"v": 2})], "value"),
        ([(("t", ["x"]), 1)], "label"),
    ],
)
def test_unhashable_label_or_value_is_the_invalid_options_error(options, word):
    with pytest.raises(TypeError) as info:
        Multiselect(options=options)
    assert str(info.value) == "You did pass invalid options. The " + word + UNHASHABLE
    assert "unhashable type" in str(info.value.__context__)


@pytest.mark.parametrize("word", ["label", "value"])
def test_a_failed_options_assignment_leaves_the_state_the_steps_reached(fruit, calls, word):
    fruit.value = ["a"]
    old_by_label, old_by_value = fruit._options_by_label, fruit._options_by_value
    bad = [(["x"], 1)] if word == "label" else [("x", ["v"])]
    with pytest.raises(TypeError, match=f"The {word} of each option"):
        fruit.options = bad
    assert fruit._options == [record(*bad[0])] and len(fruit.optionsChoicebox) == 1
    assert fruit._options_by_value is old_by_value
    if word == "label":
        assert fruit._options_by_label is old_by_label
    else:
        assert fruit._options_by_label == {"x": record("x", ["v"])}
    assert fruit.value == ["a"] and calls == [fruit]  # the selection is not re-applied


def test_label_hashing_that_empties_the_option_list_cannot_pull_records_away():
    box = Multiselect()

    class Meddler:
        def __hash__(self):
            box._options.clear()
            return 1

    box.options = [(Meddler(), 1), ("b", 2)]
    assert box._options == [] and box._options_by_value[2] == record("b", 2)


def test_other_failures_of_the_maps_propagate_unchanged():
    class NoHash:
        def __hash__(self):
            raise ValueError("no hash today")

    with pytest.raises(ValueError, match="no hash today"):
        Multiselect(options=[("a", NoHash())])


def test_a_subclass_normaliser_is_used_and_its_records_stored_step_by_step():
    class Upper(Multiselect):
        def _normalize_options(self, iterable):
            return [record(o.upper(), o) for o in iterable]

    w = Upper(options=["a", "b"], value=["b"])
    assert w.options == [record("A", "a"), record("B", "b")]
    assert (w.label, w.itemsChoicebox) == (["B"], ["B"])
    report(w, ["A"])
    assert w.value == ["a"]

    class Broken(Multiselect):
        def _normalize_options(self, iterable):
            return [{"label": ["x"], "value": 1, "description": ""}]

    with pytest.raises(TypeError, match="The label of each option"):
        Broken(options=["a"])

    class Short(Multiselect):
        def _normalize_options(self, iterable):
            return [{"label": o, "value": o} for o in iterable]

    box = Short()
    with pytest.raises(KeyError, match="description"):
        box.options = ["a"]
    assert box._options == [{"label": "a", "value": "a"}] and box.optionsChoicebox == []


# ---------------------------------------------------------------- selection


def test_construction_selects_without_calling_back(calls):
    w = Multiselect(options=FRUIT[:2], value=["b", "x", "b"], on_change=calls.append)
    assert (w.value, w.label, w.itemsChoicebox, w.itemsChoiceboxOldJSON) == (["b"], ["Banana"], ["Banana"],
                                                                             '["Banana"]')
    assert calls == [] and w._change_callbacks.callbacks == [calls.append]
    assert Multiselect(options=["a", "b"], value=["a", "b"], max_items=1).value == ["a"]
    quiet = Multiselect(options=["a"], _prevent_none_value=True)
    assert (quiet.items, quiet.itemsChoicebox, quiet.itemsChoiceboxOldJSON) == ([], [], "")


@pytest.mark.parametrize(
    "cap,assigned,selected,labels",
    [
        (None, ["b", "x", "a", "b"], ["b", "a"], ["Banana", "Apple"]),
        (1, ["b", "x", "a", "b"], ["b"], ["Banana"]),
        (None, ("c", "a"), ["c", "a"], ["Cherry", "Apple"]),
        (2, ["c", "b", "a"], ["c", "b"], ["Cherry", "Banana"]),
        (None, ["x", "y"], [], []),
    ],
)
def test_assigning_value_filters_deduplicates_caps_and_calls_back_once(calls, cap, assigned, selected, labels):
    w = Multiselect(options=FRUIT, max_items=cap, on_change=calls.append)
    w.value = assigned
    assert (w.value, w.label, w.itemsChoicebox) == (selected, labels, labels)
    assert w.itemsChoiceboxOldJSON == (json.dumps(labels) if selected else "")
    assert calls == ([w] if selected else [])


def test_only_real_changes_call_back(fruit, calls):
    synced = []
    fruit.observe(lambda change: synced.append(change["new"]), names="itemsChoicebox")
    fruit.value = ["a", "b"]
    stored = fruit.items
    fruit.value = ["a", "b"]
    fruit.value = ["a", "x", "b", "a"]
    assert calls == [fruit] and fruit.items is stored and synced == [["Apple", "Banana"]]
    fruit.value = ["b", "a"]  # another order is a change
    assert calls == [fruit, fruit]
    fruit.on_change(calls.append)  # registered twice: called once
    fruit.value = []
    assert len(calls) == 3
    fruit.on_change(calls.append, remove=True)
    fruit.on_change(print, remove=True)  # never registered: nothing happens
    fruit.value = ["c"]
    assert len(calls) == 3


def test_value_is_the_stored_list_and_label_follows_the_maps(fruit):
    fruit.value = ["c"]
    assert fruit.value is fruit.items
    assert fruit.label == ["Cherry"] and fruit.label is not fruit.label


def test_prevent_none_value_ignores_only_an_empty_request(calls):
    w = Multiselect(options=FRUIT, value=["a"], _prevent_none_value=True, on_change=calls.append)
    w.value = []
    report(w, [])
    assert w.value == ["a"] and calls == []
    w.value = ["x"]  # not empty, but no option: the selection empties
    assert w.value == [] and calls == [w]


def test_a_callback_that_assigns_again_finishes_before_the_next_one(fruit):
    seen = []
    fruit.on_change(lambda box: box.value != ["b"] and setattr(box, "value", ["b"]))
    fruit.on_change(lambda box: seen.append(list(box.value)))
    fruit.value = ["a"]
    assert seen == [["b"], ["b"]] and fruit.value == ["b"]


def test_max_items_caps_rerenders_and_never_calls_back(fruit, calls, sent):
    fruit.value = ["a", "b", "c"]
    fruit.max_items = 2
    assert fruit.value == ["a", "b"] and fruit.max_items == 2 == fruit._max_items
    fruit.max_items = None  # dropped values do not come back
    assert fruit.value == ["a", "b"]
    fruit.max_items = None  # no change, still a rerender
    fruit._prevent_none_value = True
    fruit.max_items = 0  # a cap of zero keeps nothing, even when empty requests are ignored
    assert fruit.value == [] and fruit.itemsChoicebox == []
    fruit.max_items = -1
    fruit.value = ["a"]
    assert fruit.value == []
    assert calls == [fruit]  # only the first value assignment
    assert sent == [(fruit, {"type": "rerender"})] * 5


def test_get_max_items_of_returns_the_list_itself_when_it_fits(fruit):
    short = ["a"]
    assert fruit._get_max_items_of(short) is short
    fruit._max_items = 1
    assert fruit._get_max_items_of(short) is short
    longer = ["a", "b"]
    assert fruit._get_max_items_of(longer) == ["a"]


@pytest.mark.parametrize(
    "entries,kept",
    [
        (["b", "a", "b", "a"], ["b", "a"]),
        ([1, 1.0, True, 2], [1, 2]),
        ([[1], [1], (1,), 2, 2], [[1], (1,), 2]),  # unhashable entries are compared one by one
        ([2, [2], 2, 3], [2, [2], 3]),
        ([], []),
    ],
)
def test_deduplicate_items_keeps_first_occurrences(entries, kept):
    result = Multiselect().deduplicate_items(entries)
    assert result == kept and result is not entries
    assert [type(x) for x in result] == [type(x) for x in kept]


def test_nan_values_are_deduplicated_by_identity_like_a_list_would():
    nan = float("nan")
    other = float("nan")
    assert Multiselect().deduplicate_items([nan, nan, other]) == [nan, other]


def test_maybe_set_items_errors_change_nothing(fruit):
    fruit.value = ["a"]
    with pytest.raises(TypeError):
        fruit.maybe_set_items(None)
    with pytest.raises(TypeError, match="unhashable"):
        fruit.maybe_set_items([["a"]])
    assert fruit.value == ["a"]


# ---------------------------------------------------------------- options later


def test_assigning_options_reapplies_the_selection_silently(fruit, calls):
    fruit.value = ["a", "c"]
    calls.clear()
    fruit.options = [("Apple", "a"), ("Banana", "b")]
    assert fruit.value == ["a"] and fruit.itemsChoicebox == ["Apple"] and calls == []
    items = fruit.items
    fruit.options = [("Apfel", "a"), ("Birne", "b")]  # same values under new labels
    assert fruit.items is items and fruit.itemsChoicebox == ["Apple"] and fruit.label == ["Apfel"]
    assert fruit.optionsChoicebox[0] == {"text": "Apfel", "value": "Apfel", "description": ""}
    assert calls == []


def test_duplicate_labels_and_values_keep_every_entry_and_the_later_record(fruit):
    fruit.options = [("Same", 1), ("Same", 2), ("Other", 1)]
    assert [e["text"] for e in fruit.optionsChoicebox] == ["Same", "Same", "Other"]
    assert fruit._options_by_label == {"Same": record("Same", 2), "Other": record("Other", 1)}
    assert fruit._options_by_value[1] == record("Other", 1)
    report(fruit, ["Same"])
    assert fruit.value == [2]


# ---------------------------------------------------------------- browser messages


def test_a_report_of_labels_becomes_the_selection(fruit, calls, sent):
    report(fruit, ["Cherry", "Apple"])
    assert (fruit.value, fruit.itemsChoicebox, fruit.itemsChoiceboxOldJSON) == (["c", "a"], ["Cherry", "Apple"],
                                                                                '["Cherry", "Apple"]')
    assert calls == [fruit] and sent == []
    browser_message(fruit, {"type": "on_change", "itemsChoicebox": ["Cherry", "Apple"], "extra": 1})
    assert calls == [fruit]  # same text: ignored
    browser_message(fruit, {"type": "on_change"})  # no labels: clears
    assert fruit.value == [] and calls == [fruit, fruit]


@pytest.mark.parametrize("content", [{}, {"type": "focus", "itemsChoicebox": ["Apple"]}, {"type": "On_change"},
                                     {"itemsChoicebox": ["Apple"]}, {"type": "rerender"}])
def test_other_messages_are_ignored(fruit, calls, sent, content):
    fruit.value = ["b"]
    fruit.handle_message_from_js(fruit, content)
    browser_message(fruit, content)
    assert fruit.value == ["b"] and calls == [fruit] and sent == []


def test_a_report_is_cleaned_sent_back_and_its_repeat_changes_nothing(calls):
    w = Multiselect(options=FRUIT, max_items=2, on_change=calls.append)
    report(w, ["Apple", "Apple", "Banana", "Cherry"])
    assert (w.value, w.itemsChoicebox, w.itemsChoiceboxOldJSON) == (["a", "b"], ["Apple", "Banana"],
                                                                     '["Apple", "Banana"]')
    report(w, ["Apple", "Apple", "Banana", "Cherry"])  # passes the text test, but no change
    assert calls == [w]


def test_a_report_is_compared_as_text_before_labels_are_looked_up(fruit, calls):
    fruit.value = ["a"]
    fruit.itemsChoiceboxOldJSON = '["Nonsense"]'
    report(fruit, ["Nonsense"])  # would be a KeyError if it were looked up
    assert fruit.value == ["a"] and len(calls) == 1


@pytest.mark.parametrize("labels", [
    ["Apple", "Durian"],  # no option's label (or one of options the box no longer has)
    [{"option": 99}], [{"option": [1]}], [{"option": True}], [{"option": 1.0}], [{"option": "1"}], [{"position": 1}],
    [["Apple", {}]],  # a list holding a JSON object: a label no map can hold
    [[["x"]]],
])
def test_a_report_naming_no_option_is_ignored_without_raising(fruit, calls, labels):
    fruit.value = ["a"]
    state = (list(fruit.items), list(fruit.itemsChoicebox), fruit.itemsChoiceboxOldJSON)
    fruit.handle_message_from_js(None, {"type": "on_change", "itemsChoicebox": labels})  # directly: no raise
    assert (fruit.items, fruit.itemsChoicebox, fruit.itemsChoiceboxOldJSON) == state and len(calls) == 1


def log_of(box):
    """What the view is told, in order: the selection and the answered report."""
    log = []
    box.observe(lambda change: log.append((change["name"], change["new"])),
                names=["itemsChoicebox", "_answered_report"])
    return log


@pytest.mark.parametrize("labels,kept", [
    (["Banana", "Banana"], ["Banana"]),  # cleaned: the view must draw the kernel's selection
    (["Apple"], ["Apple"]),  # the same selection as kept: answered all the same
    (["Durian"], ["Apple"]),  # names no option: ignored, answered
])
def test_a_numbered_report_is_answered_after_the_selection_and_the_callbacks(calls, labels, kept):
    w = Multiselect(options=FRUIT, value=["a"])
    w.on_change(lambda box: calls.append(box._answered_report))
    log = log_of(w)
    browser_message(w, {"type": "on_change", "itemsChoicebox": labels, "report": "p-1"})
    assert w.itemsChoicebox == kept and w._answered_report == "p-1"
    assert log[-1] == ("_answered_report", "p-1")  # after the selection went to the view
    assert calls == ([""] if kept != ["Apple"] else [])  # the callbacks ran before the answer


def test_each_report_of_a_busy_kernel_is_answered_in_turn_and_the_last_one_stays(calls):
    """Reports queued while the kernel was busy: every one is answered, so the view
    knows when the answer to its newest report has come, and that one is the selection."""
    w = Multiselect(options=FRUIT, on_change=calls.append)
    log = log_of(w)
    reports = [["Apple"], ["Apple", "Banana"], ["Apple", "Banana", "Cherry"], ["Banana", "Cherry"]]
    for number, labels in enumerate(reports, 1):
        browser_message(w, {"type": "on_change", "itemsChoicebox": labels, "report": f"p-{number}"})
    assert w.value == ["b", "c"] and len(calls) == 4
    assert [new for name, new in log if name == "_answered_report"] == ["p-1", "p-2", "p-3", "p-4"]


@pytest.mark.parametrize("number", [None, 7, ["p-1"], {"n": 1}, True])
def test_a_report_numbered_by_no_text_is_no_report(fruit, calls, number):
    browser_message(fruit, {"type": "on_change", "itemsChoicebox": ["Apple"], "report": number})
    assert fruit.value == [] and fruit._answered_report == "" and calls == []


def test_an_unnumbered_report_is_read_and_answers_nothing(fruit):
    report(fruit, ["Apple"])
    assert fruit.value == ["a"] and fruit._answered_report == ""


def test_focus_sends_the_focus_message_only(fruit, sent):
    fruit.value = ["a"]
    before = fruit.get_state()
    fruit.focus()
    assert sent == [(fruit, {"type": "focus"})] and fruit.get_state() == before


def test_the_handler_is_registered_once_and_is_the_public_method(fruit):
    assert fruit._msg_callbacks.callbacks == [fruit.handle_message_from_js]


# ---------------------------------------------------------------- labels on the wire


def test_json_text_is_the_standard_writer_with_text_for_the_rest(fruit):
    fruit._save_JSON_dump(["Äpfel", 1, ("a", 2.5), None, True])
    assert fruit.itemsChoiceboxOldJSON == '["\\u00c4pfel", 1, ["a", 2.5], null, true]'
    stamp = pd.Timestamp("2024-01-02")
    fruit._save_JSON_dump([stamp])  # labels JSON cannot write are written as their text
    assert fruit.itemsChoiceboxOldJSON == '["2024-01-02 00:00:00"]'
    assert fruit._choicebox_items_changed([stamp]) is False
    assert fruit._choicebox_items_changed(["2024-01-02"]) is True


ORDINARY_LABELS = ["text", "", "Ä ✓", 0, -7, 2**53 - 1, 1.5, -0.25, True, False, None, ("a", 1), ("t", ("n", 2.5))]


@pytest.mark.parametrize("label", ORDINARY_LABELS, ids=repr)
def test_ordinary_labels_travel_as_themselves(label):
    w = Multiselect(options=[(label, "v"), ("other", "w")], value=["v"])
    assert w.optionsChoicebox[0]["text"] is label and w.optionsChoicebox[0]["value"] is label
    assert w.itemsChoicebox == [label] and w._labels_by_wire_form == {}
    state = json.loads(json.dumps(w.get_state()))
    w.value = ["w"]
    report(w, state["itemsChoicebox"])  # the browser reports what it was sent
    assert w.value == ["v"]


STAMP = pd.Timestamp("2021-03-04 05:06:07")
ODD_LABELS = [
    (STAMP, "2021-03-04 05:06:07"),
    (np.int64(5), 5),
    (np.int32(-3), -3),
    (np.bool_(True), True),
    (np.float32(0.5), 0.5),
    (float("nan"), "nan"),
    (float("inf"), "inf"),
    (np.float64("-inf"), "-inf"),
    (2**53, "9007199254740992"),
    (np.uint64(2**63), "9223372036854775808"),
    (-(2**70), str(-(2**70))),
    (decimal.Decimal("1.25"), "1.25"),
    (datetime.date(2020, 1, 2), "2020-01-02"),
    (pd.NaT, "NaT"),
    ((STAMP, "x"), ["2021-03-04 05:06:07", "x"]),
    (("deep", (np.int64(2**60), 1)), ["deep", [str(2**60), 1]]),
    (frozenset({1}), "frozenset({1})"),
]


@pytest.mark.parametrize("label,sent_as", ODD_LABELS, ids=lambda x: repr(x)[:40])
def test_labels_json_cannot_carry_travel_as_stand_ins_and_come_back(label, sent_as, calls):
    w = Multiselect(options=[(label, "odd"), ("plain", "p")], on_change=calls.append)
    w.value = ["odd"]
    state = through_json(w.get_state())
    assert state["optionsChoicebox"][0] == {"text": sent_as, "value": sent_as, "description": ""}
    assert state["itemsChoicebox"] == [sent_as]
    assert w.label == [label] and w.options[0]["label"] is label
    reported = state["optionsChoicebox"][0]["value"]
    report(w, ["plain"])
    report(w, [reported, "plain"])
    assert w.value == ["odd", "p"] and w.label == [label, "plain"] and len(calls) == 3
    report(w, [reported, "plain"])  # the same report again is no change
    assert len(calls) == 3


def test_singleselect_state_serialises_for_every_option_form():
    forms = [["A", "B"], FRUIT, [{"label": STAMP, "value": 1, "description": "when"}],
             [(np.int64(1), "one"), (float("nan"), "missing")], [((1, 2), "pair")]]
    for options in forms:
        for soft in (False, True):
            s = Singleselect(options=options, set_soft_value=soft)
            assert json.dumps(s.get_state(), allow_nan=False)


def test_a_stand_in_never_hides_a_label_that_travels_as_itself():
    nan = float("nan")
    w = Multiselect(options=[(nan, "missing"), ("nan", "text")])
    # both show as "nan"; the text keeps its own form, the stand-in gets an identity of its own
    assert [e["text"] for e in w.optionsChoicebox] == ["nan", "nan"]
    assert [e["value"] for e in w.optionsChoicebox] == [{"option": 0}, "nan"]
    report(w, ["nan"])
    assert w.value == ["text"]
    # a numpy integer and an equal plain integer are one label, as map keys are
    w = Multiselect(options=[(np.int64(5), "numpy"), ("x", "x")])
    report(w, [5])
    assert w.value == ["numpy"] and w._labels_by_wire_form == {}


OTHER_NAN = float("nan")
# option lists in which a stand-in equals another option's form, with the texts the browser shows
SHARED_STAND_INS = {
    "NaN beside its text": ([(float("nan"), "missing"), ("nan", "text")], ["nan", "nan"]),
    "text before NaN": ([("nan", "text"), (np.float64("nan"), "missing"), ("x", "x")], ["nan", "nan", "x"]),
    "two NaN objects": ([(float("nan"), "first"), (OTHER_NAN, "second")], ["nan", "nan"]),
    "Timestamp beside its text": ([(STAMP, "when"), ("2021-03-04 05:06:07", "text")],
                                  ["2021-03-04 05:06:07", "2021-03-04 05:06:07"]),
    "NaT beside its text": ([("NaT", "text"), (pd.NaT, "missing")], ["NaT", "NaT"]),
    "big integer beside its digits": ([(2**53, "big"), ("9007199254740992", "digits")],
                                      ["9007199254740992", "9007199254740992"]),
    "decimal beside its text": ([(decimal.Decimal("1.25"), "dec"), ("1.25", "text"), (2.5, "float")],
                                ["1.25", "1.25", 2.5]),
    "tuple with a Timestamp beside the tuple of texts": (
        [((STAMP, "x"), "stamp"), (("2021-03-04 05:06:07", "x"), "texts")],
        [["2021-03-04 05:06:07", "x"], ["2021-03-04 05:06:07", "x"]]),
}


@pytest.mark.parametrize("options,texts", SHARED_STAND_INS.values(), ids=SHARED_STAND_INS.keys())
def test_options_whose_forms_collide_keep_distinct_identities_in_the_browser(options, texts, calls):
    w = Multiselect(options=options, on_change=calls.append)
    state = through_json(w.get_state())
    assert [e["text"] for e in state["optionsChoicebox"]] == texts
    identities = [json.dumps(e["value"]) for e in state["optionsChoicebox"]]
    assert len(set(identities)) == len(options)
    for entry, (label, value) in zip(state["optionsChoicebox"], options):
        report(w, [entry["value"]])  # a pick in the browser is reported by the entry's identity
        assert w.value == [value] and w.label[0] is label
        # the selection goes back in the form by which the browser knows that entry
        assert through_json(w.get_state())["itemsChoicebox"] == [entry["value"]]
    report(w, [e["value"] for e in state["optionsChoicebox"]])
    assert w.value == [v for _, v in options]
    assert len(calls) == len(options) + 1
    w.value = [options[0][1]]
    assert through_json(w.get_state())["itemsChoicebox"] == [state["optionsChoicebox"][0]["value"]]


def test_single_choice_of_a_shared_stand_in_and_bad_identities():
    nan = float("nan")
    s = Singleselect([("nan", "text"), (nan, "missing")], value="missing")
    assert s.itemsChoicebox == [{"option": 1}] and s.label is nan
    report(s, ["nan"])
    assert s.value == "text"
    report(s, [{"option": 1}])
    assert s.value == "missing"
    for bad in ({"option": 0}, {"option": 7}, {"position": 1}):  # position 0 travels as itself
        s.handle_message_from_js(s, {"type": "on_change", "itemsChoicebox": [bad]})  # ignored, no raise
        assert s.value == "missing"


def test_identities_follow_new_options_without_calling_back(calls, sent):
    nan = float("nan")
    w = Multiselect(options=[(nan, "missing"), ("x", "x")], value=["missing"], on_change=calls.append)
    assert w.itemsChoicebox == ["nan"]
    w.options = [("nan", "text"), ("x", "x"), (nan, "missing")]  # now shared, at position 2
    assert w.itemsChoicebox == [{"option": 2}] and w.itemsChoiceboxOldJSON == '[{"option": 2}]'
    w.options = [(nan, "missing"), ("nan", "text")]  # moved to position 0
    assert w.itemsChoicebox == [{"option": 0}]
    w.options = [(nan, "missing")]  # no longer shared
    assert w.itemsChoicebox == ["nan"] and w._option_identities == {}
    report(w, ["nan"])  # the same text as sent: no change
    assert (w.value, calls, sent) == (["missing"], [], [])
    s = Singleselect([(nan, "missing"), ("y", "y")], value="missing", on_change=calls.append)
    s.options = [("y", "y"), ("nan", "text"), (nan, "missing")]
    assert (s.value, s.itemsChoicebox, calls) == ("missing", [{"option": 2}], [])


def test_tuple_labels_come_back_from_the_browser_as_lists(calls):
    w = Multiselect(options=[(("Berlin", 2020), "b20"), (("Berlin", 2021), "b21"), ((("n",), 1), "nested")],
                    on_change=calls.append)
    report(w, through_json([("Berlin", 2021), (("n",), 1)]))
    assert w.value == ["b21", "nested"] and w.label == [("Berlin", 2021), (("n",), 1)]
    assert w.itemsChoiceboxOldJSON == '[["Berlin", 2021], [["n"], 1]]'
    report(w, [["Berlin", 2021], [["n"], 1]])  # same text: ignored
    assert calls == [w]


def test_stand_ins_follow_the_current_options(fruit):
    fruit.options = [(STAMP, 1)]
    assert fruit._labels_by_wire_form == {"2021-03-04 05:06:07": STAMP}
    fruit.options = FRUIT
    assert fruit._labels_by_wire_form == {}
    fruit.handle_message_from_js(fruit, {"type": "on_change", "itemsChoicebox": ["2021-03-04 05:06:07"]})
    assert fruit.value == []  # a stand-in of former options names no option now


# ---------------------------------------------------------------- Singleselect


@pytest.mark.parametrize(
    "options,value,soft,selected,label",
    [
        (["A", "B"], None, False, None, None),
        (["A", "B"], None, True, "A", "A"),
        (FRUIT[:2], "b", False, "b", "Banana"),
        (FRUIT[:2], "b", True, "b", "Banana"),
        (["A", "B"], "Z", True, "A", "A"),
        (["A", "B"], "Z", False, None, None),
        ([], None, False, None, None),
        ([(None, "n"), ("B", "b")], "n", False, "n", None),
        ([("first", None), ("B", "b")], None, True, None, None),  # a None value cannot be the fallback
    ],
)
def test_single_construction(options, value, soft, selected, label, calls):
    s = Singleselect(options=options, value=value, set_soft_value=soft, on_change=calls.append)
    assert (s.value, s.label) == (selected, label)
    assert (s._max_items, s._is_soft_value, s._prevent_none_value, s.set_soft_value) == (1, soft, soft, soft)
    assert calls == []


def test_single_defaults_positional_arguments_and_pass_through_keywords():
    s = Singleselect()
    assert (s.placeholder, s.value, s.label, s.options) == ("Choose", None, None, [])
    s = Singleselect(["A", "B"], "B", "Pick one", True, width="sm", css_classes=["c"],
                     layout=ipywidgets.Layout(width="9px"))
    assert (s.value, s.placeholder, s.set_soft_value) == ("B", "Pick one", True)
    assert list(s._dom_classes) == ["zandoro-overflow-visible", "choicebox-sm", "c"]
    assert s.layout.width == "9px"
    with pytest.raises(TypeError, match="positional"):
        Singleselect(["A"], "A", "p", False, "extra")


def test_soft_box_without_options_is_refused():
    with pytest.raises(ValueError) as info:
        Singleselect(set_soft_value=True)
    assert str(info.value) == NO_OPTIONS


@pytest.mark.parametrize("keyword", ["max_items", "_is_soft_value", "_prevent_none_value"])
def test_keywords_the_single_box_sets_cannot_be_given_twice(keyword, monkeypatch):
    opened = []
    monkeypatch.setattr(ipywidgets.Widget, "open", lambda self: opened.append(self))
    with pytest.raises(TypeError) as info:
        Singleselect(["A"], **{keyword: 1})
    assert str(info.value) == ("zandoro.widgets.choicebox.Multiselect.__init__() got multiple values for "
                               f"keyword argument '{keyword}'")
    assert opened == []  # refused before the box was built


def test_max_items_is_absent_on_a_single_box():
    s = Singleselect(["A"])
    with pytest.raises(AttributeError) as info:
        s.max_items
    assert str(info.value) == NO_MAX_ITEMS
    assert not hasattr(s, "max_items")
    with pytest.raises(AttributeError, match="has no setter"):
        s.max_items = 3
    assert s._max_items == 1


def test_single_value_assignment(calls, sent):
    s = Singleselect(FRUIT, value="a", on_change=calls.append)
    s.value = "a"
    assert calls == []
    s.value = "b"
    assert (s.value, s.label, s.items, s.itemsChoicebox) == ("b", "Banana", ["b"], ["Banana"])
    assert calls == [s]
    s.value = "zzz"
    assert s.value == "b" and calls == [s]
    with pytest.raises(TypeError, match="unhashable"):
        s.value = ["a"]
    s.value = None
    assert (s.value, s.label) == (None, None) and calls == [s, s]
    s.value = None
    assert calls == [s, s] and sent == []


def test_soft_box_keeps_its_selection(calls):
    s = Singleselect(FRUIT, set_soft_value=True, on_change=calls.append)
    assert s.value == "a"
    s.value = None
    report(s, [])
    assert s.value == "a" and calls == []
    report(s, ["Cherry", "Banana"])  # at most the first reported label stays
    assert s.value == "c" and s.itemsChoicebox == ["Cherry"] and calls == [s]


def test_plain_box_cleared_from_the_browser(calls):
    s = Singleselect(FRUIT, value="b", on_change=calls.append)
    report(s, [])
    assert s.value is None and calls == [s]


@pytest.mark.parametrize(
    "soft,new_options,selected,label",
    [
        (False, [("Banane", "b"), ("Date", "d")], "b", "Banane"),
        (True, [("Banane", "b"), ("Date", "d")], "b", "Banane"),
        (False, [("Date", "d"), ("Elder", "e")], None, None),
        (True, [("Date", "d"), ("Elder", "e")], "d", "Date"),
        (False, [], None, None),
    ],
)
def test_single_options_assignment_never_calls_back(soft, new_options, selected, label, calls, sent):
    s = Singleselect(FRUIT, value="b", set_soft_value=soft, on_change=calls.append)
    s.options = new_options
    assert (s.value, s.label, calls, sent) == (selected, label, [], [])
    if selected == "b":
        assert s.itemsChoicebox == ["Banana"]  # the selection did not change, so the label list stays


def test_soft_box_refuses_empty_options_after_storing_them(calls):
    s = Singleselect(FRUIT, value="c", set_soft_value=True, on_change=calls.append)
    with pytest.raises(ValueError) as info:
        s.options = []
    assert str(info.value) == NO_OPTIONS
    assert (s.options, s.optionsChoicebox, s.items, calls) == ([], [], ["c"], [])


def test_an_option_valued_none_can_be_picked_in_the_browser_only():
    s = Singleselect([("Nothing", None), ("B", "b")], value="b")
    s.value = None
    assert s.items == []
    report(s, ["Nothing"])
    assert (s.items, s.value, s.label) == ([None], None, "Nothing")


def test_single_box_shares_the_multiselect_machinery(sent):
    s = Singleselect(FRUIT)
    assert type(s)._handle_custom_msg is Multiselect._handle_custom_msg
    assert s._msg_callbacks.callbacks == [s.handle_message_from_js]
    s.focus()
    assert sent == [(s, {"type": "focus"})]
    assert s.get_state()["_view_name"] == "ZdoChoiceboxView"


def test_a_closed_box_with_callbacks_is_collected():
    def make():
        s = Singleselect(FRUIT, set_soft_value=True, on_change=lambda box: box.label)
        s.on_change(print)
        s.value = "b"
        s.close()
        return s

    assert_collected(make)
