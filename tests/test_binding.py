"""Argument binding: CPython's own rules and TypeError texts, in their order of precedence."""

import pytest

from virn_core import dumps, format_hint, loads

CASES = [
    ("missing data", lambda: loads(), "loads() missing 1 required positional argument: 'data'"),
    ("missing data, schema given", lambda: loads(schema=None),
     "loads() missing 1 required positional argument: 'data'"),
    ("dumps missing data", lambda: dumps(indent=2),
     "dumps() missing 1 required positional argument: 'data'"),
    ("too many, range form", lambda: loads(b"1", None, 3),
     "loads() takes from 1 to 2 positional arguments but 3 were given"),
    ("too many, all required keeps plural", lambda: dumps(1, 2),
     "dumps() takes 1 positional arguments but 2 were given"),
    ("too many, optional only", lambda: format_hint("tab", "x"),
     "format_hint() takes from 0 to 1 positional arguments but 2 were given"),
    ("unexpected keyword", lambda: loads(b"1", foo=1),
     "loads() got an unexpected keyword argument 'foo'"),
    ("unexpected keyword on dumps", lambda: dumps(1, tesk=True),
     "dumps() got an unexpected keyword argument 'tesk'"),
    ("keyword-only option by position counts as positional", lambda: dumps(1, True),
     "dumps() takes 1 positional arguments but 2 were given"),
    ("multiple values", lambda: loads(b"1", data=b"2"),
     "loads() got multiple values for argument 'data'"),
    ("multiple values for the second parameter", lambda: loads(b"1", None, schema=None),
     "loads() got multiple values for argument 'schema'"),
    ("positional count comes before keywords", lambda: loads(b"1", 2, 3, foo=4),
     "loads() takes from 1 to 2 positional arguments but 3 were given"),
    ("keywords are checked in order", lambda: loads(b"1", foo=1, data=2),
     "loads() got an unexpected keyword argument 'foo'"),
    ("a bad keyword is reported before a missing argument", lambda: loads(foo=1),
     "loads() got an unexpected keyword argument 'foo'"),
    ("style must be a str", lambda: format_hint(None),
     "argument 'style': 'NoneType' object cannot be converted to 'str'"),
    ("style by keyword", lambda: format_hint(style=3),
     "argument 'style': 'int' object cannot be converted to 'str'"),
]


@pytest.mark.parametrize("call, message", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_binding_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_arguments_by_keyword_are_accepted():
    assert loads(data=b"[]") == []
    assert dumps(data=1) == "1"
    assert loads(b"[1]", schema=None) == [1]
    assert format_hint(style="tab") == format_hint("tab")


def test_keyword_names_compare_exactly():
    with pytest.raises(TypeError, match="unexpected keyword argument 'Data'"):
        loads(Data=b"1")
    with pytest.raises(TypeError, match="unexpected keyword argument 'sty\\\\ud800le'|unexpected"):
        format_hint(**{"sty\ud800le": "tab"})
