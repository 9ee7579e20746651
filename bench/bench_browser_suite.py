"""Wall time of the browser test suite (tests/e2e) on different numbers of workers.

    python bench/bench_browser_suite.py [--workers 0,2,4] [--runs 1] [pytest options]

For each worker count N it runs ``python -m pytest tests/e2e -n N`` (N = 0: every
test in one process, one after another; N > 0: N pytest-xdist workers, each with its
own JupyterLab server and Chromium) R times and prints the wall time of each run,
their median and whether the suite passed. Other arguments go to pytest
(``-k buttons``). The machine's load average is printed before and after, since the
suite is CPU-bound (page loads and kernel starts) and other work on the machine
shows in its figures.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def run_suite(workers, extra):
    command = [sys.executable, "-m", "pytest", "tests/e2e", "-q", "-p", "no:cacheprovider",
               "-n", str(workers), *extra]
    start = time.perf_counter()
    done = subprocess.run(command, cwd=ROOT, capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    summary = (done.stdout.strip().splitlines() or ["(no output)"])[-1]
    return elapsed, done.returncode, summary


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--workers", default="0,2,4",
                        help="comma-separated worker counts (0: no workers)")
    parser.add_argument("--runs", type=int, default=1)
    args, extra = parser.parse_known_args()
    counts = [int(n) for n in args.workers.split(",")]
    print(f"{os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.1f}")
    for workers in counts:
        times = []
        for _ in range(args.runs):
            elapsed, rc, summary = run_suite(workers, extra)
            times.append(elapsed)
            print(f"  {workers} workers: {elapsed:6.1f} s   {summary}" + ("" if rc == 0 else f"  (exit {rc})"))
        print(f"{workers} workers: median {statistics.median(times):.1f} s over {len(times)} run(s)")
    print(f"load average {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
