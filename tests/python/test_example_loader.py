"""The example-data loader ("Load dummy data") under both its module names, and
the loader base it stands on: registry, name check, running the code, opening
the interactive window on the new frame."""

import importlib
import subprocess
import sys
import types

import ipywidgets
import pandas as pd
import pytest

import zandoro
import zandoro.plugins as plugins
from zandoro.datasets import specimens
from zandoro.helper import DF_NEW, TabSection, TabViewable, ZandoroError
from zandoro.plugins import LoaderPlugin
from conftest import browser_message
from manager_fakes import FakeOutlet, is_bound_copy

MODULES = ["zandoro.loaders.mocksource", "zandoro.loaders.sqlshowcase"]
OPTIONS = [
    {"label": "Titanic dataset", "value": "pd.read_csv(zdo.titanic_csv)",
     "description": "Each row is a passenger on the Titanic - often used for classifications"},
    {"label": "Sales dataset", "value": "pd.read_csv(zdo.sales_csv)",
     "description": "Timeseries dataset - each row is a monthly sales figure for various products"},
]
INDENT = " " * 20


@pytest.fixture(params=MODULES)
def module(request):
    return importlib.import_module(request.param)


@pytest.fixture
def registry(monkeypatch):
    """The registry of loader classes, restored after the test."""
    monkeypatch.setattr(plugins, "_PLUGINS", list(plugins._PLUGINS))
    return plugins._PLUGINS


def code_for(name, value):
    return f"\n{INDENT}import pandas as pd\n{INDENT}{name} = {value}\n" + " " * 16


# ---------------------------------------------------------------- the plug-in itself


def test_the_module_binds_its_names_from_the_plugin_package(module):
    assert module.widgets is ipywidgets
    assert (module.LoaderPlugin, module.DF_NEW, module.Singleselect) == (
        plugins.LoaderPlugin, plugins.DF_NEW, plugins.Singleselect)
    cls = module.DummyData
    assert cls.__bases__ == (LoaderPlugin,) and cls.__module__ == module.__name__
    assert (cls.name, cls.new_df_name_placeholder) == ("Load dummy data", "df")
    with pytest.raises(TypeError, match="positional"):
        cls({})


@pytest.mark.parametrize("pick,expected_value", [
    (None, "pd.read_csv(zdo.titanic_csv)"),  # the selection left alone
    ("pd.read_csv(zdo.sales_csv)", "pd.read_csv(zdo.sales_csv)"),
    ("pd.read_csv(zdo.titanic_csv)", "pd.read_csv(zdo.titanic_csv)"),
    ("clear", "None"),  # the selection cleared: the box has no value
])
def test_get_code_is_the_exact_text_for_each_choice(module, pick, expected_value):
    loader = module.DummyData(symbols={})
    if pick == "clear":
        loader.dataset.value = None
        assert loader.dataset.value is None
    elif pick is not None:
        loader.dataset.value = pick
    code = loader.get_code()
    assert code == code_for(DF_NEW, expected_value)
    assert len(code) == 81 + len(DF_NEW) + len(expected_value)


def test_get_code_reads_the_placeholder_from_the_module_at_call_time(module, monkeypatch):
    loader = module.DummyData(symbols={})
    monkeypatch.setattr(module, "DF_NEW", "NEW_NAME")
    assert loader.get_code() == code_for("NEW_NAME", "pd.read_csv(zdo.titanic_csv)")


def test_the_dataset_box_offers_both_files_and_starts_on_the_passengers(module):
    loader = module.DummyData(symbols={}, parent_outlet=None)
    box = loader.dataset
    assert type(box) is plugins.Singleselect
    assert box.options == OPTIONS
    assert box.value == "pd.read_csv(zdo.titanic_csv)" and box.label == "Titanic dataset"
    assert box.placeholder == "" and "choicebox-xl" in box._dom_classes
    # every instance starts anew
    box.value = "pd.read_csv(zdo.sales_csv)"
    assert module.DummyData(symbols={}).dataset.value == "pd.read_csv(zdo.titanic_csv)"


