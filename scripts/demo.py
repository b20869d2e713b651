"""What a new user wants to see first: record lists as VIRN, what they cost in bytes and tokens
next to compact JSON and TOON, and how fast VIRN is read and written next to json and orjson."""

from __future__ import annotations

import argparse
import json
import sys
import timeit
from collections.abc import Callable
from pathlib import Path
from typing import Any

import virn
import virn_core
from virn.tokens import TokenCounter, TokensUnavailable, counter

ROOT = Path(__file__).resolve().parent.parent
SAMPLE = ROOT / "examples" / "team.json"
CORPUS = ROOT.parent / "shared" / "bench-data"


def best_time(fn: Callable[[], object], number: int) -> float:
    return min(timeit.repeat(fn, number=number, repeat=5)) / number


def lean_layout() -> Callable[[Any], str] | None:
    """dumps(..., lean=True) where this build of virn_core has it."""
    try:
        virn_core.dumps([], lean=True)  # type: ignore[call-arg, unused-ignore]
    except TypeError:
        return None
    return lambda rows: virn_core.dumps(rows, lean=True)  # type: ignore[call-arg, unused-ignore]


def toon_layout() -> Callable[[Any], str] | None:
    try:
        import toon_format
    except ImportError:
        return None
    return toon_format.encode


def size_table(rows: Any, forms: dict[str, Callable[[Any], str]], tokens: TokenCounter | None) -> None:
    texts = {label: make(rows) for label, make in forms.items()}
    base = texts["JSON (compact)"]
    base_bytes, base_tokens = len(base.encode()), tokens.count(base) if tokens else 0
    print(f"  {'format':<30}{'bytes':>9}{'vs JSON':>9}" + (f"{'tokens':>9}{'vs JSON':>9}" if tokens else ""))
    for label, text in texts.items():
        size = len(text.encode())
        row = f"  {label:<30}{size:>9}{size / base_bytes:>8.2f}x"
        if tokens:
            count = tokens.count(text)
            row += f"{count:>9}{count / base_tokens:>8.2f}x"
        print(row)


def shown(text: str, limit: int = 240) -> str:
    return text if len(text) <= limit else text[:limit] + f"... ({len(text)} characters)"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--ranks", help="a local tiktoken ranks file, when bpe-openai is not installed")
    args = parser.parse_args()

    try:
        tokens: TokenCounter | None = counter(ranks=args.ranks)
        token_note = f"tokens: {tokens.describe()}"
    except TokensUnavailable as exc:
        tokens, token_note = None, str(exc)
    print(f"virn_core {virn_core.__version__} on {virn_core.__simd__}; {token_note}\n")

    forms: dict[str, Callable[[Any], str]] = {
        "JSON (compact)": lambda rows: json.dumps(rows, separators=(",", ":"), ensure_ascii=False),
    }
    toon = toon_layout()
    if toon:
        forms["TOON"] = toon
    forms["VIRN (default)"] = virn.dumps

    team = json.loads(SAMPLE.read_text())
    compact = virn.dumps(team, bare_strings=True, row_count=False)
    assert virn.loads(virn.dumps(team)) == team and virn.loads(compact) == team
    print(f"1. {SAMPLE.relative_to(ROOT)}, {len(team)} records, as VIRN (default options):")
    print(f"{virn.dumps(team)}\n")
    print(f"with bare_strings=True, row_count=False:\n{compact}\n")
    size_table(team, {**forms, "VIRN bare, no row count": lambda r: virn.dumps(r, bare_strings=True, row_count=False)},
               tokens)

    jobs_file = CORPUS / "apache_builds.json"
    if jobs_file.exists():
        jobs = json.loads(jobs_file.read_text())["jobs"]
        print(f"\n2. the \"jobs\" of {jobs_file.name}: {len(jobs)} records of {', '.join(jobs[0])}; "
              "real data with URLs")
        default = virn.dumps(jobs[:3])
        print(f"the first three records in the default layout:\n{default}")
        if default.startswith("[{"):
            print("(no table: the default layout writes no table for records whose strings hold ':', "
                  "such as URLs and times, so the list stays a JSON array and saves nothing)")
        lean = lean_layout()
        if lean:
            assert virn.loads(lean(jobs)) == jobs
            print(f"in the lean layout:\n{lean(jobs[:3])}")
            forms["VIRN (lean)"] = lean
        else:
            print("(this build of virn_core has no lean layout yet)")
        print()
        size_table(jobs, forms, tokens)
    else:
        print(f"\n(the corpus is not at {CORPUS}: the real record list is skipped)")

    # Speed on a larger list of the team's shape.
    big = [dict(r, id=i) for i, r in enumerate(team * 1250)]
    big_json = json.dumps(big, separators=(",", ":"))
    big_virn = virn.dumps(big)
    contenders: dict[str, tuple[Callable[[], object], Callable[[], object]]] = {
        "virn_core": (lambda: virn.loads(big_virn), lambda: virn.dumps(big)),
        "json": (lambda: json.loads(big_json), lambda: json.dumps(big)),
    }
    try:
        import orjson

        contenders["orjson"] = (lambda: orjson.loads(big_json), lambda: orjson.dumps(big))
    except ImportError:
        pass
    times = {k: (best_time(r, 10), best_time(w, 10)) for k, (r, w) in contenders.items()}
    ours_r, ours_w = times["virn_core"]
    print(f"\n3. speed on {len(big)} records of the team's shape (best of 5; peers' time / ours, "
          "above 1 means virn_core is faster):")
    print("  " + "; ".join(f"{k}: loads {r / ours_r:.2f}x, dumps {w / ours_w:.2f}x"
                           for k, (r, w) in times.items() if k != "virn_core")
          + f"  (virn_core: loads {ours_r * 1e3:.2f} ms of the Tesk Grid, dumps {ours_w * 1e3:.2f} ms)")

    bindir = Path(sys.executable).parent
    print(f"\nThe `virn` command is in {bindir} (or `source {bindir / 'activate'}`, then `virn`):\n"
          f"  {bindir / 'virn'} stats {jobs_file if jobs_file.exists() else SAMPLE}\n"
          f"  {bindir / 'virn'} encode {SAMPLE} | {bindir / 'virn'} decode --indent 2")


if __name__ == "__main__":
    main()
