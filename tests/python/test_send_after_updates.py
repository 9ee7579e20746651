"""A click or Enter in the browser waits for the state updates the widget library holds
back, however long that takes, and the waiting messages go out in the order they were
made (frontend/src/sendafterupdates.ts). A message is never dropped without a word: its
view says that it waits, and says why it was not sent when its kernel is gone.

The TypeScript source runs in Node with the TypeScript of the front-end build, on a
clock of the test's own: the scheduled looks and the test's own events run in the order
of their times and move the clock on, so nothing here waits for real time. Without Node
or that build the test is skipped, except on CI, where it fails.
"""

from pathlib import Path

import pytest

from frontend_node import run_driver

WHAT = "the wait of clicks and Enter for the held-back updates"
SOURCE = "src/sendafterupdates.ts"

# Runs one case: updates are held back until `heldUntil` (null: for ever) and again from
# `heldAgain[0]` until `heldAgain[1]` (null: not again); each message is added at its
# time `at`, its view is removed at `removedAt` and loses its kernel at `goneAt` (null:
# never). The clock stops at `until`. Prints the messages sent (name and time), what the
# views said (name, what, time), the times the kernel was asked for its info, the time
# of the first look that found nothing held back, whether a look is still scheduled at
# the end, and the warnings.
DRIVER = r"""
const ts = require(process.argv[1]);
const source = require('fs').readFileSync(process.argv[2], 'utf8');
const js = ts.transpileModule(source, {compilerOptions: {module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2020}});
const exports = {};
let warned = 0;
new Function('exports', 'require', 'console', js.outputText)(exports, require, {warn: () => { warned += 1; }});
const {heldUntil, heldAgain, messages, until} = JSON.parse(process.argv[3]);
let now = 0, order = 0, freeAt = null;
const events = [];
const at = (time, callback, look = false) => { events.push({time, order: order++, callback, look}); };
const clock = {now: () => now, later: (callback, ms) => at(now + ms, callback, true)};
const asked = [];
const queue = new exports.SendQueue(() => {
  const again = heldAgain !== null && now >= heldAgain[0] && now < heldAgain[1];
  const held = heldUntil === null || now < heldUntil || again;
  if (!held && freeAt === null) freeAt = now;
  return held;
}, clock, () => asked.push(now));
const sent = [], said = [];
const words = new Map([[exports.WAITING, 'waiting'], [exports.NOT_SENT, 'not sent'], [null, 'nothing']]);
for (const m of messages) {
  at(m.at, () => queue.add({
    removed: () => m.removedAt !== null && now >= m.removedAt,
    disconnected: () => m.goneAt !== null && now >= m.goneAt,
    send: () => sent.push([m.name, now]),
    say: text => said.push([m.name, words.get(text) ?? text, now]),
  }));
}
while (events.length) {
  events.sort((a, b) => a.time - b.time || a.order - b.order);
  if (events[0].time > until) break;
  const next = events.shift();
  now = next.time;
  next.callback();
}
process.stdout.write(JSON.stringify({sent, said, asked, freeAt, looking: events.some(e => e.look), warned,
                                     noteAfter: exports.SEND_NOTE_AFTER_MS, askMax: exports.SEND_ASK_MAX_MS}));
"""

NEVER = None
HOUR = 3_600_000


def run(held_until, *messages, until=HOUR, held_again=None):
    """Messages are (name, at, removed at, gone at)."""
    case = {"heldUntil": held_until, "heldAgain": held_again, "until": until,
            "messages": [{"name": name, "at": at, "removedAt": removed, "goneAt": gone}
                         for name, at, removed, gone in messages]}
    return run_driver(DRIVER, SOURCE, case, WHAT)


FREE = "free"  # the time of the first look that found nothing held back


