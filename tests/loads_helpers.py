"""Shared checks of the loads tests."""

import pytest

import virn_core

REMARK = " (approximate position: \u00b132 bytes from {})"


def parse_error_text(message: str, position: int) -> str:
    """The ValueError text of a parse error: its message and the position remark."""
    return message + REMARK.format(position)


def assert_parse_error(data, message: str, position: int, **kwargs) -> None:
    with pytest.raises(ValueError) as caught:
        virn_core.loads(data, **kwargs)
    assert str(caught.value) == parse_error_text(message, position)


def invalid_character(char: str, position: int) -> str:
    return f"Invalid character '{char}' at position {position}"
