"""Background threads are waited for before the interpreter goes down.

The package runs work on daemon threads (async views, exact counts, deferred
calls, the monitors of calculations in another process).  A daemon thread that
is still inside native code when the interpreter finalizes is stopped by the C
library in the middle of that code, and unwinding C++ frames that hold Python
objects without the GIL crashes the process at exit.  Threads registered here
are joined at exit instead, after their stop callables (if any) were called,
within EXIT_WAIT_SECONDS in total; a thread still running after that is left to
the interpreter, as before.

Work started on a thread runs in the context of the request that started it
(``as_started_here``): a thread otherwise sees the kernel's current request,
whatever message the kernel handles at the moment it publishes.  That request
decides where the page's later messages to a widget go: the kernel sends them to
the subshell of the request a widget last spoke under, so a window built while the
kernel handled a message on a subshell the page then deletes (the widget library's
own, at a reconnection) would never hear from its views again.
"""

import atexit
import contextvars
import functools
import threading
import time
import weakref

EXIT_WAIT_SECONDS = 60.0

_lock = threading.Lock()
_threads = weakref.WeakSet()
_workers = weakref.WeakSet()  # threads that wait for work to come (``register_worker``)
_stops = weakref.WeakKeyDictionary()


def register(thread, stop=None):
    """Waits for ``thread`` at exit; ``stop()`` is called first to make it end soon."""
    return _add(_threads, thread, stop)


def register_worker(thread, stop):
    """``register`` for a thread that lives on, waiting for work to come, until ``stop()``
    asks it to end: waited for at exit as the others, but not a piece of work that ends
    by itself (``_running`` names it only when asked for workers too)."""
    return _add(_workers, thread, stop)


def _add(threads, thread, stop):
    with _lock:
        threads.add(thread)
        if stop is not None:
            _stops[thread] = stop
    return thread


def as_started_here(function):
    """``function``, to be called on another thread as if called here: in a copy of the
    caller's context, so that the kernel takes its outputs and widget messages as the
    caller's request's.  Each copy is for one call."""
    return functools.partial(contextvars.copy_context().run, function)


def _running(workers=False):
    """([the registered threads still running, but the caller; the workers among them only
    when ``workers``], [(thread, its stop)])."""
    with _lock:
        me = threading.current_thread()
        threads = list(_threads) + (list(_workers) if workers else [])
        return [t for t in threads if t is not me and t.is_alive()], list(_stops.items())


def wait_for_background_work(timeout=None):
    """Stops and joins the registered threads; True when none is left running."""
    deadline = time.monotonic() + (EXIT_WAIT_SECONDS if timeout is None else timeout)
    while True:
        alive, stops = _running(workers=True)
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
