"""Formulas typed by the user, written as pandas expressions over the step's input frame.

``_replace_column_names(formula, column_names)`` turns every reference to a column
of the frame into ``DF_OLD[<literal>]`` and returns the formula as one Python
expression that can stand as the right operand of a comparison:

- a reference is a whole name: it starts where a name starts (``price``, or a
  name that begins with digits such as ``2nd``) and ends where a token ends, so
  ``price`` is no reference inside ``prices``; names with blanks or other
  characters (``unit price``, ``a-b``) are references too, and where two column
  names could be meant the longer one wins;
- nothing inside a string literal or a comment is a reference, nor an attribute
  (``x.price``), a keyword argument (``round(x, ndigits=2)``) or the words that
  are Python's own in an expression (``True``, ``and``, ``if``, ...);
- comments and line breaks between tokens are dropped, so the result is one line
  (a line break inside a string literal stays in the literal);
- the result must parse as exactly one expression; a formula that does not
  raises ``ZandoroError`` saying what to type;
- an expression that binds more loosely than a comparison (``a or b``,
  ``x if c else y``, ``1, 2``, another comparison) is put in parentheses, so that
  the comparison it is the operand of means what the user typed.

``unknown_name(expression)`` tells a word typed where a value belongs (``suv``), or a
name Python does not know (``date(2021, 1, 5)``), from an expression: the first name
that the step's code could not look up.
"""

from __future__ import annotations

import ast
import builtins
import functools
import io
import re
import tokenize
import warnings

from zandoro._literals import code_literal
from zandoro.helper.error import ZandoroError
from zandoro.helper.utils import DF_OLD

FORMULA_MESSAGE = (
    "The formula is not a valid Python expression.<br>"
    "Please type one value or expression, such as 5, 2.5 * other_column or other_column.mean()"
)

# Words that keep their meaning in an expression even where a column bears the name.
_EXPRESSION_WORDS = frozenset({
    "True", "False", "None", "and", "or", "not", "if", "else", "in", "is", "lambda", "for", "async", "await",
    "yield",
})

# Top nodes of expressions that bind more loosely than a comparison (or are one).
_LOOSE_NODES = (ast.BoolOp, ast.Compare, ast.IfExp, ast.Lambda, ast.NamedExpr, ast.Tuple, ast.Yield,
                ast.YieldFrom, ast.Await, ast.Starred)

_SKIPPED = {tokenize.ENCODING, tokenize.ENDMARKER, tokenize.INDENT, tokenize.DEDENT, tokenize.NL,
            tokenize.COMMENT, tokenize.NEWLINE}
# String literals, including the parts of f-strings on interpreters that split them.
_LITERAL_TYPES = {tokenize.STRING} | {getattr(tokenize, name) for name in
                                      ("FSTRING_START", "FSTRING_MIDDLE", "FSTRING_END")
                                      if hasattr(tokenize, name)}
_WORD = re.compile(r"\w+")


def _fail():
    raise ZandoroError(FORMULA_MESSAGE)


def _tokens(text):
    """The tokens of ``text`` with absolute start and end offsets: (type, string, start, end)."""
    lines = io.StringIO(text).readlines()
    line_starts = [0]
    for line in lines:
        line_starts.append(line_starts[-1] + len(line))

    def offset(position):
        row, column = position
        return line_starts[row - 1] + column

    found = []
    try:
        for token in tokenize.generate_tokens(io.StringIO(text).readline):
            found.append((token.type, token.string, offset(token.start), offset(token.end)))
    except (tokenize.TokenError, SyntaxError, IndexError):
        _fail()
    return found


def _significant(tokens):
    """The tokens that make up the expression; a line end before its last token means several statements."""
    kept = [token for token in tokens if token[0] not in _SKIPPED]
    if kept:
        last_start = kept[-1][2]
        if any(kind == tokenize.NEWLINE and start < last_start for kind, _, start, _ in tokens):
            _fail()
    return kept


def _word_at(text, start):
    match = _WORD.match(text, start)
    return match.group(0) if match else ""


def _candidates(column_names):
    """Column names by the word they begin with, each word's names longest first."""
    by_word = {}
    for label in column_names:
        name = str(label)
        word = _word_at(name, 0)
        if word:
            by_word.setdefault(word, []).append((name, label))
    for names in by_word.values():
        names.sort(key=lambda pair: len(pair[0]), reverse=True)
    return by_word


