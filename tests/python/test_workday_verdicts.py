"""The working-day benchmark's verdicts, on figures recorded from its runs: each action is
judged on what it alone needs, what the kernel holds between actions against the budget's
bound, a row says what its actions' tests said, and one action above its limit or one hold
above the bound makes the day's verdict fail.  (A whole day takes minutes, even at 10^6
rows: the benchmark itself is run by hand, these are its judgements.)"""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))

from bench_workday import GIB, action_limit, hold_bound, judged, summary  # noqa: E402 - the benchmarks' folder is put on the path first


def action(peak, rss_before, counted, always, working_set, budget=1.0, traced=None, arrow=0.0, kept=0.0,
           base=0.21, heaps=0.0):
    """An action's figures as the kernel reports them (``_Day.end``), given in GiB; what the
    kernel held before it is its resident memory then."""
    figures = {"peak": peak, "rss_before": rss_before, "rss": rss_before, "counted": counted, "always": always,
               "budget": budget, "working_set": working_set, "traced": working_set if traced is None else traced,
               "arrow": arrow, "arrow_peak": arrow, "kept": kept, "held": rss_before, "base": base, "heaps": heaps}
    figures = {key: value * GIB for key, value in figures.items()}
    figures["limit"] = action_limit(figures)
    figures["bound"] = hold_bound(figures)
    return figures


def rebudget(figures, budget):
    """The same action's figures had the budget been ``budget`` GiB."""
    figures = dict(figures, budget=budget * GIB)
    figures["limit"] = action_limit(figures)
    figures["bound"] = hold_bound(figures)
    return figures


# Recorded at 10^7 rows and a budget of 1 GiB (the frame is 0.22 GiB).
SORT = ("step 1", action(peak=0.82, rss_before=0.43, counted=0.22, always=0.22, working_set=0.38))
UNDO = ("the undo before step 20", action(peak=1.42, rss_before=1.42, counted=1.21, always=1.21, working_set=0.0))
PIVOT = ("step 12", action(peak=3.61, rss_before=1.29, counted=1.08, always=1.08, working_set=2.37, traced=2.06,
                           arrow=0.31))
EXPORT = ("the export cell's run after step 20", action(peak=4.04, rss_before=1.42, counted=1.21, always=1.21,
                                                        working_set=2.92, traced=2.43, arrow=0.49))
# Frames counted beyond what the budget allows (0.30 GiB of saved frames above a budget of
# 1 GiB that what no budget can release does not reach): the kernel holds above the bound.
OVER_BUDGET = ("the undo after step 13", action(peak=1.51, rss_before=1.51, counted=1.30, always=1.00,
                                                working_set=0.0))
# To Float of a category column of 10^7 floats through pandas' reading of numbers: most of
# what it allocates is not traced, so it peaks far above what it held and traced.
UNTRACED = ("step 64", action(peak=3.89, rss_before=2.37, counted=2.16, always=2.16, working_set=0.74, traced=0.38,
                              kept=0.36))
# A frame's copy kept outside the ledger at every step (the benchmark's planted regression):
# three steps in, 0.66 GiB held that no budget counts.
LEAKED = ("step 4", action(peak=1.42, rss_before=1.35, counted=0.44, always=0.44, working_set=0.06))
WITHIN = [SORT, UNDO, PIVOT, EXPORT]


@pytest.mark.parametrize("label, figures, peak_above, held_above", [
    (*SORT, False, False), (*UNDO, False, False), (*PIVOT, False, False), (*EXPORT, False, False),
    (*UNTRACED, True, False),
    (*OVER_BUDGET, False, True),
    (*LEAKED, False, True),
])
@pytest.mark.parametrize("budget", [1.0, 5.88])
def test_an_action_is_judged_by_what_it_needs_and_the_kernels_hold_by_the_budgets_bound(
        label, figures, peak_above, held_above, budget):
    figures = rebudget(figures, budget)
    assert (figures["peak"] > figures["limit"]) is peak_above
    # A larger budget gives an action no more room: its limit is what it alone needs.
    assert figures["limit"] == rebudget(figures, 1.0)["limit"] == rebudget(figures, 100.0)["limit"]
    # Memory that nothing counts is over the bound at any budget; frames counted beyond the
    # budget are over it only where the budget is below them.
    over = figures["held"] > figures["bound"]
    assert over is (held_above and not (label == OVER_BUDGET[0] and budget >= 1.30))


