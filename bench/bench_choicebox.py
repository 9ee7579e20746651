"""Choice boxes with many options: building them and assigning their value.

    python bench/bench_choicebox.py [--options N] [--runs R]

Median of R runs each:
  * building a Multiselect and a Singleselect from N options in each option form
    (plain texts, (label, value) pairs, dicts), once as in a notebook (the widget
    library serialises the new state for the browser) and once with the library's
    state sending switched off (the box's own work only);
  * assigning `value`: all N values to a Multiselect (alternately in two orders, so
    that each assignment is a change), one value to a Singleselect;
  * a browser report of all N labels;
  * assigning `options` again.
Baseline: the same records, view entries and maps made by plain Python
comprehensions (what any implementation has to allocate per option).
"""

import argparse
import gc
import statistics
import time

import ipywidgets

from zandoro.widgets import Multiselect, Singleselect


def median_time(fn, runs):
    """Median wall time of fn(); a widget it returns is closed (outside the timing),
    so that open boxes do not pile up in the widget library's registry."""
    samples = []
    for _ in range(runs):
        gc.collect()
        t = time.perf_counter()
        made = fn()
        samples.append(time.perf_counter() - t)
        if isinstance(made, ipywidgets.Widget):
            made.close()
        del made
    return statistics.median(samples)


def plain_python(options):
    """Records, view entries and both maps, written as comprehensions."""
    first = options[0]
    if isinstance(first, tuple):
        records = [{"label": o[0], "value": o[1], "description": ""} for o in options]
    elif isinstance(first, str):
        records = [{"label": o, "value": o, "description": ""} for o in options]
    else:
        records = [{"label": o["label"], "value": o["value"], "description": o.get("description", "")}
                   for o in options]
    entries = [{"text": r["label"], "value": r["label"], "description": r["description"]} for r in records]
    return records, entries, {r["label"]: r for r in records}, {r["value"]: r for r in records}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--options", type=int, default=100_000)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    n, runs = args.options, args.runs

    texts = [f"column_{i}" for i in range(n)]
    forms = {
        "texts": texts,
        "pairs": [(t, i) for i, t in enumerate(texts)],
        "dicts": [{"label": t, "value": i, "description": "d"} for i, t in enumerate(texts)],
    }
    print(f"{n} options, median of {runs} runs\n")
    print(f"{'':44s} {'notebook':>10s} {'own work':>10s} {'baseline':>10s}")

    real_send_state = ipywidgets.Widget.send_state
    for name, options in forms.items():
        base = median_time(lambda: plain_python(options), runs)
        for label, build in [("Multiselect", lambda: Multiselect(options=options)),
                             ("Singleselect, soft", lambda: Singleselect(options=options, set_soft_value=True))]:
            full = median_time(build, runs)
            ipywidgets.Widget.send_state = lambda self, key=None: None
            try:
                own = median_time(build, runs)
            finally:
                ipywidgets.Widget.send_state = real_send_state
            print(f"{f'{label}(options=<{name}>)':44s} {full * 1000:8.1f}ms {own * 1000:8.1f}ms {base * 1000:8.1f}ms")

    print()
    pairs = forms["pairs"]
    multi = Multiselect(options=pairs)
    values = [r["value"] for r in multi.options]
    orders = [values, values[::-1]]
    labels = [texts, texts[::-1]]
    state = {"i": 0}

    def flip():
        state["i"] ^= 1
        return state["i"]

    def assign_all():
        multi.value = orders[flip()]

    def report_all():
        multi.handle_message_from_js(multi, {"type": "on_change", "itemsChoicebox": labels[flip()]})

    single = Singleselect(options=pairs)
    picks = [0, n - 1]

    def assign_one():
        single.value = picks[flip()]

    def reassign_options():
        multi.options = pairs

    for label, fn in [("Multiselect.value = <all values>", assign_all),
                      ("Multiselect: browser report of all labels", report_all),
                      ("Singleselect.value = <one value>", assign_one),
                      ("Multiselect.options = <pairs>, selection kept", reassign_options)]:
        print(f"{label:44s} {median_time(fn, runs) * 1000:8.1f}ms")


if __name__ == "__main__":
    main()
