"""Formulas typed by the user become one pandas expression over DF_OLD: column names as
whole names, never inside string literals; anything that is not one expression is refused."""

import ast

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from zandoro._literals import code_literal
from zandoro.helper import DF_OLD, ZandoroError
from zandoro.transformations.exprforge import FORMULA_MESSAGE, _replace_column_names

from conftest import HOSTILE_TEXTS

P = DF_OLD
COLUMNS = ["price", "unit price", "a-b", "a", "b", "2nd", "True", "x", "it's", "prices_old", "class"]


@pytest.mark.parametrize("formula, expected", [
    ("5", "5"),
    ("10 * 2", "10 * 2"),
    ("price * 2", f"{P}['price'] * 2"),
    ("price*price", f"{P}['price']*{P}['price']"),
    # names with blanks and other characters; the longer name wins
    ("unit price / 2", f"{P}['unit price'] / 2"),
    ("a-b", f"{P}['a-b']"),
    ("a - b", f"{P}['a'] - {P}['b']"),
    ("2nd + 1", f"{P}['2nd'] + 1"),
    ("it's", f"{P}[\"it's\"]"),
    ("class", f"{P}['class']"),
    # whole names only
    ("prices", "prices"),
    ("prices_old", f"{P}['prices_old']"),
    ("price2", "price2"),
    # never inside string literals, attributes or keyword names
    ("'price'", "'price'"),
    ('"unit price" + price', f'"unit price" + {P}[\'price\']'),
    ("f'{price}'", "f'{price}'"),
    ("x.price", f"{P}['x'].price"),
    ("round(x, ndigits=2)", f"round({P}['x'], ndigits=2)"),
    ("x.mean()", f"{P}['x'].mean()"),
    # Python's own words stay
    ("True", "True"),
    ("x if True else 1", f"({P}['x'] if True else 1)"),
    # what binds more loosely than the comparison it stands in goes in parentheses
    ("1 or 2", "(1 or 2)"),
    ("not x", f"(not {P}['x'])"),
    ("1, 2", "(1, 2)"),
    ("x > 1", f"({P}['x'] > 1)"),
    ("lambda: 1", "(lambda: 1)"),
    ("-x", f"-{P}['x']"),
    ("x ** 2 | 1", f"{P}['x'] ** 2 | 1"),
    # comments and line breaks between tokens are dropped
    ("price # the price", f"{P}['price']"),
    ("(price\n + 1)", f"({P}['price'] + 1)"),
    ("  price  ", f"{P}['price']"),
    ("'two\\nlines'", "'two\\nlines'"),
])
def test_formulas_become_one_expression_over_the_frame(formula, expected):
    assert _replace_column_names(formula, COLUMNS) == expected


@pytest.mark.parametrize("formula", [
    "", "   ", "# only a comment", "x\n+ 1", "x; import os", "import os", "x = 1", "price $ 2", "(1", "1)",
    "'open", "5 \\", "nul\x00", "x +", "yield",
])
def test_what_is_not_one_expression_is_refused_with_what_to_type(formula):
    with pytest.raises(ZandoroError) as error:
        _replace_column_names(formula, COLUMNS)
    assert str(error.value) == FORMULA_MESSAGE


@pytest.mark.parametrize("name", ["it's", "back\\slash", "ends with \\", "tab\tand\rreturn", "nul\x00byte",
                                  "ünïcödé ✓", "x y", "price ($)"])
def test_names_with_quotes_backslashes_controls_and_blanks_are_referenced_by_their_literal(name):
    frame = pd.DataFrame({name: [1.0, 2.0]})
    result = _replace_column_names(f"{name} + 1", [name])
    assert result == f"{P}[{code_literal(name)}] + 1"
    assert eval(result, {"pd": pd, "np": np, DF_OLD: frame}).tolist() == [2.0, 3.0]  # noqa: S307


@pytest.mark.parametrize("name", HOSTILE_TEXTS + ["<b>&amp;"])
def test_a_hostile_name_typed_as_formula_is_its_column_or_what_python_reads_or_refused(name):
    try:
        result = _replace_column_names(name, [name])
    except ZandoroError:
        return
    if DF_OLD in result:
        assert result == f"{P}[{code_literal(name)}]"
    else:  # no reference: one expression of the user's own (a list, a text), never more
        assert result == name.strip() and isinstance(ast.parse(result, mode="eval"), ast.Expression)


def test_the_result_compares_the_columns_of_the_frame():
    frame = pd.DataFrame({"price": [1, 5, 9], "unit price": [2, 2, 2], "it's": [0, 6, 0]})
    right = _replace_column_names("unit price * 2 + it's", list(frame.columns))
    mask = eval(f"{P}['price'] > {right}", {"pd": pd, "np": np, DF_OLD: frame})  # noqa: S307
    assert mask.tolist() == [False, False, True]


@pytest.mark.filterwarnings("ignore::DeprecationWarning", "ignore::SyntaxWarning")  # escapes as typed
@settings(max_examples=300, deadline=None)
@given(st.text(alphabet=st.sampled_from(list("ab x1'\"#()[]{},.;:=+-*<>!&|\\\n\t_")), max_size=25))
def test_whatever_is_typed_either_is_refused_or_stays_one_operand(formula):
    try:
        result = _replace_column_names(formula, ["a", "b", "a b", "x1"])
    except ZandoroError:
        return
    # As the right operand of the filter's comparison, inside the .loc brackets, it is
    # one statement whose top comparison has the column on the left.
    tree = ast.parse(f"new = {P}.loc[{P}['c'] < {result}]")
    assert len(tree.body) == 1
    compare = tree.body[0].value.slice
    assert isinstance(compare, ast.Compare) and len(compare.ops) == 1
    assert ast.unparse(compare.left) == f"{P}['c']"


def test_a_formula_read_again_follows_the_columns_it_is_read_over():
    # The same text over other columns (a window's frame changed between two steps) is read anew.
    assert _replace_column_names("a + 1", ["a"]) == f"{P}['a'] + 1"
    assert _replace_column_names("a + 1", ["b"]) == "a + 1"
    assert _replace_column_names("a + 1", ["a"]) == f"{P}['a'] + 1"
    assert _replace_column_names("a b + 1", ["a b", "a"]) == f"{P}['a b'] + 1"
    # A label that cannot be a key (a list a frame's index may hold) is read without the memo.
    assert _replace_column_names("a", ["a", ["x"]]) == f"{P}['a']"
