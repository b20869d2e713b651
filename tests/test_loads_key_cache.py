"""The per-thread key cache: repeated keys share one str object; limits and eviction."""

import sys
import threading

import pytest
import virn_core


def run_in_thread(fn):
    box = {}

    def target():
        box["value"] = fn()

    thread = threading.Thread(target=target)
    thread.start()
    thread.join()
    return box["value"]


def only_key(d):
    (key,) = d.keys()
    return key


def test_repeated_keys_share_one_str():
    rows = virn_core.loads(b'[{"id": 1}, {id: 2}]')
    assert only_key(rows[0]) is only_key(rows[1])


def test_schema_name_and_document_key_share_one_str():
    schema_row = virn_core.loads(b'{"p": 1}', schema=["id"])
    plain_row = virn_core.loads(b'{"id": 1}')
    assert only_key(schema_row) is only_key(plain_row)


def test_length_limit_is_64_bytes():
    k64, k65 = "k" * 64, "k" * 65
    rows = virn_core.loads(f'[{{"{k64}": 1}}, {{"{k64}": 2}}, {{"{k65}": 3}}, {{"{k65}": 4}}]')
    assert only_key(rows[0]) is only_key(rows[1])
    assert only_key(rows[2]) == only_key(rows[3]) and only_key(rows[2]) is not only_key(rows[3])


def test_escaped_keys_are_never_cached():
    rows = virn_core.loads(b'[{"i\\u0064": 1}, {"i\\u0064": 2}]')
    assert only_key(rows[0]) == "id" and only_key(rows[0]) is not only_key(rows[1])


def test_fifo_eviction_after_2048_entries():
    def scenario():
        first = only_key(virn_core.loads(b'{"key0": 1}'))
        fill = ",".join(f'"key{i}": {i}' for i in range(1, 2048))
        virn_core.loads("{" + fill + "}")
        # A hit does not make an entry younger: key0 is still the oldest.
        assert only_key(virn_core.loads(b'{"key0": 1}')) is first
        virn_core.loads(b'{"key2048": 1}')
        again = only_key(virn_core.loads(b'{"key0": 1}'))
        return first, again

    first, again = run_in_thread(scenario)
    assert first == again and first is not again


# Names are lent by the cache, not referenced per use: a key whose value holds more new names
# than the cache has room for is evicted before its member is stored, and must stay alive until
# then; once the read is over, nothing of the cache's holds it any longer.
@pytest.mark.parametrize("template", ['{"lent": %s}', "[: lent; %s ]"], ids=["object", "grid"])
def test_key_evicted_while_its_value_is_read(template):
    inner = "{" + ",".join(f'"e{i}": {i}' for i in range(2100)) + "}"

    def scenario():
        doc = virn_core.loads(template % inner)
        row = doc if isinstance(doc, dict) else doc[0]
        key = only_key(row)
        refs = sys.getrefcount(key)
        return key, row[key], refs

    key, value, refs = run_in_thread(scenario)
    assert key == "lent" and value == {f"e{i}": i for i in range(2100)}
    assert refs == 3  # the row, `key` and the argument


def test_threads_have_their_own_caches():
    text = b'{"per_thread_key": 1}'
    mine = only_key(virn_core.loads(text))
    theirs = run_in_thread(lambda: only_key(virn_core.loads(text)))
    assert mine == theirs and mine is not theirs
    assert only_key(virn_core.loads(text)) is mine


def test_invalid_utf8_key_fails_each_time():
    from loads_helpers import assert_parse_error

    for _ in range(2):
        assert_parse_error(b'{"\xff": 1}', "Invalid UTF-8 in key", 2)


def test_thread_exit_releases_the_cache_references():
    import sys

    import time

    key = run_in_thread(lambda: only_key(virn_core.loads(b'{"key_of_an_ended_thread": 1}')))
    # The thread's storage is destroyed after join() returns; its release is deferred to the
    # next call into the module.
    deadline = time.monotonic() + 5
    while sys.getrefcount(key) > 2 and time.monotonic() < deadline:
        time.sleep(0.01)
        virn_core.loads(b"1")
    assert sys.getrefcount(key) == 2  # `key` and the argument: the ended cache holds none
