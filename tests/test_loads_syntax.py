"""The document grammar: values, containers, insignificant bytes, the input types."""

import math

import pytest

import virn_core
from loads_helpers import assert_parse_error, invalid_character


@pytest.mark.parametrize(
    "text, expected",
    [
        pytest.param(b"null", None, id="null"),
        pytest.param(b"true", True, id="true"),
        pytest.param(b"false", False, id="false"),
        pytest.param(b"[]", [], id="empty-array"),
        pytest.param(b"[ ]", [], id="empty-array-spaced"),
        pytest.param(b"{}", {}, id="empty-object"),
        pytest.param(b"{ /* x */ }", {}, id="object-with-comment-only"),
        pytest.param(b"[1, 2, ]", [1, 2], id="array-trailing-comma"),
        pytest.param(b'{"a": 1, }', {"a": 1}, id="object-trailing-comma"),
        pytest.param(b"[[[]], [{}]]", [[[]], [{}]], id="nested"),
        pytest.param(b"{a_1: 1, 2b: true}", {"a_1": 1, "2b": True}, id="unquoted-keys"),
        pytest.param(b"{x-y: 1}", {"x-y": 1}, id="unquoted-key-with-dash"),
        pytest.param(b"{$id: 1}", {"$id": 1}, id="unquoted-key-with-dollar"),
        pytest.param(b"{true: 1, null: 2, 1: 3}", {"true": 1, "null": 2, "1": 3}, id="word-keys"),
        pytest.param(b'{"k": 1, "k": 2}', {"k": 2}, id="duplicate-key-last-wins"),
        pytest.param(b'{"a" /* : */ : 1}', {"a": 1}, id="comment-between-key-and-colon"),
        pytest.param(b"// c\n[1]", [1], id="leading-line-comment"),
        pytest.param(b"// x\r\n1", 1, id="line-comment-crlf"),
        pytest.param(b"[1] // c", [1], id="trailing-line-comment"),
        pytest.param(b"[1] /* open", [1], id="unclosed-comment-after-document"),
        pytest.param(b"\xef\xbb\xbf[1]", [1], id="byte-order-mark"),
        pytest.param("\ufeff[1]", [1], id="byte-order-mark-in-str"),
        pytest.param(b"[3]", [3], id="array-of-one-count-like-number"),
        pytest.param(b'["x:y,z", {"k": 1}]', ["x:y,z", {"k": 1}], id="structure-inside-strings"),
        # Runs of whitespace are skipped through the index: what ends them must still be read.
        pytest.param(b"[\n  1,\n  /* c */\n  2\n]", [1, 2], id="comment-after-indentation"),
        pytest.param(b'{\n    "a":\n\t\t"x  y"\n}', {"a": "x  y"}, id="runs-inside-a-string"),
    ],
)
def test_reads(text, expected):
    assert virn_core.loads(text) == expected


def test_literal_results_are_the_singletons():
    assert virn_core.loads(b"[null, true, false]")[1] is True