@pytest.mark.parametrize("held_until, messages, sent", [
    # nothing held back: the click goes at once
    (0, [("a", 0, None, None)], [("a", 0)]),
    # held back: sent on the first look that finds nothing held back, not before
    (25, [("a", 0, None, None)], [("a", FREE)]),
    # the view was removed while waiting: nothing is sent
    (25, [("a", 0, 15, None)], []),
    # a second click while the first waits: both go, in the order they were made
    (25, [("a", 0, None, None), ("b", 12, None, None)], [("a", FREE), ("b", FREE)]),
    # a click made once nothing is held back still waits behind an earlier one that waits
    (3, [("a", 0, None, None), ("b", 5, None, None)], [("a", FREE), ("b", FREE)]),
    # a removed view drops only its own message
    (25, [("a", 0, 15, None), ("b", 12, None, None)], [("b", FREE)]),
    # a click after the wait: the queue is empty again, the next goes at once
    (25, [("a", 0, None, None), ("b", 100, None, None)], [("a", FREE), ("b", 100)]),
])
def test_messages_go_once_the_updates_are_out_in_order(held_until, messages, sent):
    got = run(held_until, *messages)
    free = got["freeAt"]
    assert free is None or free >= held_until
    assert [tuple(s) for s in got["sent"]] == [(name, free if t == FREE else t) for name, t in sent]
    # Short waits say nothing and ask the kernel nothing; nothing is left looking once
    # the queue is empty.
    assert got["said"] == [] and got["asked"] == [] and got["warned"] == 0
    assert not got["looking"]


def test_a_message_waits_as_long_as_the_updates_are_held_back_and_its_view_says_so():
    # A cell runs for ten minutes on a host whose updates wait for the cell's end: the
    # clicks made meanwhile go when it ends, in order, and their views said they waited.
    ten_minutes = 600_000
    got = run(ten_minutes, ("a", 0, None, None), ("b", 30_000, None, None))
    note = got["noteAfter"]
    assert 0 < note < 30_000
    assert [tuple(s) for s in got["sent"]] == [("a", got["freeAt"]), ("b", got["freeAt"])]
    assert got["freeAt"] >= ten_minutes
    said = [tuple(s) for s in got["said"]]
    assert [s[:2] for s in said] == [("a", "waiting"), ("b", "waiting"), ("a", "nothing"), ("b", "nothing")]
    # Each view says so once it has waited the bound, not before, and not at a short wait.
    assert note <= said[0][2] < 30_000 and 30_000 + note <= said[1][2]
    assert said[2][2] == said[3][2] == got["freeAt"]
    assert got["warned"] == 0 and not got["looking"]


def test_while_a_message_waits_long_the_kernel_is_asked_for_its_info_ever_more_rarely():
    # From the time the note shows: a process that replaced the one the updates wait
    # for answers, and so is heard of (kernelwatch.ts); a long cell answers them all at
    # its end, so they grow rare, but never rarer than the bound.
    ten_minutes = 600_000
    got = run(ten_minutes, ("a", 0, None, None), ("b", 30_000, None, None))
    asked, note, most = got["asked"], got["noteAfter"], got["askMax"]
    assert asked[0] == note and asked[-1] < got["freeAt"] <= asked[-1] + most
    gaps = [later - earlier for earlier, later in zip(asked, asked[1:])]
    assert gaps[0] == note and all(b == min(2 * a, most) for a, b in zip(gaps, gaps[1:]))
    assert gaps[-1] == most and len(asked) < 30


def test_a_new_wait_asks_anew_from_its_own_start():
    # The first wait ends before the kernel has been asked twice; a click made much later
    # waits again and is asked for at its own note, not on the old schedule.
    got = run(5_000, ("a", 0, None, None), ("b", 100_000, None, None), held_again=(100_000, 110_000))
    assert got["asked"] == [3_000, 103_000, 106_000]
    assert [tuple(s)[:2] for s in got["sent"]] == [("a", 5_000), ("b", 110_000)]


def test_a_message_that_never_goes_keeps_its_view_saying_so():
    got = run(NEVER, ("a", 0, None, None), until=HOUR)
    assert got["sent"] == [] and got["looking"]
    assert [tuple(s)[:2] for s in got["said"]] == [("a", "waiting")]


