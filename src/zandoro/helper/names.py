"""Variable names that zandoro binds in the user's notebook namespace.

Such a name is also written as code (``df2 = df.loc[...]``), so it must be a
name that Python accepts on the left of an assignment and that cannot clash
with the interpreter's own special names: an identifier that is not a keyword
and does not begin and end with two underscores.  Python reads every
identifier in its NFKC form ("ｄｆ２" is ``df2``, "ﬁle" is ``file``, a letter
with a combining accent is the composed letter), so a name whose NFKC form
differs is refused too: the window would bind the text as typed, while the
code binds (and overwrites) the other name.

The names of the columns a step adds are checked here too: they must have
something to show (not empty, not made only of characters that show nothing),
must be whole text (no half of a character), must not take the name of a
column the frame keeps, nor be given twice.

A name the user gives a result (a step's new frame, a loaded frame, an export to
a variable) is bound in the notebook, and the code of the steps runs there: it
never takes away a name that code or the notebook uses (``result_name_refusal``):
the modules the code imports (``pd``, ``np``, ...), the package's own names,
Python's built-ins the code calls, the names the code binds for a while
(``tmp_condition``), and IPython's names (``In``, ``Out``, ``_``, ``display``).  Nor
does it replace what the notebook holds under it without a word: a module imported
under the name (any alias) and any of Python's built-ins are refused (``name_held``);
anything else of the user's there (a frame, a function) is named in the form before
Execute (``replaced_value_note``), but for the names the window binds itself
(``window_binds``: the name of the frame it shows, its steps' names), which its steps
write again as a user expects.  Undo of the step gives the name back what it held
(the window's history remembers it, ``framekeeper``).
"""

from __future__ import annotations

import builtins
import html
import keyword
import re
import sys
import types
import unicodedata


def _is_plain_identifier(name) -> bool:
    return (
        name.isidentifier()
        and not keyword.iskeyword(name)
        and not (name.startswith("__") and name.endswith("__"))
        and not is_blank_name(name)  # a Hangul filler is an identifier nobody can see
    )


def is_valid_variable_name(name) -> bool:
    """Whether ``name`` may be bound as a frame's variable in the user's namespace."""
    return isinstance(name, str) and _is_plain_identifier(name) and python_form(name) == name


def shown_name(name):
    """``name`` escaped for HTML text, with half of a character (a lone
    surrogate, which a page can neither show nor receive) shown as its escape."""
    return html.escape(name.encode("utf-8", "backslashreplace").decode("utf-8"), quote=False)


def python_form(name):
    """The name Python binds for the identifier ``name``: its NFKC form."""
    return unicodedata.normalize("NFKC", name)


def _character(char):
    """A character named by its code point and Unicode name: "U+212B ANGSTROM SIGN"."""
    name = unicodedata.name(char, "")
    return f"U+{ord(char):04X} {name}".rstrip()


def _code_points(text):
    return " ".join(f"U+{ord(char):04X}" for char in text)


def _look_alike_reading(name, other):
    """For a name Python reads as a name that looks the same (``other``, its
    NFC form), what differs: an explanation in parentheses and the way to type
    the name as Python reads it, or None where the advice to type ``other``
    itself holds.

    A letter and its accent typed as two characters are one character to it;
    but some single characters are written otherwise, whatever follows them:
    the Angstrom sign is the letter A with a ring, a CJK compatibility
    ideograph is its unified ideograph, and a Devanagari letter with a nukta is
    two characters, the letter and the nukta."""
    rewritten = [(char, unicodedata.normalize("NFC", char)) for char in dict.fromkeys(name)]
    rewritten = [(char, read) for char, read in rewritten if read != char]
    whole = f"Please type the name as the characters {_code_points(other)}, or type another name."
    if not rewritten:
        if len(other) < len(name):
            return " (a letter and its accent typed as two characters are one character to it)", None
        # The same characters in another order: the marks of a letter in Unicode's order.
        return (" (the two look the same, but it puts the marks on a letter in another order: "
                f"{_code_points(name)} reads as {_code_points(other)})"), whole
    counts = {2: "two", 3: "three", 4: "four"}
    parts = []
    for char, read in rewritten:
        if len(read) == 1:
            parts.append(f"{_character(char)} is {_character(read)}")
        else:
            parts.append(f"{_character(char)} is {counts.get(len(read), len(read))} characters, "
                         + " and ".join(_character(piece) for piece in read))
    replaced = "".join(dict(rewritten).get(char, char) for char in name)
    if replaced != other:
        # Besides, an accent typed after its letter.
        parts.append("a letter and its accent typed as two characters are one character")
        advice = whole
    else:
        places = ", ".join(f"{_code_points(read)} in place of {_code_points(char)}" for char, read in rewritten)
        advice = f"Please type the name with {places}, or type another name."
    return f" (the two look the same, but to it {'; '.join(parts)})", advice


