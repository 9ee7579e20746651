"""Background work at interpreter exit: waited for, stopped on request, never a crash."""

import subprocess
import sys
import threading
import time

from zandoro import _background

# Glimpse and overview leave exact counts and async views running on daemon
# threads; the script ends at once.  Unwinding those threads inside native code
# during finalization used to abort or crash the interpreter.
EXITING_SCRIPT = """
import numpy as np, pandas as pd
import zandoro.lumaro.corpus as corpus
df = pd.DataFrame({f"c{i}": np.random.default_rng(i).integers(0, 1000, 300_000) for i in range(30)})
corpus.glimpse(df)
corpus.plot(df)
"""


def test_a_script_that_exits_during_background_work_ends_cleanly():
    for _ in range(2):
        done = subprocess.run([sys.executable, "-X", "faulthandler", "-c", EXITING_SCRIPT],
                              capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, done.stderr[-2000:]
        assert "Fatal" not in done.stderr and "FATAL" not in done.stderr


def test_registered_threads_are_stopped_and_joined():
    stop_event = threading.Event()
    finished = []

    def work():
        stop_event.wait(30)
        time.sleep(0.05)
        finished.append(True)

    thread = _background.register(threading.Thread(target=work, daemon=True), stop=stop_event.set)
    thread.start()
    assert _background.wait_for_background_work(timeout=10) is True
    assert finished == [True] and not thread.is_alive()


def test_the_wait_is_bounded_and_a_failing_stop_does_not_break_it():
    release = threading.Event()

    def stop():
        raise RuntimeError("cannot stop")

    thread = _background.register(threading.Thread(target=release.wait, args=(30,), daemon=True), stop=stop)
    thread.start()
    try:
        # The thread runs until released: the wait gave up at its bound, not at the thread's end.
        assert _background.wait_for_background_work(timeout=0.3) is False
        assert thread.is_alive()
    finally:
        release.set()
        thread.join()
