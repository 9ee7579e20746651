"""The transformation and view bases and the tab section."""

import ipywidgets
import pandas as pd
import pytest

import zandoro.helper.transformation as transformation_module
from zandoro.framekeeper import DfManager
from zandoro.helper import DF_NEW, DF_OLD, TabSection, TabViewable, Transformation, Viewable, ZandoroError
from conftest import browser_message
from manager_fakes import Events, FakeOutlet, FakeWrangler, frame


def manager(df=None, name="df"):
    df = frame() if df is None else df
    return DfManager(df, {name: df}, df_name=name)


class Form(Transformation):
    """A form with a column chooser-like read of the input frame in its constructor."""

    def __init__(self, *args, code=f"{DF_NEW} = {DF_OLD}.head(2)", **kwargs):
        super().__init__(*args, **kwargs)
        self.columns_seen = list(self.get_df().columns)
        self.code = code
        self.widget = ipywidgets.HTML("form")

    def render(self):
        self.set_title("Form")
        self.set_content(self.widget, self.rename_df_group)

    def get_code(self):
        return self.code

    def get_description(self):
        return "<b>Form</b>"


class Failing(Form):
    def __init__(self, *args, error=None, message=None, **kwargs):
        super().__init__(*args, **kwargs)
        self.error = error
        self.message = message
        self.asked = []

    def get_code(self):
        if self.error is not None:
            raise self.error
        return self.code

    def get_exception_message(self, exception):
        self.asked.append(exception)
        return self.message


def stderr_text(panel):
    return "".join(output["text"] for output in panel.outputs)


# ---------------------------------------------------------------- construction and input frame


@pytest.mark.parametrize("how", ["positional", "keyword"])
def test_manager_positionally_or_by_keyword_and_unknown_keywords_ignored(how):
    m = manager()
    form = Form(m, parent_tabs="tabs", column="x", anything=1) if how == "positional" else Form(
        framekeeper=m, parent_tabs="tabs", anything=1)
    assert form.framekeeper is m and form.parent_tabs == "tabs" and form.outlet is None
    assert form.columns_seen == ["a", "b"]


def test_manager_is_required():
    with pytest.raises(TypeError):
        Form()
    with pytest.raises(TypeError):
        Form(manager(), framekeeper=manager())


def test_get_df_is_the_frame_before_the_step_while_the_step_is_edited():
    m = manager()
    first = Form(m, code=f"{DF_NEW} = {DF_OLD}.head(3)")
    assert first.get_df() is m.df
    assert first.execute()
    second = Form(m, code=f"{DF_NEW} = {DF_OLD}.head(2)")
    assert second.get_df() is first.result["result_df"]
    assert second.execute()
    # the last step, reopened for editing, works on what came before it
    assert second.get_df() is first.result["result_df"] and second.get_df_name() == "df"
    assert first.get_df() is second.result["result_df"]


def test_eval_code_reads_the_input_without_changing_it():
    m = manager()
    form = Form(m)
    assert list(form.eval_code(f"{DF_OLD}.select_dtypes('number').columns")) == ["a"]
    assert list(form.eval_code(f"{DF_OLD}.pop('a')")) == [0, 1, 2, 3]
    assert list(m.df.columns) == ["a", "b"]


# ---------------------------------------------------------------- executing a step


def test_execute_without_render_records_the_step_and_closes_the_outlet(monkeypatch):
    logged = []
    monkeypatch.setattr(transformation_module, "log_action", lambda *args: logged.append(args))
    m = manager()
    m.set_preview_columns_selection("preview")
    form = Form(m)
    form.get_metainfos = lambda: {"rows": 2}
    events = Events()
    form.outlet = FakeOutlet(events, overlays=True)

    assert form.execute() is True

    assert list(form.result) == [
        "result_df", "code", "description", "old_df_name", "new_df_name", "preview_columns_selection"]
    assert form.result["code"] == f"{DF_NEW} = {DF_OLD}.head(2)"
    assert form.result["description"] == "<b>Form</b>"
    assert (form.result["old_df_name"], form.result["new_df_name"]) == ("df", "df")
    assert form.result["preview_columns_selection"] == "preview"
    pd.testing.assert_frame_equal(form.result["result_df"], m.df.head(2))
    assert m.transformations == [form]
    assert events == [("outlet", "show_loader"), ("outlet", "hide_loader"), ("outlet", "hide")]
    assert logged == [("transformation", form, 'execute {"rows": 2}')]
    assert form.get_final_code() == "df = df.head(2)"


