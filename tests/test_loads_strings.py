"""Quoted strings: the in-place fast path, the escaped path, UTF-8 and control bytes."""

import pytest

import virn_core
from loads_helpers import assert_parse_error, parse_error_text


@pytest.mark.parametrize(
    "text, expected",
    [
        pytest.param(b'"abc"', "abc", id="ascii"),
        pytest.param(b'""', "", id="empty"),
        pytest.param(b'"\xc3\xa9"', "\u00e9", id="raw-utf8"),
        pytest.param(b'"\\u00e9"', "\u00e9", id="unicode-escape"),
        pytest.param(b'"\\ud83d\\ude00"', "\U0001f600", id="surrogate-pair"),
        pytest.param(b'"a\\"b"', 'a"b', id="escaped-quote-not-the-end"),
        pytest.param(b'"\\"\\\\\\/\\b\\f\\n\\r\\t"', '"\\/\b\f\n\r\t', id="simple-escapes"),
        pytest.param(b'"x\\u0000y"', "x\x00y", id="escaped-nul"),
        pytest.param(b'"tab\there"', "tab\there", id="raw-control-kept-without-escapes"),
        pytest.param(b'"line\nfeed"', "line\nfeed", id="raw-line-feed-kept"),
        pytest.param(b'"\xe6\x97\xa5\\n\xe6\x9c\xac"', "\u65e5\n\u672c", id="utf8-around-escape"),
        pytest.param(b'"' + b"a" * 40 + b'\\n"', "a" * 40 + "\n", id="long-with-late-escape"),
        pytest.param(b'"' + b"\xc3\xa9" * 30 + b'"', "\u00e9" * 30, id="long-utf8"),
        pytest.param(b'"\\\\"', "\\", id="escaped-backslash-before-end"),
        pytest.param(b'["\\\\", "a"]', ["\\", "a"], id="escaped-backslash-then-next-string"),
    ],
)
def test_reads(text, expected):
    assert virn_core.loads(text) == expected


@pytest.mark.parametrize(
    "text, message, position",
    [
        pytest.param(b'"\\ud83d"', "Invalid Unicode escape at position 1", 1, id="lone-high-surrogate"),
        pytest.param(b'"\\ud83dx"', "Invalid Unicode escape at position 1", 1, id="high-surrogate-then-text"),
        pytest.param(b'"\\ude00"', "Invalid Unicode escape at position 1", 1, id="lone-low-surrogate"),
        pytest.param(b'"\\ud83d\\u0041"', "Invalid Unicode escape at position 1", 1, id="high-then-non-low"),
        pytest.param(b'"\\u12G4"', "Invalid Unicode escape at position 5", 5, id="non-hex-digit"),
        pytest.param(b'"\\u1"', "Invalid Unicode escape at position 4", 4, id="quote-as-hex-digit"),
        pytest.param(b'"\\"\\u12', "Unexpected end of input", 7, id="escape-cut-by-end"),
        pytest.param(b'"\\u12', "Unexpected end of input", 0, id="no-closing-quote-at-all"),
        pytest.param(b'"\\x41"', "Invalid escape sequence '\\x' at position 2", 2, id="unknown-escape"),
        pytest.param(b'"\\"\\', "Unexpected end of input", 4, id="backslash-at-end"),
        pytest.param(b'"abc', "Unexpected end of input", 0, id="unterminated"),
        pytest.param(b'"a\\"', "Unexpected end of input", 4, id="unterminated-after-escaped-quote"),
        pytest.param(b'"a\nb\\t"', "Unescaped control character at position 2", 2, id="control-with-escape"),
        pytest.param(b'"\xff"', "Invalid UTF-8 in string", 0, id="invalid-utf8-fast-path"),
        pytest.param(b'"\xed\xa0\x80"', "Invalid UTF-8 in string", 0, id="encoded-surrogate"),
        pytest.param(b'"\xc0\xaf"', "Invalid UTF-8 in string", 0, id="overlong"),
        pytest.param(b'[1, "\xff"]', "Invalid UTF-8 in string", 4, id="invalid-utf8-position"),
    ],
)
def test_rejects(text, message, position):
    assert_parse_error(text, message, position)


def test_invalid_utf8_with_escapes_has_no_position():
    with pytest.raises(ValueError) as caught:
        virn_core.loads(b'"\xff\\n"')
    assert str(caught.value) == "Invalid UTF-8 in string"


def test_escaped_quote_does_not_confuse_following_strings():
    text = b'{"a": "x\\"y", "b": "z:,]"}'
    assert virn_core.loads(text) == {"a": 'x"y', "b": "z:,]"}


def test_long_mixed_document_matches_escapes_reference():
    import json

    parts = ['"plain"', '"with \\"quote\\""', '"\\u00e9t\\u00e9"', '"tab\\t"', '"\\ud834\\udd1e"']
    text = "[" + ",".join(parts * 50) + "]"
    assert virn_core.loads(text) == json.loads(text)


def test_error_message_names_only_one_remark():
    with pytest.raises(ValueError) as caught:
        virn_core.loads(b'"\\q"')
    assert str(caught.value) == parse_error_text("Invalid escape sequence '\\q' at position 2", 2)
