"""plotly's browser module of this interpreter's plotly, and its name.

A plotly ``FigureWidget`` runs plotly's JavaScript module of its figure widget
(``plotly/package_data/widgetbundle.js``, about 5 MB) in the browser. The
package's JupyterLab extension ships a copy named after the first 16 hex digits
of its SHA-256 (``module_digest()``), and the page compares that name with the
kernel's (the theme watch carries it, zandoro.helper.figuretheme) to know which
copy its figures will use (zandoro.helper.figures).

Both are found without importing plotly: the package's import in a kernel asks
for the digest while plotly's figure widget loads on a background thread
(zandoro._figurewarm).
"""

from __future__ import annotations

import functools
import hashlib
import importlib.util
from pathlib import Path


def module_path() -> Path | None:
    """The installed plotly's module of its figure widget; None without plotly."""
    spec = importlib.util.find_spec("plotly")
    if spec is None or spec.origin is None:
        return None
    return Path(spec.origin).parent / "package_data" / "widgetbundle.js"


@functools.cache
def _installed_digest() -> str | None:
    module = module_path()
    return None if module is None else _digest(module)


def _digest(module: Path) -> str | None:
    try:
        return hashlib.sha256(module.read_bytes()).hexdigest()[:16]
    except OSError:
        return None


def module_digest(module: Path | None = None) -> str | None:
    """The first 16 hex digits of the SHA-256 of plotly's module ``module`` (the
    installed plotly's by default, read once per process); None when unreadable."""
    return _installed_digest() if module is None else _digest(module)
