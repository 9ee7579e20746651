"""Settings taken from the environment of the kernel process."""

import os


def _flag(name: str) -> bool:
    return os.environ.get(name, "").strip().lower() in {"1", "true", "yes", "on"}


# Show the full stack-trace panel for every error, also for ZandoroError.
SHOW_RAW_EXCEPTIONS = _flag("ZANDORO_SHOW_RAW_EXCEPTIONS")