def test_steps_run_on_a_copy_so_earlier_frames_never_change():
    user_df = frame()
    m = manager(user_df)
    assert m.df is user_df  # a normal frame is shared with the user
    form = Form(m, code=f"{DF_OLD}['a'] = 0\ndel {DF_OLD}['b']")
    form.rename_df_group.children[0].value = "df2"
    assert form.execute()
    pd.testing.assert_frame_equal(user_df, frame())
    assert list(form.result["result_df"].columns) == ["a"] and (form.result["result_df"]["a"] == 0).all()
    # the code binds the result under its new name and, as the step did, works on
    # a copy: run in the notebook, it leaves df as it was
    assert form.result["code"] == f"{DF_NEW} = {DF_OLD}.copy()\n{DF_NEW}['a'] = 0\ndel {DF_NEW}['b']"
    assert m.get_transformations_code() == "df2 = df.copy()\ndf2['a'] = 0\ndel df2['b']\n"
    notebook = {"df": frame()}
    for _run in range(2):
        exec(m.get_code_export(), notebook)  # noqa: S102 - the exported code under test
        pd.testing.assert_frame_equal(notebook["df"], frame())
        pd.testing.assert_frame_equal(notebook["df2"], form.result["result_df"])


def test_result_name_field_and_default():
    m = manager(name="sales")
    form = Form(m)
    assert form.new_df_name_input.value == "sales"
    form.new_df_name_input.value = "  sales_2  "
    assert form.execute()
    assert form.result["new_df_name"] == "sales_2" and m.get_current_df_name() == "sales_2"


@pytest.mark.parametrize("name", ["", "2nd", "my df", "lambda", "__main__", "x;y", "\u3164", "\uffa0\u3164",
                                  "\uff4c\uff41\uff4d\uff42\uff44\uff41", "x\udc80"])
def test_result_name_must_be_a_variable_name(name):
    m = manager()
    form = Form(m)
    form.outlet = FakeOutlet()
    form.new_df_name_input.value = name
    assert form.execute() is False
    assert m.transformations == [] and form.result is None
    assert "zandoro-notification-error" in form.outlet.content.children[0].value


# Python reads every identifier in its NFKC form: a result name typed otherwise would be bound under the
# text as typed, which no cell reaches, while the exported code binds (and overwrites) the other name.
@pytest.mark.parametrize("typed, read, why", [
    ("\uff44\uff46\uff12", "df2", ""),  # full-width letters and digit, a common input-method slip
    ("\ufb01le", "file", ""),  # the ligature fi
    ("cafe\u0301", "caf\u00e9",  # an accent typed after its letter: the two look alike
     " (a letter and its accent typed as two characters are one character to it)"),
    ("\u2168", "IX", ""),  # the Roman numeral nine
])
def test_a_result_name_that_python_reads_as_another_is_refused_with_the_name_it_reads(typed, read, why):
    from zandoro.helper.names import is_valid_variable_name, variable_names_of

    m = manager()
    symbols_before = dict(m.symbols)
    form = Form(m)
    form.new_df_name_input.value = typed
    with pytest.raises(ZandoroError) as refused:
        form.execute()
    assert str(refused.value) == (
        f"<b>{typed}</b> cannot be used as a dataframe name. Python reads every name in its normal form (NFKC), and "
        f"<b>{typed}</b> reads as <b>{read}</b>{why}: the code would bind <b>{read}</b>, not the name as typed. Please "
        f"type <b>{read}</b> itself, or another name.")
    assert m.transformations == [] and m.symbols == symbols_before
    # Typed as Python reads it, the name is taken and the code binds it.
    assert is_valid_variable_name(read) and not is_valid_variable_name(typed)
    form.new_df_name_input.value = read
    assert form.execute() is True and read in m.symbols
    exec(m.get_code_export(), notebook := {"df": frame()})  # noqa: S102 - the exported code under test
    pd.testing.assert_frame_equal(notebook[read], m.get_current_df())
    # A frame bound under such a text is never offered as a name for the code either.
    df = frame()
    assert variable_names_of(df, {typed: df, read: df}) == [read]


