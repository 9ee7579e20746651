"""Opening a notebook whose kernel does not come up: the harness starts the kernel
once more only when it died on a port taken before it could bind it (what the
kernel then writes to the server's log); a kernel that hangs as it starts for any
other reason fails the test instead of being started again and again."""

from __future__ import annotations

import json
import sys
import uuid

import pytest
from playwright.sync_api import TimeoutError as PlaywrightTimeoutError

from conftest import Notebook

# A kernel that notes each start in a file. "hang" never answers; "clash" says the
# port was taken and never answers the first time, and is a real kernel after.
FAKE_KERNEL = """\
import os, signal, sys
starts, mode, connection = sys.argv[1:4]
with open(starts, "a") as file:
    file.write("start\\n")
with open(starts) as file:
    first = file.read().count("start") == 1
if mode == "clash" and not first:
    os.execv(sys.executable, [sys.executable, "-m", "ipykernel_launcher", "-f", connection])
if mode == "clash":
    print("zmq.error.ZMQError: Address already in use (addr='tcp://127.0.0.1:5')",
          file=sys.stderr, flush=True)
signal.pause()  # never answers: waits until the server ends it
"""


@pytest.fixture
def fake_kernel(jupyter, tmp_path):
    """Makes a notebook on a kernel of the given mode; returns it with the file that
    counts the kernel's starts."""
    script = tmp_path / "fake_kernel.py"
    script.write_text(FAKE_KERNEL)

    def make(mode: str):
        name = f"fake-{mode}-{uuid.uuid4().hex[:8]}"
        starts = tmp_path / f"{name}.starts"
        spec = jupyter.data_dir / "kernels" / name
        spec.mkdir(parents=True)
        jupyter.changed()  # a page reads the kernel specs as it loads
        (spec / "kernel.json").write_text(json.dumps({
            "argv": [sys.executable, str(script), str(starts), mode, "{connection_file}"],
            "display_name": name, "language": "python"}))
        path = jupyter.root / f"{name}.ipynb"
        path.write_text(json.dumps({
            "cells": [{"cell_type": "code", "execution_count": None, "id": "a1b2c3d4",
                       "metadata": {}, "outputs": [], "source": ""}],
            "metadata": {"kernelspec": {"display_name": name, "language": "python", "name": name}},
            "nbformat": 4, "nbformat_minor": 5}))
        return path, starts

    return make


def _starts(starts) -> int:
    return starts.read_text().count("start") if starts.exists() else 0


def test_a_kernel_that_hangs_as_it_starts_fails_without_a_restart(open_notebook, fake_kernel,
                                                                  monkeypatch):
    # The wait runs out whatever its length: a shorter one keeps the test short.
    monkeypatch.setattr(Notebook, "RUN_TIMEOUT", 20_000)
    path, starts = fake_kernel("hang")
    with pytest.raises(PlaywrightTimeoutError):
        open_notebook(path=path)
    assert _starts(starts) == 1


def test_a_kernel_that_lost_its_port_is_started_once_more(open_notebook, fake_kernel, monkeypatch):
    # The first start's wait runs out whatever its length (the kernel never answers): a
    # shorter one keeps the test short, and still leaves the kernel started again its time.
    monkeypatch.setattr(Notebook, "RUN_TIMEOUT", 20_000)
    path, starts = fake_kernel("clash")
    notebook = open_notebook(path=path)
    assert notebook.kernel_value("6 * 7") == "42"
    assert _starts(starts) == 2
