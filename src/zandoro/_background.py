"""Background threads are waited for before the interpreter goes down.

The package runs work on daemon threads (async views, exact counts, deferred
calls, the monitors of calculations in another process).  A daemon thread that
is still inside native code when the interpreter finalizes is stopped by the C
library in the middle of that code, and unwinding C++ frames that hold Python
objects without the GIL crashes the process at exit.  Threads registered here
are joined at exit instead, after their stop callables (if any) were called,
within EXIT_WAIT_SECONDS in total; a thread still running after that is left to
the interpreter, as before.
"""

import atexit
import threading
import time
import weakref

EXIT_WAIT_SECONDS = 60.0

_lock = threading.Lock()
_threads = weakref.WeakSet()
_stops = weakref.WeakKeyDictionary()


def register(thread, stop=None):
    """Waits for ``thread`` at exit; ``stop()`` is called first to make it end soon."""
    with _lock:
        _threads.add(thread)
        if stop is not None:
            _stops[thread] = stop
    return thread


def _running():
    with _lock:
        me = threading.current_thread()
        return [t for t in list(_threads) if t is not me and t.is_alive()], list(_stops.items())


def wait_for_background_work(timeout=None):
    """Stops and joins the registered threads; True when none is left running."""
    deadline = time.monotonic() + (EXIT_WAIT_SECONDS if timeout is None else timeout)
    while True:
        alive, stops = _running()
        if not alive:
            return True
        for thread, stop in stops:
            if thread in alive:
                try:
                    stop()
                except Exception:  # noqa: BLE001 - a stop that fails leaves the join to the deadline
                    pass
        for thread in alive:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return False
            thread.join(remaining)


atexit.register(wait_for_background_work)
