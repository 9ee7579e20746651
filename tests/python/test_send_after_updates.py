"""A click or Enter in the browser waits for the state updates the widget library holds
back, within a bound, and the waiting messages go out in the order they were made
(frontend/src/sendafterupdates.ts).

The TypeScript source runs in Node with the TypeScript of the front-end build, on a
clock of the test's own: the scheduled looks and the test's own events run in the order
of their times and move the clock on, so nothing here waits for real time. Without Node
or that build the test is skipped, except on CI, where it fails.
"""

import json
import shutil
import subprocess

import pytest

from frontend_node import FRONTEND, find_typescript
from frontend_node import unavailable as _unavailable

WHAT = "the wait of clicks and Enter for the held-back updates"

# Runs one case: updates are held back until `heldUntil` (null: for ever); each message
# is added at its time `at` and its view is removed at `removedAt` (null: never). Prints
# the messages sent (name and time), the number of looks, the time of the last event and
# the warnings.
DRIVER = r"""
const ts = require(process.argv[1]);
const source = require('fs').readFileSync(process.argv[2], 'utf8');
const js = ts.transpileModule(source, {compilerOptions: {module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2020}});
const exports = {};
let warned = 0;
new Function('exports', 'require', 'console', js.outputText)(exports, require, {warn: () => { warned += 1; }});
const {heldUntil, messages} = JSON.parse(process.argv[3]);
let now = 0, looks = 0, order = 0;
const events = [];
const at = (time, callback) => { events.push({time, order: order++, callback}); };
const clock = {now: () => now, later: (callback, ms) => at(now + ms, callback)};
const queue = new exports.SendQueue(() => { looks += 1; return heldUntil === null || now < heldUntil; }, clock);
const sent = [];
for (const m of messages) {
  at(m.at, () => queue.add(() => m.removedAt !== null && now >= m.removedAt, () => sent.push([m.name, now])));
}
while (events.length) {
  events.sort((a, b) => a.time - b.time || a.order - b.order);
  const next = events.shift();
  now = next.time;
  next.callback();
}
process.stdout.write(JSON.stringify({sent, looks, last: now, warned, poll: exports.SEND_POLL_MS, limit: exports.SEND_WAIT_LIMIT_MS}));
"""


def run(held_until, *messages):
    node = shutil.which("node")
    if node is None:
        _unavailable("node is not on the PATH", what=WHAT)
    typescript = find_typescript()
    if typescript is None:
        _unavailable("no front-end build (pip install . makes one)", what=WHAT)
    case = {"heldUntil": held_until,
            "messages": [{"name": name, "at": at, "removedAt": removed} for name, at, removed in messages]}
    got = subprocess.run([node, "-e", DRIVER, str(typescript), str(FRONTEND / "src" / "sendafterupdates.ts"),
                          json.dumps(case)], capture_output=True, text=True, timeout=120)
    assert got.returncode == 0, got.stderr
    return json.loads(got.stdout)


POLL = 10  # frontend/src/sendafterupdates.ts: SEND_POLL_MS, checked below


@pytest.mark.parametrize("held_until, messages, sent", [
    # nothing held back: the click goes at once
    (0, [("a", 0, None)], [("a", 0)]),
    # sent on the first look after the updates went out
    (25, [("a", 0, None)], [("a", 3 * POLL)]),
    # the view was removed while waiting: nothing is sent
    (25, [("a", 0, 15)], []),
    # a second click while the first waits: both go, in the order they were made
    (25, [("a", 0, None), ("b", 12, None)], [("a", 3 * POLL), ("b", 3 * POLL)]),
    # a click made once nothing is held back still waits behind an earlier one that waits
    (3, [("a", 0, None), ("b", 5, None)], [("a", POLL), ("b", POLL)]),
    # a removed view drops only its own message
    (25, [("a", 0, 15), ("b", 12, None)], [("b", 3 * POLL)]),
    # Enter and a click after the wait: the queue is empty again, the next goes at once
    (25, [("a", 0, None), ("b", 100, None)], [("a", 3 * POLL), ("b", 100)]),
])
def test_messages_go_once_the_updates_are_out_in_order(held_until, messages, sent):
    got = run(held_until, *messages)
    assert got["poll"] == POLL
    assert [tuple(s) for s in got["sent"]] == sent
    assert got["warned"] == 0
    # No look is left scheduled after the last message is sent or dropped.
    assert got["last"] <= max([t for _, t in sent] + [r or 0 for _, _, r in messages] + [a for _, a, _ in messages]) + POLL


def test_messages_give_up_when_the_updates_never_go_out():
    got = run(None, ("a", 0, None))
    assert got["sent"] == [] and got["warned"] == 1
    # It looked until the limit and then stopped scheduling looks.
    assert got["last"] == got["limit"] and got["looks"] == got["limit"] // got["poll"] + 1
    # Each message has its own limit: a later click is given up later, not with the first.
    got = run(None, ("a", 0, None), ("b", 30_000, None))
    assert got["sent"] == [] and got["warned"] == 2
    assert got["last"] == 30_000 + got["limit"]
