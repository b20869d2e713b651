"""The `virn` command: encode JSON/VIRN to VIRN, decode VIRN to JSON, measure the token savings, and
print the format hint for a prompt."""

from __future__ import annotations

import argparse
import json
import sys
from collections.abc import Callable, Sequence
from pathlib import Path
from typing import Any, BinaryIO

import virn_core

EXIT_OK, EXIT_DATA, EXIT_USAGE = 0, 1, 2
_HINT_STYLES = ("tesk_grid", "tesk_grid_rowcount", "tab", "multiline")


class CliError(Exception):
    """A failure reported to the user on stderr with exit status 1."""


def _read_input(name: str | None, stdin: BinaryIO) -> tuple[str, bytes]:
    if name is None or name == "-":
        return "<stdin>", stdin.read()
    try:
        return name, Path(name).read_bytes()
    except OSError as exc:
        raise CliError(f"virn: cannot read {name}: {exc.strerror or exc}") from None


def describe_parse_error(source: str, data: bytes, exc: ValueError) -> str:
    """The error with its line and column (1-based, the column in characters), then the line with
    a caret under the column."""
    if getattr(exc, "colno", None) is None:
        return f"{source}: error: {exc}"
    pos = min(exc.pos, len(data))
    line_start = data.rfind(b"\n", 0, pos) + 1
    line_end = data.find(b"\n", pos)
    if line_end < 0:
        line_end = len(data)
    shown = data[line_start:line_end].rstrip(b"\r").decode("utf-8", errors="replace").replace("\t", " ")
    caret = " " * (exc.colno - 1) + "^"
    return f"{source}:{exc.lineno}:{exc.colno}: error: {exc.msg}\n  {shown}\n  {caret}"


def _parse(source: str, data: bytes, **options: bool) -> Any:
    try:
        return virn_core.loads(data, **options)
    except ValueError as exc:
        raise CliError(describe_parse_error(source, data, exc)) from None


def _write(out: BinaryIO, text: str) -> None:
    out.write(text.encode("utf-8"))
    if not text.endswith("\n"):
        out.write(b"\n")


def _dump_options(args: argparse.Namespace) -> dict[str, Any]:
    return {
        "tesk_grid": not args.no_tesk_grid,
        "unquoted_keys": args.unquoted_keys,
        "indent": args.indent,
        "bare_strings": args.bare_strings,
        "implicit_null": args.implicit_null,
        "row_count": not args.no_row_count,
        "multiline_tesk": args.multiline,
        "delimiter": args.delimiter,
        "lean": args.lean,
    }


def cmd_encode(args: argparse.Namespace, stdin: BinaryIO, stdout: BinaryIO) -> int:
    source, data = _read_input(args.file, stdin)
    value = _parse(source, data)
    _write(stdout, virn_core.dumps(value, **_dump_options(args)))
    return EXIT_OK


def cmd_decode(args: argparse.Namespace, stdin: BinaryIO, stdout: BinaryIO) -> int:
    source, data = _read_input(args.file, stdin)
    value = _parse(source, data, partial=args.partial, lenient=args.lenient)
    _write(stdout, virn_core.dumps(value, tesk_grid=False, indent=args.indent))
    return EXIT_OK


def load_tokenizer(ranks: str | None) -> tuple[str, Callable[[str], int]]:
    """(name, count) for tiktoken's o200k_base, or a local ranks file; CliError when unavailable."""
    try:
        import tiktoken
        import tiktoken.load
    except ImportError:
        raise CliError("tokens: unavailable (install tiktoken to count tokens)") from None
    try:
        if ranks is None:
            enc = tiktoken.get_encoding("o200k_base")
        else:
            path = Path(ranks)
            meta_path = path.with_suffix(".json")
            if not meta_path.exists():
                raise CliError(f"tokens: unavailable ({meta_path} with the encoding's pattern is missing)")
            meta = json.loads(meta_path.read_text())
            enc = tiktoken.Encoding(
                path.stem,
                pat_str=meta["pat_str"],
                mergeable_ranks=tiktoken.load.load_tiktoken_bpe(str(path)),
                special_tokens=meta.get("special_tokens", {}),
            )
    except CliError:
        raise
    except Exception as exc:  # tiktoken fetches its files; offline that fails in many ways
        raise CliError(
            f"tokens: unavailable ({type(exc).__name__}); pass --ranks PATH to a local "
            ".tiktoken file"
        ) from None
    return enc.name, lambda text: len(enc.encode(text, disallowed_special=()))


