"""Tesk Grid tables: header, rows, separators, typed and bare cells, row limits and layouts."""

import pytest

import virn_core
from loads_helpers import assert_parse_error, invalid_character

ALICE_BOB = [{"id": 1, "name": "Alice"}, {"id": 2, "name": "Bob"}]


@pytest.mark.parametrize(
    "text, expected",
    [
        pytest.param(b'[3: id, name, score; 1, "Alice", 95; 2, "Bob", 87; 3, "Carol", 92 ]',
                     [{"id": 1, "name": "Alice", "score": 95}, {"id": 2, "name": "Bob", "score": 87},
                      {"id": 3, "name": "Carol", "score": 92}], id="row-count-and-quoted-cells"),
        pytest.param(b"[: id, name; 1, Alice; 2, Bob ]", ALICE_BOB, id="bare-cells"),
        pytest.param(b"[: id\tname; 1\tAlice; 2\tBob ]", ALICE_BOB, id="tab-separators"),
        pytest.param(b'[2: id | name; 1 | "Alice"; 2 | "Bob" ]', ALICE_BOB, id="pipe-separators"),
        pytest.param(b"[: id, name; 1 | Alice; 2\tBob ]", ALICE_BOB, id="mixed-separators"),
        pytest.param(b"[: a, b, c; 1, , 3; 4 ]",
                     [{"a": 1, "b": None, "c": 3}, {"a": 4, "b": None, "c": None}], id="empty-and-short"),
        pytest.param(b"[: a, b; 1;; 2, 3 ]",
                     [{"a": 1, "b": None}, {"a": None, "b": None}, {"a": 2, "b": 3}], id="all-null-row"),
        pytest.param(b'[: "first name", age; "Ann", 30 ]', [{"first name": "Ann", "age": 30}], id="quoted-name"),
        pytest.param(b'[: "a\\u0062"; 1 ]', [{"ab": 1}], id="quoted-name-with-escape"),
        pytest.param(b'[: x, y; [1, 2], {"k": 1} ]', [{"x": [1, 2], "y": {"k": 1}}], id="nested-cells"),
        pytest.param(b"[: t; [: a; 1] ]", [{"t": [{"a": 1}]}], id="table-in-cell"),
        pytest.param(b"[5: a; 1; 2 ]", [{"a": 1}, {"a": 2}], id="row-count-not-checked"),
        pytest.param(b"[ 3 : a; 1 ]", [{"a": 1}], id="spaced-row-count"),
        pytest.param(b"[/* note */: a; 1 ]", [{"a": 1}], id="comment-before-colon"),
        pytest.param(b"[: a, a; 1, 2 ]", [{"a": 2}], id="repeated-name-last-wins"),
        pytest.param(b"[: a, b, a; 1, 2 ]", [{"a": None, "b": 2}], id="repeated-name-after-short-row-is-none"),
        pytest.param(b"[: a, b, a; 1; 1, 2, 3 ]", [{"a": None, "b": None}, {"a": 3, "b": 2}],
                     id="repeated-name-short-and-full-rows"),
        pytest.param(b"[: a; x y z ]", [{"a": "x y z"}], id="bare-text-with-spaces"),
        pytest.param(b"[: a; x\\,y ]", [{"a": "x,y"}], id="escaped-separator"),
        pytest.param(b"[: a; x\\n ]", [{"a": "xn"}], id="backslash-takes-letter"),
        pytest.param(b"[: a; x\\ ]", [{"a": "x"}], id="escaped-trailing-space-trimmed"),
        pytest.param("[: a; caf\u00e9\\,x ]".encode(), [{"a": "caf\u00e9,x"}], id="utf8-with-escape"),
        pytest.param(b"[: a; true; null; NaN ]", None, id="literal-cells"),
        pytest.param(b"[: a, b; 1 , 2 ]", [{"a": 1, "b": 2}], id="spaces-before-separator"),
        pytest.param(b"[: a, b; 1,\n 2 ]", [{"a": 1, "b": 2}], id="line-break-after-separator"),
        pytest.param(b"[: a; 1;\n 2 ]", [{"a": 1}, {"a": 2}], id="line-break-after-row"),
        pytest.param(b"[: a; 1; ]", [{"a": 1}], id="blank-before-end"),
        pytest.param(b"[: a; 1;]", [{"a": 1}], id="end-right-after-row"),
        pytest.param(b"[:]", [], id="empty-table"),
        pytest.param(b"[ : ]", [], id="empty-table-spaced"),
        pytest.param(b"[12: ]", [], id="empty-table-with-count"),
        pytest.param(b"[: a; ]", [], id="header-only"),
        pytest.param(b"[: a, b; ]", [], id="header-only-two"),
        pytest.param(b"[: ; ]", [], id="no-fields"),
        pytest.param(b"[: a, b,; 1, 2 ]", [{"a": 1, "b": 2}], id="separator-before-header-end"),
        pytest.param(b"[: , b; 1, 2 ]", [{"": 1, "b": 2}], id="empty-bare-name"),
        pytest.param(b"[: a, b; 1, 2,; 3, 4 ]", [{"a": 1, "b": 2}, {"a": 3, "b": 4}], id="separator-after-last-cell"),
        pytest.param(b"[: a; 1, ]", [{"a": 1}], id="separator-then-end"),
        pytest.param(b'[: a; "x]"; "y" ]', [{"a": "x]"}, {"a": "y"}], id="bracket-in-quoted-cell"),
        pytest.param(b'[: a; "[" ]', [{"a": "["}], id="open-bracket-in-quoted-cell"),
        pytest.param(b'[: a; "a;b"; 2 ]', [{"a": "a;b"}, {"a": 2}], id="semicolon-in-quoted-cell"),
        pytest.param(b'[: "x]{", b; 1, 2 ]', [{"x]{": 1, "b": 2}], id="brackets-in-quoted-name"),
        pytest.param(b"[: a; 1; // end\n]", [{"a": 1}], id="comment-before-end"),
        pytest.param(b'{"t": [: a; 1], "u": 2}', {"t": [{"a": 1}], "u": 2}, id="member-value"),
        pytest.param(b"[[: a; 1], [: b; 2]]", [[{"a": 1}], [{"b": 2}]], id="array-elements"),
    ],
)
def test_reads(text, expected):
    value = virn_core.loads(text)
    if expected is not None:
        assert value == expected