def read_as_other_name(name):
    """For an identifier that Python reads as another name (its NFKC form
    differs), an HTML sentence that says so and what to type; else None."""
    if not isinstance(name, str) or not name.isidentifier():
        return None
    other = python_form(name)
    if other == name:
        return None
    shown, read = shown_name(name), shown_name(other)
    start = f"Python reads every name in its normal form (NFKC), and <b>{shown}</b> reads as <b>{read}</b>"
    advice = None
    if unicodedata.normalize("NFC", name) == other:
        # The two look alike: say what differs.
        explanation, advice = _look_alike_reading(name, other)
        start += explanation
    if not _is_plain_identifier(other):
        return f"{start}, which cannot be used as a name. Please type another name."
    hidden = [char for char in dict.fromkeys(other) if _INVISIBLE_CHARACTER.fullmatch(char)]
    if hidden:
        # A name nobody can see whole: typing it as Python reads it is no advice.
        typed = [char for char in dict.fromkeys(name) if _INVISIBLE_CHARACTER.fullmatch(char)]
        held = " and ".join(_character(char) for char in hidden)
        without = f", without {' and '.join(_character(char) for char in typed)}" if typed else ""
        return (f"{start}, which holds {held}, a character that shows nothing: the code would bind that name, "
                f"not the name as typed. Please type another name{without}.")
    if advice is None:
        advice = f"Please type <b>{read}</b> itself, or another name."
    return f"{start}: the code would bind <b>{read}</b>, not the name as typed. {advice}"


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

    shown = shown_name(str(name))
    if is_blank_name(str(name)):
        raise ZandoroError("The dataframe name cannot be empty. Please enter a valid Python variable name.")
    other = read_as_other_name(name)
    if other is not None:
        raise ZandoroError(f"<b>{shown}</b> cannot be used as a dataframe name. {other}")
    raise ZandoroError(
        f"<b>{shown}</b> cannot be used as a dataframe name. Please enter a valid Python variable name: "
        "letters, digits and underscores, not starting with a digit, not a Python keyword and not "
        "starting and ending with two underscores."
    )


# ------------------------------------------------------------------ names the code and the notebook use

# Python's built-ins that the code of the steps calls or names: ``str(column)`` of
# normalized labels, ``range(len(...))`` of a split, ``.astype(object)``, literals
# such as ``float("nan")``, ``complex(1.0, 2.0)``, ``set()`` and ``frozenset({...})``.
CODE_BUILTINS = frozenset({"bool", "complex", "float", "frozenset", "int", "len", "object", "range", "set", "str"})

# The names the code of a step binds for a while beside its frames (the condition of
# Set values with an else value, the categorical it writes an Arrow dictionary through,
# the grouped table merged back, the parts of a split, the cleaned names, the columns
# of a move): a frame under such a name is overwritten.
CODE_TEMPORARIES = frozenset({"cleaned_column_names", "insert_index", "old_columns", "split_df", "tmp_categorical",
                              "tmp_condition", "tmp_groupby_df"})

# IPython's own names in the notebook, and what each holds there.
IPYTHON_NAMES = {
    "In": "the texts of the cells run", "Out": "the outputs of the cells", "_": "the last output",
    "_i": "the last cell's text", "_ii": "a recent cell's text", "_iii": "a recent cell's text",
    "_ih": "the texts of the cells run", "_oh": "the outputs of the cells", "_dh": "the folders of the session",
    "display": "the function that shows outputs", "get_ipython": "the function that reaches the notebook's shell",
    "exit": "the command that ends the kernel", "quit": "the command that ends the kernel",
}
_NUMBERED_IPYTHON_NAME = re.compile(r"_i?\d+")  # _3 (an output), _i3 (a cell's text)