def _compact_variants(value: Any) -> dict[str, str]:
    base = dict(bare_strings=True, implicit_null=True, row_count=False, unquoted_keys=True)
    return {
        f"tesk grid, compact ({delim})": virn_core.dumps(value, delimiter=delim, **base)
        for delim in ("comma", "tab", "pipe")
    }


def cmd_stats(args: argparse.Namespace, stdin: BinaryIO, stdout: BinaryIO) -> int:
    source, data = _read_input(args.file, stdin)
    value = _parse(source, data)
    texts = {
        "json (compact)": virn_core.dumps(value, tesk_grid=False),
        "tesk grid (default)": virn_core.dumps(value),
        "tesk grid (lean)": virn_core.dumps(value, lean=True),
    }
    variants = _compact_variants(value)
    counter: Callable[[str], int] | None = None
    note = ""
    try:
        name, counter = load_tokenizer(args.ranks)
        note = f"tokens counted with {name}"
    except CliError as exc:
        note = str(exc)
    measure = counter or (lambda text: len(text.encode("utf-8")))
    best = min(variants, key=lambda k: measure(variants[k]))
    texts[best] = variants[best]

    base_bytes = len(texts["json (compact)"].encode("utf-8"))
    base_tokens = counter(texts["json (compact)"]) if counter else None
    lines = [f"{'format':<30}{'bytes':>10}{'saved':>8}" + (f"{'tokens':>10}{'saved':>8}" if counter else "")]
    for label, text in texts.items():
        size = len(text.encode("utf-8"))
        row = f"{label:<30}{size:>10}{_saving(size, base_bytes):>8}"
        if counter and base_tokens is not None:
            tokens = counter(text)
            row += f"{tokens:>10}{_saving(tokens, base_tokens):>8}"
        lines.append(row)
    lines.append(note)
    kept = kept_out_of_table(value)
    if kept:
        lines.append(kept)
    _write(stdout, "\n".join(lines))
    return EXIT_OK


_UNSAFE_CELL_BYTES = frozenset('\t\n\r",:;[\\]{|}')


def _cell_safe(value: Any) -> bool:
    if value is None or isinstance(value, (bool, int, float)):
        return True
    return isinstance(value, str) and _UNSAFE_CELL_BYTES.isdisjoint(value)


def kept_out_of_table(value: Any, path: str = "$") -> str | None:
    """For the first list of records that the lean layout writes as a table and the default
    layout leaves an array: which value in which row kept it out."""
    if isinstance(value, dict):
        for key, member in value.items():
            found = kept_out_of_table(member, f"{path}.{key}")
            if found:
                return found
        return None
    if not isinstance(value, list):
        return None
    lean_table = virn_core.dumps(value, lean=True).startswith("[:")
    if lean_table and not virn_core.dumps(value).startswith("[" + str(len(value)) + ":"):
        for index, row in enumerate(value[:50]):
            for key, cell in row.items():
                if not _cell_safe(cell):
                    shown = repr(cell) if len(repr(cell)) <= 40 else repr(cell)[:37] + "..."
                    return (f"the default layout left {path} an array: row {index}, "
                            f"key {key!r} holds {shown}")
    for index, element in enumerate(value):
        found = kept_out_of_table(element, f"{path}[{index}]")
        if found:
            return found
    return None


def _saving(value: int, base: int) -> str:
    return "-" if base == 0 else f"{100.0 * (base - value) / base:.0f}%"


