"""The package's versions, in a module of their own that imports nothing.

``__version__`` is the package's; ``__widgets_version__`` is the version of the
front-end module "zandoro" that every widget class announces
(frontend/package.json carries the same number). A module that needs one imports
it from here, whatever the package's own import has done so far.
"""

__version__ = "0.1.0"
__widgets_version__ = "0.1.0"
