"""What a notebook's output says of a window the kernel closed (frontend/src/closedwindows.ts),
played in Node against a stand-in notebook: a cell brought back after its deletion, and a
cell still in the notebook when the close comes, say so in words in place of the window
("Loading widget..." for good otherwise); outputs of open windows, and of windows the
page closed itself, stay as they are."""

import json
from pathlib import Path

from frontend_node import run_driver

WIDGET_VIEW = "application/vnd.jupyter.widget-view+json"

# A notebook page's cells (each a list of outputs), the view boxes the kernel closes and
# the cells the notebook gets back (an undone deletion).  Prints each cell's outputs in
# the end.
DRIVER = f"""
const {{ load }} = require({json.dumps(str(Path(__file__).with_name("frontend_sources.js")))})(process.argv[1]);
const page = load(process.argv[2]);
const [first, actions] = JSON.parse(process.argv[3]);
const signal = () => {{
  const slots = [];
  return {{ connect: slot => {{ slots.push(slot); return true; }}, emit: args => slots.forEach(s => s(null, args)) }};
}};
const cell = ([type, outputs]) => {{
  let items = outputs.map(o => JSON.parse(JSON.stringify(o)));
  return {{
    type,
    outputs: {{
      get length() {{ return items.length; }},
      get: i => ({{ data: items[i].data }}),
      toJSON: () => JSON.parse(JSON.stringify(items)),
      clear: () => {{ items = []; }},
      fromJSON: values => {{ items = values.map(v => JSON.parse(JSON.stringify(v))); }},
    }},
    json: () => items,
  }};
}};
const cells = first.map(cell);
const changed = signal();
const model = {{ cells: {{ get length() {{ return cells.length; }}, get: i => cells[i], changed }} }};
const added = signal();
const tracker = {{ widgetAdded: added, forEach: fn => fn({{ content: {{ model }} }}) }};
page.speakForClosedWindowsOf(tracker);
const settle = () => new Promise(resolve => setTimeout(resolve, 5));
(async () => {{
  for (const [action, what] of actions) {{
    if (action === 'closed') page.windowClosed(what);
    else if (action === 'back') {{
      const back = cell(what);
      cells.push(back);
      changed.emit({{ type: 'add', newValues: [back] }});
    }}
    await settle();
  }}
  process.stdout.write(JSON.stringify({{ words: page.WINDOW_CLOSED, cells: cells.map(c => c.json()) }}));
}})();
"""


def window_output(model_id, table=True):
    data = {"text/plain": "frame as text", WIDGET_VIEW: {"model_id": model_id, "version_major": 2}}
    if table:
        data["text/html"] = "<table>frame</table>"
    return {"output_type": "display_data", "data": data, "metadata": {}}


PRINTED = {"output_type": "stream", "name": "stdout", "text": "printed\n"}


def test_an_output_of_a_window_the_kernel_closed_says_so_where_it_comes_back_or_stays():
    first = [
        ["code", [PRINTED, window_output("open")]],  # its window stays open
        ["code", [window_output("closed-here")]],  # in the notebook when the kernel closes it
        ["markdown", []],
    ]
    actions = [
        ["closed", "closed-here"],
        ["closed", "closed-while-deleted"],
        ["closed", "a view box no output names"],
        # cells brought back: one whose window was closed while it was deleted, one whose
        # window is open still (moved, or the deletion undone before the kernel heard of it)
        ["back", ["code", [window_output("closed-while-deleted", table=False), PRINTED]]],
        ["back", ["code", [window_output("open")]]],
    ]
    got = run_driver(DRIVER, "src/closedwindows.ts", [first, actions], "the words for closed windows")
    words = {"output_type": "display_data", "data": {"text/plain": got["words"]}, "metadata": {}}
    assert "closed" in got["words"] and "run the cell" in got["words"]
    table = {"output_type": "display_data", "data": {"text/plain": "frame as text", "text/html": "<table>frame</table>"},
             "metadata": {}}
    assert got["cells"] == [
        [PRINTED, window_output("open")],
        [words, table],  # the frame's static table stays below the words
        [],
        [words, PRINTED],  # a window's text form alone names the window only: not kept
        [window_output("open")],
    ]