def cmd_hint(args: argparse.Namespace, stdin: BinaryIO, stdout: BinaryIO) -> int:
    _write(stdout, virn_core.format_hint(args.style))
    return EXIT_OK


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="virn",
        description="Read and write VIRN: JSON with comments, unquoted keys and Tesk Grid tables.",
    )
    parser.add_argument("--version", action="version", version=f"virn {virn_core.__version__}")
    sub = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)

    enc = sub.add_parser("encode", help="JSON or VIRN to VIRN", description="Read JSON or VIRN and write VIRN.")
    enc.add_argument("file", nargs="?", metavar="FILE", help="input file ('-' or absent: stdin)")
    enc.add_argument("--no-tesk-grid", action="store_true", help="write lists of records as JSON arrays")
    enc.add_argument("--unquoted-keys", action="store_true", help="write identifier keys without quotes")
    enc.add_argument("--indent", type=_non_negative, metavar="N", help="pretty-print with N spaces per level")
    enc.add_argument("--bare-strings", action="store_true", help="write identifier-like cells without quotes")
    enc.add_argument("--implicit-null", action="store_true", help="write null cells as empty")
    enc.add_argument("--no-row-count", action="store_true", help="omit the row count of tables")
    enc.add_argument("--multiline", action="store_true", help="multiline table layout (not read back by loads)")
    enc.add_argument("--delimiter", choices=("comma", "tab", "pipe"), default="comma", help="cell separator")
    enc.add_argument("--lean", action="store_true", help="the fewest tokens that decode reads back exactly")
    enc.set_defaults(run=cmd_encode)

    dec = sub.add_parser("decode", help="VIRN to JSON", description="Read VIRN (or JSON) and write JSON.")
    dec.add_argument("file", nargs="?", metavar="FILE", help="input file ('-' or absent: stdin)")
    dec.add_argument("--indent", type=_non_negative, metavar="N", help="pretty-print with N spaces per level")
    dec.add_argument("--lenient", action="store_true",
                     help="a model's reply: find the document in a fence or among prose, read Python literals, "
                          "single quotes and bare cells")
    dec.add_argument("--partial", action="store_true",
                     help="the input may be cut off: read what its complete part holds")
    dec.set_defaults(run=cmd_decode)

    st = sub.add_parser("stats", help="size and tokens per format",
                        description="Bytes and tokens of the input as compact JSON and as Tesk Grid.")
    st.add_argument("file", nargs="?", metavar="FILE", help="input file ('-' or absent: stdin)")
    st.add_argument("--ranks", metavar="PATH",
                    help="a local tiktoken ranks file (PATH.json beside it holds the pattern)")
    st.set_defaults(run=cmd_stats)

    hint = sub.add_parser("hint", help="the format hint for a prompt", description="Print a format hint.")
    hint.add_argument("style", nargs="?", default="tesk_grid", choices=_HINT_STYLES)
    hint.set_defaults(run=cmd_hint)
    return parser


def _non_negative(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not an integer: {text!r}") from None
    if value < 0:
        raise argparse.ArgumentTypeError("must be 0 or more")
    return value


def main(argv: Sequence[str] | None = None, stdin: BinaryIO | None = None,
         stdout: BinaryIO | None = None, stderr: Any = None) -> int:
    stdin = stdin or sys.stdin.buffer
    stdout = stdout or sys.stdout.buffer
    stderr = stderr or sys.stderr
    args = build_parser().parse_args(argv)
    try:
        return args.run(args, stdin, stdout)
    except BrokenPipeError:  # `virn decode big.virn | head` is not an error
        return EXIT_OK
    except CliError as exc:
        print(exc, file=stderr)
        return EXIT_DATA
    except (TypeError, ValueError, OverflowError) as exc:
        print(f"virn: error: {exc}", file=stderr)
        return EXIT_DATA


if __name__ == "__main__":
    sys.exit(main())