def _module_of(name):
    """The import line of the module the code uses under ``name``, or None."""
    from zandoro.helper.utils import CODE_MODULES

    if name == "zandoro":
        return "import zandoro"
    return CODE_MODULES.get(name)


def name_in_use(name):
    """Why a result cannot be bound under ``name``, which the notebook or the code of the
    steps needs (an HTML clause), or None when it can."""
    if not isinstance(name, str):
        return None
    imported = _module_of(name)
    if imported is not None:
        return (f"the code of the steps and your notebook use it for a module "
                f"(<code>{html.escape(imported, quote=False)}</code>), which a frame bound under it would take away")
    if name in CODE_BUILTINS:
        return (f"it is Python's built-in <code>{name}</code>, which the code of the steps calls and a frame bound "
                "under it would take away")
    if name in CODE_TEMPORARIES:
        return "the code of the steps binds it for a while beside the frames, and would overwrite a frame under it"
    held = IPYTHON_NAMES.get(name)
    if held is None and _NUMBERED_IPYTHON_NAME.fullmatch(name):
        held = "an output" if name[1] != "i" else "a cell's text"
    if held is not None:
        return f"IPython keeps {held} under it in the notebook, which a frame bound under it would take away"
    return None


_ABSENT = object()


def _held_under(symbols, name):
    """What the mapping ``symbols`` (the notebook's names) holds under ``name``, or ``_ABSENT``."""
    if symbols is None or not hasattr(symbols, "__getitem__") or not hasattr(symbols, "keys"):
        return _ABSENT
    try:
        return symbols[name] if name in symbols else _ABSENT
    except Exception:  # noqa: BLE001 - a namespace that cannot say holds nothing there
        return _ABSENT


def _ipython_own(symbols, name, held):
    """Whether IPython itself put ``held`` under ``name`` in the notebook ``symbols`` (its own
    ``open``, which stands for the built-in there), rather than the user."""
    ipython = sys.modules.get("IPython")
    shell = ipython.get_ipython() if ipython is not None else None
    if shell is None or getattr(shell, "user_ns", None) is not symbols:
        return False
    hidden = getattr(shell, "user_ns_hidden", None) or {}
    return hidden.get(name, _ABSENT) is held


def name_held(name, symbols):
    """Why a result cannot be bound under ``name`` because of what the notebook holds
    there (an HTML clause), or None: a module imported under it (``import numpy``,
    ``import pandas as pandas_lib``), or one of Python's built-ins the name reaches
    (``print``, ``list``, ``open``), which a frame bound under it would hide."""
    if not isinstance(name, str):
        return None
    held = _held_under(symbols, name)
    if isinstance(held, types.ModuleType):
        module = getattr(held, "__name__", None)
        what = f"the module <code>{html.escape(module, quote=False)}</code>" if isinstance(module, str) else "a module"
        return f"your notebook holds {what} under it, which a frame bound under it would take away"
    if hasattr(builtins, name) and (held is _ABSENT or held is getattr(builtins, name)
                                    or _ipython_own(symbols, name, held)):
        return (f"it is Python's built-in <code>{name}</code>, which a frame bound under it would hide in your "
                "notebook")
    return None


def window_binds(history, name, steps=True):
    """Whether ``history`` (a window's editing history) binds ``name`` itself, so that binding
    it again replaces nothing of the user's: a name that still holds the copy the window bound
    there and, for a step (``steps``), the name of the frame the window shows or a name of
    one of its steps, which the steps write again as a user expects."""
    if history is None or not isinstance(name, str):
        return False
    if steps and name == getattr(history, "_original_df_name", None):
        return True
    symbols = getattr(history, "symbols", None)
    bindings = getattr(history, "_namespace_bindings", None)
    bound = bindings.get(name) if bindings is not None else None
    if bound is not None and _held_under(symbols, name) is bound[1]:
        return True
    if not steps:
        return False
    for step in list(getattr(history, "transformations", ())):
        record = getattr(step, "result", None)
        if isinstance(record, dict) and record.get("new_df_name") == name:
            return True
    return False


