"""The `virn` command line: each subcommand, its errors and its exit codes."""

import io
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import virn_cli
import virn_core
from conftest import require_shared_data

RECORDS = [{"id": 1, "name": "Alice", "score": 95.5}, {"id": 2, "name": "Bob", "score": None}]
TOKENIZER = Path(__file__).resolve().parents[2] / "shared" / "tokenizer" / "o200k_base.tiktoken"


def run(argv, stdin=b""):
    out, err = io.BytesIO(), io.StringIO()
    try:
        status = virn_cli.main(argv, stdin=io.BytesIO(stdin), stdout=out, stderr=err)
    except SystemExit as exc:  # argparse: usage errors and --help
        status = exc.code
    return status, out.getvalue().decode(), err.getvalue()


def test_encode_then_decode_round_trips(tmp_path):
    src = tmp_path / "data.json"
    src.write_text(json.dumps(RECORDS))
    status, virn, _ = run(["encode", str(src)])
    assert status == 0 and virn.startswith("[2: id, name, score;")
    status, back, _ = run(["decode", "-"], stdin=virn.encode())
    assert status == 0 and json.loads(back) == RECORDS


@pytest.mark.parametrize(
    "flags, expected",
    [
        ([], '[2: id, name, score; 1, "Alice", 95.5; 2, "Bob", null ]\n'),
        (["--bare-strings", "--implicit-null", "--no-row-count"],
         "[: id, name, score; 1, Alice, 95.5; 2, Bob,  ]\n"),
        (["--delimiter", "pipe"], '[2: id | name | score; 1 | "Alice" | 95.5; 2 | "Bob" | null ]\n'),
        (["--no-tesk-grid", "--unquoted-keys"],
         '[{id:1,name:"Alice",score:95.5},{id:2,name:"Bob",score:null}]\n'),
    ],
    ids=["defaults", "compact", "pipe", "json-unquoted"],
)
def test_encode_flags_reach_dumps(flags, expected):
    status, out, _ = run(["encode", *flags], stdin=json.dumps(RECORDS).encode())
    assert (status, out) == (0, expected)


def test_decode_indent():
    status, out, _ = run(["decode", "--indent", "2"], stdin=b"[: a; 1 ]")
    assert status == 0 and out == '[\n  {\n    "a": 1\n  }\n]\n'


@pytest.mark.parametrize(
    "flags, reply, expected",
    [
        pytest.param(["--lenient"], b'Sure:\n```json\n{"ok": True}\n```\n', {"ok": True}, id="lenient"),
        pytest.param(["--partial"], b'{"a": [1, 2,', {"a": [1, 2]}, id="partial"),
        pytest.param(["--lenient", "--partial"], b"```\n[: c; New York; Par", [{"c": "New York"}], id="both"),
    ],
)
def test_decode_reads_model_replies(flags, reply, expected):
    status, out, _ = run(["decode", *flags], stdin=reply)
    assert status == 0 and json.loads(out) == expected


def test_number_error_points_at_its_column():
    status, _, err = run(["decode"], stdin="[\"\u00e9\", 01]".encode())
    assert status == 1
    assert err.splitlines() == [
        "<stdin>:1:7: error: Invalid number: leading zeros not allowed",
        '  ["\u00e9", 01]',
        "        ^",
    ]


def test_parse_error_shows_line_column_and_caret():
    status, out, err = run(["decode"], stdin=b'{\n  "a": 1,\n  "b": ?\n}')
    assert status == 1 and out == ""
    lines = err.splitlines()
    assert lines[0].startswith("<stdin>:3:8: error: Invalid character '?' at position 19")
    assert lines[1:] == ['    "b": ?', "         ^"]


def test_stats_counts_bytes_and_tokens_with_local_ranks():
    pytest.importorskip("tiktoken")
    require_shared_data(TOKENIZER)
    rows = json.dumps([{"id": i, "name": f"user{i}", "active": True} for i in range(50)]).encode()
    status, out, _ = run(["stats", "--ranks", str(TOKENIZER)], stdin=rows)
    assert status == 0
    assert "json (compact)" in out and "tesk grid (default)" in out and "o200k_base" in out
    json_tokens = int(out.splitlines()[1].split()[-2])
    grid_tokens = int(out.splitlines()[2].split()[-2])
    assert grid_tokens < json_tokens


@pytest.mark.parametrize(
    "document, reason",
    [
        ([{"id": 1, "url": "https://x.io"}, {"id": 2, "url": "y"}],
         "the default layout left $ an array: row 0, key 'url' holds 'https://x.io'"),
        ({"a": {"events": [{"t": [1]}, {"t": [2]}]}},
         "the default layout left $.a.events an array: row 0, key 't' holds [1]"),
        (RECORDS, None),
        ([{"a": 1}, {"b": 2}], None),
    ],
    ids=["string", "nested-list", "table-anyway", "no-table-at-all"],
)
def test_stats_has_a_lean_row_and_says_what_kept_a_list_out(monkeypatch, document, reason):
    monkeypatch.setitem(sys.modules, "tiktoken", None)
    status, out, _ = run(["stats"], stdin=json.dumps(document).encode())
    assert status == 0 and "tesk grid (lean)" in out
    assert out.splitlines()[-1] == reason if reason else "left" not in out


def test_encode_lean():
    status, out, _ = run(["encode", "--lean"], stdin=json.dumps(RECORDS).encode())
    assert status == 0 and out == virn_core.dumps(RECORDS, lean=True) + "\n"
    assert virn_core.loads(out) == RECORDS
    status, _, err = run(["encode", "--lean", "--indent", "2"], stdin=b"[1]")
    assert status == 1 and err == "virn: error: lean=True cannot be combined with indent\n"


def test_stats_without_tokenizer_still_reports_bytes(monkeypatch):
    monkeypatch.setitem(sys.modules, "tiktoken", None)
    status, out, _ = run(["stats"], stdin=b"[1, 2]")
    assert status == 0 and "tokens: unavailable" in out and "json (compact)" in out


def test_hint_prints_the_chosen_text():
    status, out, _ = run(["hint", "multiline"])
    assert status == 0 and out == virn_core.format_hint("multiline") + "\n"


@pytest.mark.parametrize(
    "argv, status",
    [
        ([], 2),
        (["bogus"], 2),
        (["hint", "nope"], 2),
        (["encode", "--indent", "-1"], 2),
        (["encode", "--delimiter", "semicolon"], 2),
        (["encode", "/no/such/file.json"], 1),
        (["--help"], 0),
        (["stats", "--help"], 0),
    ],
    ids=["no-command", "unknown-command", "unknown-style", "negative-indent", "bad-delimiter",
         "missing-file", "help", "subcommand-help"],
)
def test_exit_codes(argv, status):
    assert run(argv)[0] == status


def test_console_script_is_installed():
    exe = shutil.which("virn", path=os.path.dirname(sys.executable))
    assert exe is not None
    proc = subprocess.run([exe, "hint"], capture_output=True, text=True)
    assert proc.returncode == 0 and proc.stdout.startswith("Data is in VIRN Tesk Grid format.")