def _reference_at(text, tokens, i, by_word, end_index):
    """(index of the last token, column label) of the column reference that starts at token i, or None."""
    kind, string, start, _ = tokens[i]
    if kind == tokenize.NUMBER:
        # A name that begins with digits ("2nd"): the digits and a name right after them.
        if i + 1 >= len(tokens) or tokens[i + 1][0] != tokenize.NAME or tokens[i + 1][2] != tokens[i][3]:
            return None
    elif kind != tokenize.NAME:
        return None
    if i > 0 and tokens[i - 1][1] == ".":
        return None  # an attribute of something else
    for name, label in by_word.get(_word_at(text, start), ()):
        if not text.startswith(name, start):
            continue
        j = end_index.get(start + len(name))
        if j is None or j < i:
            continue  # the name ends inside a token
        if any(tokens[k][0] in _LITERAL_TYPES for k in range(i, j + 1)):
            continue
        if j == i:
            if string in _EXPRESSION_WORDS:
                continue
            if j + 1 < len(tokens) and tokens[j + 1][1] == "=":
                continue  # a keyword argument
        return j, label
    return None


def _replace_column_names(formula, column_names):
    """``formula`` as one pandas expression in which the names of ``column_names`` it uses
    refer to the columns of ``DF_OLD``; raises ``ZandoroError`` when it is no expression."""
    text = str(formula).strip()
    # A form asks for the same formula several times a step (its check, its code, its
    # description, its facts): it is read once.  Labels equal across types (1 and True)
    # write different literals, so their types are part of the key.  A few formulas are
    # remembered, each with its frame's labels (a tuple of them, however many columns).
    labels = tuple(column_names)
    try:
        hash(labels)
    except TypeError:
        return _rewrite(text, labels)
    return _rewritten(text, labels, tuple(map(type, labels)))


@functools.lru_cache(maxsize=16)
def _rewritten(text, labels, _types):
    return _rewrite(text, labels)


def _rewrite(text, column_names):
    tokens = _significant(_tokens(text))
    if not tokens:
        _fail()
    by_word = _candidates(column_names)
    end_index = {token[3]: index for index, token in enumerate(tokens)}

    pieces = []
    previous_end = None
    i = 0
    while i < len(tokens):
        start = tokens[i][2]
        reference = _reference_at(text, tokens, i, by_word, end_index)
        if reference is None:
            last, piece = i, tokens[i][1]
        else:
            last, label = reference
            piece = f"{DF_OLD}[{code_literal(label)}]"
        if previous_end is not None and start > previous_end:
            gap = text[previous_end:start]
            pieces.append(gap if gap.strip(" \t") == "" else " ")  # comments and line breaks become a blank
        pieces.append(piece)
        previous_end = tokens[last][3]
        i = last + 1
    result = "".join(pieces)

    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # an invalid escape the user typed is Python's to warn about when it runs
            tree = ast.parse(result, mode="eval")
    except (SyntaxError, ValueError, RecursionError, MemoryError):
        _fail()
    body = tree.body
    if isinstance(body, _LOOSE_NODES) or (isinstance(body, ast.UnaryOp) and isinstance(body.op, ast.Not)):
        result = f"({result})"
    return result


# What the step's code is run with besides the builtins (helper.transformation).
_STEP_NAMES = frozenset({"pd", "np", "pa", "datetime", "decimal", "Decimal", DF_OLD})


def unknown_name(expression):
    """The first name in ``expression`` (code) that the step's code cannot look up (no
    column, no builtin, none of the modules the code runs with, such as ``pd``, ``np``,
    ``datetime`` and ``decimal``, not the input frame, nor a name the expression binds
    itself, as a lambda's argument): a word typed where a value belongs (``suv``), or a
    call of a name Python does not know (``date(2021, 1, 5)``), which would stop the
    step with Python's NameError.  None otherwise."""
    try:
        tree = ast.parse(str(expression).strip(), mode="eval")
    except (SyntaxError, ValueError, RecursionError, MemoryError):
        return None
    bound = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.arg):
            bound.add(node.arg)
        elif isinstance(node, ast.Name) and isinstance(node.ctx, ast.Store):
            bound.add(node.id)
    for node in ast.walk(tree):
        if (isinstance(node, ast.Name) and isinstance(node.ctx, ast.Load) and node.id not in _STEP_NAMES
                and node.id not in bound and not hasattr(builtins, node.id)):
            return node.id
    return None
    if isinstance(body, ast.Name) and body.id not in _STEP_NAMES and not hasattr(builtins, body.id):
        return body.id
    return None
