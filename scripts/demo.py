"""What a new user wants to see first: a record list as VIRN, what it saves over JSON in bytes and
tokens, and how fast it is read and written next to json and orjson."""

from __future__ import annotations

import argparse
import json
import timeit
from pathlib import Path

import virn_core
import virn_cli

ROOT = Path(__file__).resolve().parent.parent
SAMPLE = ROOT / "examples" / "team.json"


def best_time(fn, number: int) -> float:
    return min(timeit.repeat(fn, number=number, repeat=5)) / number


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--ranks", help="local tiktoken ranks file for token counts (o200k_base)")
    args = parser.parse_args()

    print(f"virn_core {virn_core.__version__} on {virn_core.__simd__}\n")
    records = json.loads(SAMPLE.read_text())
    as_json = json.dumps(records, separators=(",", ":"))
    as_virn = virn_core.dumps(records)
    compact = virn_core.dumps(records, bare_strings=True, row_count=False)
    assert virn_core.loads(as_virn) == records and virn_core.loads(compact) == records

    print(f"{SAMPLE.name} as VIRN (default options):\n{as_virn}\n")
    print(f"with bare_strings=True, row_count=False:\n{compact}\n")

    try:
        name, count = virn_cli.load_tokenizer(args.ranks)
    except virn_cli.CliError as exc:
        name, count = None, None
        print(exc)
    print(f"{'format':<26}{'bytes':>8}{'saved':>8}" + (f"{'tokens':>9}{'saved':>8}" if count else ""))
    for label, text in (("JSON (compact)", as_json), ("VIRN", as_virn), ("VIRN compact", compact)):
        size = len(text.encode())
        row = f"{label:<26}{size:>8}{100 * (1 - size / len(as_json)):>7.0f}%"
        if count:
            tokens, base = count(text), count(as_json)
            row += f"{tokens:>9}{100 * (1 - tokens / base):>7.0f}%"
        print(row)
    if name:
        print(f"(tokens: {name})")

    # Speed on a larger list of the same shape.
    big = [dict(r, id=i) for i, r in enumerate(records * 1250)]
    big_json = json.dumps(big, separators=(",", ":"))
    big_virn = virn_core.dumps(big)
    print(f"\nspeed on {len(big)} records (best of 5, lower is better):")
    contenders = {"virn_core": (lambda: virn_core.loads(big_virn), lambda: virn_core.dumps(big)),
                  "json": (lambda: json.loads(big_json), lambda: json.dumps(big))}
    try:
        import orjson

        contenders["orjson"] = (lambda: orjson.loads(big_json), lambda: orjson.dumps(big))
    except ImportError:
        print("(orjson not installed)")
    base = {k: (best_time(r, 10), best_time(w, 10)) for k, (r, w) in contenders.items()}
    ours_r, ours_w = base["virn_core"]
    print(f"{'':<12}{'loads ms':>10}{'vs ours':>9}{'dumps ms':>10}{'vs ours':>9}")
    for k, (r, w) in base.items():
        print(f"{k:<12}{r * 1e3:>10.2f}{r / ours_r:>8.2f}x{w * 1e3:>10.2f}{w / ours_w:>8.2f}x")
    print("(virn_core reads its Tesk Grid text; json and orjson read the JSON of the same records)")


if __name__ == "__main__":
    main()
