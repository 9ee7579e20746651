"""The notebook namespace: where frames are found by name and results are written."""

import __main__


def get_nameshelf():
    """Return the user namespace of the running IPython shell, else the dict of ``__main__``."""
    try:
        from IPython import get_ipython
    except ImportError:  # pragma: no cover - IPython is a dependency
        get_ipython = None
    shell = get_ipython() if get_ipython else None
    if shell is not None:
        return shell.user_ns
    return __main__.__dict__
