"""End-to-end tests: zandoro's widgets in JupyterLab, in a real Chromium, used by clicking.

What the fixtures give a test
-----------------------------
- ``jupyter`` (session): a JupyterLab server started with this interpreter on a free
  loopback port, with a token and a temporary root folder, isolated from the user's
  Jupyter configuration; stopped (with its kernels) at the end of the session. It
  keeps the server's default IOPub rate limits.
- ``low_limit_jupyter`` (session): a second such server whose IOPub message rate
  limit is low (LOW_MESSAGE_RATE), for the tests that need the server to drop a
  flood of small messages: a kernel that prints them goes over it on any machine,
  however slowly it prints (the default limit, 1,000 messages/s, is beyond a loaded
  machine of two cores). ``low_limit_notebook`` and ``open_low_limit_notebook`` open
  notebooks on it as ``notebook`` and ``open_notebook`` do on ``jupyter``.
- ``browser`` (session): Debian's Chromium (``/usr/bin/chromium``) driven by Playwright.
  Nothing is downloaded: Playwright's own browsers are never installed.
- ``notebook`` (per test): a new, empty notebook open in JupyterLab, as a ``Notebook``
  helper, in a page with no other notebook open: a fresh page, or the JupyterLab page an
  earlier test of the worker left as it found it (see ``page``; a test that changes what
  a page reads as it loads, a setting or a kernel spec, calls ``jupyter.changed()``);
  ``@pytest.mark.parametrize("notebook", ["lab", "notebook"], indirect=True)`` runs the
  test in Notebook 7 as well. ``open_notebook(sources)`` opens
  a notebook with the given cells instead (``copy_into_root`` brings one of
  ``examples/`` into the server's folder first).

Writing a test
--------------
::

    def test_button_click_reaches_the_kernel(notebook):
        cell = notebook.run_cell(
            "from zandoro.widgets import Button\\n"
            "clicks = []\\n"
            "Button('Go', on_click=lambda b: clicks.append(1))")
        notebook.widget(cell, ".zandoro-button-secondary").click()
        assert notebook.kernel_value("clicks") == "[1]"
        notebook.assert_no_widget_errors()

``run_cell`` types the code into the last cell of the notebook, runs it, waits until
the kernel has finished it and returns the cell (a Playwright locator); the output
of the cell is ``notebook.output_text(cell)``. ``widget(cell, css)`` waits until an
element of the cell's output that matches ``css`` is visible. ``kernel_value(expr)``
runs a cell that prints ``repr(expr)`` and returns the printed text: a click or any
other message of a view reaches the kernel before the next cell runs, so reading
state back right after a click is safe. The other way round is not: a state update
the kernel sends may reach the page after the cell is reported done, so check what
the kernel changed with Playwright's retrying assertions
(``expect(button).to_have_text("New")``, ``expect(x).to_be_visible()``).
What an expectation cannot check (the rows a canvas grid draws, a value the kernel
reports, a file the server writes) is read again until it is right with
``waiting.wait_for(read, accept)`` or ``waiting.eventually(read, expected)``: ``read``
finds what it reads anew on every call (the page may replace a node at any time), and
Playwright's errors, a detached element among them, count as "not yet" until the
deadline (see ``waiting.py``); never a loop of one's own, never a fixed sleep.
``notebook.command("notebook:run-all-cells")`` runs a command of the application;
``assert_no_widget_errors`` fails when the page shows "Error displaying widget" or
the console reports a model or view that did not load (end every test with it).

Put the look of a new widget to the test by its computed style (see
``test_buttons_in_browser.py``), and keep each test to one notebook: a notebook
costs a page and a kernel (a few seconds).

When a test fails (or its notebook does not open), the page's screenshot and
console log are saved under ``test-results/``, next to the server's log
``test-results/e2e-jupyter.log``; the failure's report names the files.

Running in parallel
-------------------
``./dev test`` runs this folder with pytest-xdist on ``min(nproc, 4)`` workers
(``ZANDORO_E2E_WORKERS=N`` sets the number; 0 runs the tests in pytest's own
process); by hand: ``python -m pytest tests/e2e -n 4``. Every worker is a session
of its own, with its own JupyterLab server (own port, token and folders under the
worker's temporary root) and its own Chromium; which tests share a server, and in
which order they run, changes from run to run, so a test must not rely on another
having run before it. A worker's files carry its name: its server's
log is ``test-results/e2e-jupyter-gw0.log``, a failed test's screenshot
``test-results/<test file>__<test>[_<parameters>]-gw0.png`` (and ``.console.log``).
"""

