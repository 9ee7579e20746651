"""Work the package starts on another thread (a window built a moment after its display,
an analysis view built in the background) speaks for the request that started it, in a
real kernel: its widgets' openings name that request as their parent, whatever the
kernel handles when the thread runs, and the page's later messages to those widgets
reach them even when the request the kernel handled meanwhile came over a subshell
that is gone since (the widget library's own at a reconnection, which the page deletes
when it is done with it)."""

import tempfile

import pytest

from headless_support import KERNEL, kernel_spec

jupyter_client = pytest.importorskip("jupyter_client")

# Starts a build on a background thread the way the package does; the build waits until
# the next cell lets it go, and then makes a widget that records what the page sends it.
START_BUILD = """\
import threading, ipywidgets
from zandoro.helper.utils import execute_async_after_10ms
from zandoro.lumaro.base import execute_asynchronously
go, built, heard = threading.Event(), threading.Event(), []
def build():
    go.wait(30)
    global made
    made = ipywidgets.Button(description="made in the background")
    made.on_msg(lambda widget, content, buffers: heard.append(content))
    built.set()
{start}(build)
"""
LET_GO = "go.set(); built.wait(30)"


@pytest.fixture
def kernel(tmp_path, monkeypatch):
    monkeypatch.setenv("JUPYTER_PATH", kernel_spec(tmp_path))  # this interpreter's kernel
    sockets = tempfile.mkdtemp(prefix="zk")
    manager = jupyter_client.KernelManager(kernel_name=KERNEL, transport="ipc", ip=f"{sockets}/k")
    manager.start_kernel()
    client = manager.client()
    client.start_channels()
    try:
        client.wait_for_ready(timeout=120)
        yield client
    finally:
        client.stop_channels()
        manager.shutdown_kernel(now=True)


def _shell(client, msg_type, content, subshell=None):
    message = client.session.msg(msg_type, content)
    if subshell is not None:
        message["header"]["subshell_id"] = subshell
    client.shell_channel.send(message)
    return message["header"]["msg_id"]


def _until_idle(client, parent, timeout=60):
    """The kernel's IOPub messages up to its idle after the request ``parent``."""
    seen = []
    while True:
        message = client.get_iopub_msg(timeout=timeout)
        seen.append(message)
        if (message["msg_type"] == "status" and message["content"]["execution_state"] == "idle"
                and message["parent_header"].get("msg_id") == parent):
            return seen


def _control(client, msg_type, content):
    message = client.session.msg(msg_type, content)
    client.control_channel.send(message)
    while True:
        reply = client.control_channel.get_msg(timeout=60)
        if reply["parent_header"].get("msg_id") == message["header"]["msg_id"]:
            assert reply["content"]["status"] == "ok", reply["content"]
            return reply["content"]


def _printed(client, code):
    parent = _shell(client, "execute_request", {"code": code, "silent": False})
    return "".join(m["content"].get("text", "") for m in _until_idle(client, parent) if m["msg_type"] == "stream")


@pytest.mark.parametrize("start", ["execute_async_after_10ms", "execute_asynchronously"])
def test_a_widget_built_in_the_background_answers_for_the_request_that_started_it(kernel, start):
    if "kernel subshells" not in kernel.kernel_info(reply=True, timeout=60)["content"].get("supported_features", ()):
        pytest.skip("the kernel has no subshells")
    started = _shell(kernel, "execute_request", {"code": START_BUILD.format(start=start), "silent": False})
    _until_idle(kernel, started)

    # The next request comes over a subshell (as the widget library's requests do), and
    # the build runs while the kernel handles it.
    subshell = _control(kernel, "create_subshell_request", {})["subshell_id"]
    meanwhile = _shell(kernel, "execute_request", {"code": LET_GO, "silent": False}, subshell=subshell)
    seen = _until_idle(kernel, meanwhile)
    [opening] = [m for m in seen if m["msg_type"] == "comm_open"
                 and m["content"]["data"]["state"].get("description") == "made in the background"]
    assert opening["parent_header"]["msg_id"] == started
    _control(kernel, "delete_subshell_request", {"subshell_id": subshell})

    # The page's message to the widget, over the main shell, reaches it.
    comm = opening["content"]["comm_id"]
    sent = _shell(kernel, "comm_msg", {"comm_id": comm, "data": {"method": "custom", "content": {"type": "ping"}}})
    _until_idle(kernel, sent)
    assert _printed(kernel, "print(heard)").strip() == "[{'type': 'ping'}]"
