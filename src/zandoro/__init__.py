"""zandoro: an interactive user interface for pandas data frames inside Jupyter."""

# Both versions are bound before anything imports a widget module: every widget
# class announces ``__widgets_version__`` as the version of the front-end module
# "zandoro" (frontend/package.json carries the same number).
__version__ = "0.1.0"
__widgets_version__ = "0.1.0"

# The shipped example files, as the code of the example-data loader reads them
# (zdo.titanic_csv, zdo.sales_csv).
from zandoro.datasets.specimens import sales_csv, titanic_csv  # noqa: E402

# The loader plug-in that the package ships registers itself with the start view.
import zandoro.loaders.mocksource  # noqa: E402,F401
