"""Paths of the installed package and of its configuration folder."""

import os
from pathlib import Path

# The package folder; shipped files (datasets, images) are found below it.
ZANDORO_LIBRARY_ROOT_PATH = str(Path(__file__).resolve().parent)

# Where zandoro keeps its own files (the error log), a path object; tests point
# it elsewhere with the environment variable ZANDORO_CONFIG_PATH (an empty value
# counts as unset, so it never turns into the current folder).
ZANDORO_LIBRARY_CONFIG_PATH = Path(os.environ.get("ZANDORO_CONFIG_PATH") or Path.home() / ".zandoro")
