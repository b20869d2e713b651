"""Times virn_core.loads against json, orjson, msgspec, ujson and pyjson5 on every file of the
shared corpus (or the files given on the command line), with marshal.loads of the same object as
the floor of building it; then str input against bytes input for the ASCII files; then the
reply options (partial, lenient) on complete documents against plain loads."""

from __future__ import annotations

import json
import marshal
import sys

import harness
import msgspec
import orjson
import pyjson5
import ujson

import virn_core


def contenders(data: bytes) -> dict[str, object]:
    frozen = marshal.dumps(json.loads(data))
    decoder = msgspec.json.Decoder()
    text = data.decode("utf-8")
    return {
        "virn": lambda: virn_core.loads(data),
        "orjson": lambda: orjson.loads(data),
        "msgspec": lambda: decoder.decode(data),
        "ujson": lambda: ujson.loads(data),
        "json": lambda: json.loads(data),
        "pyjson5": lambda: pyjson5.decode(text),
        "marshal": lambda: marshal.loads(frozen),
    }


def main(argv: list[str]) -> None:
    rows = []
    str_rows = []
    option_rows = []
    for path in harness.corpus_files(argv):
        data = path.read_bytes()
        rows.append((path.stem, harness.interleaved_medians(contenders(data))))
        option_rows.append(
            (
                path.stem,
                harness.interleaved_medians(
                    {
                        "plain": lambda: virn_core.loads(data),
                        "partial": lambda: virn_core.loads(data, partial=True),
                        "lenient": lambda: virn_core.loads(data, lenient=True),
                    }
                ),
            )
        )
        if data.isascii():
            text = data.decode("ascii")
            virn_core.loads(text)  # the str caches its UTF-8 form on first use
            str_rows.append(
                (
                    path.stem,
                    harness.interleaved_medians(
                        {
                            "bytes": lambda: virn_core.loads(data),
                            "str": lambda: virn_core.loads(text),
                        }
                    ),
                )
            )
    harness.print_ratio_table("loads: median time per call", rows, "virn")
    print()
    harness.print_ratio_table("loads of ASCII files: str input against bytes input", str_rows, "bytes")
    print()
    harness.print_ratio_table(
        "loads of complete documents: the reply options on against plain loads", option_rows, "plain"
    )


if __name__ == "__main__":
    main(sys.argv[1:])
