"""Import time of the package and of one widget module, each in a fresh interpreter.

    python bench/bench_import.py [--runs N]

Reports the median wall time of `import zandoro`, of `import zandoro.widgets.button`
(which loads ipywidgets too) and of the analysis module (which loads pandas and
plotly too), next to `import ipywidgets` alone as the baseline.
"""

import argparse
import statistics
import subprocess
import sys

SNIPPETS = {
    "import ipywidgets (baseline)": "import ipywidgets",
    "import zandoro": "import zandoro",
    "import zandoro.widgets.button": "import zandoro.widgets.button",
    "import zandoro.widgets": "import zandoro.widgets",
    "import zandoro.lumaro.corpus": "import zandoro.lumaro.corpus",
}


def time_import(statement, runs):
    code = f"import time; t = time.perf_counter(); {statement}; print(time.perf_counter() - t)"
    samples = []
    for _ in range(runs):
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
        samples.append(float(out.stdout.strip()))
    return statistics.median(samples)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    baseline = None
    for label, statement in SNIPPETS.items():
        seconds = time_import(statement, args.runs)
        baseline = baseline or seconds
        print(f"{label:40s} {seconds * 1000:8.1f} ms   x{seconds / baseline:5.2f} of baseline")


if __name__ == "__main__":
    main()
