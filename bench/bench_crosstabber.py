"""Speed of the pivot-table tab against plain pandas.

    python bench/bench_crosstabber.py [--rows N] [--runs N]

One evaluation of the tab on a frame of 10,000,000 rows (Rows: a key of 1,000
values, Columns: a text key of 10 values, Values: a float column, mean): from the
request (`update_output`) to the shown table and the rebuilt code area, the
deferred run executed at once.  The baseline, measured in the same run, is what
a user would type: `pd.pivot_table` with the same keywords plus
`Styler.to_html` of the same trimmed table (500 rows and 100 columns shown).
The tab does more than that (three ten-row trials of the Series check, the
escaping of labels and texts, the code area), which must stay small beside the
pivot itself; the two run in turn and the ratio of each pair is taken (the
machine's load drifts), printed with the size of the shown HTML, which is
bounded by the trimming whatever the size of the pivot.
"""

import argparse
import statistics

import numpy as np
import pandas as pd

from zandoro.framekeeper import DfManager
from zandoro.views import crosstabber as ct

from _timing import best_of


def frame(rows):
    rng = np.random.default_rng(7)
    return pd.DataFrame({
        "k1000": rng.integers(0, 1_000, rows),
        "k10": pd.array(rng.choice([f"group {i}" for i in range(10)], rows), dtype="str"),
        "v": rng.normal(size=rows),
    })


def shown_size(view):
    (result,) = view.pivot_outlet.children
    return sum(len(output["data"].get("text/html", "")) for output in result.outputs)


def bench(rows, runs):
    df = frame(rows)
    pending = []
    ct.execute_async_after_10ms = lambda function, render_id: pending.append((function, render_id))
    m = DfManager(df, {"df": df}, df_name="df")
    view = ct.PivotTable(framekeeper=m)
    view.test_set_rows(["k1000"])
    view.test_set_columns(["k10"])
    view._add_config(ct.Values)
    view.config_items[-1].dropdown.value = "v"
    view._add_config(ct.AggFunc_AggregationFunction)
    view.config_items[-1].dropdown.value = "mean"
    pending.clear()

    def tab():
        view.update_output()
        function, render_id = pending.pop()
        function(render_id)

    def plain():
        table = pd.pivot_table(df, index=["k1000"], columns=["k10"], values="v", aggfunc="mean")
        table.iloc[:501, :101].style.to_html(max_rows=500, max_columns=100)

    # The two in turn, so that each ratio compares runs made under the same load of the machine.
    pairs = [(best_of(1, tab), best_of(1, plain)) for _ in range(runs)]
    ratios = sorted(t / p for t, p in pairs)
    tab_seconds = statistics.median(t for t, _ in pairs)
    plain_seconds = statistics.median(p for _, p in pairs)
    assert view.get_code() == "pd.pivot_table(df, index=['k1000'], columns=['k10'], values='v', aggfunc='mean').style"
    print(f"pivot of {rows:,} rows (1,000 x 10 keys), mean: pandas + Styler.to_html {plain_seconds:6.2f} s, "
          f"pivot tab {tab_seconds:6.2f} s (medians of {runs}), ratio of the pairs: median "
          f"{statistics.median(ratios):4.2f}, lowest {ratios[0]:4.2f}, highest {ratios[-1]:4.2f}")
    print(f"shown HTML: {shown_size(view) / 1e3:,.0f} kB")

    wide = pd.DataFrame({"r": np.repeat(np.arange(20_000), 50), "c": np.tile(np.arange(50), 20_000),
                         "v": np.arange(1_000_000, dtype="float64")})
    m = DfManager(wide, {"wide": wide}, df_name="wide")
    view = ct.PivotTable(framekeeper=m)
    view.test_set_rows(["r"])
    view.test_set_columns(["c"])
    function, render_id = pending.pop()
    seconds = best_of(1, lambda: function(render_id))
    print(f"pivot of 20,000 x 50 cells, shown trimmed: {seconds:6.2f} s, shown HTML {shown_size(view) / 1e3:,.0f} kB")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    bench(args.rows, args.runs)
