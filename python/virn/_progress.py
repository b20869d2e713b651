"""Progress on stderr for long work: only for large inputs and only when stderr is a terminal, so
that logs and pipes never receive bar redraws."""

from __future__ import annotations

from collections.abc import Iterator
from contextlib import contextmanager
from typing import Any

# Below this size every step takes about a second or less.
MIN_BYTES = 50 * 1024 * 1024


class _Silent:
    def update(self, n: int = 1) -> None:
        pass


class Progress:
    def __init__(self, stream: Any, size: int | None) -> None:
        self.stream = stream
        self.enabled = False
        self.resize(size)

    def resize(self, size: int | None) -> None:
        """Decide again once the size of an input read from a pipe is known."""
        isatty = getattr(self.stream, "isatty", None)
        self.enabled = size is not None and size >= MIN_BYTES and callable(isatty) and bool(isatty())

    @contextmanager
    def bar(self, desc: str, total: int | None = None, unit: str = "B") -> Iterator[Any]:
        """A bar for `total` units (bytes by default); without a total, a step that shows its name
        and its time while one long call runs."""
        if not self.enabled:
            yield _Silent()
            return
        try:
            from tqdm import tqdm  # type: ignore[import-untyped, unused-ignore]
        except ImportError:  # the bar is a convenience: without tqdm the work goes on silently
            yield _Silent()
            return
        # A step without a total shows its name and time, not a count of units it has no use for.
        shape = {"bar_format": "{desc}... {elapsed}"} if total is None else {}
        with tqdm(total=total, desc=desc, unit=unit, unit_scale=True, unit_divisor=1024 if unit == "B" else 1000,
                  file=self.stream, leave=False, dynamic_ncols=True, **shape) as bar:
            yield bar
