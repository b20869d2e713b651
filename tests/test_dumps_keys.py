import json

import pytest

from virn_core import dumps

KEYS = ["id", 'q"uote', "tab\tbed", "é€", "a" * 37, "b" * 38, "x" * 60, "bare_ok", "not bare"]


def written_key(key, bare):
    if bare and key.replace("_", "a").isalnum() and key.isascii():
        return key
    return json.dumps(key, ensure_ascii=False)


@pytest.mark.parametrize(
    "options, colon, bare",
    [({}, ":", False), ({"indent": 2}, ": ", False), ({"unquoted_keys": True}, ":", True)],
    ids=["compact", "indented", "unquoted"],
)
def test_repeated_keys_keep_their_text(options, colon, bare):
    # The same key objects over and over, the long ones past any cached length.
    rows = [{k: i for k in KEYS} for i in range(50)]
    text = dumps(rows, tesk_grid=False, **options)
    for k in KEYS:
        assert text.count(written_key(k, bare) + colon) == 50


class Fresh:
    """Builds a new dict under a new key object on every call, freeing the last one first."""

    def __init__(self, n):
        self.n = n

    def model_dump(self):
        return {"".join(["key", str(self.n)]): self.n}


def test_keys_made_and_freed_by_hooks_are_written_as_they_are():
    # Keys born in a hook die once written, so a later key may take the same address.
    values = [Fresh(n) for n in range(300)]
    expected = "[" + ",".join(f'{{"key{n}":{n}}}' for n in range(300)) + "]"
    assert dumps(values, tesk_grid=False) == expected