# A name that looks the same as the one Python reads: only an accent typed after its letter is "one character
# to it"; other characters Python writes otherwise on their own (a sign that is a letter, a compatibility
# ideograph, a letter with a nukta that is two characters), and the advice says what to type, by code point,
# since the name Python reads shows as the name typed.
@pytest.mark.parametrize("typed, why, advice", [
    ("\u212bngstrom",
     "to it U+212B ANGSTROM SIGN is U+00C5 LATIN CAPITAL LETTER A WITH RING ABOVE",
     "with U+00C5 in place of U+212B"),
    ("\u212a_value", "to it U+212A KELVIN SIGN is U+004B LATIN CAPITAL LETTER K", "with U+004B in place of U+212A"),
    ("\uf900\u8c48", "to it U+F900 CJK COMPATIBILITY IDEOGRAPH-F900 is U+8C48 CJK UNIFIED IDEOGRAPH-8C48",
     "with U+8C48 in place of U+F900"),
    ("\u0958ila", "to it U+0958 DEVANAGARI LETTER QA is two characters, U+0915 DEVANAGARI LETTER KA and U+093C "
     "DEVANAGARI SIGN NUKTA", "with U+0915 U+093C in place of U+0958"),
    ("\u212be\u0301", "to it U+212B ANGSTROM SIGN is U+00C5 LATIN CAPITAL LETTER A WITH RING ABOVE; a letter and its "
     "accent typed as two characters are one character", "as the characters U+00C5 U+00E9"),
    ("q\u0307\u0323", "it puts the marks on a letter in another order: U+0071 U+0307 U+0323 reads as U+0071 U+0323 "
     "U+0307", "as the characters U+0071 U+0323 U+0307"),
])
def test_a_result_name_that_only_looks_like_the_name_python_reads_is_refused_with_what_differs(typed, why, advice):
    import unicodedata

    read = unicodedata.normalize("NFKC", typed)
    m = manager()
    form = Form(m)
    form.new_df_name_input.value = typed
    with pytest.raises(ZandoroError) as refused:
        form.execute()
    assert str(refused.value) == (
        f"<b>{typed}</b> cannot be used as a dataframe name. Python reads every name in its normal form (NFKC), and "
        f"<b>{typed}</b> reads as <b>{read}</b> (the two look the same, but {why}): the code would bind <b>{read}</b>, "
        f"not the name as typed. Please type the name {advice}, or type another name.")
    assert m.transformations == []
    # The characters the advice names are the name Python reads, and that name is taken.
    codes = advice.split(" in place of ")[0].removeprefix("with ").removeprefix("as the characters ")
    named = "".join(chr(int(code[2:], 16)) for code in codes.split())
    assert named in read
    form.new_df_name_input.value = read
    assert form.execute() is True and read in m.symbols


ADVICE = "Please type another name for the new column, or rename or drop the existing column first."


@pytest.mark.parametrize("new, existing, keywords, message", [
    (["c", "d"], ["a", "b"], {}, None),
    (["a"], ["a", "b"], {"may_replace": ["a"]}, None),
    (["b"], ["a", "b"], {"may_replace": ["a"]},
     f"The dataframe already has a column named <b>b</b>, and this step would add another.<br>{ADVICE}"),
    (["x", "<i>", "y"], ["<i>", "x"], {"where": "The grouped table", "advice": "Rename it."},
     "The grouped table already has columns named <b>x</b>, <b>&lt;i&gt;</b>, and this step would add them again."
     "<br>Rename it."),
    ([f"c{i}" for i in range(8)], [f"c{i}" for i in range(8)], {},
     "The dataframe already has columns named <b>c0</b>, <b>c1</b>, <b>c2</b>, <b>c3</b>, <b>c4</b>, 3 more, and "
     f"this step would add them again.<br>{ADVICE}"),
    (["n", "m", "n", "m", "n"], [], {},
     "This step would add more than one column named <b>n</b>, <b>m</b>.<br>"
     "Please give every new column a name of its own."),
])
def test_new_columns_are_checked_against_the_frame_and_each_other(new, existing, keywords, message):
    from zandoro.helper.names import check_new_columns

    if message is None:
        assert check_new_columns(new, existing, **keywords) is None
        return
    with pytest.raises(ZandoroError) as refused:
        check_new_columns(new, existing, **keywords)
    assert str(refused.value) == message


