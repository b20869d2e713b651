"""dumps against json.dumps, orjson.dumps, msgspec.json.encode and ujson.dumps on every file of
the corpus, each file loaded once with json.load; with tesk_grid=False and with the defaults.
Then the record lists of the token report: dumps(lean=True) against dumps() and against
orjson.dumps(x).decode(), which gives a str as dumps does."""

from __future__ import annotations

import json
import sys

import virn_core

from harness import corpus_files, interleaved_medians, print_ratio_table


def peers() -> dict[str, object]:
    found: dict[str, object] = {"json": json.dumps}
    try:
        import orjson

        found["orjson"] = orjson.dumps
    except ImportError:
        pass
    try:
        import msgspec

        found["msgspec"] = msgspec.json.encode
    except ImportError:
        pass
    try:
        import ujson

        found["ujson"] = ujson.dumps
    except ImportError:
        pass
    return found


def lean_records() -> None:
    import token_report

    try:
        import orjson
    except ImportError:
        return
    rows = []
    for label, records in {**token_report.flat_sets(), **token_report.corpus_sets()}.items():
        contenders = {
            "lean": lambda r=records: virn_core.dumps(r, lean=True),
            "default": lambda r=records: virn_core.dumps(r),
            "orjson.decode": lambda r=records: orjson.dumps(r).decode(),
        }
        rows.append((label, interleaved_medians(contenders)))
    print_ratio_table("record lists: dumps(lean=True) against dumps() and orjson", rows, "lean")


def main(argv: list[str]) -> None:
    if argv == ["--lean"]:
        lean_records()
        return
    others = peers()
    for title, options in (
        ("dumps(tesk_grid=False)", {"tesk_grid": False}),
        ("dumps() with defaults", {}),
    ):
        rows = []
        for path in corpus_files(argv):
            with open(path, encoding="utf-8") as f:
                try:
                    data = json.load(f)
                except json.JSONDecodeError:
                    continue  # the corpus holds one NDJSON file
            contenders = {"virn": lambda d=data, o=options: virn_core.dumps(d, **o)}
            for name, fn in others.items():
                contenders[name] = lambda d=data, fn=fn: fn(d)
            rows.append((path.stem, interleaved_medians(contenders)))
        print_ratio_table(title, rows, "virn")
        print()
    if not argv:
        lean_records()


if __name__ == "__main__":
    main(sys.argv[1:])
