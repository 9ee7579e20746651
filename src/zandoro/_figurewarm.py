"""Plotly's figure widget is loaded on a background thread when the package is
imported in a kernel, so that the first figure does not wait for it.

Importing ``plotly.graph_objs._figurewidget`` takes seconds (its renderer
module loads nbformat, which loads jsonschema and a URI grammar that is built
at import).  ``start()`` runs that import on a daemon thread and returns at
once; ``wait()`` blocks until the thread has ended.  The analysis package
(``zandoro.lumaro``) calls ``wait()`` before any of its modules loads, so the
package's own imports of plotly never run beside the background one: they find
the modules loaded.  The thread imports third-party modules only, never one of
this package, so a module of this package that waits for it holds no import
lock the thread needs.  The analysis modules load no plotly module: they reach
plotly's graph objects through ``graph_objects``, which waits for the
background load at its first use, so that a view without figures (a glimpse
of a frame) never waits for it.  A failed background import leaves nothing behind that
a later import would trust: the interpreter drops a module whose import failed,
and the next import of it, in the caller's thread, raises as it would have.
"""

import importlib
import sys
import threading
import types

from zandoro import _background

# The module whose import loads the figure widget with everything it needs.
FIGURE_MODULE = "plotly.graph_objs._figurewidget"

_lock = threading.Lock()
_thread = None


def in_kernel():
    """Whether this interpreter is a kernel's (its IPython shell has a kernel)."""
    shell_module = sys.modules.get("IPython")
    if shell_module is None:
        return False
    shell = shell_module.get_ipython()
    return getattr(shell, "kernel", None) is not None


def _load():
    try:
        __import__(FIGURE_MODULE)
    except BaseException:  # noqa: BLE001 - the caller's own import raises it again, where it is seen
        pass


def start(anywhere=False):
    """Starts loading the figure widget on a background thread, in a kernel only
    (anywhere: in any interpreter); does nothing when it is loaded or loading."""
    global _thread
    if FIGURE_MODULE in sys.modules or not (anywhere or in_kernel()):
        return None
    with _lock:
        if _thread is None:
            _thread = threading.Thread(target=_load, name="zandoro-figure-warmup", daemon=True)
            _background.register(_thread)
            _thread.start()
        return _thread


def wait():
    """Blocks until the background load has ended (returns at once when none was started)."""
    thread = _thread
    if thread is not None and thread is not threading.current_thread():
        thread.join()


class _ImportedWhenUsed(types.ModuleType):
    """The module of its name, imported at the first use of one of its
    attributes, once the background load has ended."""

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        wait()
        return getattr(importlib.import_module(self.__name__), name)


# plotly's graph objects, as the analysis modules use them (``go``).
graph_objects = _ImportedWhenUsed("plotly.graph_objs")
