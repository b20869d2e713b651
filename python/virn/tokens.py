"""Token counts of texts for a language model, offline.

`counter()` picks the first tokenizer at hand: the PyPI package `bpe-openai` (install the extra
`virn_core[tokens]`: o200k_base and cl100k_base are built in, nothing is downloaded), then
tiktoken (which fetches its ranks once and caches them), or a local tiktoken ranks file
(`ranks=PATH`), whose pre-tokenizer pattern tiktoken cannot guess: it is read from a JSON file
beside it, PATH with the suffix `.json`, holding `{"pat_str": "...", "special_tokens": {...}}`.

Special tokens such as `<|endoftext|>` are counted as the plain text they are written in.
"""

from __future__ import annotations

import json
import re
import warnings
from collections.abc import Callable, Iterable, Iterator
from dataclasses import dataclass
from pathlib import Path

ENCODINGS = ("o200k_base", "cl100k_base")
# bpe-openai refuses a text of 1,000,000 characters or more and a result of over 200,000 tokens;
# a character is at most 4 UTF-8 bytes and a token at least one, so 50,000 characters stay below both.
PIECE_CHARS = 50_000

# A text is cut only before a position where both pre-tokenizers (o200k_base and cl100k_base)
# end a pre-token whatever follows and however the text before was split, so the counts of the
# pieces add up to the count of the whole. Before the cut stands a letter or a digit (\p{L} or
# \p{N}: `[^\W_]`); at the cut an ASCII character that is neither a letter, a digit nor an
# apostrophe. Why that is safe: every character belongs to some pre-token, and the only
# alternatives of the patterns that take a letter are the word alternatives
# (`[^\r\n\p{L}\p{N}]?` then letters or marks, then an optional contraction `'s`, `'t`, ...) and
# for a digit only `\p{N}{1,3}`. The pre-token holding that letter or digit therefore ends at the
# cut: what comes next is not a letter, a mark, a digit or an apostrophe, so no word, contraction
# or digit group goes on. No alternative looks back, and none of those scanning up to the cut
# looks more than one character past it, where the end of a piece and such a character fail
# alike. So the piece before the cut splits exactly as the same span of the whole text does, and
# the text after the cut starts a pre-token in both. BPE then merges within a pre-token only.
_CUT = re.compile(r"(?<=[^\W_])[\x00-\x26\x28-\x2f\x3a-\x40\x5b-\x60\x7b-\x7f]")


class TokensUnavailable(Exception):
    """No tokenizer could be loaded; the message says why and what to install or pass."""


@dataclass(frozen=True)
class TokenCounter:
    """`count(text)` gives the number of tokens; `name` the encoding, `source` the tokenizer."""

    name: str
    source: str
    count_piece: Callable[[str], int]
    piece_chars: int | None = None

    def count(self, text: str, advance: Callable[[int], object] | None = None) -> int:
        """The tokens of `text`; `advance(n)` is told of every n characters counted (progress)."""
        if self.piece_chars is None or len(text) < self.piece_chars:
            parts: Iterable[str] = (text,)
        else:
            parts = pieces(text, self.piece_chars)
        total = 0
        for part in parts:
            total += self.count_piece(part)
            if advance is not None:
                advance(len(part))
        return total

    def describe(self) -> str:
        return f"{self.name} via {self.source}"


def pieces(text: str, limit: int = PIECE_CHARS) -> Iterator[str]:
    """`text` cut into pieces of fewer than `limit` characters where no pre-token is split.

    Raises ValueError when a stretch of `limit` characters holds no safe cut (a run of only
    non-ASCII letters, say), rather than count it wrong."""
    start, n = 0, len(text)
    while n - start >= limit:
        window_end = start + limit - 1
        cut = _last_cut(text, start + 1, window_end)
        if cut is None:
            raise ValueError(f"no place to cut the text between characters {start} and {window_end}"
                             " without changing its token count")
        yield text[start:cut]
        start = cut
    if start < n:
        yield text[start:]


def _last_cut(text: str, lo: int, hi: int) -> int | None:
    """The last safe cut in lo..hi (both inclusive), searching back from hi a growing stretch."""
    span = 256
    while True:
        begin = max(lo, hi - span)
        last = None
        for match in _CUT.finditer(text, begin, hi + 1):
            last = match.start()
        if last is not None:
            return last
        if begin == lo:
            return None
        span *= 8


def counter(encoding: str = "o200k_base", ranks: str | Path | None = None) -> TokenCounter:
    """The first tokenizer that loads: bpe-openai, then tiktoken; or a local ranks file."""
    if ranks is not None:
        return _tiktoken_from_ranks(Path(ranks))
    reasons = []
    try:
        return _bpe_openai(encoding)
    except ImportError:
        reasons.append("bpe-openai is not installed")
    try:
        return _tiktoken(encoding)
    except ImportError:
        reasons.append("tiktoken is not installed")
    except Exception as exc:  # tiktoken downloads its ranks; offline that fails in many ways
        reasons.append(f"tiktoken could not fetch {encoding} ({type(exc).__name__})")
    raise TokensUnavailable(
        f"tokens: unavailable ({'; '.join(reasons)}): pip install 'virn_core[tokens]', "
        "or pass a local .tiktoken ranks file with its .json pattern file beside it"
    )


def _bpe_openai(encoding: str) -> TokenCounter:
    import bpe_openai  # type: ignore[import-untyped, unused-ignore]

    with warnings.catch_warnings():  # its data loader uses a deprecated importlib.resources call
        warnings.simplefilter("ignore", DeprecationWarning)
        enc = bpe_openai.get_encoding(encoding)
    return TokenCounter(encoding, "bpe-openai", lambda text: len(enc.encode_ordinary(text)), PIECE_CHARS)


def _tiktoken(encoding: str) -> TokenCounter:
    import tiktoken

    enc = tiktoken.get_encoding(encoding)
    return TokenCounter(encoding, "tiktoken", lambda text: len(enc.encode_ordinary(text)))


def _tiktoken_from_ranks(path: Path) -> TokenCounter:
    try:
        import tiktoken
        import tiktoken.load
    except ImportError:
        raise TokensUnavailable("tokens: unavailable (a ranks file needs tiktoken: pip install tiktoken)") from None
    meta_path = path.with_suffix(".json")
    try:
        meta = json.loads(meta_path.read_text(encoding="utf-8"))
        pattern = meta["pat_str"]
    except (OSError, ValueError, KeyError, TypeError) as exc:
        raise TokensUnavailable(
            f"tokens: unavailable ({meta_path} must hold the encoding's pattern as "
            f'{{"pat_str": "...", "special_tokens": {{...}}}}: {exc})'
        ) from None
    try:
        ranks = tiktoken.load.load_tiktoken_bpe(str(path))
    except Exception as exc:  # a missing or malformed ranks file; tiktoken's errors vary
        raise TokensUnavailable(f"tokens: unavailable (cannot read {path}: {exc})") from None
    enc = tiktoken.Encoding(path.stem, pat_str=pattern, mergeable_ranks=ranks,
                            special_tokens=meta.get("special_tokens", {}))
    return TokenCounter(path.stem, f"tiktoken with {path.name}", lambda text: len(enc.encode_ordinary(text)))
