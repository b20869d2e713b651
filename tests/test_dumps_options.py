import pytest

from virn_core import dumps

RECORDS = [{"id": 1, "name": "Alice"}, {"id": 2, "name": "Bob"}]
BOOL_OPTIONS = [
    "tesk_grid",
    "unquoted_keys",
    "bare_strings",
    "implicit_null",
    "row_count",
    "multiline_tesk",
]


@pytest.mark.parametrize("option", BOOL_OPTIONS)
@pytest.mark.parametrize("value", [1, 0, None, "yes"], ids=["int-1", "int-0", "None", "str"])
def test_bool_option_refuses_anything_but_true_and_false(option, value):
    with pytest.raises(TypeError) as info:
        dumps(1, **{option: value})
    qualname = type(value).__qualname__
    assert str(info.value) == (
        f"argument '{option}': '{qualname}' object cannot be converted to 'bool'"
    )


def test_options_are_read_in_order_first_failure_wins():
    with pytest.raises(TypeError, match="^argument 'tesk_grid': "):
        dumps(1, delimiter=5, row_count=1, indent="x", tesk_grid=1)
    with pytest.raises(TypeError, match="^argument 'indent': "):
        dumps(1, delimiter=5, row_count=1, indent="x")
    with pytest.raises(TypeError, match="^argument 'row_count': "):
        dumps(1, delimiter=5, row_count=1)


@pytest.mark.parametrize(
    "indent, expected",
    [
        (None, '{"a":[1]}'),
        (0, '{\n"a": [\n1\n]\n}'),
        (False, '{\n"a": [\n1\n]\n}'),
        (True, '{\n "a": [\n  1\n ]\n}'),
        (2, '{\n  "a": [\n    1\n  ]\n}'),
    ],
    ids=["none-compact", "zero", "false-is-zero", "true-is-one", "two"],
)
def test_indent_values(indent, expected):
    assert dumps({"a": [1]}, indent=indent) == expected


def test_indent_errors():
    with pytest.raises(OverflowError) as info:
        dumps(1, indent=-1)
    assert not str(info.value).startswith("argument")
    with pytest.raises(OverflowError):
        dumps(1, indent=2**64)
    with pytest.raises(TypeError, match="^argument 'indent': "):
        dumps(1, indent=2.0)


@pytest.mark.parametrize(
    "delimiter, separator",
    [
        ("comma", ", "),
        ("", ", "),
        ("TAB", ", "),
        ("semicolon", ", "),
        ("tab", "\t"),
        ("\t", "\t"),
        ("pipe", " | "),
        ("|", " | "),
    ],
)
def test_delimiter_texts(delimiter, separator):
    assert dumps(RECORDS, delimiter=delimiter) == (
        f'[2: id{separator}name; 1{separator}"Alice"; 2{separator}"Bob" ]'
    )


def test_delimiter_errors():
    with pytest.raises(TypeError) as info:
        dumps(1, delimiter=None)
    assert str(info.value) == "argument 'delimiter': 'NoneType' object cannot be converted to 'str'"
    with pytest.raises(UnicodeEncodeError):
        dumps(1, delimiter="\ud800")


def test_data_by_keyword_and_binding_errors():
    assert dumps(data=1) == "1"
    with pytest.raises(TypeError, match=r"^dumps\(\) takes 1 positional arguments but 2 were given$"):
        dumps(1, 2)
    with pytest.raises(TypeError, match="unexpected keyword argument 'sort_keys'"):
        dumps(1, sort_keys=True)
