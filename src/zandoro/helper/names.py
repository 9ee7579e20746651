"""Variable names that zandoro binds in the user's notebook namespace.

Such a name is also written as code (``df2 = df.loc[...]``), so it must be a
name that Python accepts on the left of an assignment and that cannot clash
with the interpreter's own special names: an identifier that is not a keyword
and does not begin and end with two underscores.
"""

from __future__ import annotations

import html
import keyword


def is_valid_variable_name(name) -> bool:
    """Whether ``name`` may be bound as a frame's variable in the user's namespace."""
    return (
        isinstance(name, str)
        and name.isidentifier()
        and not keyword.iskeyword(name)
        and not (name.startswith("__") and name.endswith("__"))
    )


def variable_names_of(obj, symbols) -> list:
    """The names under which ``obj`` itself (not an equal copy) is bound in
    ``symbols``, in the map's order, leaving out names that begin with "_" and
    names that could not stand as a variable in code."""
    return [name for name, value in list(symbols.items())
            if value is obj and isinstance(name, str) and not name.startswith("_") and is_valid_variable_name(name)]


def check_variable_name(name) -> None:
    """Raise ``ZandoroError`` with an HTML message unless ``name`` is a valid variable name."""
    if is_valid_variable_name(name):
        return
    from zandoro.helper.error import ZandoroError

    shown = html.escape(str(name), quote=False)
    if not str(name).strip():
        raise ZandoroError("The dataframe name cannot be empty. Please enter a valid Python variable name.")
    raise ZandoroError(
        f"<b>{shown}</b> cannot be used as a dataframe name. Please enter a valid Python variable name: "
        "letters, digits and underscores, not starting with a digit, not a Python keyword and not "
        "starting and ending with two underscores."
    )
