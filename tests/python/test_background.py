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


# Frames handed over to be dropped a moment later, and the script ends before that moment:
# they are dropped at exit, before what was registered to run at exit before the package
# was imported, and the interpreter ends cleanly.
DROPPING_SCRIPT = """
import atexit
atexit.register(print, "exit")
import weakref
import numpy as np, pandas as pd
from zandoro.helper import framesize
df = pd.DataFrame({"a": np.arange(1_000_000)})
gone = weakref.ref(df, lambda _ref: print("dropped"))
framesize.DROP_AFTER_SECONDS = 600
framesize.drop_soon([df])
del df
print("ending")
"""


def test_frames_to_drop_at_exit_are_dropped_at_once_and_the_script_ends_cleanly():
    done = subprocess.run([sys.executable, "-X", "faulthandler", "-c", DROPPING_SCRIPT],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["ending", "dropped", "exit"], done.stdout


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


def test_a_worker_is_stopped_and_joined_at_exit_but_is_no_work_to_wait_for():
    """A thread that waits for work to come (the dropper of frames let go) never ends by
    itself: waiting for the work started so far does not wait for it; the exit stops it."""
    stop_event = threading.Event()
    worker = _background.register_worker(threading.Thread(target=stop_event.wait, daemon=True), stop=stop_event.set)
    worker.start()
    try:
        assert worker.is_alive() and worker not in _background._running()[0]
        assert _background.wait_for_background_work(timeout=10) is True
        assert not worker.is_alive()
    finally:
        stop_event.set()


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
