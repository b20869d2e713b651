"""Runs the loads and dumps benchmarks and the token counts once, and writes the figures the README
shows: docs/img/loads.png, docs/img/dumps.png, docs/img/tokens.png, plus docs/bench-results.json
with the numbers behind them.

    python bench/report.py [--rounds N]
"""

from __future__ import annotations

import argparse
import json
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import bench_dumps  # noqa: E402
import bench_grid_loads  # noqa: E402
import bench_loads  # noqa: E402
import token_report  # noqa: E402
import virn_core  # noqa: E402
from harness import corpus_files, interleaved_medians  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
OUT = ROOT / "docs" / "img"
PEER_COLORS = {"orjson": "#d62728", "msgspec": "#9467bd", "ujson": "#2ca02c", "json": "#7f7f7f",
               "pyjson5": "#8c564b", "marshal": "#bcbd22"}


def ratios(contenders_by_file: dict[str, dict], rounds: int) -> dict[str, dict[str, float]]:
    """Each peer's median time over ours, per file."""
    out = {}
    for label, contenders in contenders_by_file.items():
        medians = interleaved_medians(contenders, rounds=rounds)
        out[label] = {k: v / medians["virn"] for k, v in medians.items() if k != "virn"}
    return out


def loads_contenders() -> dict[str, dict]:
    return {path.stem: bench_loads.contenders(path.read_bytes()) for path in corpus_files(None)}


def dumps_contenders() -> dict[str, dict]:
    peers = bench_dumps.peers()
    out = {}
    for path in corpus_files(None):
        try:
            data = json.loads(path.read_bytes())
        except ValueError:
            continue
        contenders = {"virn": lambda d=data: virn_core.dumps(d, tesk_grid=False)}
        contenders.update({name: (lambda d=data, fn=fn: fn(d)) for name, fn in peers.items()})
        out[path.stem] = contenders
    return out


def token_counts() -> dict[str, dict[str, int]]:
    enc = token_report.encodings()["o200k_base"]
    sets = {**token_report.flat_sets(), **token_report.corpus_sets()}
    fields, records = bench_grid_loads.amazon()
    sets["amazon_cellphones"] = [dict(zip(fields, r)) for r in records]
    return {label: {form: enc.count(fn(rows)) for form, fn in token_report.FORMS.items()}
            for label, rows in sets.items()}


def grouped_bars(table: dict[str, dict[str, float]], title: str, ylabel: str, path: Path,
                 log: bool = False, colors: dict[str, str] | None = None) -> None:
    """One group of bars per row of `table`, one bar per column, with a line at 1.0."""
    groups = list(table)
    series = list(next(iter(table.values())))
    width = 0.8 / len(series)
    fig, ax = plt.subplots(figsize=(12, 5))
    for i, name in enumerate(series):
        xs = [j + (i - (len(series) - 1) / 2) * width for j in range(len(groups))]
        color = (colors or {}).get(name)
        ax.bar(xs, [table[g][name] for g in groups], width, label=name, color=color)
    ax.axhline(1.0, color="black", linewidth=1)
    if log:
        ax.set_yscale("log")
    ax.set_xticks(range(len(groups)), groups, rotation=25, ha="right")
    ax.set_ylabel(ylabel)
    ax.set_title(title)
    ax.legend(ncol=len(series), fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)


def ratio_chart(ratios: dict[str, dict[str, float]], title: str, path: Path) -> None:
    grouped_bars(ratios, title, "peer time / virn_core time (log; above 1 = virn_core faster)",
                 path, log=True, colors=PEER_COLORS)


def token_chart(counts: dict[str, dict[str, int]], path: Path) -> None:
    relative = {s: {f: n / c["json compact"] for f, n in c.items()} for s, c in counts.items()}
    grouped_bars(relative, "Tokens per format, relative to compact JSON (lower is better)",
                 "tokens / tokens of compact JSON (o200k_base)", path)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=15)
    args = parser.parse_args()
    OUT.mkdir(parents=True, exist_ok=True)
    results = {
        "simd": virn_core.__simd__,
        "loads": ratios(loads_contenders(), args.rounds),
        "dumps": ratios(dumps_contenders(), args.rounds),
        "tokens": token_counts(),
    }
    (ROOT / "docs" / "bench-results.json").write_text(json.dumps(results, indent=2) + "\n")
    ratio_chart(results["loads"], f"loads: peers' time over virn_core's ({virn_core.__simd__})",
                OUT / "loads.png")
    ratio_chart(results["dumps"], "dumps(tesk_grid=False): peers' time over virn_core's",
                OUT / "dumps.png")
    token_chart(results["tokens"], OUT / "tokens.png")
    print(f"wrote {OUT}/loads.png, dumps.png, tokens.png and docs/bench-results.json")


if __name__ == "__main__":
    main()