def test_render_shows_title_and_four_widgets_and_replaces_them_when_called_again(module):
    loader = module.DummyData(symbols={})
    outlet = FakeOutlet()
    loader.render_in(outlet)
    assert outlet.title == "Load dummy data"
    first = outlet.content.children
    assert len(first) == 4 and type(first[0]) is ipywidgets.HTML
    assert first[0].value == "Load a dummy data set for testing zandoro"
    assert first[1:] == (loader.dataset, loader.new_df_name_group, loader.execute_button)
    loader.render()
    second = outlet.content.children
    assert outlet.content is not None and second[1:] == first[1:] and len(second) == 4


def test_both_modules_give_the_same_loader():
    a, b = (importlib.import_module(name).DummyData(symbols={}) for name in MODULES)
    assert type(a) is not type(b)
    for loader in (a, b):
        loader.dataset.value = "pd.read_csv(zdo.sales_csv)"
    assert (a.name, a.new_df_name_placeholder, a.dataset.options, a.get_code()) == (
        b.name, b.new_df_name_placeholder, b.dataset.options, b.get_code())
    for loader in (a, b):
        loader.render_in(FakeOutlet())
    assert [w.value for w in a._content_widgets[:1]] == [w.value for w in b._content_widgets[:1]]


# ---------------------------------------------------------------- registry


