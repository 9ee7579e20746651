"""The analysis base and the lazy tab sets of the analysis module in JupyterLab: a tab is
drawn when the user first opens it and only then, and a background view shows its
spinner until its content arrives."""

from playwright.sync_api import expect

LAZY_TABS = """\
import ipywidgets
import zandoro.lumaro.corpus as corpus
from zandoro.lumaro.base import new_lazy_widget_decorator
runs = []
def plot(name):
    runs.append(name)
    return ipywidgets.HTML(f"<span class='plot-{name}'>{name} drawn</span>")
def entries(*names):
    return [{"title": name, "content": new_lazy_widget_decorator(plot, name)} for name in names]
ipywidgets.VBox([corpus.lazy_tabs(entries("first", "second")),
                 corpus.lazy_tabs(entries("third"), render_first_content=False)])
"""

BACKGROUND_VIEW = """\
import threading
import ipywidgets
from zandoro.lumaro.base import embeddable_plain_async
gate = threading.Event()
def late():
    gate.wait(30)
    return ipywidgets.HTML("<span class='late'>computed</span>")
embeddable_plain_async(late)()
"""


def tab(cell, title):
    return cell.locator(".lm-TabBar-tab", has_text=title)


def test_lazy_tabs_draw_each_tab_on_first_opening(notebook):
    cell = notebook.run_cell(LAZY_TABS)
    expect(notebook.widget(cell, ".plot-first")).to_have_text("first drawn")
    assert notebook.kernel_value("runs") == "['first']"

    tab(cell, "second").click()
    expect(notebook.widget(cell, ".plot-second")).to_have_text("second drawn")
    tab(cell, "first").click()
    tab(cell, "second").click()
    assert notebook.kernel_value("runs") == "['first', 'second']"

    tab(cell, "third").click()
    expect(notebook.widget(cell, ".plot-third")).to_have_text("third drawn")
    assert notebook.kernel_value("runs") == "['first', 'second', 'third']"
    notebook.assert_no_widget_errors()


def test_background_view_shows_the_spinner_until_its_content_arrives(notebook):
    cell = notebook.run_cell(BACKGROUND_VIEW)
    spinner = notebook.widget(cell, ".zandoro-spinner")
    assert spinner.evaluate("e => getComputedStyle(e).animationName") == "zandoro-spin"
    notebook.run_cell("gate.set()")
    expect(notebook.widget(cell, ".late")).to_have_text("computed")
    expect(cell.locator(".zandoro-spinner")).to_have_count(0)
    notebook.assert_no_widget_errors()