from __future__ import annotations

import json
import os
import re
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import urllib.error
import urllib.request
import uuid
from pathlib import Path

import pytest
from playwright.sync_api import TimeoutError as PlaywrightTimeoutError

from waiting import wait_for

CHROMIUM = Path("/usr/bin/chromium")
CHROMIUM_FLAGS = [
    "--no-sandbox",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--no-first-run",
]
STARTUP_TIMEOUT = 120  # seconds for JupyterLab to answer
# Runs a command of the application and waits until it is done, giving back nothing: what
# a command gives (the document "docmanager:open" opened, with all it refers to) would be
# copied out of the page, seconds of work for the page, Playwright and the test.
RUN_COMMAND = "async ([id, args]) => { await window.jupyterapp.commands.execute(id, args); }"
# An empty request on the connection of the notebook at a path to its kernel; done once the
# kernel replied and said it is idle again (everything it sent before is in the page then).
KERNEL_ROUND_TRIP = """async path => {
    const app = window.jupyterapp;
    const panel = Array.from(app.shell.widgets('main')).find(widget => widget.context?.path === path)
        ?? app.shell.currentWidget;
    const kernel = panel.sessionContext.session.kernel;
    await kernel.requestExecute({code: '', silent: false, store_history: false}).done;
}"""
# What the page shows or logs when a widget's model or view fails: a model class the
# module lacks ("Class X not found in module zandoro": the output then falls back to
# the plain text form), a module or version not registered, a view that failed.
WIDGET_ERRORS = (
    "Error displaying widget",
    "not found in module",
    "is not registered",
    "Could not create a model",
    "Could not create a view",
    "Failed to create view",
    "Error setting state",
    "Exception opening new comm",
)

ROOT = Path(__file__).resolve().parents[2]
RESULTS = ROOT / "test-results"
# The pytest-xdist worker running this session ("gw0", "gw1", ...), or "" outside one.
WORKER = os.environ.get("PYTEST_XDIST_WORKER", "")
SUFFIX = f"-{WORKER}" if WORKER else ""
# The log of the worker's servers (both write to it) and their kernels.
SERVER_LOG = RESULTS / f"e2e-jupyter{SUFFIX}.log"
# The IOPub message rate limit of ``low_limit_jupyter`` (messages/s, over the server's
# 3 s window; its data rate limit stays the default): far below what any kernel prints
# with flush=True, far above what a window, a step or a catch-up sends between two of
# the kernel's idle statuses (which reset the server's count).
LOW_MESSAGE_RATE = 100

# The page's kernel settings with comm messages over kernel subshells (one per comm
# target), as every server of the tests starts.
SUBSHELLS_ON = json.dumps({"commsOverSubshells": "perCommTarget"})
START_ATTEMPTS = 3  # a free port may be taken by another server before ours binds it
# What a kernel (whose output goes to the server's log) says when a port the server
# picked for it was taken before it could bind it.
PORT_CLASH = "Address already in use"


def _require_browser():
    try:
        import playwright  # noqa: F401
    except ImportError:
        _missing("the Python package playwright is not installed (pip install '.[test]')")
    if not CHROMIUM.exists():
        _missing(f"{CHROMIUM} is missing (apt-get install chromium)")


def _missing(why):
    # On CI a missing browser is a failure, elsewhere the browser tests are skipped.
    if os.environ.get("CI"):
        pytest.fail(f"browser tests cannot run: {why}", pytrace=False)
    pytest.skip(f"browser tests skipped: {why}", allow_module_level=True)


# ---------------------------------------------------------------- the server


class JupyterServer:
    def __init__(self, root: Path, port: int, token: str, process: subprocess.Popen,
                 data_dir: Path | None = None):
        self.root, self.port, self.token, self.process = root, port, token, process
        self.base_url = f"http://127.0.0.1:{port}"
        # The server's JUPYTER_DATA_DIR (kernel specs a test adds go to its kernels/).
        self.data_dir = data_dir
        # Bumped by every change a page reads once, as it loads (settings, kernel specs):
        # a page loaded before it is not used for the next test (see ``page``).
        self.changes = 0

    def changed(self):
        """A test changed what a page reads as it loads: pages load anew from now on."""
        self.changes += 1

    def url(self, path: str, **query) -> str:
        query = {"token": self.token, **query}
        params = "&".join(k if v is None else f"{k}={v}" for k, v in query.items())
        return f"{self.base_url}/{path.lstrip('/')}?{params}"

    def request(self, path, method="GET", timeout=5):
        """``timeout``: seconds to wait for the answer (a kernel's restart answers once
        the new kernel does)."""
        req = urllib.request.Request(
            f"{self.base_url}/{path.lstrip('/')}", method=method,
            headers={"Authorization": f"token {self.token}"})
        with urllib.request.urlopen(req, timeout=timeout) as response:
            return response.status, response.read()


