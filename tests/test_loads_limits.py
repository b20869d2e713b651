"""Nesting bound, failed parses leaking nothing, threads, and the corpus against json."""

import gc
import json
import sys
import threading
from pathlib import Path

import pytest

import virn_core
from conftest import require_shared_data
from loads_helpers import assert_parse_error

CORPUS = Path(__file__).resolve().parents[2] / "shared" / "bench-data"


@pytest.mark.parametrize("opener, closer", [("[", "]"), ('{"k":', "}")], ids=["arrays", "objects"])
def test_1024_levels_are_read(opener, closer):
    assert virn_core.loads(opener * 1024 + "1" + closer * 1024) is not None


@pytest.mark.parametrize(
    "text, position",
    [
        pytest.param("[" * 1025 + "]" * 1025, 1024, id="arrays"),
        pytest.param('{"k":' * 1025 + "1" + "}" * 1025, 1024 * 5, id="objects"),
        pytest.param('[{"k":' * 512 + "[", 512 * 6, id="mixed"),
        pytest.param("[" * 100000, 1024, id="far-beyond"),
    ],
)
def test_level_1025_fails(text, position):
    assert_parse_error(text, "Nesting too deep (max 1024 levels)", position)


def test_schema_objects_count_toward_nesting():
    assert_parse_error("[" * 1024 + "{}", "Nesting too deep (max 1024 levels)", 1024, schema=["a"])


FAILING = [
    b'[{"a": [1, 2, {"b": "x"}]}, [3, 4, ' + b"[" * 50 + b"5, ?",
    b'{"a": [1, 2, 3], "b": {"c": "' + b"y" * 100 + b'", "d": 1e}}',
    b'[' + b'"s", ' * 300 + b'"\\q"]',
    b'{"k": [' + b"1, " * 300 + b'{"x": tru}]}',
    b"[: a, b; " + b"1, x; " * 200 + b'[: c; "y", 2 ]',
    b'[: "n\\u0041", b; ' + b'"s", {"k": [1]}; ' * 100 + b"1 2 ]",
]


def test_failing_parses_leak_nothing():
    def objects_after(rounds):
        for _ in range(rounds):
            for text in FAILING:
                with pytest.raises(ValueError):
                    virn_core.loads(text)
        gc.collect()
        return len(gc.get_objects()), sys.getallocatedblocks()

    objects_after(50)
    before = objects_after(1)
    after = objects_after(500)
    assert after[0] - before[0] < 50
    assert after[1] - before[1] < 500


def test_parsing_on_many_threads():
    text = json.dumps([{"id": i, "name": f"n{i}", "tags": ["a", "b"]} for i in range(2000)]).encode()
    expected = json.loads(text)
    results = []

    def work():
        for _ in range(5):
            results.append(virn_core.loads(text) == expected)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [True] * 20


def test_flat_arrays_long_and_short_agree():
    numbers = list(range(60))
    spaced = "[" + ", ".join(f"{n:>5}" for n in numbers) + "]"
    tight = json.dumps(numbers, separators=(",", ":"))
    assert len(spaced) > 256 > len(tight)
    assert virn_core.loads(spaced) == virn_core.loads(tight) == numbers


@pytest.mark.parametrize(
    "items",
    [
        pytest.param(["]"] + ["v"] * 60, id="bracket-in-first-string"),
        pytest.param(["a,b,c,d"] * 60, id="commas-in-strings"),
    ],
)
def test_long_flat_arrays_with_misleading_strings(items):
    text = json.dumps(items)
    assert len(text) > 256
    assert virn_core.loads(text) == items


# Without the corpus the one case left says so (and fails under CI).
@pytest.mark.parametrize(
    "name", sorted(p.name for p in CORPUS.glob("*.json")) if CORPUS.is_dir() else ["corpus-missing"]
)
def test_corpus_matches_json(name):
    require_shared_data(CORPUS)
    data = (CORPUS / name).read_bytes()
    assert virn_core.loads(data) == json.loads(data)
    if data.isascii():
        assert virn_core.loads(data.decode()) == json.loads(data)


@pytest.mark.parametrize("enabled", [True, False], ids=["gc-enabled", "gc-disabled"])
# Padded past the size below which loads leaves the collector alone, so that the pause happens.
@pytest.mark.parametrize("text", [b"[[1], {}]" + b" " * 5000, b"[1, " + b" " * 5000 + b"?]"],
                         ids=["success", "failure"])
def test_collector_state_is_restored(enabled, text):
    was = gc.isenabled()
    try:
        gc.enable() if enabled else gc.disable()
        try:
            virn_core.loads(text)
        except ValueError:
            pass
        assert gc.isenabled() is enabled
    finally:
        gc.enable() if was else gc.disable()
