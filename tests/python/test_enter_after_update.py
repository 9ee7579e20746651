"""Enter in the browser's text fields waits for the field's held-back text to reach the
kernel, within a bound (frontend/src/enterafterupdate.ts).

The TypeScript source runs in Node with the TypeScript of the front-end build, on a
clock of the test's own: every scheduled look runs at once and moves the clock on by
its delay, so nothing here waits for real time. Without Node or that build the test is
skipped, except on CI, where it fails.
"""

import json
import shutil
import subprocess

import pytest

from frontend_node import FRONTEND, find_typescript
from frontend_node import unavailable as _unavailable

WHAT = "the wait of Enter for the held-back text"

# Runs one case: held back for `held` looks (null: for ever), removed after `removed`
# looks (null: never); prints what happened.
DRIVER = r"""
const ts = require(process.argv[1]);
const source = require('fs').readFileSync(process.argv[2], 'utf8');
const js = ts.transpileModule(source, {compilerOptions: {module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2020}});
const exports = {};
new Function('exports', 'require', 'console', js.outputText)(exports, require, {warn: () => { warned += 1; }});
let warned = 0;
const run = (held, removedAfter) => {
  let now = 0, looks = 0, sent = 0;
  const queue = [];
  const clock = {now: () => now, later: (callback, ms) => queue.push([callback, ms])};
  exports.sendEnterAfterUpdate(
    () => { looks += 1; return held === null || looks <= held; },
    () => removedAfter !== null && looks >= removedAfter,
    () => { sent += 1; },
    clock);
  while (queue.length) { const [callback, ms] = queue.shift(); now += ms; callback(); }
  return {sent, looks, waited: now, warned};
};
const [held, removedAfter] = JSON.parse(process.argv[3]);
process.stdout.write(JSON.stringify({...run(held, removedAfter), poll: exports.ENTER_POLL_MS, limit: exports.ENTER_WAIT_LIMIT_MS}));
"""


def enter(held, removed_after=None):
    node = shutil.which("node")
    if node is None:
        _unavailable("node is not on the PATH", what=WHAT)
    typescript = find_typescript()
    if typescript is None:
        _unavailable("no front-end build (pip install . makes one)", what=WHAT)
    run = subprocess.run([node, "-e", DRIVER, str(typescript), str(FRONTEND / "src" / "enterafterupdate.ts"),
                          json.dumps([held, removed_after])], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout)


@pytest.mark.parametrize("held, removed_after, sent, looks, polls", [
    (0, None, 1, 1, 0),    # nothing held back: Enter goes at once
    (3, None, 1, 4, 3),    # sent on the first look after the text went out
    (3, 2, 0, 2, 2),       # the view was removed while waiting: nothing is sent, the looking stops
])
def test_enter_is_sent_once_the_text_is_out(held, removed_after, sent, looks, polls):
    got = enter(held, removed_after)
    assert (got["sent"], got["looks"], got["warned"]) == (sent, looks, 0)
    assert got["waited"] == polls * got["poll"]


def test_enter_gives_up_when_the_text_never_goes_out():
    got = enter(None)
    assert got["sent"] == 0 and got["warned"] == 1
    # It looked until the limit and then stopped scheduling looks.
    assert got["waited"] == got["limit"] and got["looks"] == got["limit"] // got["poll"] + 1