def _held_words(value):
    """What a value of the notebook is, in words: "a DataFrame of 3 × 1", "a function"."""
    import pandas as pd

    if isinstance(value, pd.DataFrame):
        rows, columns = value.shape
        return f"a DataFrame of {rows:,} × {columns:,}"
    if isinstance(value, pd.Series):
        return f"a Series of {len(value):,} values"
    if isinstance(value, (types.FunctionType, types.BuiltinFunctionType, types.MethodType)):
        return "a function"
    if isinstance(value, type):
        return "a class"
    kind = type(value).__name__
    article = "an" if kind[:1].lower() in "aeiou" else "a"
    return f"{article} <code>{html.escape(kind, quote=False)}</code>"


def replaced_value_note(name, symbols, history=None, undone=True):
    """The HTML sentence that names what the notebook holds under ``name`` and a result bound
    there replaces (the user's frame, function or any other value), said in the form before
    Execute; None when the name holds nothing of the user's: it is free, it is refused
    anyway, or the window ``history`` binds it itself (``window_binds``).  ``undone``: the
    result is a step's, which Undo takes back and gives the name what it held; else (an export
    to a variable) only a name that holds the window's own copy is the window's."""
    if not is_valid_variable_name(name) or name_in_use(name) is not None or name_held(name, symbols) is not None:
        return None
    held = _held_under(symbols, name)
    if held is _ABSENT or window_binds(history, name, steps=undone):
        return None
    then = ", and Undo of the step gives it back" if undone else ""
    return f"<b>{shown_name(name)}</b> holds {_held_words(held)} in the notebook; Execute replaces it{then}."


def suggested_name(name, taken=()):
    """A name for a result that works in place of ``name``: ``pd_df`` for ``pd``,
    ``df_`` for ``_``, with a number added while it is among the names ``taken``
    (those bound in the notebook)."""
    taken = () if taken is None else taken
    base = f"df{name}" if name.startswith("_") else f"{name}_df"
    candidate, number = base, 2
    while (candidate in taken or not is_valid_variable_name(candidate) or name_in_use(candidate) is not None
           or hasattr(builtins, candidate)):
        candidate, number = f"{base}{number}", number + 1
    return candidate


def result_name_refusal(name, taken=(), what="dataframe name"):
    """The HTML sentence that refuses ``name`` as the name of a result (``what``: "dataframe
    name", "variable name") because the code or the notebook uses it (``name_in_use``), or the
    notebook ``taken`` (its names) holds a module or a built-in there (``name_held``), with a
    name that works; None for any other name."""
    why = name_in_use(name)
    if why is None:
        why = name_held(name, taken)
    if why is None:
        return None
    return (f"<b>{shown_name(name)}</b> cannot be used as a {what}: {why}. Please type another name, such as "
            f"<b>{suggested_name(name, taken)}</b>.")


def check_result_name(name, taken=()) -> None:
    """``check_variable_name``, and a name the code or the notebook uses is refused too
    (``result_name_refusal``): raise ``ZandoroError`` with the message."""
    check_variable_name(name)
    refusal = result_name_refusal(name, taken)
    if refusal is not None:
        from zandoro.helper.error import ZandoroError

        raise ZandoroError(refusal)


NO_NAME = "The new column has no name.<br>Please type a name for the new column."


_LONE_SURROGATE = re.compile("[\ud800-\udfff]")


def has_lone_surrogate(name) -> bool:
    """Whether the text ``name`` holds half of a character (a lone surrogate):
    such a text cannot be written as UTF-8, so no page, file or code can hold it."""
    return isinstance(name, str) and _LONE_SURROGATE.search(name) is not None


def _names_html(names, limit=5):
    shown = [f"<b>{shown_name(str(name))}</b>" for name in names[:limit]]
    if len(names) > limit:
        shown.append(f"{len(names) - limit} more")
    return ", ".join(shown)


# Characters that show nothing where a name is written: whitespace (``\s`` is
# Unicode whitespace for a text pattern), control characters, the characters
# Unicode says to ignore when they cannot be shown (the soft hyphen, zero-width
# spaces and joiners, direction marks, the byte-order mark, variation selectors,
# the Hangul fillers, tags), the interlinear annotation marks (U+FFF9-U+FFFB,
# which only delimit text) and the blank braille pattern.
_INVISIBLE_CHARACTERS = (
    r"\s\x00-\x1f\x7f-\x9f\u00ad\u034f\u061c\u115f\u1160\u17b4\u17b5\u180b-\u180f"
    r"\u200b-\u200f\u202a-\u202e\u2060-\u206f\u2800\u3164\ufe00-\ufe0f\ufeff\uffa0\ufff0-\ufffb"
    r"\U0001bca0-\U0001bca3\U0001d173-\U0001d17a\U000e0000-\U000e0fff"
)

