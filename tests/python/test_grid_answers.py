"""The grid's requests that wait for the kernel's answer (frontend/src/grid/answers.ts):
the kernel's answers reach every view of a grid's model, and each answer settles only
the request whose number it repeats. With two views of one grid, one view's answer
never settles the other's request; a request left unanswered is said once its deadline
has passed, and unsaid when its answer comes.

The TypeScript source runs in Node with the TypeScript of the front-end build, on
timers of the test's own, so nothing waits for real time. Without Node or that build
the test is skipped, except on CI, where it fails.
"""

import pytest

from frontend_node import FAKE_TIMERS_JS, run_driver

WHAT = "the grid's awaited answers"

# Two views ("a", "b") of one grid. Steps at their times (ms): [t, view, "ask", label,
# type] sends a request (its number kept under `label`); [t, null, "answer", type,
# label] is an answer of the kernel repeating that number (label null: none), heard by
# both views. Prints when each view said "late" and "answered".
DRIVER = FAKE_TIMERS_JS + r"""
const ts = require(process.argv[1]);
const source = require('fs').readFileSync(process.argv[2], 'utf8');
const js = ts.transpileModule(source, {compilerOptions: {module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2020}});
const window = {setTimeout: setTimer, clearTimeout: clearTimer};
const performance = {now: () => now};
const exports = {};
new Function('exports', 'window', 'performance', js.outputText)(exports, window, performance);
const said = [];
const views = {};
for (const name of ['a', 'b']) {
  views[name] = new exports.AwaitedAnswers(() => said.push([name, 'late', now]), () => said.push([name, 'answered', now]));
}
const numbers = {};
for (const [at, view, action, x, y] of JSON.parse(process.argv[3])) {
  runTimers(at);
  if (action === 'ask') numbers[x] = views[view].ask(y, 1);
  else for (const v of Object.values(views)) v.heard(x, y === null ? undefined : numbers[y]);
}
runTimers(10 * 1000 * exports.ANSWER_DEADLINE);
const distinct = new Set(Object.values(numbers)).size === Object.keys(numbers).length;
process.stdout.write(JSON.stringify({said, distinct, deadline: exports.ANSWER_DEADLINE * 1000}));
"""


def run(steps):
    return run_driver(DRIVER, "src/grid/answers.ts", steps, WHAT)


LATE = "deadline"  # a request's deadline after it was sent at 0 (or at the time given)


@pytest.mark.parametrize("steps, said", [
    # Each view asks for rows; the kernel answers a's only: b's request is still awaited.
    ([(0, "a", "ask", "pa", "page"), (0, "b", "ask", "pb", "page"), (100, None, "answer", "page", "pa")],
     [("b", "late", LATE)]),
    # Both answered, in the other order: nothing is said.
    ([(0, "a", "ask", "pa", "page"), (0, "b", "ask", "pb", "page"),
      (100, None, "answer", "page", "pb"), (200, None, "answer", "page", "pa")], []),
    # A late answer to b's request unsays it; a's request was answered in time.
    ([(0, "a", "ask", "va", "values"), (0, "b", "ask", "vb", "values"), (10, None, "answer", "values", "va"),
      (20_000, None, "answer", "filter_failed", "vb")], [("b", "late", LATE), ("b", "answered", 20_000)]),
    # An answer that repeats no number settles nothing.
    ([(0, "a", "ask", "ta", "cell_text"), (10, None, "answer", "cell_text", None)], [("a", "late", LATE)]),
    # The kernel handles a grid's messages in order: the answer to a view's later request
    # settles the earlier ones it dropped (rows asked for that never come)...
    ([(0, "a", "ask", "p1", "page"), (1_000, "a", "ask", "p2", "values"), (2_000, None, "answer", "values", "p2")],
     []),
    # ... and the answer to another view's later request settles none of this view's.
    ([(0, "a", "ask", "pa", "page"), (1_000, "b", "ask", "pb", "page"), (2_000, None, "answer", "page", "pb")],
     [("a", "late", LATE)]),
    # A view's late request unsaid by the answer to its own later one.
    ([(0, "a", "ask", "p1", "page"), (20_000, "a", "ask", "p2", "page"), (21_000, None, "answer", "page", "p2")],
     [("a", "late", LATE), ("a", "answered", 21_000)]),
    # A request that awaits no answer gets no number and is never said.
    ([(0, "a", "ask", "s", "sort")], []),
])
def test_each_answer_settles_the_request_whose_number_it_repeats(steps, said):
    got = run(steps)
    deadline = got["deadline"]
    assert got["distinct"]
    assert [tuple(s) for s in got["said"]] == [(v, what, deadline if t == LATE else t) for v, what, t in said]