def _free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _isolated_environment(home: Path) -> dict:
    """Environment in which the server sees none of the user's Jupyter files."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("JUPYTER", "JPY_"))}
    dirs = {
        "JUPYTER_CONFIG_DIR": home / "config",
        "JUPYTER_DATA_DIR": home / "data",
        "JUPYTER_RUNTIME_DIR": home / "runtime",
        "JUPYTERLAB_SETTINGS_DIR": home / "lab-settings",
        "JUPYTERLAB_WORKSPACES_DIR": home / "lab-workspaces",
        "IPYTHONDIR": home / "ipython",
    }
    for name, path in dirs.items():
        path.mkdir(parents=True, exist_ok=True)
        env[name] = str(path)
    env["JUPYTER_PLATFORM_DIRS"] = "1"
    # The kernels' zandoro keeps its error log here, not in the user's home.
    env["ZANDORO_CONFIG_PATH"] = str(home / "zandoro-config")
    # No news, no update check, no consent toast over the notebook.
    apputils = dirs["JUPYTERLAB_SETTINGS_DIR"] / "@jupyterlab" / "apputils-extension"
    apputils.mkdir(parents=True)
    (apputils / "notification.jupyterlab-settings").write_text(
        json.dumps({"fetchNews": "false", "checkForUpdates": False}))
    # Comms over subshells, whatever JupyterLab's default (on up to 4.6, off from 4.7):
    # the tests that need them off say so (KERNELS_SETTINGS).
    (apputils / "kernels-settings.jupyterlab-settings").write_text(SUBSHELLS_ON)
    # The editors' caret does not blink: a blinking caret keeps the page drawing, about a
    # tenth of a core for each page whose cell editor has the focus, as a test leaves it.
    editors = dirs["JUPYTERLAB_SETTINGS_DIR"] / "@jupyterlab" / "codemirror-extension"
    editors.mkdir(parents=True)
    (editors / "plugin.jupyterlab-settings").write_text(
        json.dumps({"defaultConfig": {"cursorBlinkRate": 0}}))
    return env


@pytest.fixture(scope="session")
def jupyter(tmp_path_factory):
    """A JupyterLab server for the whole session (see the module's docstring)."""
    yield from _session_server(tmp_path_factory, "")


@pytest.fixture(scope="session")
def low_limit_jupyter(tmp_path_factory):
    """A JupyterLab server for the whole session whose IOPub message rate limit is
    LOW_MESSAGE_RATE (see the module's docstring)."""
    yield from _session_server(tmp_path_factory, "low-limit-",
                               f"--ServerApp.iopub_msg_rate_limit={LOW_MESSAGE_RATE}")


_log_begun = False


def _open_server_log():
    """The server log, emptied at its first opening in this process; every server
    appends to it (so their lines never overwrite one another's)."""
    global _log_begun
    if not _log_begun:
        SERVER_LOG.write_text("")
        _log_begun = True
    return open(SERVER_LOG, "a")


def _session_server(tmp_path_factory, prefix, *options):
    _require_browser()
    RESULTS.mkdir(exist_ok=True)
    # Under pytest-xdist tmp_path_factory is the worker's own temporary root.
    home = tmp_path_factory.mktemp(f"{prefix}jupyter-home")
    root = tmp_path_factory.mktemp(f"{prefix}notebooks")
    env = _isolated_environment(home)
    with _open_server_log() as log:
        server = _start(root, env, log, options)
        server.data_dir = Path(env["JUPYTER_DATA_DIR"])
        try:
            yield server
        finally:
            _stop(server)


def _start(root: Path, env: dict, log, options=()) -> JupyterServer:
    """Starts JupyterLab on a free port and waits until it answers. The port is free
    when chosen but may be taken (by another worker's kernels, say) before the server
    binds it: a server that exits before answering is started again on a new port."""
    for attempt in range(1, START_ATTEMPTS + 1):
        port, token = _free_port(), secrets.token_hex(24)
        log.write(f"== start {attempt} on port {port}\n")
        log.flush()
        process = subprocess.Popen(
            [sys.executable, "-m", "jupyterlab", "--no-browser",
             "--ServerApp.ip=127.0.0.1", f"--ServerApp.port={port}", "--ServerApp.port_retries=0",
             f"--ServerApp.root_dir={root}", f"--IdentityProvider.token={token}",
             "--ServerApp.open_browser=False", "--ServerApp.allow_root=True",
             "--LabApp.extension_manager=readonly",
             "--LabApp.check_for_updates_class=jupyterlab.NeverCheckForUpdate",
             # window.jupyterapp, for running the application's commands from a test
             "--LabApp.expose_app_in_browser=True",
             "--JupyterNotebookApp.expose_app_in_browser=True", *options],
            cwd=root, env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        server = JupyterServer(root, port, token, process)
        try:
            if _wait_until_up(server):
                return server
        except BaseException:
            _stop(server)
            raise
        _stop(server)
    raise RuntimeError(f"JupyterLab exited {START_ATTEMPTS} times before answering "
                       f"(last code {process.returncode}); see {SERVER_LOG}")


def _wait_until_up(server: JupyterServer) -> bool:
    """True once the server answers; False when it exited first."""

    def status():
        if server.process.poll() is not None:
            return "exited"
        return server.request("api/status")[0]

    try:
        answer = wait_for(status, lambda answer: answer in ("exited", 200), timeout=STARTUP_TIMEOUT,
                          interval=0.25, errors=(urllib.error.URLError, ConnectionError, TimeoutError),
                          what="JupyterLab's answer")
    except AssertionError as failure:
        raise RuntimeError(f"JupyterLab did not answer within {STARTUP_TIMEOUT} s; see {SERVER_LOG}") from failure
    return answer == 200


def _stop(server: JupyterServer):
    process = server.process
    if process.poll() is None:
        try:  # the server shuts its kernels down on this request
            server.request("api/shutdown", method="POST")
        except (urllib.error.URLError, ConnectionError, TimeoutError):
            pass
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
    # Whatever is left of the process group this fixture started (kernels).
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    process.wait()


# ---------------------------------------------------------------- the browser


def pytest_configure(config):
    config.addinivalue_line("markers", "fresh_page: the test needs a page that loads anew (see ``page``)")


@pytest.fixture(scope="session")
def browser():
    _require_browser()
    from playwright.sync_api import expect, sync_playwright

    # Expectations wait up to 15 s (Playwright's default is 5 s): a kernel on a busy
    # machine answers late, which is no fault of what the test checks.
    expect.set_options(timeout=15_000)
    with sync_playwright() as playwright:
        chromium = playwright.chromium.launch(
            executable_path=str(CHROMIUM), args=CHROMIUM_FLAGS, headless=True)
        try:
            yield chromium
        finally:
            chromium.close()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """A test that failed while its notebook opened (setup) or in its body (call)
    keeps its page's screenshot and console log; the report names the files."""
    outcome = yield
    report = outcome.get_result()
    page = getattr(item, "browser_page", None)
    if report.failed:
        item.browser_test_failed = True
    if report.failed and report.when in ("setup", "call") and page is not None:
        report.sections.append(("browser page kept", _keep_failure(page, item)))


# The worker's JupyterLab page that the last test left as it found it: the next test opens
# its notebook in it instead of loading the application again (a load costs a few seconds
# of both cores of a small machine, about a third of the suite's time).
_kept_pages = []
KEEP_PAGE_FOR = 15  # tests at most: what a long-lived page gathers never builds up over a whole run


@pytest.fixture
def page(browser, request):
    """A page with no notebook open; on failure its screenshot and console log go to
    test-results/.  It is a new page, or the page of JupyterLab an earlier test of the
    worker left: one that passed, used one page, left it in JupyterLab's light theme,
    with no dialog open and nothing changed on its server that a page reads as it
    loads.  ``_open`` opens the test's first notebook in it through
    the application; any later one loads the page anew, as every page did before.  A
    test marked ``fresh_page`` (what the page loads once, as it starts) gets a new page."""
    fresh = request.node.get_closest_marker("fresh_page") is not None
    page = _kept_pages.pop() if _kept_pages and not fresh else None
    if page is None:
        context = browser.new_context(viewport={"width": 1280, "height": 900})
        context.set_default_timeout(30_000)
        page = context.new_page()
        page.on("console", lambda m: page.console_messages_seen.append(f"[{m.type}] {m.text}"))
        page.on("pageerror", lambda e: page.console_messages_seen.append(f"[pageerror] {e}"))
        page.kept_on, page.tests_served = None, 0
    page.console_messages_seen = []
    page.opened_notebook = False
    page.tests_served += 1
    request.node.browser_page = page
    yield page
    del request.node.browser_page
    if getattr(request.node, "browser_test_failed", False) or page.tests_served >= KEEP_PAGE_FOR \
            or not _left_as_found(page):
        page.context.close()
    else:
        _kept_pages.append(page)


def _left_as_found(page) -> bool:
    """Whether ``page`` can serve the next test: JupyterLab of a server whose page-read
    state is as it was when the page loaded, in the light theme, no dialog open, the only
    page of its context; its documents are closed here (without a save prompt)."""
    server = page.kept_on
    if server is None or page.is_closed() or len(page.context.pages) != 1 \
            or server.changes != page.loaded_at or not page.url.startswith(server.url("lab/tree").split("?")[0]):
        return False
    try:
        return page.evaluate("""async () => {
            const app = window.jupyterapp;
            if (!app?.shell || document.querySelector('.jp-Dialog')) return false;
            if (document.body.dataset.jpThemeName !== 'JupyterLab Light') return false;
            for (const widget of Array.from(app.shell.widgets('main'))) {
                const model = widget.context?.model;
                if (model) model.dirty = false;
                widget.dispose();
            }
            return !document.querySelector('.jp-Dialog') && Array.from(app.shell.widgets('main')).length === 0;
        }""")
    except Exception:  # noqa: BLE001 - a page in any other state is not kept
        return False


def _keep_failure(page, item) -> str:
    """Saves the page's screenshot and console log under a name unique to the test
    (its file and name, parameters included) and the worker that ran it; returns
    where they went."""
    RESULTS.mkdir(exist_ok=True)
    test = item.nodeid.rsplit("/", 1)[-1].replace(".py::", "__")
    name = re.sub(r"[^\w.-]+", "_", test).strip("_") + SUFFIX
    screenshot, console = RESULTS / f"{name}.png", RESULTS / f"{name}.console.log"
    try:
        page.screenshot(path=str(screenshot), full_page=True)
    except Exception as exc:  # the page may be gone; the log still helps
        page.console_messages_seen.append(f"[screenshot failed] {exc}")
    console.write_text("\n".join(page.console_messages_seen) + "\n")
    return f"screenshot {screenshot}\nconsole log {console}\nserver log {SERVER_LOG}"


# ---------------------------------------------------------------- notebooks


def write_notebook(path: Path, sources=("",)):
    """An unexecuted notebook with one code cell per source, on the python3 kernel."""
    cells = [{"cell_type": "code", "execution_count": None, "id": uuid.uuid4().hex[:8],
              "metadata": {}, "outputs": [], "source": source} for source in sources]
    path.write_text(json.dumps({
        "cells": cells,
        "metadata": {
            "kernelspec": {"display_name": "Python 3 (ipykernel)", "language": "python",
                           "name": "python3"},
            "language_info": {"name": "python"},
        },
        "nbformat": 4, "nbformat_minor": 5,
    }, indent=1))


class Notebook:
    """One open notebook in a page; see the module's docstring."""

    RUN_TIMEOUT = 60_000  # ms for one cell, kernel start included

    def __init__(self, page, path: Path):
        self.page, self.path = page, path
        # The front tab's notebook. A tab behind it is hidden by a class, or (JupyterLab
        # 4.7) by its content's visibility alone: its panel keeps a box, which :visible
        # takes for shown.
        self.panel = page.locator(
            ".jp-NotebookPanel:not(.lm-mod-hidden):not([style*='content-visibility: hidden'])")
        self.cells = self.panel.locator(".jp-Notebook .jp-Cell")

    def wait_for_kernel(self):
        """Waits until the notebook's kernel is connected and idle (a cell run before
        that may be dropped)."""
        self.page.wait_for_function(
            """() => {
                const kernel = window.jupyterapp?.shell?.currentWidget?.sessionContext?.session?.kernel;
                return !!kernel && kernel.connectionStatus === 'connected' && kernel.status === 'idle';
            }""", timeout=self.RUN_TIMEOUT)

    def last_cell(self):
        """The notebook's last cell, pinned: a locator by position would name another cell
        once a window's export cell is written above it (the page adds it when the
        kernel's step arrives, at any moment)."""
        index = self.cells.count() - 1
        assert index >= 0
        token = uuid.uuid4().hex
        self.cells.nth(index).evaluate("(node, token) => { node.dataset.e2eCell = token; }", token)
        return self.panel.locator(f'.jp-Notebook .jp-Cell[data-e2e-cell="{token}"]')

    def run_cell(self, code: str):
        """Put ``code`` into the last cell, run it and wait until the kernel is done."""
        # The notebook shows its cells first: while the page redraws it (a change of
        # theme, say) it may show none for a moment, and a count of 0 would name the
        # cell that running this one adds below it.
        self.cells.first.wait_for(timeout=self.RUN_TIMEOUT)
        cell = self.last_cell()
        editor = cell.locator(".cm-content")
        wanted = "".join(code.split())

        def typed():
            cell.locator(".jp-InputArea-editor").click()
            editor.press("ControlOrMeta+a")
            # insert_text puts the text in as one edit: no auto-closed brackets or indents.
            self.page.keyboard.insert_text(code)
            # A view the kernel draws meanwhile may take the keyboard's focus (a form's new
            # chooser takes it once, when it is first shown), and the text goes there: it
            # is typed again until the cell's editor holds it (run empty, the cell would
            # never get its number).
            return "".join(editor.inner_text().split()) == wanted

        wait_for(typed, bool, timeout=self.RUN_TIMEOUT / 1000, what="the code in the cell's editor")
        editor.press("Shift+Enter")
        prompt = cell.locator(".jp-InputArea-prompt")
        prompt.filter(has_text=re.compile(r"\[\d+\]")).wait_for(timeout=self.RUN_TIMEOUT)
        return cell

    def output_text(self, cell) -> str:
        return "\n".join(cell.locator(".jp-OutputArea-output").all_inner_texts()).strip()

    def widget(self, cell, css: str):
        """The (first) element of ``cell``'s output matching ``css``, once visible."""
        found = cell.locator(".jp-OutputArea-output").locator(css).first
        found.wait_for(state="visible")
        return found

    def command(self, command_id: str, args=None):
        """Runs a command of the application (for example "notebook:run-all-cells")."""
        self.page.evaluate(RUN_COMMAND, [command_id, args or {}])

    def wait_until_all_run(self):
        """Waits until every code cell shows an execution count."""
        code = self.panel.locator(".jp-CodeCell")
        for i in range(code.count()):
            code.nth(i).locator(".jp-InputArea-prompt").filter(
                has_text=re.compile(r"\[\d+\]")).wait_for(timeout=self.RUN_TIMEOUT)

    def kernel_round_trip(self):
        """Waits until the kernel has handled every message the page sent it so far, and the page
        has every message the kernel sent before its answer: an empty request sent on the
        notebook's own connection to its kernel (after the widgets' messages, on the same
        channel), whose reply and end of work the page waits for.  No cell is typed: a view that
        takes the keyboard's focus once it shows (a form's new field) never gets keys meant for
        a cell's editor."""
        self.page.evaluate(KERNEL_ROUND_TRIP, self.path.name)

    def kernel_value(self, expression: str) -> str:
        """``repr`` of ``expression`` evaluated in the kernel, as printed text."""
        cell = self.run_cell(f"print(repr({expression}))")
        # The prompt shows the count once the kernel's reply is there; the printed text comes
        # on another channel and may be drawn after it (a busy page or kernel): a repr is
        # never empty, so its output is waited for.
        cell.locator(".jp-OutputArea-output").first.wait_for(timeout=self.RUN_TIMEOUT)
        return self.output_text(cell)

    def assert_no_widget_errors(self):
        text = self.panel.inner_text()
        shown = [e for e in WIDGET_ERRORS if e in text]
        logged = [m for m in self.page.console_messages_seen if any(e in m for e in WIDGET_ERRORS)]
        assert not shown and not logged, f"widget errors: {shown} {logged}"


def _open(page, jupyter: JupyterServer, ui: str, sources=("",), path=None) -> Notebook:
    if path is None:
        path = jupyter.root / f"e2e-{uuid.uuid4().hex[:10]}.ipynb"
        write_notebook(path, sources)
    if ui == "lab" and not page.opened_notebook and page.kept_on is jupyter and jupyter.changes == page.loaded_at:
        # The page an earlier test left, with no document open: the test's first notebook
        # opens in it.
        page.evaluate(RUN_COMMAND, ["docmanager:open", {"path": path.name}])
    elif ui == "lab":
        # "reset" starts from an empty workspace, so notebooks of earlier tests stay closed.
        page.goto(jupyter.url(f"lab/tree/{path.name}", reset=None))
        page.kept_on, page.loaded_at = jupyter, jupyter.changes
    elif ui == "notebook":
        page.goto(jupyter.url(f"notebooks/{path.name}"))
        page.kept_on = None
    else:
        raise ValueError(ui)
    page.opened_notebook = True
    log_start = _log_size()
    notebook = Notebook(page, path)
    notebook.cells.first.wait_for(timeout=Notebook.RUN_TIMEOUT)
    try:
        notebook.wait_for_kernel()
    except PlaywrightTimeoutError:
        # A kernel can die as it starts: the server picks its ports free, and another
        # worker's kernel may bind one of them first ("Address already in use" in the
        # server's log); the server then waits a minute for a first reply that never
        # comes. Then, and only then, the notebook's kernel is started once more,
        # through the server: a kernel that hangs as it starts for any other reason
        # fails the test.
        if PORT_CLASH not in _log_since(log_start):
            raise
        kernel = page.evaluate(
            "() => window.jupyterapp?.shell?.currentWidget?.sessionContext?.session?.kernel?.id ?? null")
        if kernel is None:
            raise
        jupyter.request(f"api/kernels/{kernel}/restart", method="POST", timeout=Notebook.RUN_TIMEOUT / 1000)
        # The restart answers once the new kernel does. The page's connection, opened
        # while the first kernel hung, may by then be anywhere in the server's waits
        # and its own backoff: the page is loaded again and connects afresh to the
        # kernel that now answers.
        page.reload()
        notebook.cells.first.wait_for(timeout=Notebook.RUN_TIMEOUT)
        notebook.wait_for_kernel()
    return notebook


def _log_size() -> int:
    """How far the server's log has been written."""
    try:
        return SERVER_LOG.stat().st_size
    except FileNotFoundError:
        return 0


def _log_since(offset: int) -> str:
    """What the server (and its kernels) wrote to its log from ``offset`` on."""
    try:
        with open(SERVER_LOG, "rb") as log:
            log.seek(offset)
            return log.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


@pytest.fixture(params=["lab"])
def notebook(page, jupyter, request):
    """A new, empty notebook open in JupyterLab (or in Notebook 7 with param "notebook")."""
    yield _open(page, jupyter, request.param)
    _shut_kernels_down(jupyter)


@pytest.fixture(params=["lab"])
def low_limit_notebook(page, low_limit_jupyter, request):
    """``notebook`` on ``low_limit_jupyter``."""
    yield _open(page, low_limit_jupyter, request.param)
    _shut_kernels_down(low_limit_jupyter)


@pytest.fixture
def open_notebook(page, jupyter):
    """Opens a notebook: ``open_notebook(["1 + 1", ...], ui="lab")`` makes one of these
    cells, ``open_notebook(path=p)`` opens the notebook ``p`` of the server's folder."""
    yield lambda sources=("",), ui="lab", path=None: _open(page, jupyter, ui, sources, path)
    _shut_kernels_down(jupyter)


@pytest.fixture
def open_low_limit_notebook(page, low_limit_jupyter):
    """``open_notebook`` on ``low_limit_jupyter``."""
    yield lambda sources=("",), ui="lab", path=None: _open(page, low_limit_jupyter, ui, sources, path)
    _shut_kernels_down(low_limit_jupyter)


def _shut_kernels_down(jupyter: JupyterServer):
    """Ends the kernels of the test's notebooks, so they do not pile up in the session."""
    try:
        sessions = json.loads(jupyter.request("api/sessions")[1])
        for session in sessions:
            jupyter.request(f"api/sessions/{session['id']}", method="DELETE")
    except (urllib.error.URLError, ConnectionError, TimeoutError):
        pass


def copy_into_root(jupyter: JupyterServer, source: Path) -> Path:
    """Copies a notebook (for example one of examples/) into the server's root folder."""
    target = jupyter.root / source.name
    shutil.copy(source, target)
    return target
