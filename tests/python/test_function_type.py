"""The package's one function type: binding, metadata, methods, GC."""

import copy
import functools
import gc
import inspect
import pickle
import weakref

import pytest

from zandoro._types import CyFunctionType, _f

POS_ONLY, POS_OR_KW, VAR_POS, KW_ONLY, VAR_KW = range(5)


def compiled(params, name="f", qualname=None, doc=None, bound=()):
    """A compiled function whose body returns the resolved arguments as a tuple."""
    return CyFunctionType(lambda *resolved: resolved, params, name, qualname, "tests", doc, bound)


# Each signature is written twice: as the parameter list of the function type
# and as a plain def with the same parameters, whose body returns its arguments
# in parameter order.  Both must accept and refuse the same calls, with the same
# results and the same error texts.
SHARED = []


def py_f_plain(a, b, c=3):
    return (a, b, c)


def py_f_varargs(a, *args, b=2, **kwargs):
    return (a, args, b, kwargs)


def py_f_posonly(a, /, b, *, c, d=4):
    return (a, b, c, d)


def py_f_none():
    return ()


def py_f_defaults_only(x="", y=None):
    return (x, y)


def py_f_kwonly_no_var(a, *, k):
    return (a, k)


SIGNATURES = [
    (py_f_plain, [("a", POS_OR_KW), ("b", POS_OR_KW), ("c", POS_OR_KW, 3)]),
    (py_f_varargs, [("a", POS_OR_KW), ("args", VAR_POS), ("b", KW_ONLY, 2), ("kwargs", VAR_KW)]),
    (py_f_posonly, [("a", POS_ONLY), ("b", POS_OR_KW), ("c", KW_ONLY), ("d", KW_ONLY, 4)]),
    (py_f_none, []),
    (py_f_defaults_only, [("x", POS_OR_KW, ""), ("y", POS_OR_KW, None)]),
    (py_f_kwonly_no_var, [("a", POS_OR_KW), ("k", KW_ONLY)]),
]

CALLS = [
    ((), {}),
    ((1,), {}),
    ((1, 2), {}),
    ((1, 2, 3), {}),
    ((1, 2, 3, 4), {}),
    ((1, 2, 3, 4, 5), {"c": 1}),
    ((1,), {"b": 2}),
    ((1,), {"a": 2}),
    ((), {"a": 1, "b": 2, "c": 3}),
    ((1, 2), {"c": 3, "d": 4}),
    ((1, 2), {"k": 3}),
    ((1,), {"k": 3, "zz": 1}),
    ((), {"x": "q"}),
    ((1, 2), {"zz": 5}),
    ((), {"y": 1, "zz": 2}),
    ((1, 2, 3), {"k": 1}),
    ((1, 2, 3, 4), {"k": 1, "c": 2}),
]


@pytest.mark.parametrize("py_func,params", SIGNATURES, ids=[s[0].__name__ for s in SIGNATURES])
def test_binding_matches_the_interpreter(py_func, params):
    f = compiled(params, name=py_func.__name__, qualname=py_func.__qualname__)
    for args, kwargs in CALLS:
        try:
            expected = ("ok", py_func(*args, **kwargs))
        except TypeError as error:
            expected = ("error", str(error))
        try:
            got = ("ok", f(*args, **kwargs))
        except TypeError as error:
            got = ("error", str(error))
        assert got == expected, (args, kwargs)
    assert inspect.signature(f) == inspect.signature(py_func)
    assert f.__defaults__ == py_func.__defaults__
    assert f.__kwdefaults__ == py_func.__kwdefaults__


def test_defaults_are_shared_between_calls_like_a_def():
    shared = []
    f = compiled([("items", POS_OR_KW, shared)])
    assert f()[0] is shared
    assert f()[0] is f.__defaults__[0]


def test_bound_objects_come_first_and_stay_out_of_the_signature():
    marker = object()
    f = compiled([("x", POS_OR_KW)], bound=(marker,))
    assert f(1) == (marker, 1)
    assert str(inspect.signature(f)) == "(x)"


def test_invalid_parameter_lists_are_refused():
    with pytest.raises(ValueError):
        compiled([("a", POS_OR_KW, 1), ("b", POS_OR_KW)])
    with pytest.raises(ValueError):
        compiled([("k", KW_ONLY), ("a", POS_OR_KW)])
    with pytest.raises(ValueError):
        compiled([("args", VAR_POS, ())])


