"""Builds a seed corpus directory for the fuzz targets.

Usage: python fuzz/seeds.py OUT_DIR [BENCH_DATA_DIR]

Seeds: the documents of examples.virn (one per block, blocks separated by a line "%%"), every
str and bytes literal of the Python tests (tests/*.py), and small slices of the benchmark files
(by default ../shared/bench-data beside the checkout), whole documents of up to 16 KiB cut from
them included.
"""

from __future__ import annotations

import ast
import hashlib
import json
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
MAX_SEED = 16 * 1024


def example_documents() -> list[bytes]:
    text = (HERE / "examples.virn").read_bytes()
    blocks = text.split(b"\n%%\n")
    return [b.replace(b"<TAB>", b"\t") for b in blocks if b.strip()]


def test_literals() -> list[bytes]:
    found: list[bytes] = []
    for path in sorted((ROOT / "tests").glob("*.py")):
        tree = ast.parse(path.read_text(encoding="utf-8"))
        for node in ast.walk(tree):
            if isinstance(node, ast.Constant) and isinstance(node.value, (str, bytes)):
                value = node.value
                data = value.encode("utf-8", "surrogatepass") if isinstance(value, str) else value
                if 0 < len(data) <= MAX_SEED:
                    found.append(data)
    return found


def _sub_documents(value, budget: int = 40) -> list[bytes]:
    """Small valid documents cut from a parsed file: leading elements of its lists and dicts."""
    out: list[bytes] = []
    stack = [value]
    while stack and len(out) < budget:
        v = stack.pop()
        if isinstance(v, list) and v:
            out.append(json.dumps(v[:3]).encode())
            stack.extend(v[:2])
        elif isinstance(v, dict) and v:
            part = dict(list(v.items())[:4])
            out.append(json.dumps(part).encode())
            stack.extend(list(v.values())[:3])
    return [d for d in out if len(d) <= MAX_SEED]


def bench_slices(directory: Path) -> list[bytes]:
    found: list[bytes] = []
    if not directory.is_dir():
        return found
    for path in sorted(directory.iterdir()):
        data = path.read_bytes()
        if len(data) <= MAX_SEED:
            found.append(data)
        else:
            step = len(data) // 4
            found.extend(data[i * step : i * step + 2048] for i in range(4))
        try:
            found.extend(_sub_documents(json.loads(data)))
        except ValueError:
            first = data.split(b"\n", 3)
            found.extend(line for line in first[:3] if line)
    return found


def build(out: Path, bench: Path) -> int:
    out.mkdir(parents=True, exist_ok=True)
    seeds = example_documents() + test_literals() + bench_slices(bench)
    for data in seeds:
        (out / hashlib.sha1(data).hexdigest()).write_bytes(data)
    return len(set(seeds))


if __name__ == "__main__":
    target = Path(sys.argv[1])
    bench_dir = Path(sys.argv[2]) if len(sys.argv) > 2 else ROOT.parent / "shared" / "bench-data"
    print(f"{build(target, bench_dir)} seeds in {target}")
