"""The displayable package module: the module wrapper, the module window, the
start view with its loaders, the CSV form and the CSV reader."""

import json
import subprocess
import sys
import threading
import types

import ipywidgets
import pandas as pd
import pytest

import zandoro
import zandoro.plugins
import zandoro.wrangler
from zandoro.helper import TabSection, TabViewable, Window, WindowWithLoaderAndErrorModal
from zandoro.helper.viewbox import ViewBox
from zandoro.plugins import LoaderPlugin
from zandoro.setup import unitpane
from zandoro.setup.unitpane import ReadCSV, ZandoroModuleWindow, ZandoroModuleWrapper, setup_unitpane
from zandoro.views.intakedesk import CSVLoader
from conftest import HOSTILE_TEXTS
from manager_fakes import is_bound_copy

ACTIVE = "zandoro-active-window"
GREY = "<p style='color:#808080'>{}</p>"


def classes(widget):
    return list(widget._dom_classes)


def descriptions(buttons):
    return [b.description for b in buttons]


@pytest.fixture
def module_name(monkeypatch):
    """A fresh module registered in sys.modules for the test."""
    name = "zdo_test_module_a&b"
    module = types.ModuleType(name, "The test module.")
    module.answer = 42
    module.shared = ["same object"]
    monkeypatch.setitem(sys.modules, name, module)
    return name


@pytest.fixture
def plugins(monkeypatch):
    """The loader registry, emptied for the test and restored after it."""
    monkeypatch.setattr(zandoro.plugins, "_PLUGINS", [])
    return zandoro.plugins._PLUGINS


@pytest.fixture
def namespace(monkeypatch):
    ns = {"existing": 1}
    monkeypatch.setattr(unitpane, "get_nameshelf", lambda: ns)
    return ns


@pytest.fixture
def shown(monkeypatch):
    """What the module displays."""
    record = []
    monkeypatch.setattr(unitpane, "display", record.append)
    return record


def start_view_widgets(window):
    """The widgets of the start view in a module window's main window."""
    (content,) = window.main_window.children
    return content.children


# ---------------------------------------------------------------- the module wrapper


def test_setup_puts_a_wrapper_with_every_attribute_in_the_modules_place(module_name):
    module = sys.modules[module_name]
    setup_unitpane(module_name)
    wrapper = sys.modules[module_name]
    assert type(wrapper) is ZandoroModuleWrapper and not isinstance(wrapper, types.ModuleType)
    assert wrapper.__original_module__ is module
    assert wrapper.__nameshelf__ == {} and type(wrapper.__nameshelf__) is dict
    for name in dir(module):
        assert getattr(wrapper, name) is getattr(module, name), name
    assert (wrapper.__name__, wrapper.__doc__, wrapper.answer) == (module_name, "The test module.", 42)

    # a copy made once: later changes on either side stay there
    module.added_later = 1
    wrapper.set_on_wrapper = 2
    assert not hasattr(wrapper, "added_later") and not hasattr(module, "set_on_wrapper")


def test_setup_of_an_unknown_name_is_a_key_error_that_changes_nothing():
    before = dict(sys.modules)
    with pytest.raises(KeyError):
        setup_unitpane("zdo_no_such_module")
    assert sys.modules == before


