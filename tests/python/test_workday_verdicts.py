"""The working-day benchmark's verdicts, on figures recorded from its runs: each action is
judged on its own, a row says what its actions' tests said, and one action above its
limit makes the day's verdict fail.  (A whole day takes minutes, even at 10^6 rows: the
benchmark itself is run by hand, these are its judgements.)"""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))

from bench_workday import GIB, GRAIN, action_limit, judged, summary  # noqa: E402 - the benchmarks' folder is put on the path first


def action(peak, rss_before, counted, always, working_set, budget=1.0, traced=None, arrow=0.0, kept=0.0):
    """An action's figures as the kernel reports them (``_Day.end``), given in GiB."""
    figures = {"peak": peak, "rss_before": rss_before, "rss": rss_before, "counted": counted, "always": always,
               "budget": budget, "working_set": working_set, "traced": working_set if traced is None else traced,
               "arrow": arrow, "arrow_peak": arrow, "kept": kept}
    figures = {key: value * GIB for key, value in figures.items()}
    figures["limit"] = action_limit(figures)
    return figures


# Recorded at 10^7 rows and a budget of 1 GiB (the frame is 0.22 GiB).
SORT = ("step 1", action(peak=0.82, rss_before=0.43, counted=0.22, always=0.22, working_set=0.38))
UNDO = ("the undo before step 20", action(peak=1.46, rss_before=1.46, counted=1.21, always=1.21, working_set=0.0))
PIVOT = ("step 12", action(peak=3.61, rss_before=1.32, counted=1.08, always=1.08, working_set=2.37, traced=2.06,
                           arrow=0.31))
EXPORT = ("the export cell's run after step 20", action(peak=4.04, rss_before=1.45, counted=1.21, always=1.21,
                                                        working_set=2.92, traced=2.43, arrow=0.49))
# Frames counted beyond what the budget allows (0.30 GiB of saved frames above a budget of
# 1 GiB that what no budget can release does not reach): the undo starts above its limit.
OVER_BUDGET = ("the undo after step 13", action(peak=1.55, rss_before=1.55, counted=1.30, always=1.00,
                                                working_set=0.0))
# To Float of a category column of 10^7 floats: pandas' reading of numbers allocates most
# of what it needs without telling tracemalloc.
UNTRACED = ("step 64", action(peak=3.89, rss_before=2.46, counted=2.16, always=2.16, working_set=0.74, traced=0.38,
                              kept=0.36))
WITHIN = [SORT, UNDO, PIVOT, EXPORT]


def test_an_actions_limit_counts_what_the_kernel_held_the_budget_and_its_working_set_once():
    # Besides the frames 0.25 GiB + the budget 1 GiB (below the 1.30 GiB counted) + nothing + the grain
    assert OVER_BUDGET[1]["limit"] == pytest.approx((1.55 - 1.30 + 1.0) * GIB + GRAIN)
    # What no budget can release is above the budget: it counts instead
    assert PIVOT[1]["limit"] == pytest.approx((1.32 - 1.08 + 1.08 + 2.37) * GIB + GRAIN)
    # A step's input is among the counted frames: the working set does not add it again
    assert SORT[1]["limit"] == pytest.approx((0.43 - 0.22 + 1.0 + 0.38) * GIB + GRAIN)


@pytest.mark.parametrize("day, verdict, row", [
    (WITHIN, "verdict: within: each of the 4 actions peaked within its limit", "within"),
    (WITHIN + [OVER_BUDGET], "verdict: ABOVE: 1 of 5 actions peaked above their limit", "ABOVE (1 of 5)"),
    ([UNTRACED] + WITHIN + [OVER_BUDGET], "verdict: ABOVE: 2 of 6 actions peaked above their limit", "ABOVE (2 of 6)"),
])
def test_one_action_above_its_limit_makes_its_row_and_the_days_verdict_fail(day, verdict, row):
    lines, held = summary(day)
    assert lines[-1] == verdict
    assert held is (row == "within")
    assert judged(day) == row
    above = [line for line in lines if line.startswith("above: ")]
    assert [line.split(":")[1].strip() for line in above] == [
        label for label, figures in day if figures["peak"] > figures["limit"]]
    for line in above:  # what its limit is made of, and by how much it went above
        assert "MiB above it" in line and "held besides the frames before it" in line


def test_the_closing_lines_give_each_kind_of_action_and_the_whole_day():
    lines, _held = summary(WITHIN + [OVER_BUDGET])
    rows = {line.split("|")[1].strip(): line for line in lines if line.startswith("| ")}
    assert rows["step"].split("|")[2:4] == [" 2 ", " 0 "]
    assert rows["undo"].split("|")[2:4] == [" 2 ", " 1 "]
    assert rows["export"].split("|")[2:4] == [" 1 ", " 0 "]
    whole = next(line for line in lines if line.startswith("the whole day"))
    assert "the highest peak 4.04 GiB in the export cell's run after step 20" in whole