def test_an_actions_limit_grows_with_what_it_held_and_its_working_set_alone():
    _label, figures = SORT
    more_held = dict(figures, rss_before=figures["rss_before"] + GIB)
    more_work = dict(figures, working_set=figures["working_set"] + GIB)
    more_counted = dict(figures, counted=figures["counted"] + GIB)
    assert action_limit(more_held) == pytest.approx(action_limit(figures) + GIB)
    assert action_limit(more_work) == pytest.approx(action_limit(figures) + GIB)
    assert action_limit(more_counted) == action_limit(figures)
    # What the heaps keep free is not held against the kernel; a leak is, however small.
    assert hold_bound(dict(figures, heaps=GIB)) == pytest.approx(hold_bound(figures) + GIB)
    # Frames count up to what the budget allows (1 GiB here), no further.
    assert hold_bound(dict(figures, counted=figures["counted"] + GIB)) == hold_bound(dict(figures, counted=GIB))
    assert hold_bound(dict(figures, counted=figures["counted"] + 0.5 * GIB)) == pytest.approx(
        hold_bound(figures) + 0.5 * GIB)


@pytest.mark.parametrize("day, verdict, row", [
    (WITHIN, "verdict: within: each of the 4 actions peaked within its limit and the kernel held within the budget's "
             "bound before each", "within"),
    (WITHIN + [UNTRACED], "verdict: ABOVE: 1 of 5 actions peaked above their limit", "ABOVE (1 of 5)"),
    (WITHIN + [OVER_BUDGET], "verdict: ABOVE: the kernel held above the budget's bound before 1 of 5 actions",
     "HELD ABOVE (1 of 5)"),
    ([UNTRACED] + WITHIN + [OVER_BUDGET, LEAKED],
     "verdict: ABOVE: 1 of 7 actions peaked above their limit; the kernel held above the budget's bound before 2 of "
     "7 actions", "ABOVE (1 of 7); HELD ABOVE (2 of 7)"),
])
def test_one_action_above_its_limit_or_one_hold_above_the_bound_makes_its_row_and_the_days_verdict_fail(
        day, verdict, row):
    lines, held = summary(day)
    assert lines[-1] == verdict
    assert held is (row == "within")
    assert judged(day) == row
    above = [line for line in lines if line.startswith("above: ")]
    assert [line.split(":")[1].strip() for line in above] == [
        label for label, figures in day if figures["peak"] > figures["limit"]]
    for line in above:  # what its limit is made of, and by how much it went above
        assert "MiB above it" in line and "held before it" in line
    held_lines = [line for line in lines if line.startswith("held above: ")]
    assert [line.split(":")[1].strip() for line in held_lines] == [
        f"before {label}" for label, figures in day if figures["held"] > figures["bound"]]
    for line in held_lines:
        assert "MiB above it" in line and "the budget allows" in line


def test_the_closing_lines_give_each_kind_of_action_and_the_whole_day():
    lines, _held = summary(WITHIN + [OVER_BUDGET])
    rows = {line.split("|")[1].strip(): line for line in lines if line.startswith("| ")}
    assert rows["step"].split("|")[2:4] == [" 2 ", " 0 "]
    assert rows["undo"].split("|")[2:4] == [" 2 ", " 0 "]
    assert rows["export"].split("|")[2:4] == [" 1 ", " 0 "]
    whole = next(line for line in lines if line.startswith("the whole day"))
    assert "the highest peak 4.04 GiB in the export cell's run after step 20" in whole
    between = next(line for line in lines if line.startswith("the kernel between actions"))
    assert "before the undo after step 13: held 1.51 GiB" in between