def test_import_zandoro_as_zdo_gives_the_wrapper_and_the_package_still_works():
    code = (
        "import sys, zandoro as zdo\n"
        "import zandoro.grid\n"
        "from zandoro import config, __version__\n"
        "from zandoro.setup.unitpane import ZandoroModuleWrapper\n"
        "assert sys.modules['zandoro'] is zdo and type(zdo) is ZandoroModuleWrapper\n"
        "assert zdo.__original_module__.__version__ == zdo.__version__ == __version__\n"
        "assert zdo.config is config and zdo.grid is sys.modules['zandoro.grid']\n"
        "print('ok')\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.stdout.strip() == "ok", out.stderr


def test_every_call_the_analysis_hints_show_is_a_function_of_zdo():
    # The views show calls such as "zdo.plot(df)" to copy into a cell; each one
    # must be the analysis module's own function, reachable from the package.
    # The analysis module is imported on first use, not with the package.
    code = (
        "import sys, zandoro as zdo\n"
        "assert 'zandoro.lumaro.corpus' not in sys.modules\n"
        "import zandoro.lumaro.corpus as corpus\n"
        "names = ['plot', 'glimpse', 'columns', 'preview', 'bivariate_plot', 'over_time', 'missing_values',\n"
        "         'correlations', 'patterns', 'predictors']\n"
        "print([name for name in names if getattr(zdo, name, None) is not getattr(corpus, name)])\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.stdout.strip() == "[]", out.stderr


def test_displaying_the_wrapper_shows_a_new_window_on_the_current_namespace(module_name, namespace, shown,
                                                                          monkeypatch):
    setup_unitpane(module_name)
    wrapper = sys.modules[module_name]
    wrapper._ipython_display_("ignored", include=None)
    (window,) = shown
    assert isinstance(window, ZandoroModuleWindow) and wrapper.__nameshelf__ is namespace
    # The start view's box says when the kernel is gone and then takes no input.
    assert isinstance(window, ViewBox)

    later = {"later": 2}
    monkeypatch.setattr(unitpane, "get_nameshelf", lambda: later)
    wrapper._ipython_display_()
    assert shown[1] is not window and wrapper.__nameshelf__ is later
    assert shown[1].main_window is not window.main_window


def test_the_window_holds_the_start_view_above_the_hidden_modal_outlet(module_name, namespace, plugins):
    setup_unitpane(module_name)
    window = ZandoroModuleWindow(sys.modules[module_name])
    main, modal = window.children
    assert (main, modal) == (window.main_window, window.modal_outlet)
    assert type(main) is Window and type(modal) is WindowWithLoaderAndErrorModal
    assert "zandoro-ui" in classes(window)
    assert classes(main) == ["zandoro-window-without-border", ACTIVE]
    assert classes(modal) == ["zandoro-window"] and not modal.is_visible()
    # headerless: the main window shows only the start view's content
    assert descriptions(start_view_widgets(window)[0].children) == ["Read CSV file"]


def test_the_modal_outlet_and_the_main_window_take_turns(module_name, namespace, plugins):
    setup_unitpane(module_name)
    window = ZandoroModuleWindow(sys.modules[module_name])
    start_view = start_view_widgets(window)
    window.modal_outlet.show()
    assert ACTIVE not in classes(window.main_window) and window.modal_outlet.is_visible()
    window.modal_outlet.hide()
    assert ACTIVE in classes(window.main_window) and not window.modal_outlet.is_visible()
    assert start_view_widgets(window) == start_view  # the same widgets, not rendered anew

    # the callbacks act on the main window the window holds when they run
    other = Window()
    window.main_window = other
    window.modal_outlet.show()
    assert not other.is_visible()


# ---------------------------------------------------------------- the start view


def window_on(module_name):
    setup_unitpane(module_name)
    return ZandoroModuleWindow(sys.modules[module_name])


def test_without_plug_ins_the_start_view_offers_the_csv_reader_the_version_and_the_module(module_name,
                                                                                         namespace, plugins):
    buttons, spacer, version, module_text = start_view_widgets(window_on(module_name))
    (button,) = buttons.children
    assert button.description == "Read CSV file" and "zandoro-button-primary" in classes(button)
    assert "zandoro-vspace-xxl" in classes(spacer)
    assert version.value == GREY.format(f"zandoro version {zandoro.__version__}")
    # the module's text form with its angle brackets shown as such; the ampersand of its name is passed on
    assert module_text.value == GREY.format("&lt;module 'zdo_test_module_a&b'&gt;")


@pytest.mark.parametrize("text, shown", [
    ("<module 'm' from '/p/<b>x</b>/m.py'>", "&lt;module 'm' from '/p/&lt;b&gt;x&lt;/b&gt;/m.py'&gt;"),
    ("a & b &lt; c", "a & b &lt; c"),
    ("no brackets", "no brackets"),
    (">><<", "&gt;&gt;&lt;&lt;"),
])
def test_the_module_line_escapes_only_angle_brackets(module_name, namespace, plugins, text, shown):
    # Whatever the module's text form holds (a file path in it, say), no part of it is read as a tag.
    setup_unitpane(module_name)
    wrapper = sys.modules[module_name]
    wrapper.__original_module__ = type("Module", (), {"__str__": lambda self: text})()
    window = ZandoroModuleWindow(wrapper)
    assert start_view_widgets(window)[3].value == GREY.format(shown)


def test_displaying_zdo_in_a_kernel_shows_the_start_view_with_the_version_and_the_module(tmp_path, monkeypatch):
    # As a notebook runs it: the cell's only output is the start view, in its four parts: the loader
    # buttons, the spacer, the version line and the grey line with the module's text form.
    nbclient = pytest.importorskip("nbclient")
    nbformat = pytest.importorskip("nbformat")
    spec = tmp_path / "kernels" / "zandoro-test"
    spec.mkdir(parents=True)
    spec.joinpath("kernel.json").write_text(json.dumps({
        "argv": [sys.executable, "-m", "ipykernel_launcher", "-f", "{connection_file}"],
        "display_name": "zandoro test", "language": "python"}))
    monkeypatch.setenv("JUPYTER_PATH", str(tmp_path))  # this interpreter's kernel, whatever else is installed
    notebook = nbformat.v4.new_notebook()
    notebook.cells = [nbformat.v4.new_code_cell("import zandoro as zdo\nzdo")]
    nbclient.NotebookClient(notebook, timeout=300, kernel_name="zandoro-test", store_widget_state=True).execute()
    (output,) = notebook.cells[0].outputs
    assert output.output_type == "display_data" and "ZandoroModuleWindow" in output.data["text/plain"]
    state = notebook.metadata.widgets["application/vnd.jupyter.widget-state+json"]["state"]
    models = {model_id: model["state"] for model_id, model in state.items()}

    def children(model_id):
        return [child.removeprefix("IPY_MODEL_") for child in models[model_id]["children"]]

    # the module window (the cell's output) holds the main window, which holds the start view's content
    main_window = children(output.data["application/vnd.jupyter.widget-view+json"]["model_id"])[0]
    (content,) = children(main_window)
    buttons, spacer, version, module_line = children(content)
    assert [models[b]["description"] for b in children(buttons)][0] == "Read CSV file"
    assert "zandoro-vspace-xxl" in models[spacer]["_dom_classes"]
    assert models[version]["value"] == GREY.format(f"zandoro version {zandoro.__version__}")
    # the kernel's package module (this interpreter's), as its text form names it, brackets escaped
    assert models[module_line]["value"] == GREY.format(f"&lt;module 'zandoro' from {zandoro.__file__!r}&gt;")


def named(name):
    return type(name.replace(" ", ""), (), {"name": name})


class NameFails(type):
    @property
    def name(cls):
        raise RuntimeError("no name")


def test_plug_ins_follow_the_csv_reader_in_order_and_broken_ones_are_left_out(module_name, namespace,
                                                                              monkeypatch):
    a, b, c = named("Load A"), NameFails("B", (), {}), named("Load C")
    monkeypatch.setattr(LoaderPlugin, "get_plugins", classmethod(lambda cls: [a, b, c, a]))
    buttons = start_view_widgets(window_on(module_name))[0].children
    assert descriptions(buttons) == ["Read CSV file", "Load A", "Load C", "Load A"]
    assert ["zandoro-button-secondary" in classes(button) for button in buttons] == [False, True, True, True]


def test_a_click_builds_a_new_loader_with_the_namespace_of_the_latest_display(module_name, namespace, shown,
                                                                              plugins):
    built = []

    class Recording(LoaderPlugin):
        name = "Recording loader"

        def __init__(self, **kwargs):
            super().__init__(**kwargs)
            built.append(kwargs)

        def render(self):
            self.set_title("Recording")

    setup_unitpane(module_name)
    wrapper = sys.modules[module_name]
    wrapper._ipython_display_()
    (window,) = shown
    button = start_view_widgets(window)[0].children[1]
    namespace_at_click = {"new": 1}
    wrapper.__nameshelf__ = namespace_at_click
    button.click()
    button.click()
    assert [k["symbols"] for k in built] == [namespace_at_click] * 2
    assert [k["parent_outlet"] for k in built] == [window] * 2
    assert window.modal_outlet.is_visible() and not window.main_window.is_visible()
    assert window.modal_outlet._view_stack[-1]["view"].__class__ is Recording


def test_read_csv_file_opens_a_new_reader_in_the_modal_outlet_each_time(module_name, namespace, shown, plugins):
    setup_unitpane(module_name)
    sys.modules[module_name]._ipython_display_()
    (window,) = shown
    read_csv = start_view_widgets(window)[0].children[0]
    read_csv.click()
    first = window.modal_outlet._last_viewable
    read_csv.click()
    second = window.modal_outlet._last_viewable
    assert isinstance(first, ReadCSV) and isinstance(second, ReadCSV) and first is not second
    assert second.symbols is namespace and second._parent_outlet is window and second.framekeeper is None
    assert "<h4>Read CSV</h4>" in window.modal_outlet.children[0].children[1].value


# ---------------------------------------------------------------- the plug-in registry


def test_defining_a_loader_registers_it_once_in_order(plugins):
    class First(LoaderPlugin):
        name = "First"

    class Second(LoaderPlugin):
        name = "Second"

    assert LoaderPlugin.get_plugins() == [First, Second]
    replaced = First

    class First(LoaderPlugin):  # noqa: F811 - a notebook cell run again
        name = "First again"

    assert LoaderPlugin.get_plugins() == [First, Second] and First is not replaced
    LoaderPlugin.get_plugins().clear()  # a new list each time
    assert len(LoaderPlugin.get_plugins()) == 2


# ---------------------------------------------------------------- the CSV form


@pytest.fixture
def csv_file(tmp_path):
    path = tmp_path / "sales data.csv"
    path.write_text("a;b\n1;x\n2;y\n")
    return path


def fill(form, path="", separator="", name="df"):
    form.path_input.value = str(path)
    form.separator_input.value = separator
    form.df_name_input.value = name


def opened_form():
    calls = []
    return CSVLoader(on_open_csv=lambda *args: calls.append(args)), calls


@pytest.mark.parametrize("separator,code_sep", [("", None), (";", ";"), ("\\t", "\t"), (" ", " "), ("'", "'")])
def test_the_form_hands_over_the_name_and_the_reading_expression(csv_file, separator, code_sep):
    form, calls = opened_form()
    fill(form, csv_file, separator, " sales ")
    form.open_button.click()
    ((df_name, code),) = calls
    assert df_name == "sales"
    expected = f"pd.read_csv({str(csv_file)!r}" + ("" if code_sep is None else f", sep={code_sep!r}") + ")"
    assert code == expected
    assert form.message_outlet.children == ()


@pytest.mark.parametrize("text", HOSTILE_TEXTS)
def test_paths_are_written_as_literals_that_read_the_very_file(tmp_path, text):
    name = text.replace("/", "_").replace("\x00", "_")
    try:
        path = tmp_path / f"{name}.csv"
        path.write_text("a,b\n1,2\n")
    except (OSError, ValueError):
        pytest.skip("the file system refuses this name")
    form, calls = opened_form()
    fill(form, path)
    form.execute()  # Enter in a field runs the same
    ((_, code),) = calls
    frame = eval(code, {"pd": pd})  # noqa: S307 - the code under test
    assert list(frame.columns) == ["a", "b"]


@pytest.mark.parametrize("path,name,message", [
    ("", "df", "Please enter the path of the CSV file."),
    ("{missing}", "df", "There is no file <b>{missing}</b>"),
    ("{folder}", "df", "is a folder, not a file"),
    ("{csv}", "", "cannot be empty"),
    ("{csv}", "2fast", "<b>2fast</b> cannot be used as a dataframe name"),
    ("{csv}", "class", "<b>class</b> cannot be used"),
    ("{csv}", "__builtins__", "<b>__builtins__</b> cannot be used"),
    ("{csv}", "a b", "<b>a b</b> cannot be used"),
    ("{csv}", "x;import os", "<b>x;import os</b> cannot be used"),
    # Python reads a name in its NFKC form: the frame would be bound where no cell reaches it
    ("{csv}", "\uff44\uff46\uff12", "<b>\uff44\uff46\uff12</b> cannot be used as a dataframe name. Python reads every "
     "name in its normal form (NFKC), and <b>\uff44\uff46\uff12</b> reads as <b>df2</b>: the code would bind <b>df2</b>, not "
     "the name as typed. Please type <b>df2</b> itself, or another name."),
    ("{csv}", "\ufb01le", "<b>\ufb01le</b> reads as <b>file</b>"),
    ("{csv}", "cafe\u0301", "<b>cafe\u0301</b> reads as <b>caf\u00e9</b>"),
])
def test_a_missing_file_or_a_bad_name_shows_an_error_and_calls_nothing(tmp_path, csv_file, path, name, message):
    places = {"missing": str(tmp_path / "nope <1>.csv"), "folder": str(tmp_path), "csv": str(csv_file)}
    form, calls = opened_form()
    fill(form, path.format(**places), name=name)
    form.execute()
    assert calls == []
    (error,) = form.message_outlet.children
    assert message.format(missing=places["missing"].replace("<", "&lt;").replace(">", "&gt;")) in error.value
    # the next try clears the message
    fill(form, csv_file, name="ok")
    form.execute()
    assert form.message_outlet.children == () and len(calls) == 1


# ---------------------------------------------------------------- the CSV reader


class FakeWrangler(TabViewable):
    """The main window: a tab view that remembers how it was built."""

    built = []

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        FakeWrangler.built.append(kwargs)

    def render(self):
        self.set_title("Data")
        self.set_content(ipywidgets.HTML("grid"))


@pytest.fixture
def wrangler(monkeypatch):
    FakeWrangler.built = []
    monkeypatch.setattr(zandoro.wrangler, "Wrangler", FakeWrangler, raising=False)
    return FakeWrangler.built


@pytest.fixture
def managers(monkeypatch):
    """Every DfManager the reader builds, with the arguments it was given."""
    record = []
    real = unitpane.DfManager

    def recording(*args, **kwargs):
        manager = real(*args, **kwargs)
        record.append((args, kwargs, manager))
        return manager

    monkeypatch.setattr(unitpane, "DfManager", recording)
    return record


def new_reader(symbols):
    before = ipywidgets.HTML("the start view")
    parent = ipywidgets.VBox([before])
    outlet = WindowWithLoaderAndErrorModal()
    reader = ReadCSV(symbols=symbols, parent_outlet=parent)
    reader.render_in(outlet)
    return reader, parent, outlet


def test_opening_a_file_reads_it_into_the_namespace_under_a_manager_and_shows_the_tabs(csv_file, wrangler,
                                                                                       managers, timers):
    symbols = {"existing": 1}
    reader, parent, outlet = new_reader(symbols)
    code = f"pd.read_csv({str(csv_file)!r}, sep=';')"
    assert reader.open_csv("sales", code) is None  # at once; the work runs on a timer thread
    timers()

    statement = f"sales = {code}\n"
    ((args, kwargs, manager),) = managers
    expected = pd.read_csv(csv_file, sep=";")
    pd.testing.assert_frame_equal(args[0], expected)
    assert args[1] is symbols
    assert kwargs == {"setup_code": statement, "df_name": "sales", "initial_user_code": None}
    assert reader.framekeeper is manager and manager.get_initial_user_code() == ""
    assert is_bound_copy(symbols["sales"], args[0]) and symbols["existing"] == 1

    (tab_section,) = parent.children
    assert isinstance(tab_section, TabSection) and tab_section.framekeeper is manager
    reader_tab, wrangler_tab = tab_section.windows
    assert reader_tab.tab_viewable is reader and reader.outlet is reader_tab
    assert wrangler == [{"framekeeper": manager, "parent_tabs": tab_section}]
    assert not reader_tab.tab.closable and not wrangler_tab.tab.closable
    assert tab_section.active_window is wrangler_tab
    assert reader_tab.tab.title == "Read CSV" and reader_tab.outlet.children[0].children == (reader.csv_loader,)


def test_a_second_open_keeps_the_first_managers_initial_user_code(csv_file, wrangler, managers, timers):
    symbols = {"existing": 1}
    reader, parent, _ = new_reader(symbols)
    reader.open_csv("first", f"pd.read_csv({str(csv_file)!r})")
    timers()
    first_manager = reader.framekeeper
    first_manager.set_initial_user_code("import pandas as pd\n")
    first_tabs = parent.children[0]

    reader.open_csv("second", f"pd.read_csv({str(csv_file)!r}, sep=';')")
    timers()
    assert managers[1][1]["initial_user_code"] == "import pandas as pd\n"
    assert managers[1][1]["setup_code"].startswith("second = ")
    assert reader.framekeeper is managers[1][2] is not first_manager
    (tabs,) = parent.children
    assert tabs is not first_tabs and tabs.windows[0].tab_viewable is reader
    assert set(symbols) == {"existing", "first", "second"}


@pytest.mark.parametrize("name,code,shown", [
    ("df", "pd.read_csv('/no/such/file.csv')", "FileNotFoundError"),
    ("df", "pd.read_csv(", "SyntaxError"),
    ("x = 1; y", "pd.read_csv('a.csv')", "cannot be used as a dataframe name"),
    ("__builtins__", "pd.read_csv('a.csv')", "cannot be used as a dataframe name"),
    ("\uff44\uff46\uff12", "pd.read_csv('a.csv')", "reads as <b>df2</b>"),
    ("\ufb01le", "pd.read_csv('a.csv')", "reads as <b>file</b>"),
    ("cafe\u0301", "pd.read_csv('a.csv')", "reads as <b>caf\u00e9</b>"),
])
def test_a_failed_open_shows_the_error_and_changes_nothing(wrangler, managers, timers, name, code, shown):
    symbols = {"existing": 1}
    reader, parent, outlet = new_reader(symbols)
    before = parent.children
    reader.open_csv(name, code)
    timers()
    assert parent.children == before and reader.framekeeper is None
    assert symbols == {"existing": 1} and managers == [] and wrangler == []
    error_modal = outlet.__error_modal__
    assert error_modal.is_visible()
    text = repr(error_modal.children)
    assert shown in text


def test_opens_started_together_run_one_after_the_other(csv_file, wrangler, monkeypatch, timers):
    symbols = {"existing": 1}
    reader, parent, _ = new_reader(symbols)
    inside, overlaps = [0], []
    real = unitpane.exec_code

    def slow_exec(*args, **kwargs):
        inside[0] += 1
        overlaps.append(inside[0])
        result = real(*args, **kwargs)
        threading.Event().wait(0.05)
        inside[0] -= 1
        return result

    monkeypatch.setattr(unitpane, "exec_code", slow_exec)
    for name in ("one", "two", "three"):
        reader.open_csv(name, f"pd.read_csv({str(csv_file)!r})")
    timers()
    assert overlaps == [1, 1, 1] and len(wrangler) == 3
    assert parent.children[0].framekeeper is reader.framekeeper


def test_the_reader_from_the_start_view_replaces_the_whole_module_window(module_name, namespace, shown, csv_file,
                                                                         wrangler, timers, plugins):
    setup_unitpane(module_name)
    sys.modules[module_name]._ipython_display_()
    (window,) = shown
    start_view_widgets(window)[0].children[0].click()
    reader = window.modal_outlet._last_viewable
    fill(reader.csv_loader, csv_file, ";", "sales")
    reader.csv_loader.open_button.click()
    timers()
    (tab_section,) = window.children
    assert isinstance(tab_section, TabSection)
    assert list(namespace["sales"].columns) == ["a", "b"] and namespace["existing"] == 1
    assert reader.framekeeper.get_current_df_name() == "sales"
