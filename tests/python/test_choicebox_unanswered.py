"""A choice box's report that the kernel never answers holds the box's drawing only for
a while (frontend/src/choicebox.ts, UnansweredReport): it is given up when the model's
comm goes or once it has waited its bound, and the box then draws the kernel's selection
again; an answer settles only the report it names.

The TypeScript source runs in Node with the TypeScript of the front-end build (its
imports are stand-ins), on timers of the test's own, so nothing waits for real time.
Without Node or that build the test is skipped, except on CI, where it fails.
"""

import pytest

from frontend_node import FAKE_TIMERS_JS, run_driver

WHAT = "the bound of a choice box's unanswered report"

# Runs the steps of one story at their times on a clock of its own and prints, for each
# step, the report still waiting after it, and the times at which the report was given up.
DRIVER = FAKE_TIMERS_JS + r"""
const ts = require(process.argv[1]);
const source = require('fs').readFileSync(process.argv[2], 'utf8');
const js = ts.transpileModule(source, {compilerOptions: {module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2020}});
const base = class {};
const stubs = {'@jupyter-widgets/base': {DOMWidgetModel: base, DOMWidgetView: base},
               './kernelwatch': {watched: B => B}, './version': {moduleDefaults: () => ({})},
               './focusonce': {}, 'tom-select': {default: base}};
const exports = {};
new Function('exports', 'require', js.outputText)(exports, name => stubs[name] ?? {});
const steps = JSON.parse(process.argv[3]);
const released = [];
const report = new exports.UnansweredReport(() => released.push(now), {set: setTimer, clear: clearTimer});
const after = [];
for (const [at, what, key] of steps) {
  runTimers(at);
  if (what === 'report') report.open(key, [key]);
  else if (what === 'answer') report.settle(key);
  else if (what === 'comm gone') report.giveUp();
  after.push(report.key);
}
runTimers(10 * exports.REPORT_ANSWER_LIMIT_MS);
process.stdout.write(JSON.stringify({after, released, pending: report.key, timers: timers.size,
                                     limit: exports.REPORT_ANSWER_LIMIT_MS}));
"""


def run(steps):
    return run_driver(DRIVER, "src/choicebox.ts", steps, WHAT)


LIMIT = "limit"  # the report's bound, read from the source


@pytest.mark.parametrize("steps, after, released", [
    # answered in time: nothing is given up
    ([(0, "report", "r1"), (500, "answer", "r1")], ["r1", None], []),
    # never answered: given up once its bound has passed
    ([(0, "report", "r1")], ["r1"], [LIMIT]),
    # the answer to an older report settles nothing; the newer one runs its own bound
    ([(0, "report", "r1"), (1_000, "report", "r2"), (2_000, "answer", "r1")], ["r1", "r2", "r2"],
     [(1_000, LIMIT)]),
    # the comm went: given up at once, and not again when the bound passes
    ([(0, "report", "r1"), (700, "comm gone", None)], ["r1", None], [700]),
    # the comm went with nothing waiting: nothing to give up
    ([(0, "report", "r1"), (10, "answer", "r1"), (20, "comm gone", None)], ["r1", None, None], []),
])
def test_an_unanswered_report_is_given_up_when_the_comm_goes_or_after_its_bound(steps, after, released):
    got = run(steps)
    limit = got["limit"]
    assert 0 < limit <= 120_000
    expected = [limit if r == LIMIT else r[0] + limit if isinstance(r, tuple) else r for r in released]
    assert got["after"] == after
    assert got["released"] == expected
    assert got["pending"] is None and got["timers"] == 0
