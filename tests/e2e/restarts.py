"""Restarting a notebook's kernel in the browser tests, and waiting until the page
has heard of it.

``restart_kernel(notebook, jupyter, how)`` restarts the kernel of ``notebook``: with
``how="page"`` as the Kernel menu does, with ``how="server"`` through the server's
REST call, as another client (or the server itself) does. ``wait_until_heard_of(gone,
how)`` waits until ``gone``, what the page shows of a view whose kernel is gone,
is visible. ``RUN_ALL`` starts running every cell of the current notebook.
"""

import json

from playwright.sync_api import TimeoutError as PlaywrightTimeoutError

from conftest import Notebook
from waiting import wait_for

KERNEL = "window.jupyterapp.shell.currentWidget.sessionContext.session.kernel"
# Started, not awaited: the command ends once every cell has run, which the test
# checks by what the cells show.
RUN_ALL = "() => { window.jupyterapp.commands.execute('notebook:run-all-cells'); }"


def restart_kernel(notebook, jupyter, how):
    if how == "page":  # as the Kernel menu does; started, not awaited (it ends once reconnected)
        notebook.page.evaluate(f"() => {{ {KERNEL}.restart(); }}")
        return
    # Through the server, as another client (or the server itself) restarts a kernel:
    # the page only hears from the new kernel process, when that process next sends.
    sessions = json.loads(jupyter.request("api/sessions")[1])
    [kernel] = [s["kernel"]["id"] for s in sessions if s["path"].endswith(notebook.path.name)]
    status, _body = jupyter.request(f"api/kernels/{kernel}/restart", method="POST",
                                    timeout=Notebook.RUN_TIMEOUT / 1000)
    assert status == 200


def wait_until_heard_of(gone, how):
    """Waits until ``gone`` (the notice of a view from before the restart) shows.
    After a restart through the server the page knows of it from the new process's
    first message: a silent request (sent again while none came) makes one come. The
    page shows that process as "starting" until it runs code, so its status is no
    sign to wait for."""
    page = gone.page

    def heard():
        if how == "server":
            page.evaluate(f"() => {{ {KERNEL}.requestExecute({{code: '', silent: true}}); }}")
        try:
            gone.wait_for(state="visible", timeout=3_000)
        except PlaywrightTimeoutError:
            return False
        return True

    wait_for(heard, bool, timeout=Notebook.RUN_TIMEOUT / 1000, what=f"the page hearing of the restart ({how})")
