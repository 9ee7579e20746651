"""Runs a script of tests/python in Node on the TypeScript sources of the front end,
with the TypeScript of the front-end build (<build dir>/frontend/node_modules, made
by the package build, or frontend/node_modules). Without Node or that build the
calling test is skipped, except on CI, where it fails."""

import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
FRONTEND = ROOT / "frontend"
TYPESCRIPT = "node_modules/typescript/lib/typescript.js"


def unavailable(why, what):
    """Fails on CI, where the front end is always built; skips elsewhere."""
    if os.environ.get("CI"):
        pytest.fail(f"{what} cannot be checked: {why}", pytrace=False)
    pytest.skip(f"{what} not checked: {why}")


def find_typescript():
    """The TypeScript of the newest front-end build (or of frontend/node_modules)."""
    candidates = [*ROOT.glob(f"build/*/frontend/{TYPESCRIPT}"), FRONTEND / TYPESCRIPT]
    candidates = [c for c in candidates if c.is_file()]
    return max(candidates, key=lambda c: c.stat().st_mtime, default=None)


def run_on_sources(script: Path, what: str):
    """What ``node <script> <typescript.js> <frontend folder>`` prints, read as JSON."""
    node = shutil.which("node")
    if node is None:
        unavailable("node is not on the PATH", what)
    typescript = find_typescript()
    if typescript is None:
        unavailable(f"no front-end build under {ROOT / 'build'} (pip install . makes one)", what)
    run = subprocess.run([node, str(script), str(typescript), str(FRONTEND)],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, f"{script.name} failed:\n{run.stderr}"
    return json.loads(run.stdout)


# For a driver's fake clock: timers set with setTimer(callback, ms) (returning an id)
# and cleared with clearTimer(id) run, in the order of their times, when runTimers(until)
# moves the clock (`now`) on to `until`.
FAKE_TIMERS_JS = r"""
let now = 0, nextTimer = 1;
const timers = new Map();
const setTimer = (callback, ms) => { timers.set(nextTimer, {at: now + (ms || 0), callback}); return nextTimer++; };
const clearTimer = id => { timers.delete(id); };
const runTimers = until => {
  for (;;) {
    const due = [...timers.entries()].filter(([, t]) => t.at <= until).sort((a, b) => a[1].at - b[1].at)[0];
    if (!due) break;
    timers.delete(due[0]);
    now = due[1].at;
    due[1].callback();
  }
  now = until;
};
"""


def run_driver(driver: str, source: str, case, what: str):
    """What ``node -e <driver> <typescript.js> <frontend/source> <case as JSON>`` prints,
    read as JSON: the driver transpiles the source file with that TypeScript."""
    node = shutil.which("node")
    if node is None:
        unavailable("node is not on the PATH", what)
    typescript = find_typescript()
    if typescript is None:
        unavailable("no front-end build (pip install . makes one)", what)
    run = subprocess.run([node, "-e", driver, str(typescript), str(FRONTEND / source), json.dumps(case)],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout)
