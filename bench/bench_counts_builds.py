"""The glimpse's parallel counts of two builds of the package, in paired runs.

    python bench/bench_counts_builds.py --other FOLDER [--rows 10000000] [--pairs 8] [--runs 5]

FOLDER holds another build of the package (``pip install --no-deps --target FOLDER
<checkout>``, e.g. of the commit before a change of the native kernels).  The frame
of bench_glimpse.py (one group of its 10 mixed columns, ROWS rows) is written once
to a Parquet file; then, P times, a fresh process of each build (in turn, the order
swapped every pair) reads it and times ``zandoro.lumaro.tally.counts(df)`` R times
(after one untimed run), reporting the median.  The machine is shared: what counts
is the ratio of each pair (this build over the other), whose median and range are
printed with the medians of each build.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent

CHILD = """
import json, sys, time
import pandas as pd
from zandoro.lumaro.tally import counts
df = pd.read_parquet(sys.argv[1])
counts(df)
times = []
for _ in range(int(sys.argv[2])):
    start = time.perf_counter()
    counts(df)
    times.append(time.perf_counter() - start)
import zandoro
print(json.dumps({"median": sorted(times)[len(times) // 2], "from": zandoro.__file__}))
"""


def run(build, path, runs):
    env = dict(os.environ)
    if build is not None:
        env["PYTHONPATH"] = os.pathsep.join([str(build), env.get("PYTHONPATH", "")])
    done = subprocess.run([sys.executable, "-c", CHILD, str(path), str(runs)], env=env, check=True,
                          capture_output=True, text=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--other", required=True, type=Path, help="the folder of the other build")
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--pairs", type=int, default=8)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    sys.path.insert(0, str(HERE))
    import pandas as pd
    from bench_glimpse import make_group

    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "frame.parquet"
        pd.DataFrame(make_group(args.rows, seed=0)).to_parquet(path)
        this, other, ratios = [], [], []
        for pair in range(args.pairs):
            order = [None, args.other] if pair % 2 == 0 else [args.other, None]
            got = {str(build): run(build, path, args.runs) for build in order}
            mine, theirs = got["None"], got[str(args.other)]
            assert not mine["from"].startswith(str(args.other)) and theirs["from"].startswith(str(args.other))
            this.append(mine["median"])
            other.append(theirs["median"])
            ratios.append(mine["median"] / theirs["median"])
    print(f"counts of {args.rows:,} rows x 10 columns, {args.pairs} pairs of {args.runs} runs, "
          f"load average {os.getloadavg()[0]:.1f}")
    print(f"  this build   median {statistics.median(this):.3f}s  range {min(this):.3f}-{max(this):.3f}s")
    print(f"  other build  median {statistics.median(other):.3f}s  range {min(other):.3f}-{max(other):.3f}s")
    print(f"  ratio this / other, by pair: median {statistics.median(ratios):.3f}, "
          f"range {min(ratios):.3f}-{max(ratios):.3f}  ({', '.join(f'{r:.2f}' for r in ratios)})")


if __name__ == "__main__":
    main()