def test_invalid_form_does_nothing():
    m = manager()
    form = Form(m)
    form.is_valid_transformation = lambda: False
    form.outlet = FakeOutlet()
    assert form.execute() is False
    assert m.transformations == [] and form.outlet.events == []


def test_result_that_is_no_frame_is_refused():
    form = Form(manager(), code=f"{DF_NEW} = len({DF_OLD})")
    with pytest.raises(ZandoroError, match="int"):
        form.execute()


@pytest.mark.parametrize("reset,expected", [(True, None), (False, "kept")])
def test_preview_selection_of_the_result(reset, expected):
    m = manager()
    m.set_preview_columns_selection("kept")
    form = Form(m)
    form.reset_preview_columns_selection = lambda: reset
    form.execute()
    assert m.get_preview_columns_selection() == expected


def test_usage_facts_that_fail_do_not_undo_the_step(monkeypatch):
    monkeypatch.setattr(transformation_module, "log_action", lambda *args: None)
    m = manager()
    form = Form(m)
    form.get_metainfos = lambda: 1 / 0
    assert form.execute() and m.transformations == [form]


def test_enter_in_the_result_name_field_and_the_execute_button_run_the_step():
    m = manager()
    form = Form(m)
    field, button = form.rename_df_group.children
    field.value = "df2"
    browser_message(field._input, {"type": "on_press_enter"})
    assert m.transformations == [form] and m.get_current_df_name() == "df2"
    m.undo()
    button.click()
    assert m.transformations == [form]


def test_result_column_group():
    m = manager()
    form = Form(m)
    form.set_column("b")
    assert form.column == "b" and form.new_column_name_input.value == "b"
    field, button = form.relabeler_group.children
    assert field is form.new_column_name_input and button.description == "Execute"
    browser_message(field._input, {"type": "on_press_enter"})
    assert m.transformations == [form]
    # a form that shows no result-name field keeps the input's name
    assert form.result["new_df_name"] == "df"


def test_editing_the_last_step_replaces_it():
    events = Events()
    m = manager()
    m.register_wrangler(FakeWrangler(events))
    first = Form(m, code=f"{DF_NEW} = {DF_OLD}.head(3)")
    second = Form(m, code=f"{DF_NEW} = {DF_OLD}.head(2)")
    first.execute(), second.execute()
    second.add_to(m.wrangler.side_window_outlet)
    second.code = f"{DF_NEW} = {DF_OLD}.tail(1)"
    assert second.execute()
    assert m.transformations == [first, second]
    pd.testing.assert_frame_equal(m.get_current_df(), m.df.head(3).tail(1))
    assert m.get_transformations_code() == "df = df.head(3)\ndf = df.tail(1)\n"


def test_running_an_earlier_step_again_keeps_the_history():
    m = manager()
    first = Form(m, code=f"{DF_NEW} = {DF_OLD}.head(3)")
    second = Form(m, code=f"{DF_NEW} = {DF_OLD}.tail(2)")
    first.execute(), second.execute()
    first.execute()
    assert len(m.transformations) == 3 and m.transformations[1:] == [second, first]
    assert m.transformations[0] is not first
    assert m.get_transformations_code() == "df = df.head(3)\ndf = df.tail(2)\ndf = df.head(3)\n"
    pd.testing.assert_frame_equal(m.get_current_df(), m.df.head(3).tail(2).head(3))


def test_a_record_that_cannot_be_normalized_leaves_the_edited_step_as_it_was():
    m = manager()
    form = Form(m)
    form.execute()
    old_record = form.result

    def broken(record):
        raise RuntimeError("normalization failed")

    m._maybe_normalize_transformation = broken
    form.outlet = FakeOutlet()
    form.code = f"{DF_NEW} = {DF_OLD}.tail(1)"
    assert form.execute() is False
    assert form.result is old_record