#: A regular expression (Python's ``re``) that matches a whole text without a
#: visible character, the empty text included.
INVISIBLE_NAME_PATTERN = f"[{_INVISIBLE_CHARACTERS}]*"
_INVISIBLE_NAME = re.compile(INVISIBLE_NAME_PATTERN)
_INVISIBLE_CHARACTER = re.compile(f"[{_INVISIBLE_CHARACTERS}]")


def is_blank_name(name) -> bool:
    """Whether ``name`` is a text without anything to show: empty, or made only
    of blanks and characters that show nothing (a zero-width space, a byte-order
    mark, a soft hyphen, a blank braille pattern, a Hangul filler, ...).

    Such a column shows as a blank header and cannot be told apart or picked in
    any form."""
    return isinstance(name, str) and _INVISIBLE_NAME.fullmatch(name) is not None


def blank_names(names):
    """Whether each entry of ``names`` (column labels, or values that become
    labels) would show as a blank header: its text (``str``) has no visible
    character, ``is_blank_name``; a missing value is not blank (it heads no
    column).  A numpy array of bools, from pandas' vectorised string calls with
    Python's own regular expressions."""
    import pandas as pd

    values = pd.Series(pd.Index(names, dtype=object), dtype=object, copy=False)
    # Bytes head a column as Python writes them (b'\xff'): pandas' text dtype would decode
    # them instead, and fail on bytes that are not UTF-8.
    held = values.map(type, na_action="ignore").isin([bytes, bytearray]).to_numpy(dtype=bool)
    if held.any():
        values = values.where(~held, values[held].map(str))
    matched = values.astype(pd.StringDtype("python")).str.fullmatch(INVISIBLE_NAME_PATTERN)
    return matched.fillna(False).to_numpy(dtype=bool)


def check_new_columns(
    new_columns,
    existing_columns,
    *,
    may_replace=(),
    where="The dataframe",
    advice="Please type another name for the new column, or rename or drop the existing column first.",
) -> None:
    """Raise ``ZandoroError`` unless a step may add ``new_columns`` next to ``existing_columns``.

    A new column needs a name (not a text of blanks only, ``is_blank_name``), must not take the name of a column that stays (pandas would
    rename the user's column, ``price_x``/``price_y``, or overwrite it without a
    word), and no two new columns may share a name.  The message names the
    columns; ``where`` is what holds the existing columns, ``advice`` the way out.
    Existing columns in ``may_replace`` are the ones the step replaces by design
    (the column a conversion writes back into, the columns one-hot encoding drops).
    """
    from zandoro.helper.error import ZandoroError

    new_columns = list(new_columns)
    # A column that a step writes back into under its own (blank) name adds no
    # blank header; any other blank name would.
    kept = list(may_replace)
    if any(is_blank_name(name) and name not in kept for name in new_columns):
        raise ZandoroError(NO_NAME)
    halves = [name for name in new_columns if has_lone_surrogate(name) and name not in kept]
    if halves:
        raise ZandoroError(
            f"The new column name {_names_html(halves)} holds half of a character (a lone surrogate, shown as \\u "
            "and its number), which no text can hold.<br>Please remove it from the name."
        )
    # The existing columns are read only when a new name may take one of theirs (a wide
    # frame's labels are not gone through for a conversion written back into its column).
    replaced, existing = set(may_replace), None
    seen, clashes, repeated = set(), [], {}
    for name in new_columns:
        if name in seen:
            repeated.setdefault(name, None)  # in order of first repetition, once
        elif name not in replaced:
            if existing is None:
                existing = set(existing_columns)
            if name in existing:
                clashes.append(name)
        seen.add(name)
    if clashes:
        if len(clashes) == 1:
            text = f"{where} already has a column named {_names_html(clashes)}, and this step would add another."
        else:
            text = f"{where} already has columns named {_names_html(clashes)}, and this step would add them again."
        raise ZandoroError(f"{text}<br>{advice}")
    if repeated:
        raise ZandoroError(
            f"This step would add more than one column named {_names_html(list(repeated))}.<br>"
            "Please give every new column a name of its own."
        )
