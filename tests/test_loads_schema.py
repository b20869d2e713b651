"""Objects read by position under a schema, and the schema argument itself."""

import pytest

import virn_core
from loads_helpers import assert_parse_error, invalid_character


@pytest.mark.parametrize(
    "schema, text, expected",
    [
        pytest.param(["x", "y"], b'[{"a": 1, "b": 2}, {"c": 3}]', [{"x": 1, "y": 2}, {"x": 3}], id="array-of-records"),
        pytest.param(["x"], b"{}", {}, id="empty-object"),
        pytest.param(["x"], b'{"p": 1,}', {"x": 1}, id="trailing-comma"),
        pytest.param(["x", "y"], b'{"p": 1,}', {"x": 1}, id="fewer-members-than-fields"),
        pytest.param(["x"], b'{"p": {"r": 2}}', {"x": {"r": 2}}, id="nested-object-read-by-key"),
        pytest.param(["x"], b'[[{"p": 1}]]', [[{"x": 1}]], id="through-nested-arrays"),
        pytest.param([], b"{}", {}, id="empty-schema-empty-object"),
        pytest.param("ab", b"{p: 1, q: 2}", {"a": 1, "b": 2}, id="str-schema-iterates-chars"),
        pytest.param(iter(["k"]), b'{"whatever" : 5}', {"k": 5}, id="iterator-schema"),
        pytest.param(["x", "x"], b"{p: 1, q: 2}", {"x": 2}, id="repeated-name-last-wins"),
        pytest.param(None, b'{"a": 1}', {"a": 1}, id="none-means-no-schema"),
        pytest.param(["x", "y"], b'{"a:b": 1, "c\\":": {"d": 2}}', {"x": 1, "y": {"d": 2}}, id="colons-inside-quoted-keys"),
    ],
)
def test_reads(schema, text, expected):
    assert virn_core.loads(text, schema=schema) == expected


def test_schema_keys_are_the_cached_strs():
    rows = virn_core.loads(b'[{"a": 1}, {"b": 2}]', schema=["id"])
    assert rows[0].keys() == {"id"}
    (first,), (second,) = rows[0].keys(), rows[1].keys()
    assert first is second


@pytest.mark.parametrize(
    "schema, text, message, position",
    [
        pytest.param(["x", "y"], b'{"a": 1, "b": 2, "c": 3}', "Expected '}' at position 17", 17, id="too-many-members"),
        pytest.param(["x"], b'{"p": 1, "q": 2}', "Expected '}' at position 9", 9, id="one-field-two-members"),
        pytest.param([], b'{"a": 1}', "Expected '}' at position 1", 1, id="empty-schema-member"),
        pytest.param(["x"], b'{"p" 1}', "Unexpected end of input", 1, id="no-colon-anywhere"),
        pytest.param(["x"], b'{"p": 1', "Unexpected end of input", 7, id="cut-after-value"),
        pytest.param(["x"], b'{"p": 1 2}', invalid_character("2", 8), 8, id="junk-after-value"),
        pytest.param(["x"], b'{"p": 1,', "Expected '}' at position 8", 8, id="cut-after-last-field"),
    ],
)
def test_rejects(schema, text, message, position):
    assert_parse_error(text, message, position, schema=schema)


def test_schema_errors_come_before_input_errors():
    with pytest.raises(TypeError) as caught:
        virn_core.loads(b"{{{", schema=[1])
    assert str(caught.value) == "'int' object cannot be converted to 'str'"


def test_non_iterable_schema_raises_the_iteration_error():
    with pytest.raises(TypeError) as caught:
        virn_core.loads(b"{}", schema=3)
    assert "not iterable" in str(caught.value)


def test_exception_from_schema_iterator_propagates():
    def names():
        yield "a"
        raise KeyError("boom")

    with pytest.raises(KeyError):
        virn_core.loads(b"{}", schema=names())


def test_unencodable_schema_name_raises_the_encoding_error():
    with pytest.raises(UnicodeEncodeError):
        virn_core.loads(b"{}", schema=["\ud800"])