@pytest.mark.parametrize("messages, sent, said", [
    # the view lost its kernel while it waited: not sent, and it says why
    ([("a", 0, None, 5_000)], [], [("a", "waiting"), ("a", "not sent")]),
    # lost before the note: the only word is why it was not sent
    ([("a", 0, None, 100)], [], [("a", "not sent")]),
    # another view's kernel went: only its own message stays unsent, the other waits on
    ([("a", 0, None, 100), ("b", 10, None, None)], [("b", FREE)],
     [("a", "not sent"), ("b", "waiting"), ("b", "nothing")]),
    # a view removed after it said it waits takes its note away; nothing is sent
    ([("a", 0, 5_000, None)], [], [("a", "waiting"), ("a", "nothing")]),
])
def test_a_message_not_sent_is_said_by_its_view(messages, sent, said):
    got = run(10_000, *messages)
    assert [tuple(s) for s in got["sent"]] == [(name, got["freeAt"] if t == FREE else t) for name, t in sent]
    assert [tuple(s)[:2] for s in got["said"]] == said
    assert got["warned"] == 0 and not got["looking"]


def test_a_message_of_a_view_without_its_kernel_is_not_sent_at_once():
    got = run(0, ("a", 0, None, 0))
    assert got["sent"] == [] and [tuple(s) for s in got["said"]] == [("a", "not sent", 0)]


# Clicks twice in each of two views of a page whose widget library has the private
# fields given (or not); prints the messages sent and the console's warnings.
FIELDS_DRIVER = r"""
const ts = require(process.argv[1]);
const source = require('fs').readFileSync(process.argv[2], 'utf8');
const js = ts.transpileModule(source, {compilerOptions: {module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2020}});
const exports = {};
const warnings = [];
new Function('exports', 'require', 'console', js.outputText)(exports, require, {warn: text => warnings.push(text)});
const {buffer, map} = JSON.parse(process.argv[3]);
const manager = map ? {_modelsSync: new Map()} : {};
const sent = [];
const view = name => {
  const model = {widget_manager: manager, comm: {}, comm_live: true, once: () => {}};
  if (buffer) model._msg_buffer = null;
  if (map) manager._modelsSync.set(name, model);
  return {model, once: () => {}, send: content => sent.push([name, content.n])};
};
const one = view('one'), two = view('two');
exports.sendAfterUpdates(one, {n: 1});
exports.sendAfterUpdates(two, {n: 2});
exports.sendAfterUpdates(one, {n: 3});
process.stdout.write(JSON.stringify({sent, warnings}));
"""


@pytest.mark.parametrize("buffer, map_, missing", [
    (True, True, []),
    (False, True, ["_msg_buffer"]),
    (True, False, ["_modelsSync"]),
    (False, False, ["_msg_buffer", "_modelsSync"]),
])
def test_the_console_says_once_when_the_widget_librarys_fields_are_missing(buffer, map_, missing):
    got = run_driver(FIELDS_DRIVER, SOURCE, {"buffer": buffer, "map": map_}, WHAT)
    # The clicks still go, in order.
    assert got["sent"] == [["one", 1], ["two", 2], ["one", 3]]
    if missing:
        assert len(got["warnings"]) == 1
        assert all(name in got["warnings"][0] for name in missing)
    else:
        assert got["warnings"] == []


def test_the_shipped_widget_manager_still_has_the_fields_the_wait_reads():
    # The page's widget manager (JupyterLab's and Notebook's alike) as installed: an
    # upgrade that renames a field the wait reads fails here, not for a user.
    from jupyter_core.paths import jupyter_path

    folders = [Path(p) / "@jupyter-widgets" / "jupyterlab-manager" / "static" for p in jupyter_path("labextensions")]
    bundles = [f for folder in folders if folder.is_dir() for f in folder.glob("*.js")]
    assert bundles, f"no widget manager bundles under {folders}"
    text = "\n".join(f.read_text(encoding="utf-8", errors="replace") for f in bundles)
    for field in ("_msg_buffer", "_modelsSync"):
        assert field in text, f"the widget manager's bundles no longer have {field}"