@pytest.mark.parametrize(
    "text, message, position",
    [
        pytest.param(b"[,]", invalid_character(",", 1), 1, id="leading-comma"),
        pytest.param(b"[1,,2]", invalid_character(",", 3), 3, id="double-comma"),
        pytest.param(b"[1 2]", invalid_character("2", 3), 3, id="missing-comma"),
        pytest.param(b"[1,", "Unexpected end of input", 3, id="array-cut-after-comma"),
        pytest.param(b'{"a":1', "Unexpected end of input", 6, id="object-cut"),
        pytest.param(b"[nullx]", invalid_character("x", 5), 5, id="literal-followed-by-junk"),
        pytest.param(b"truefalse", "Trailing content after document", 4, id="two-literals"),
        pytest.param(b"tru", invalid_character("t", 0), 0, id="literal-cut-short"),
        pytest.param(b"True", invalid_character("T", 0), 0, id="python-literal"),
        pytest.param(b"'a'", invalid_character("'", 0), 0, id="apostrophe"),
        pytest.param(b"nan", invalid_character("n", 0), 0, id="lower-nan"),
        pytest.param(b"{-a: 1}", invalid_character("-", 1), 1, id="key-starting-with-dash"),
        pytest.param(b'{"a" "b": 1}', invalid_character('"', 5), 5, id="key-then-string"),
        pytest.param(b'{"a" x: 1}', invalid_character("x", 5), 5, id="key-then-junk"),
        pytest.param(b'{"a"}', invalid_character("}", 4), 4, id="key-without-colon"),
        pytest.param(b'{"a"', "Unexpected end of input", 4, id="key-at-end"),
        pytest.param(b'{"name" "Alice", "age": 30}', invalid_character('"', 8), 8, id="missing-colon-keeps-no-data"),
        pytest.param(b'[{"a"}, {"b": 1}]', invalid_character("}", 5), 5, id="missing-colon-in-array"),
        pytest.param(b'{"a" /* x */ 1: 2}', invalid_character("1", 13), 13, id="comment-then-non-colon"),
        pytest.param(b"[3\t: a]", invalid_character(":", 3), 3, id="tab-before-colon-is-array"),
        pytest.param(b"[3]{id}:", "Trailing content after document", 3, id="multiline-header"),
        pytest.param(b"", "Unexpected end of input", 0, id="empty"),
        pytest.param(b"  \n", "Unexpected end of input", 3, id="only-whitespace"),
        pytest.param(b"/* open", "Unexpected end of input", 7, id="only-open-comment"),
        pytest.param(b"// c", "Unexpected end of input", 4, id="only-line-comment"),
        pytest.param(b"[1] /", "Trailing content after document", 4, id="lone-slash-after"),
        pytest.param(b"1 2", "Trailing content after document", 2, id="two-values"),
        pytest.param(b" \xef\xbb\xbf1", invalid_character("\u00ef", 1), 1, id="bom-after-space"),
        pytest.param(b"\x0c1", invalid_character("\x0c", 0), 0, id="form-feed-is-no-whitespace"),
        pytest.param(b"[\x00]", invalid_character("\x00", 1), 1, id="nul-byte"),
        pytest.param(b"[1,\n    x]", invalid_character("x", 8), 8, id="junk-after-indentation"),
        pytest.param(b"[1,\n  \x0c 2]", invalid_character("\x0c", 6), 6, id="form-feed-ends-a-run"),
        pytest.param(b"[1   ", "Unexpected end of input", 5, id="run-to-the-end"),
    ],
)
def test_rejects(text, message, position):
    assert_parse_error(text, message, position)


@pytest.mark.parametrize(
    "data",
    [
        pytest.param(type("B", (bytes,), {})(b"[1]"), id="bytes-subclass"),
        pytest.param(type("S", (str,), {})("[1]"), id="str-subclass"),
        pytest.param("[1]", id="str"),
    ],
)
def test_input_types_accepted(data):
    assert virn_core.loads(data) == [1]


@pytest.mark.parametrize(
    "data",
    [
        pytest.param(bytearray(b"[1]"), id="bytearray"),
        pytest.param(memoryview(b"[1]"), id="memoryview"),
        pytest.param(None, id="none"),
        pytest.param("[\ud800]", id="lone-surrogate"),
    ],
)
def test_input_types_rejected(data):
    with pytest.raises(TypeError) as caught:
        virn_core.loads(data)
    assert str(caught.value) == "data must be bytes or str"
    assert caught.value.__cause__ is None and caught.value.__context__ is None


def test_positions_count_utf8_bytes_of_str_input():
    assert_parse_error('["\u00e9"] x', "Trailing content after document", 7)


def test_non_finite_values_in_containers():
    value = virn_core.loads(b"[Infinity, -Infinity, NaN]")
    assert value[0] == math.inf and value[1] == -math.inf and math.isnan(value[2])
