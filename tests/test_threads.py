"""loads and dumps on many threads: equal results, per-thread state released at thread exit."""

import json
import sys
import threading
import time

import pytest

import virn_core
from conftest import SANITIZED, run_python

DOCUMENTS = [
    json.dumps([{"id": i, "name": f"n{i}", "tags": ["a", "b"], "v": i / 7} for i in range(500)]),
    "[3: id, name, score; 1, Alice, 9.5; 2, \"Bob\", -1; 3, caf\u00e9\\,x, NaN ]",
    '{"k%d": [1, 2, {"deep": "\\u00e9"}]}' % 7,
    "[" + ", ".join(f'{{"key{i}": {i}}}' for i in range(300)) + "]",
]
RECORDS = [{"id": i, "name": f"n{i}", "ok": i % 3 == 0, "score": i * 1.5} for i in range(40)]
DUMPS_CASES = [
    (RECORDS, {}),
    (RECORDS, {"indent": 2, "delimiter": "tab", "bare_strings": True}),
    ({"rows": RECORDS, "text": "q\"\\\n" * 50}, {"unquoted_keys": True, "implicit_null": True}),
    (RECORDS, {"multiline_tesk": True, "delimiter": "pipe"}),
    ([list(range(100)), {"a": None}], {"tesk_grid": False, "indent": 4}),
]


def run_threads(count, target):
    threads = [threading.Thread(target=target, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def test_many_threads_agree_with_one():
    expected_loads = [virn_core.loads(d) for d in DOCUMENTS]
    expected_dumps = [virn_core.dumps(v, **o) for v, o in DUMPS_CASES]
    failures = []

    def work(i):
        for round_ in range(20):
            k = (i + round_) % len(DOCUMENTS)
            data = DOCUMENTS[k].encode() if round_ % 2 else DOCUMENTS[k]
            if virn_core.loads(data) != expected_loads[k] and "NaN" not in DOCUMENTS[k]:
                failures.append(("loads", k))
            j = (i + round_) % len(DUMPS_CASES)
            value, options = DUMPS_CASES[j]
            if virn_core.dumps(value, **options) != expected_dumps[j]:
                failures.append(("dumps", j))

    run_threads(16, work)
    assert failures == []


def test_short_lived_threads_release_their_key_caches():
    # Each thread interns one key of its own; the cache's reference to it is dropped at thread exit
    # (deferred, since the thread no longer holds the GIL then) and applied by the next call.
    keys = []

    def work(i):
        keys.append(next(iter(virn_core.loads(b'{"thread_key_%d": 1}' % i))))
        virn_core.dumps([{"a": i, "b": "x" * 100}] * 3, indent=2)

    virn_core.loads(b"[]")
    blocks_before = sys.getallocatedblocks()
    for start in range(0, 1000, 100):
        run_threads(100, lambda i, s=start: work(s + i))
    assert len(keys) == 1000
    # join() returns before the operating system thread has run its exit destructors, so the
    # releases may arrive a little later; each loads call applies those deferred so far.
    deadline = time.monotonic() + 10
    while True:
        virn_core.loads(b"[]")
        # References: our list, the loop variable and getrefcount's argument; none from a cache.
        held = sum(sys.getrefcount(k) > 3 for k in keys)
        if held == 0 or time.monotonic() > deadline:
            break
        time.sleep(0.01)
    assert held == 0
    del keys
    assert sys.getallocatedblocks() - blocks_before < 500


EXIT_WHILE_BUSY = """
import threading, time, virn_core
rows = [{"id": i, "name": "n%d" % i} for i in range(20)]
big = b"[" + b"1, " * 2000 + b"1]"  # large enough that stage 1 hands the GIL over


class Model:
    def __init__(self, i):
        self.i = i

    def model_dump(self):
        time.sleep(0)
        return {"i": self.i}


class Key:
    def __str__(self):
        time.sleep(0)
        return "k"


started = threading.Barrier(9)

def spin(i):
    started.wait()
    while True:
        virn_core.loads(b"[1, 2]")
        virn_core.loads(big)
        virn_core.loads(b'[{"p": 1}, {"k%d": 2}]' % i, schema=["x"])
        virn_core.dumps(rows, indent=i % 3)
        virn_core.dumps({Key(): [Model(i), Model(i + 1)]})  # hooks that hand the GIL over

def short(i):
    virn_core.loads(b'{"s%d": 1}' % i)

for i in range(8):
    threading.Thread(target=spin, args=(i,), daemon=True).start()
started.wait()
for i in range(SHORT):
    threading.Thread(target=short, args=(i,)).start()
print("exiting")
"""


# AddressSanitizer cannot follow that unwind: the redzones of the frames it leaves stay poisoned
# and the sanitizer then trips over its own stack use (a false stack-buffer-overflow).
@pytest.mark.skipif(SANITIZED, reason="the sanitizer misreads the unwind of an ended thread")
@pytest.mark.parametrize("short_threads", [0, 200], ids=["busy-daemons", "with-short-threads"])
def test_threads_still_running_at_interpreter_exit(short_threads):
    # Daemon threads that wait for the GIL while the interpreter shuts down are ended by it with a
    # forced unwind through the module's frames; the process must still exit cleanly. The race is
    # hit in a good share of runs, so the script runs several times.
    for _ in range(8):
        result = run_python(EXIT_WHILE_BUSY.replace("SHORT", str(short_threads)), timeout=120)
        assert (result.returncode, result.stdout.strip()) == (0, "exiting"), result.stderr
        assert "Sanitizer" not in result.stderr and "terminate" not in result.stderr