# ---------------------------------------------------------------- failures shown in the outlet


@pytest.mark.parametrize(
    "error,message,raw,shown",
    [
        (ZandoroError("<b>Pick</b> a column"), None, False, "notification"),
        (ValueError("bad"), None, False, "stacktrace"),
        (ValueError("bad"), "own", False, "own"),
        (ZandoroError("x"), "own", False, "own"),
        (ZandoroError("x"), "own", True, "stacktrace"),
    ],
)
def test_failure_display_order(monkeypatch, error, message, raw, shown):
    monkeypatch.setattr("zandoro._environment.SHOW_RAW_EXCEPTIONS", raw)
    own = ipywidgets.HTML("own message")
    form = Failing(manager(), error=error, message=own if message else None)
    form.outlet = FakeOutlet(overlays=True)
    assert form.execute() is False
    content = form.outlet.error
    if shown == "own":
        assert content is own
    elif shown == "notification":
        assert "zandoro-notification-error" in content.value and "<b>Pick</b> a column" in content.value
    else:
        assert "output-wrap-text" in content._dom_classes
        text = stderr_text(content)
        assert text.startswith(f"{type(error).__name__}: {error}\n\n\n\nFull stack trace:\n{'-' * 29}\n")
        assert "Traceback" in text
    assert form.asked == ([] if raw else [error])
    assert form.outlet.events == [("outlet", "show_loader"), ("outlet", "show_error_modal")]


def test_stack_trace_shows_the_code_that_failed_with_real_names():
    form = Form(manager(), code=f"{DF_NEW} = {DF_OLD}['missing']")
    form.outlet = FakeOutlet(overlays=True)
    assert form.execute() is False
    text = stderr_text(form.outlet.error)
    assert text.startswith("KeyError: 'missing'\n\n\n\nCode that produced the error:\n")
    assert f"{'-' * 29}\ndf = df['missing']\n\n\n\nFull stack trace:\n" in text


def test_plain_outlet_shows_the_error_above_the_form():
    form = Failing(manager(), error=ZandoroError("wrong"))
    outlet = FakeOutlet()
    form.add_to(outlet)
    assert form.execute() is False
    error, *rest = outlet.content.children
    assert "wrong" in error.value and rest == [form.widget, form.rename_df_group]


def test_failure_without_an_outlet_is_raised():
    with pytest.raises(ValueError, match="bad"):
        Failing(manager(), error=ValueError("bad")).execute()


# ---------------------------------------------------------------- views


def test_view_keywords_and_rendering_into_an_outlet():
    class View(Viewable):
        def render(self):
            self.set_title("Title")
            self.set_content(ipywidgets.HTML("one"), self.spacer, ipywidgets.HTML("two"))

    events = Events()
    outlet = FakeOutlet(events)
    view = View(framekeeper="fk", parent_tabs="tabs", unknown=3)
    assert (view.framekeeper, view.parent_tabs, view.outlet) == ("fk", "tabs", None)
    assert view.get_exception_message(ValueError()) is None
    view.render_in(outlet)
    assert view.outlet is outlet
    assert events == [("outlet", "show_view", view), ("outlet", "set_title", "Title"), ("outlet", "set_content"),
                      ("outlet", "show")]
    one, spacer, two = outlet.content.children
    assert (one.value, two.value) == ("one", "two") and isinstance(spacer, ipywidgets.Widget)


def test_render_in_an_outlet_with_only_title_and_content():
    class Minimal:
        def set_title(self, title):
            self.title = title

        def set_content(self, widget):
            self.widget = widget

    class View(Viewable):
        def render(self):
            self.set_title("T")

    outlet = Minimal()
    View().render_in(outlet)
    assert outlet.title == "T"


def test_tab_view_renders_again_when_the_frame_changed_only_once_shown():
    renders = []

    class View(TabViewable):
        def render(self):
            renders.append(1)

    view = View(framekeeper="fk")
    view.df_did_change()
    assert renders == []
    view.render_in(FakeOutlet())
    view.df_did_change()
    assert renders == [1, 1]
    assert Viewable().df_did_change() is None and Viewable().tab_got_selected() is None