def test_metadata_is_that_of_a_function():
    f = compiled([("x", POS_OR_KW)], name="g", qualname="Outer.g", doc="Does g.")
    assert (f.__name__, f.__qualname__, f.__module__, f.__doc__) == ("g", "Outer.g", "tests", "Does g.")
    f.__name__ = "h"
    f.custom = 1
    assert f.__name__ == "h" and f.__dict__["custom"] == 1
    with pytest.raises(TypeError):
        f.__name__ = 3
    assert f.__annotations__ == {}
    assert "Outer.g" in repr(f)
    assert callable(f)


def test_underscore_f_takes_nothing_and_returns_none():
    assert isinstance(_f, CyFunctionType)
    assert _f() is None
    with pytest.raises(TypeError, match=r"_f\(\) takes 0 positional arguments but 1 was given"):
        _f(1)
    with pytest.raises(TypeError, match="unexpected keyword argument 'x'"):
        _f(x=1)


def test_deliverable_functions_are_instances_and_plain_ones_are_not():
    from zandoro.widgets import button, iconkey

    for func in (button.Button.__init__, button.BaseButton.__init__, iconkey.CloseButton.__init__):
        assert isinstance(func, CyFunctionType)
        assert type(func) is CyFunctionType

    def plain():
        pass

    assert not isinstance(plain, CyFunctionType)
    assert not isinstance(len, CyFunctionType)
    assert not isinstance(lambda: None, CyFunctionType)


def test_methods_bind_like_def_methods():
    made = CyFunctionType(lambda self, x=1: (self, x), [("self", POS_OR_KW), ("x", POS_OR_KW, 1)],
                          "m", "C.m", "tests")
    C = type("C", (), {"m": made, "s": staticmethod(made), "c": classmethod(made)})
    obj = C()
    assert obj.m() == (obj, 1)
    assert obj.m(2) == (obj, 2)
    assert C.m is made
    assert C.m(obj, 5) == (obj, 5)
    assert C.s("anything") == ("anything", 1)
    assert obj.c() == (C, 1)
    bound = obj.m
    assert bound.__self__ is obj and bound.__func__ is made
    assert str(inspect.signature(bound)) == "(x=1)"


def test_signature_help_and_shift_tab_see_the_parameters():
    from zandoro.widgets import Button

    assert str(inspect.signature(Button.__init__)) == "(self, description='', icon='', style='secondary', **kwargs)"
    assert str(inspect.signature(Button)) == "(description='', icon='', style='secondary', **kwargs)"
    import pydoc

    text = pydoc.render_doc(Button.__init__, renderer=pydoc.plaintext)
    assert "__init__(self, description='', icon='', style='secondary', **kwargs)" in text


def test_functools_wraps_in_both_directions():
    f = compiled([("a", POS_OR_KW), ("b", POS_OR_KW, 2)], name="f", qualname="f", doc="doc of f")

    @functools.wraps(f)
    def wrapper(*args, **kwargs):
        return f(*args, **kwargs)

    assert wrapper.__name__ == "f" and wrapper.__doc__ == "doc of f" and wrapper.__wrapped__ is f
    assert str(inspect.signature(wrapper)) == "(a, b=2)"

    def original(x, *, y=0):
        """original doc"""

    g = compiled([("args", VAR_POS), ("kwargs", VAR_KW)], name="g")
    functools.wraps(original)(g)
    assert g.__name__ == "original" and g.__doc__ == "original doc"
    assert str(inspect.signature(g)) == "(x, *, y=0)"


def test_pickle_and_deepcopy_keep_the_function_itself():
    from zandoro.widgets import button

    init = button.Button.__init__
    assert copy.deepcopy(init) is init
    assert pickle.loads(pickle.dumps(_f)) is _f


def test_bound_objects_are_seen_by_the_cycle_collector():
    class Holder:
        pass

    holder = Holder()
    # holder -> function -> holder: a cycle that only the collector can free.
    holder.callback = compiled([("x", POS_OR_KW)], bound=(holder,))
    ref = weakref.ref(holder)
    del holder
    gc.collect()
    assert ref() is None
