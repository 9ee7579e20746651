"""Build figures of the C++ side: clean builds with and without ccache, incremental
rebuilds after editing one module and after editing a glue header, and the sizes of
the built shared objects.

    python bench/bench_build.py [--jobs N] [--keep]

Builds the extension modules only (no front end) in a scratch folder under build/,
with the same CMake options the package build uses.  The machine is shared, so
compare figures taken in one run.
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent


def run(cmd, env=None):
    t0 = time.perf_counter()
    subprocess.run(cmd, check=True, env=env, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t0


def configure(build, env):
    import pybind11
    run(["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         "-DZANDORO_BUILD_FRONTEND=OFF", f"-DPython_EXECUTABLE={sys.executable}",
         f"-Dpybind11_DIR={pybind11.get_cmake_dir()}"], env)


def build(build_dir, jobs, env):
    return run(["cmake", "--build", str(build_dir), "--parallel", str(jobs)], env)


def touch(path):
    path.write_text(path.read_text())
    os.utime(path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="bench-build-", dir=ROOT / "build" if (ROOT / "build").exists() else None))
    figures = {}
    try:
        no_cache = dict(os.environ, CCACHE_DISABLE="1")
        b1 = scratch / "nocache"
        configure(b1, no_cache)
        figures["clean build, no ccache"] = build(b1, args.jobs, no_cache)
        one_cpu = scratch / "serial"
        configure(one_cpu, no_cache)
        figures["clean build, no ccache, one job (CPU time)"] = build(one_cpu, 1, no_cache)

        cache_dir = scratch / "ccache"
        cached = dict(os.environ, CCACHE_DIR=str(cache_dir))
        b2 = scratch / "cold"
        configure(b2, cached)
        figures["clean build, cold ccache"] = build(b2, args.jobs, cached)
        run(["cmake", "--build", str(b2), "--target", "clean"], cached)
        figures["clean build, warm ccache"] = build(b2, args.jobs, cached)

        module = ROOT / "src/zandoro/widgets/tabs.cpp"
        touch(module)
        figures["rebuild after editing one module"] = build(b1, args.jobs, no_cache)
        header = ROOT / "src/native/zdo/glue.hpp"
        touch(header)
        figures["rebuild after editing a glue header"] = build(b1, args.jobs, no_cache)

        sizes = {p.relative_to(b1): p.stat().st_size for p in sorted(b1.rglob("*.so"))}
    finally:
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)

    print(f"jobs: {args.jobs}")
    for name, seconds in figures.items():
        print(f"{name:48s} {seconds:7.1f} s")
    total = 0
    for path, size in sizes.items():
        total += size
        print(f"{str(path):48s} {size / 1024:7.0f} KB")
    print(f"{'all shared objects':48s} {total / 1024:7.0f} KB")


if __name__ == "__main__":
    main()
