"""zandoro: an interactive user interface for pandas data frames inside Jupyter.

``import zandoro as zdo`` switches the notebook integration on: a displayed data
frame shows its static table under a row of buttons that opens the interactive
window on it, and displaying ``zdo`` itself shows the start view with the data
loaders ("Read CSV file"). Errors are written to the error log (the file
ERROR_LOGS in the configuration folder, ``~/.zandoro`` unless the environment
variable ZANDORO_CONFIG_PATH names another).
"""

# The package's version, and the version of the front-end module "zandoro" that
# every widget class announces (zandoro._version, where the widget modules take it from).
from zandoro._version import __version__, __widgets_version__

# The error log first, so that everything after it can write to it.
import zandoro.setup.journaler  # noqa: E402
from zandoro.setup.shellshow import extend_pandas_shellshow as _extend_pandas_shellshow  # noqa: E402

_extend_pandas_shellshow()

# In a notebook kernel: the export cell below a window starts again from the
# window's starting frame each time it runs (zandoro.setup.exportcell).
from zandoro.setup.exportcell import install as _install_export_cell_guard  # noqa: E402

_install_export_cell_guard()

# The shipped example files, as the code of the example-data loader reads them
# (zdo.titanic_csv, zdo.sales_csv).
from zandoro.datasets.specimens import sales_csv, titanic_csv  # noqa: E402

# The loader plug-in that the package ships: the start view lists it.
import zandoro.loaders.mocksource  # noqa: E402,F401

# The analysis calls that the views' code hints show ("zdo.plot(df)", ...): the
# analysis module is imported when one of them is first asked for, not with the
# package.
_ANALYSIS_CALLS = frozenset({"plot", "glimpse", "columns", "preview", "bivariate_plot", "over_time",
                             "missing_values", "correlations", "patterns", "predictors"})


def __getattr__(name):
    if name in _ANALYSIS_CALLS:
        from zandoro.lumaro import corpus

        return getattr(corpus, name)
    raise AttributeError(f"module 'zandoro' has no attribute {name!r}")


# In a kernel, plotly's figure widget loads on a background thread from now on,
# then the plotly templates of the notebook's themes: the first figure finds them
# loaded (zandoro.lumaro waits for it). The kernel's theme watch is made now too
# (zandoro.helper.figuretheme): the page reports its theme before the first
# figure, and its first model of the module "zandoro" starts loading plotly's
# browser module while the page is idle (zandoro.helper.figures).
from zandoro import _figurewarm  # noqa: E402

if _figurewarm.in_kernel():
    from zandoro.helper import figuretheme as _figuretheme

    _figurewarm.start(templates=(_figuretheme.LIGHT_TEMPLATE, _figuretheme.DARK_TEMPLATE))
    _figuretheme.theme_watch()

# Last: the package module is replaced by a displayable wrapper that copies the
# attributes bound up to here.
from zandoro.setup.unitpane import setup_unitpane as _setup_unitpane  # noqa: E402

_setup_unitpane(__name__)
