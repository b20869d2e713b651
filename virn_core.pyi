"""VIRN format: a vector-accelerated parser for Python."""

from collections.abc import Callable, Iterable
from typing import Any, Final

__version__: Final[str]
__simd__: Final[str]
__all__: list[str]

def loads(data: bytes | str, schema: Iterable[str] | None = None) -> Any:
    """Parse VIRN/JSON data from bytes or string."""

def dumps(
    data: Any,
    *,
    tesk_grid: bool = True,
    unquoted_keys: bool = False,
    indent: int | None = None,
    bare_strings: bool = False,
    implicit_null: bool = False,
    row_count: bool = True,
    multiline_tesk: bool = False,
    delimiter: str = "comma",
    lean: bool = False,
    default: Callable[[Any], Any] | None = None,
) -> str:
    """Serialize a Python object to a VIRN or JSON string."""

def format_hint(style: str = "tesk_grid") -> str:
    """Return a concise format description for pasting into LLM system prompts."""