def test_the_package_start_up_registers_the_loader_once():
    # a fresh interpreter: importing the package is all it takes
    script = (
        "import zandoro\n"
        "from zandoro.plugins import LoaderPlugin\n"
        "before = [c.name for c in LoaderPlugin.get_plugins()]\n"
        "import zandoro.loaders.sqlshowcase\n"
        "after = [c.name for c in LoaderPlugin.get_plugins()]\n"
        "print(before.count('Load dummy data'), after.count('Load dummy data'))\n"
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert out.stdout.split() == ["1", "1"]


def test_registry_lists_classes_in_definition_order_one_per_label(registry):
    registry.clear()

    class First(LoaderPlugin):
        name = "First"

    class Second(LoaderPlugin):
        name = "Second"

    listed = LoaderPlugin.get_plugins()
    assert listed == [First, Second]
    listed.clear()  # a new list each time
    assert LoaderPlugin.get_plugins() == [First, Second]

    class AgainFirst(LoaderPlugin):  # another class under a label already listed takes its place
        name = "First"

    def cell(label):  # a notebook cell that defines the same class each time it runs
        class Rerun(LoaderPlugin):
            name = label
        return Rerun

    first_run = cell("Rerun")
    assert LoaderPlugin.get_plugins() == [AgainFirst, Second, first_run]
    second_run = cell("Rerun, new label")
    assert LoaderPlugin.get_plugins() == [AgainFirst, Second, second_run]


# ---------------------------------------------------------------- running the code


@pytest.mark.parametrize("value,path", [
    ("pd.read_csv(zdo.titanic_csv)", specimens.titanic_csv),
    ("pd.read_csv(zdo.sales_csv)", specimens.sales_csv),
])
def test_the_code_binds_a_frame_read_from_the_file_in_a_fresh_namespace(module, value, path):
    symbols = {}
    loader = module.DummyData(symbols=symbols)
    loader.dataset.value = value
    loader.new_df_name_group.value = " sales "
    name, df, code = loader.create_df()
    assert name == "sales" and code == f"import pandas as pd\nsales = {value}\n"
    # neither pd nor zdo leaks into the notebook; it holds a shallow copy of the window's frame
    assert list(symbols) == ["sales"] and is_bound_copy(symbols["sales"], df)
    pd.testing.assert_frame_equal(df, pd.read_csv(path))


def test_pd_and_zdo_are_bound_only_where_the_namespace_lacks_them(module, tmp_path):
    own = tmp_path / "mine.csv"
    own.write_text("a,b\n1,2\n")
    symbols = {"zdo": types.SimpleNamespace(titanic_csv=own)}
    loader = module.DummyData(symbols=symbols)
    loader.create_df()
    assert list(symbols["df"].columns) == ["a", "b"]


@pytest.mark.parametrize("name", ["", "   ", "x; import os", "class", "__builtins__", "1st", "a-b", "None",
                                  "\uff44\uff46\uff12", "\ufb01le", "cafe\u0301"])
def test_names_that_cannot_be_bound_are_refused_before_the_code_runs(module, name, monkeypatch):
    reads = []
    monkeypatch.setattr(pd, "read_csv", lambda *a, **k: reads.append(a))
    symbols = {"kept": 1}
    loader = module.DummyData(symbols=symbols)
    loader.new_df_name_group.value = name
    with pytest.raises(ZandoroError) as info:
        loader.create_df()
    assert "name" in str(info.value)
    assert symbols == {"kept": 1} and reads == []


def test_a_cleared_choice_is_a_failure_that_binds_nothing(module):
    symbols = {"df": "earlier"}
    loader = module.DummyData(symbols=symbols)
    loader.dataset.value = None
    with pytest.raises(ZandoroError) as info:
        loader.create_df()
    assert "did not create a dataframe" in str(info.value) and "NoneType" in str(info.value)
    assert symbols == {"df": "earlier"}


@pytest.fixture
def code_loader(registry):
    """A loader class whose code a test sets (registered only during the test)."""

    class CodeLoader(LoaderPlugin):
        code = ""

        def get_code(self):
            return self.code

    return CodeLoader


@pytest.mark.parametrize("code,error", [
    (f"{DF_NEW} = pd.Series([1, 2])", ZandoroError),  # not a frame
    ("other = pd.DataFrame()", ZandoroError),  # nothing under the name
    (f"{DF_NEW} = pd.read_csv('/no/such/file.csv')", FileNotFoundError),  # the code's own error
    (f"{DF_NEW} = (", SyntaxError),
])
def test_code_that_leaves_no_frame_binds_nothing(code, error, code_loader):
    symbols = {}
    loader = code_loader(symbols=symbols)
    loader.code = code
    with pytest.raises(error):
        loader.create_df()
    assert symbols == {}


def test_indentation_shared_by_the_lines_is_removed(code_loader):
    symbols = {}
    loader = code_loader(symbols=symbols)
    loader.code = (f"\n\n        values = [1, 2]\n        if values:\n            {DF_NEW} = pd.DataFrame({{'v': values}})"
                   "\n      \n    ")
    loader.new_df_name_group.value = "frame"
    _, df, code = loader.create_df()
    assert code == "values = [1, 2]\nif values:\n    frame = pd.DataFrame({'v': values})\n"
    assert list(df["v"]) == [1, 2] and set(symbols) == {"frame"}


# ---------------------------------------------------------------- the button's action


class FakeMainWindow(TabViewable):
    """Stands in for the main window: records what it was built with, registers
    with the manager and carries the manager's messages on its grid."""

    built = []

    def __init__(self, framekeeper=None, parent_tabs=None):
        super().__init__(framekeeper=framekeeper, parent_tabs=parent_tabs)
        self.grid = ipywidgets.DOMWidget()
        framekeeper.register_wrangler(self)
        FakeMainWindow.built.append(self)

    def render(self):
        self.set_title("Data")
        self.set_content(ipywidgets.HTML("main window"))


@pytest.fixture
def main_window(monkeypatch):
    import zandoro.wrangler

    FakeMainWindow.built = []
    monkeypatch.setattr(zandoro.wrangler, "Wrangler", FakeMainWindow, raising=False)
    return FakeMainWindow


def test_execute_opens_the_main_window_on_the_new_frame_with_the_loader_code(module, main_window, timers, sent):
    symbols = {}
    start_view = ipywidgets.VBox([ipywidgets.HTML("start view")])
    outlet = FakeOutlet(overlays=True)
    loader = module.DummyData(symbols=symbols, parent_outlet=start_view)
    assert loader.parent_outlet is start_view
    loader.render_in(outlet)
    loader.dataset.value = "pd.read_csv(zdo.sales_csv)"
    loader.new_df_name_group.value = "sales"

    loader.execute_button.click()
    timers()

    assert outlet.error is None
    code = "import pandas as pd\nsales = pd.read_csv(zdo.sales_csv)\n"
    (section,) = start_view.children
    assert type(section) is TabSection
    framekeeper = loader.framekeeper
    assert section.framekeeper is framekeeper and framekeeper.symbols is symbols
    assert framekeeper.get_current_df_name() == "sales" and framekeeper.get_initial_user_code() == ""
    pd.testing.assert_frame_equal(framekeeper.get_current_df(), pd.read_csv(specimens.sales_csv))
    assert list(symbols) == ["sales"] and is_bound_copy(symbols["sales"], framekeeper._original_df)
    # the loader's tab first, then the main window; neither can be closed
    (window,) = main_window.built
    assert [w.tab_viewable for w in section.windows] == [loader, window]
    assert [w.tab.closable for w in section.windows] == [False, False]
    assert (window.framekeeper, window.parent_tabs) == (framekeeper, section)

    # Once the grid is on the page (its view asks for rows), the loader's code
    # goes to the cell below the window, once.
    exports = lambda: [c for w, c in sent if w is window.grid and c.get("type") == "zdo_live_code_export"]
    assert exports() == []
    browser_message(window.grid, {"type": "page", "start": 0, "stop": 100})
    browser_message(window.grid, {"type": "page", "start": 100, "stop": 200})
    (export,) = exports()
    assert export.pop("cell_marker").startswith("# zandoro export ")
    assert export == {"type": "zdo_live_code_export", "revision": 1, "initial_user_code": "", "has_steps": False,
                      "code_export": "import pandas as pd\nimport zandoro as zdo\n" + code.split("\n", 1)[1] + "sales"}
    # the exported code gives the same frame again, in a namespace of its own
    scope = {}
    exec(export["code_export"], scope)
    pd.testing.assert_frame_equal(scope["sales"], symbols["sales"])


def test_a_second_load_from_the_loaders_tab_passes_the_initial_user_code_on(module, main_window, timers):
    symbols = {}
    loader = module.DummyData(symbols=symbols, parent_outlet=ipywidgets.VBox())
    loader.render_in(FakeOutlet(overlays=True))
    loader.execute()
    timers()
    first = loader.framekeeper
    first.set_initial_user_code("import zandoro as zdo")
    loader.new_df_name_group.value = "df2"
    loader.execute()
    timers()
    assert loader.framekeeper is not first and loader.framekeeper.get_initial_user_code() == "import zandoro as zdo"
    assert set(symbols) == {"df", "df2"}


@pytest.mark.parametrize("name", ["class", "x; import os", "\uff44\uff46\uff12", "\ufb01le", "cafe\u0301"])
def test_a_refused_name_shows_in_the_error_panel_and_changes_nothing(module, main_window, timers, name):
    symbols = {}
    start_view = ipywidgets.VBox([ipywidgets.HTML("start view")])
    before = start_view.children
    outlet = FakeOutlet(overlays=True)
    loader = module.DummyData(symbols=symbols, parent_outlet=start_view)
    loader.render_in(outlet)
    loader.new_df_name_group.value = name
    # Enter in the name field runs the loader as the button does
    browser_message(loader.new_df_name_group.children[-1], {"type": "on_press_enter"})
    timers()
    assert outlet.error is not None and "cannot be used as a dataframe name" in outlet.error.value
    assert symbols == {} and start_view.children == before and main_window.built == []
    assert loader.framekeeper is None


def test_the_new_frame_name_field_suggests_the_placeholder(module):
    loader = module.DummyData(symbols={})
    field = loader.new_df_name_group
    assert type(field) is plugins.Text and field.value == "df"
    assert loader.get_new_df_name() == "df"
    assert loader.execute_button.description == "Execute"
    assert "zandoro-button-primary" in loader.execute_button._dom_classes


def test_the_package_top_offers_the_paths_the_code_reads():
    assert zandoro.titanic_csv == specimens.titanic_csv and zandoro.sales_csv == specimens.sales_csv