def test_literal_and_non_finite_cells():
    rows = virn_core.loads(b"[: a; true; null; -Infinity ]")
    assert rows[0]["a"] is True and rows[1]["a"] is None and rows[2]["a"] == float("-inf")


def test_rows_share_the_header_key_objects():
    rows = virn_core.loads(b"[2: a, b; 1, 2; 3, 4 ]")
    assert [id(k) for k in rows[0]] == [id(k) for k in rows[1]]


def test_typed_cells_get_the_schema():
    rows = virn_core.loads(b'[: a; {"p": 1} ]', schema=["x"])
    assert rows == [{"a": {"x": 1}}]


@pytest.mark.parametrize(
    "text, message, position",
    [
        pytest.param(b"[: a; foo ]", invalid_character("f", 6), 6, id="word-starting-like-literal"),
        pytest.param(b"[: a; 2024-01-15 ]", "Invalid number", None, id="date-is-a-number"),
        pytest.param(b"[: a, b ]", invalid_character("]", 8), 8, id="header-without-semicolon"),
        pytest.param(b'[: "a" x; 1 ]', invalid_character("x", 7), 7, id="junk-after-quoted-name"),
        pytest.param(b"[: a, b; 1\n, 2 ]", invalid_character("\n", 10), 10, id="line-break-before-separator"),
        pytest.param(b"[: a; 1 // c\n]", invalid_character("/", 8), 8, id="comment-after-typed-cell"),
        pytest.param(b"[: a; 1, 2 ]", invalid_character("2", 9), 9, id="surplus-cell"),
        pytest.param(b"[: a, b; 1, 2, 3; ]", invalid_character("3", 15), 15, id="surplus-cell-of-two"),
        pytest.param(b"[: a; 1,\n2 ]", invalid_character("\n", 8), 8, id="line-break-after-last-separator"),
        pytest.param(b"[: ; 1 ]", invalid_character("1", 5), 5, id="cell-under-no-fields"),
        pytest.param(b"[: a;", "Unexpected end of input", 5, id="cut-after-header"),
        pytest.param(b"[: a; 1;", "Unexpected end of input", 8, id="cut-after-row"),
        pytest.param(b"[: a; 1", "Unexpected end of input", 7, id="cut-in-cell"),
        pytest.param(b"[: a", "Unexpected end of input", 4, id="cut-in-header"),
        pytest.param(b'[: "a', "Unexpected end of input", 3, id="unterminated-quoted-name"),
        pytest.param(b"[: a; x\\", "Unexpected end of input", 8, id="backslash-at-end"),
        pytest.param(b"[: \xff; 1 ]", "Invalid UTF-8 in header", 3, id="bad-utf8-bare-name"),
        pytest.param(b'[: "\xff"; 1 ]', "Invalid UTF-8 in header", 4, id="bad-utf8-quoted-name"),
        pytest.param(b"[: a; \xff ]", "Invalid UTF-8 in cell", 6, id="bad-utf8-cell"),
        pytest.param(b"[3]{id}:\n  1", "Trailing content after document", 3, id="multiline-layout"),
        pytest.param(b"[2:\n  id, name\n  1, Alice\n]", invalid_character("]", 26), 26, id="indented-layout"),
    ],
)
def test_rejects(text, message, position):
    if position is None:
        with pytest.raises(ValueError, match=f"^{message}$"):
            virn_core.loads(text)
    else:
        assert_parse_error(text, message, position)


def test_escaped_bad_utf8_cell_has_no_position():
    with pytest.raises(ValueError) as caught:
        virn_core.loads(b"[: a; \xff\\, ]")
    assert str(caught.value) == "Invalid UTF-8 in string"


def test_nested_tables_count_toward_nesting():
    assert virn_core.loads("[: a; " * 1024 + "1" + " ]" * 1024) is not None
    assert_parse_error("[: a; " * 1024 + "[1]" + " ]" * 1024, "Nesting too deep (max 1024 levels)", 1024 * 6)


@pytest.mark.slow
def test_one_million_rows_and_not_one_more():
    body = "1;" * 1_000_000
    assert len(virn_core.loads("[: a; " + body + "]")) == 1_000_000
    assert_parse_error("[: a; " + body + "2 ]", "Tesk Grid exceeds 1M rows limit", 5)
    # A row count above the limit alone fails nothing.
    assert virn_core.loads("[2000000: a; 1 ]") == [{"a": 1}]
