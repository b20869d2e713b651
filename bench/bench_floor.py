"""Our time as a share of the peers' and of the floor, per corpus file, in one interleaved run:
loads against orjson.loads and the floor (the same tree built from a pre-parsed tape); dumps
(defaults, str) against orjson.dumps, orjson.dumps(x).decode() and the floor (the tree walked, the
pre-rendered text copied, the str made); then the per-call cost on a 120-byte object and a table of
records read as Tesk Grid against orjson.loads of the same records as JSON.

The floor is bench/floor, built for benchmarks only:
    python -m pip install --no-build-isolation ./bench/floor
    python bench/bench_floor.py [--rounds N] [--before PATH] [files...]
Every figure is our time divided by theirs: below 1.00 we are faster. --before names another build
of virn_core (its .so file), timed in the same rounds, so that a change is measured before and
after in one run.
"""

from __future__ import annotations

import argparse
import importlib.util
import json

import bench_grid_loads
import harness
import orjson
import virn_floor

import virn_core

SMALL = {"id": 12345, "name": "Alice Example", "email": "alice@example.com", "active": True,
         "score": 98.5, "tags": ["a", "b"], "city": "Berlin"}


OURS = {"virn": virn_core}


def load_build(path: str) -> object:
    """Another build of the extension, loaded beside the installed one."""
    spec = importlib.util.spec_from_file_location("virn_core", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def loads_set(data: bytes) -> dict[str, object]:
    tape = virn_floor.tape(orjson.loads(data))
    return {
        **{name: (lambda m=m: m.loads(data)) for name, m in OURS.items()},
        "orjson": lambda: orjson.loads(data),
        "floor": lambda: virn_floor.build(tape),
    }


def dumps_set(obj: object) -> dict[str, object]:
    rendered = orjson.dumps(obj)
    return {
        **{name: (lambda m=m: m.dumps(obj)) for name, m in OURS.items()},
        "orjson": lambda: orjson.dumps(obj),
        "orjson-str": lambda: orjson.dumps(obj).decode(),
        "floor": lambda: virn_floor.walk(obj, rendered),
    }


def table(title: str, rows: list[tuple[str, dict[str, float]]]) -> None:
    """One table per build of ours, each against the peers alone."""
    for ours in OURS:
        others = [o for o in OURS if o != ours]
        kept = [(label, {k: v for k, v in m.items() if k not in others}) for label, m in rows]
        harness.print_ratio_table(f"{title} ({ours})", kept, ours, ours_over_peer=True)
        print()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--before", help="the .so of another build, timed alongside")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    if args.before:
        OURS["before"] = load_build(args.before)
    loads_rows, dumps_rows = [], []
    for path in harness.corpus_files(args.files):
        data = path.read_bytes()
        try:
            obj = orjson.loads(data)
        except orjson.JSONDecodeError:
            continue  # the corpus holds one NDJSON file
        loads_rows.append((path.stem, harness.interleaved_medians(loads_set(data), args.rounds)))
        dumps_rows.append((path.stem, harness.interleaved_medians(dumps_set(obj), args.rounds)))
    small = orjson.dumps(SMALL)
    loads_rows.append((f"{len(small)}-byte object", harness.interleaved_medians(
        loads_set(small), args.rounds)))
    dumps_rows.append((f"{len(small)}-byte object", harness.interleaved_medians(
        dumps_set(SMALL), args.rounds)))
    table("loads: virn time / peer time", loads_rows)
    table("dumps (defaults, str): virn time / peer time", dumps_rows)

    fields, records = bench_grid_loads.amazon()
    grid = bench_grid_loads.grid_text(fields, records).encode()
    as_json = json.dumps([dict(zip(fields, r)) for r in records]).encode()
    grid_rows = [("amazon_cellphones", harness.interleaved_medians(
        {**{name: (lambda m=m: m.loads(grid)) for name, m in OURS.items()},
         "orjson": lambda: orjson.loads(as_json)},
        args.rounds))]
    table("Tesk Grid loads / orjson.loads of the records as JSON", grid_rows)


if __name__ == "__main__":
    main()
