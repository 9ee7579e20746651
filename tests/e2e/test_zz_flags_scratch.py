import os, time, uuid, pytest
from conftest import CHROMIUM, CHROMIUM_FLAGS, Notebook, write_notebook, _shut_kernels_down

def cpu_of_chromium():
    stats = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit(): continue
        try:
            cmd = open(f"/proc/{pid}/cmdline", "rb").read()
            f = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
            stats[int(pid)] = (int(f[1]), int(f[11]) + int(f[12]) + int(f[13]) + int(f[14]), b"chromium" in cmd)
        except OSError:
            pass
    me = os.getpid(); total = 0
    for pid, (ppid, t, chrom) in stats.items():
        if not chrom: continue
        q = ppid
        while q and q != me and q in stats: q = stats[q][0]
        if q == me: total += t
    return total / os.sysconf("SC_CLK_TCK")

VARIANTS = {
    "default": [],
    "no-gpu-compositing": ["--disable-gpu-compositing"],
    "reduced-motion": ["--force-prefers-reduced-motion"],
    "both": ["--disable-gpu-compositing", "--force-prefers-reduced-motion"],
}

@pytest.mark.parametrize("variant", list(VARIANTS))
def test_cpu(jupyter, variant):
    from playwright.sync_api import sync_playwright
    with sync_playwright() as pw:
        browser = pw.chromium.launch(executable_path=str(CHROMIUM), args=CHROMIUM_FLAGS + VARIANTS[variant], headless=True)
        results = []
        for i in range(3):
            before = cpu_of_chromium(); t0 = time.perf_counter()
            ctx = browser.new_context(viewport={"width": 1280, "height": 900})
            page = ctx.new_page()
            path = jupyter.root / f"e2e-{uuid.uuid4().hex[:10]}.ipynb"
            write_notebook(path, ("",))
            page.goto(jupyter.url(f"lab/tree/{path.name}", reset=None))
            nb = Notebook(page, path)
            nb.cells.first.wait_for(timeout=60000)
            nb.wait_for_kernel()
            t1 = time.perf_counter(); c1 = cpu_of_chromium()
            cell = nb.run_cell("import pandas as pd, numpy as np, zandoro\npd.DataFrame({'a': np.arange(1000), 'b': np.arange(1000) * 0.5})")
            cell.locator(".jp-OutputArea-output").first.wait_for()
            time.sleep(3)
            c2 = cpu_of_chromium(); t2 = time.perf_counter()
            time.sleep(5)  # idle with the window shown
            c3 = cpu_of_chromium()
            ctx.close()
            _shut_kernels_down(jupyter)
            results.append((c1 - before, t1 - t0, c2 - c1, c3 - c2))
        browser.close()
    for r in results:
        print(f"\n{variant}: load cpu {r[0]:.2f}s wall {r[1]:.2f}s | cell+3s cpu {r[2]:.2f}s | idle 5s cpu {r[3]:.2f}s")
