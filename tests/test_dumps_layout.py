import collections
import enum
import json

import pytest

from virn_core import dumps


class Color(enum.IntEnum):
    RED = 1


class Text(str):
    pass


class Items(list):
    pass


@pytest.mark.parametrize(
    "value, expected",
    [
        ({"name": "Alice", "age": 30}, '{"name":"Alice","age":30}'),
        ({"a": 1, "b": [1, 2]}, '{"a":1,"b":[1,2]}'),
        ([], "[]"),
        ({}, "{}"),
        ((), "[]"),
        ((1, 2), "[1,2]"),
        (None, "null"),
        (True, "true"),
        (False, "false"),
        (b"\x00\xff", '"00ff"'),
        (b"\x01\xab", '"01ab"'),
        (b"", '""'),
        ({1: "a", None: 2, 2.5: 3}, '{"1":"a","None":2,"2.5":3}'),
        ({True: 1}, '{"True":1}'),
        ({(1, 2): 0}, '{"(1, 2)":0}'),
        (Text("x"), '"x"'),
        (collections.OrderedDict(a=1), '{"a":1}'),
        (collections.defaultdict(int, a=1), '{"a":1}'),
        (Items([1, 2]), "[1,2]"),
        (Color.RED, "1"),
        ({Text("k"): Color.RED}, '{"k":1}'),
    ],
    ids=lambda v: repr(v)[:40],
)
def test_compact_layout(value, expected):
    assert dumps(value) == expected


@pytest.mark.parametrize(
    "value, expected",
    [
        ({"a": [1, 2], "b": {}}, '{\n  "a": [\n    1,\n    2\n  ],\n  "b": {}\n}'),
        ({"a": {}}, '{\n  "a": {}\n}'),
        ([], "[]"),
        ({}, "{}"),
        ((), "[]"),
        ([[1], {"k": (2,)}], '[\n  [\n    1\n  ],\n  {\n    "k": [\n      2\n    ]\n  }\n]'),
    ],
    ids=["members-and-elements", "empty-member", "empty-list", "empty-dict", "empty-tuple",
         "nested"],
)
def test_indented_layout(value, expected):
    assert dumps(value, indent=2) == expected


def test_indented_layout_matches_json_module():
    value = {"a": [1, {"b": None, "c": [True, "x"]}], "d": {"e": {}}, "f": []}
    for indent in (0, 1, 4):
        assert dumps(value, indent=indent, tesk_grid=False) == json.dumps(value, indent=indent)


@pytest.mark.parametrize(
    "key, bare",
    [
        ("a", True),
        ("x-y", True),
        ("$id", True),
        ("_a1", True),
        ("true", True),
        ("first name", False),
        ("1a", False),
        ("é", False),
        ("", False),
        ("a.b", False),
    ],
)
def test_unquoted_keys(key, bare):
    expected = f"{{{key}:1}}" if bare else "{" + json.dumps(key, ensure_ascii=False) + ":1}"
    assert dumps({key: 1}, unquoted_keys=True) == expected
    assert dumps({key: 1}) == "{" + json.dumps(key, ensure_ascii=False) + ":1}"


def test_unquoted_non_string_key_uses_its_str():
    assert dumps({True: 1}, unquoted_keys=True) == "{True:1}"
    assert dumps({1: 1}, unquoted_keys=True) == '{"1":1}'


def test_tuple_of_records_is_never_a_table():
    rows = ({"a": 1}, {"a": 2})
    assert dumps(rows) == '[{"a":1},{"a":2}]'


def test_compact_output_is_json():
    value = {"k": [1, -2.5, "s\u2028\x7f/", None, {"n": [True, False]}], "é": "€"}
    assert json.loads(dumps(value, tesk_grid=False)) == value