# ---------------------------------------------------------------- tab section


class TabView(TabViewable):
    def __init__(self, title, **kwargs):
        super().__init__(**kwargs)
        self.title_text = title
        self.renders = 0
        self.selections = 0

    def render(self):
        self.renders += 1
        self.set_title(f"{self.title_text} {self.renders}")
        self.set_content(ipywidgets.HTML(self.title_text))

    def tab_got_selected(self):
        self.selections += 1


def titles(section):
    return [tab.title for tab in section.tab_bar.children]


def active(section):
    return [tab.title for tab in section.tab_bar.children if "zandoro-active-tab" in tab._dom_classes]


def test_tab_section_adds_selects_and_removes_tabs():
    m = manager()
    section = TabSection(m)
    assert m.tab_section is section and isinstance(section, ipywidgets.Widget)
    one, two = TabView("one"), TabView("two")
    w1 = section.add_tab(one, closable=False)
    w2 = section.add_tab(two)
    assert one.outlet is w1 and two.outlet is w2
    assert titles(section) == ["one 1", "two 1"] and active(section) == ["two 1"]
    assert [tab.closable for tab in section.tab_bar.children] == [False, True]
    assert section.tab_content.children == (w2.outlet,)
    assert w2.outlet.children[0].children[0].value == "two"

    browser_message(w1.tab, {"type": "on_click"})
    assert active(section) == ["one 1"] and section.tab_content.children == (w1.outlet,)
    assert one.selections == 2  # when added and when clicked

    browser_message(w2.tab, {"type": "on_close"})
    assert titles(section) == ["one 1"] and active(section) == ["one 1"]
    browser_message(w1.tab, {"type": "on_close"})
    assert titles(section) == [] and section.tab_content.children == ()
    section.remove_tab(w1)  # removing twice changes nothing


def test_closing_the_selected_tab_selects_its_left_neighbour():
    section = TabSection(manager())
    windows = [section.add_tab(TabView(name)) for name in ("a", "b", "c")]
    section.activate_tab(windows[1])
    windows[1].hide()
    assert active(section) == ["a 1"]
    windows[0].hide()
    assert active(section) == ["c 1"]


def test_frame_changes_reach_the_selected_tab_now_and_the_others_when_selected():
    m = manager()
    section = TabSection(m)
    one, two = TabView("one"), TabView("two")
    w1 = section.add_tab(one)
    section.add_tab(two)
    Form(m).execute()  # the manager notifies the section
    assert (one.renders, two.renders) == (1, 2)
    m.undo(), m.redo()
    assert (one.renders, two.renders) == (1, 4)
    section.activate_tab(w1)
    section.activate_tab(w1)
    assert one.renders == 2  # once for all the changes it missed


def test_render_in_a_tab_section_opens_a_tab():
    section = TabSection(manager())
    view = TabView("v", parent_tabs=section)
    view.render_in(section)
    assert titles(section) == ["v 1"] and view.outlet.tab_viewable is view


def test_tabs_are_tab_outlets_whose_overlays_show_in_the_tab(timers):
    from zandoro.helper import TabWindow, show_loader_and_maybe_error_modal

    class Failing(TabView):
        @show_loader_and_maybe_error_modal
        def act(self, succeed):
            if succeed:
                return True
            raise ZandoroError("Column <b>age</b> is empty")

    section = TabSection(manager())
    view = Failing("v")
    window = section.add_tab(view)
    assert type(window) is TabWindow
    loader, panel = window.__loader_modal__, window.__error_modal__
    assert window.outlet.children[1:] == (loader, panel)
    assert section.tab_content.children == (window.outlet,)

    view.act(False)
    timers()
    assert "zandoro-active-modal" in panel._dom_classes
    assert "Column <b>age</b> is empty" in panel.children[1].value
    assert "zandoro-min-height-for-error-modal" in window.outlet._dom_classes
    assert "zandoro-active-modal" not in loader._dom_classes

    view.act(True)  # a true result closes the tab
    timers()
    assert titles(section) == [] and section.tab_content.children == ()
