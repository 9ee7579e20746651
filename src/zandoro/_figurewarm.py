"""Plotly's figure widget is loaded on a background thread when the package is
imported in a kernel, so that the first figure does not wait for it.

Importing ``plotly.graph_objs._figurewidget`` takes more than a second: most of
it (about a second) because its renderer module loads nbformat, which loads
jsonschema and a URI grammar that is built at import.  The renderers read
nbformat only to show a figure through a notebook's renderer (``fig.show()``),
never for a figure widget; so while the background thread loads the widget,
plotly's lookup of its optional modules gives it nbformat as a module imported
at its first use (``_ImportedWhenUsed``), and the first figure waits a third of
the time.  Once the widget has loaded, the thread does the rest of the
third-party work every first figure does (a fifth of a second, which the first
figure paid at once): it loads pandas' table styler (jinja2 and its templates:
the views' tables of figures) and the plotly templates of the notebook's themes
it is given, and runs the full collection of the interpreter's objects that so
many new ones call for, which came in the first figure.  ``start()`` runs all that on a daemon thread and returns at once;
``wait()`` blocks until the thread has ended.  The analysis package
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

import contextlib
import gc
import importlib
import importlib.util
import sys
import threading
import types

from zandoro import _background

# The module whose import loads the figure widget with everything it needs.
FIGURE_MODULE = "plotly.graph_objs._figurewidget"
# Loaded after it: pandas' table styler, which the views' tables of figures render with.
STYLER_MODULE = "pandas.io.formats.style"

_lock = threading.Lock()
_thread = None


def in_kernel():
    """Whether this interpreter is a kernel's (its IPython shell has a kernel)."""
    shell_module = sys.modules.get("IPython")
    if shell_module is None:
        return False
    shell = shell_module.get_ipython()
    return getattr(shell, "kernel", None) is not None


def _load(templates):
    try:
        with _nbformat_when_used():
            __import__(FIGURE_MODULE)
        __import__(STYLER_MODULE)
        import plotly.graph_objs as go

        for template in templates:
            go.Layout(template=template)  # plotly reads the template and its classes once for all figures
        # The objects all this made are many: the interpreter's next full collection (a tenth of a second)
        # came in the first figure; it comes now, while the user reads the frame.
        gc.collect()
    except BaseException:  # noqa: BLE001 - the caller's own import or use raises it again, where it is seen
        pass


@contextlib.contextmanager
def _nbformat_when_used():
    """While it lasts, plotly's lookup of an optional module gives nbformat (when it is installed and not
    imported yet) as a module imported at its first use; every other module as plotly's own lookup does."""
    try:
        import plotly.optional_imports as optional
    except BaseException:  # noqa: BLE001 - no plotly: its import below raises, as the caller's would
        yield
        return
    lookup = optional.get_module

    def get_module(name, should_load=True):
        if name == "nbformat" and should_load and name not in sys.modules and _installed(name):
            return _OptionalWhenUsed(name)
        return lookup(name, should_load)

    optional.get_module = get_module
    try:
        yield
    finally:
        optional.get_module = lookup


def start(anywhere=False, templates=()):
    """Starts loading the figure widget on a background thread, in a kernel only
    (anywhere: in any interpreter), and then the table styler and the plotly
    ``templates`` (names); does nothing when the widget is loaded or loading."""
    global _thread
    if FIGURE_MODULE in sys.modules or not (anywhere or in_kernel()):
        return None
    with _lock:
        if _thread is None:
            _thread = threading.Thread(target=_load, args=(tuple(templates),), name="zandoro-figure-warmup",
                                       daemon=True)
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


def _installed(name):
    """Whether the module ``name`` can be found (not whether it imports)."""
    try:
        return importlib.util.find_spec(name) is not None
    except Exception:  # noqa: BLE001 - a finder that refuses it: plotly's own lookup says so
        return False


class _OptionalWhenUsed(types.ModuleType):
    """An optional module, imported at the first use of one of its attributes (``__version__`` too) once the
    background load has ended; false, as plotly's lookup gives None, when it cannot be imported."""

    def __getattr__(self, name):
        wait()
        return getattr(importlib.import_module(self.__name__), name)

    def __bool__(self):
        wait()
        try:
            importlib.import_module(self.__name__)
        except Exception:  # noqa: BLE001 - the lookup's own test: a module that fails to import is not there
            return False
        return True


# plotly's graph objects, as the analysis modules use them (``go``).
graph_objects = _ImportedWhenUsed("plotly.graph_objs")
