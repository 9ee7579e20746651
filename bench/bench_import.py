"""Import time of the package and of one widget module, each in a fresh interpreter.

    python bench/bench_import.py [--runs N]

Reports the median wall time of `import zandoro`, of `import zandoro.widgets.button`
(which loads ipywidgets too) and of the analysis module (which loads pandas and
plotly too), next to `import ipywidgets` alone as the baseline; then the first
glimpse of a small frame right after `import zandoro as zdo`, in a kernel (where
plotly's figure widget is loading on a background thread meanwhile) and outside.

`import zandoro as zdo` switches the notebook integration on (display hook, start
view, error log), so it loads pandas, ipywidgets and IPython's display. A notebook
has those loaded already: the last lines time the package's own share, `import
zandoro as zdo` after them, which is what a user waits for in a running kernel.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile

NOTEBOOK_MODULES = "import pandas, ipywidgets, IPython.display"

# A kernel's shell (the package then loads plotly's figure widget on a background
# thread), and a small frame after `import zandoro as zdo`.
KERNEL = ("from IPython.core.interactiveshell import InteractiveShell\n"
          "InteractiveShell.instance().kernel = object()")
A_FRAME = ("import numpy as np, pandas as pd\nimport zandoro as zdo\n"
           "df = pd.DataFrame({'a': np.arange(1000), 'b': np.arange(1000) / 7})")

# label: (statement run untimed first, statement timed)
SNIPPETS = {
    "import ipywidgets (baseline)": ("", "import ipywidgets"),
    "import zandoro": ("", "import zandoro"),
    "import zandoro.widgets.button": ("", "import zandoro.widgets.button"),
    "import zandoro.widgets": ("", "import zandoro.widgets"),
    "import zandoro.lumaro.corpus": ("", "import zandoro.lumaro.corpus"),
    "pandas, ipywidgets, IPython.display": ("", NOTEBOOK_MODULES),
    "import zandoro as zdo, after those": (NOTEBOOK_MODULES, "import zandoro as zdo"),
    "first glimpse of a kernel, after the import": (f"{KERNEL}\n{A_FRAME}", "zdo.glimpse(df)"),
    "first glimpse outside a kernel": (A_FRAME, "zdo.glimpse(df)"),
}


def time_import(prelude, statement, runs, env):
    code = f"{prelude}\nimport time; t = time.perf_counter(); {statement}; print(time.perf_counter() - t)"
    samples = []
    for _ in range(runs):
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True, env=env)
        samples.append(float(out.stdout.strip()))
    return statistics.median(samples)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    baseline = None
    with tempfile.TemporaryDirectory() as config:
        # The package's error log goes to a folder of the benchmark's own.
        env = dict(os.environ, ZANDORO_CONFIG_PATH=config)
        for label, (prelude, statement) in SNIPPETS.items():
            seconds = time_import(prelude, statement, args.runs, env)
            baseline = baseline or seconds
            print(f"{label:40s} {seconds * 1000:8.1f} ms   x{seconds / baseline:5.2f} of baseline")


if __name__ == "__main__":
    main()
