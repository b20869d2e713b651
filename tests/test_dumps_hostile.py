"""dumps under hostile objects: hooks that raise, mutate what is being written, or call dumps
themselves; self-reference; extreme indent. Each ends in its documented result or exception."""

import pytest

import virn_core
from virn_core import dumps


class Model:
    """model_dump runs the given function."""

    def __init__(self, hook):
        self.hook = hook

    def model_dump(self):
        return self.hook()


class HookError(Exception):
    pass


def raising():
    raise HookError("model_dump failed")


def holder_with(make):
    """A dict whose member 'm' is a model made by make(the dict)."""
    d = {"a": 1}
    d["m"] = make(d)
    d["z"] = [1, 2]
    return d


def nested_with(make, outer):
    """outer holding, two levels down, a dict whose member 'm' is a model made by make(outer);
    outer alone holds the levels between."""
    inner = {"a": 1, "m": None, "z": [2, 3]}
    inner["m"] = make(outer)
    level = [inner, {"b": 4}]
    if isinstance(outer, dict):
        outer["x"] = level
    else:
        outer.append(level)
    return outer


def numbers_with(change):
    """[1.5, 2, model, 3.5, 4], the model giving 5 after change(the list)."""
    numbers = [1.5, 2]
    numbers += [Model(lambda: change(numbers) or 5), 3.5, 4]
    return numbers


def rows_with(make, count=15, at=12):
    rows = [{"a": i, "b": "x"} for i in range(count)]
    rows[at] = {"a": make(rows), "b": "y"}
    return rows


@pytest.mark.parametrize(
    "value, outcome",
    [
        pytest.param(Model(raising), HookError, id="model-raises"),
        pytest.param([Model(raising), Model(raising)], HookError, id="row-models-raise"),
        pytest.param(holder_with(lambda d: Model(lambda: d.__setitem__("new", 1) or {"v": 1})),
                     RuntimeError, id="model-grows-its-dict"),
        pytest.param(holder_with(lambda d: Model(lambda: d.clear() or {"v": 1})),
                     RuntimeError, id="model-empties-its-dict"),
        pytest.param(nested_with(lambda outer: Model(lambda: outer.clear() or 5), {}),
                     RuntimeError, id="model-frees-the-dicts-and-list-around-it"),
        pytest.param(nested_with(lambda outer: Model(lambda: outer.clear() or 5), []),
                     lambda back: back == [[{"a": 1, "m": 5, "z": [2, 3]}, {"b": 4}]],
                     id="model-frees-the-lists-and-dict-around-it"),
        pytest.param(rows_with(lambda rows: Model(lambda: rows.clear() or 5)),
                     lambda back: back == [{"a": i, "b": "x"} for i in range(12)] + [{"a": 5, "b": "y"}],
                     id="model-empties-the-table-being-written"),
        pytest.param(rows_with(lambda rows: Model(lambda: rows.append({"a": 0, "b": "z"}) or 5)),
                     str, id="model-grows-the-table-being-written"),
        pytest.param(Model(lambda: {"k": dumps([{"i": 1}, {"i": 2}])}), '{"k":"[2: i; 1; 2 ]"}',
                     id="model-calls-dumps"),
        pytest.param(numbers_with(lambda nums: nums.clear()), "[1.5,2,5]",
                     id="model-empties-its-list-of-numbers"),
        pytest.param(numbers_with(lambda nums: nums.__setitem__(slice(None), [0, 0, 0, 6.5])),
                     "[1.5,2,5,6.5]", id="model-shortens-its-list-of-numbers"),
        pytest.param([Model(lambda: {"k": dumps(Model(lambda: 7))})] * 2, '[2: k; "7"; "7" ]',
                     id="rows-call-dumps-twice-nested"),
        pytest.param([{"a": 1}, {"a": (loop := [1], loop.append(loop), loop)[2]}], ValueError,
                     id="self-containing-list-in-a-cell"),
        pytest.param(Model(lambda: Model(lambda: None)), "null", id="model-returns-a-model"),
    ],
)
def test_hostile_hooks(value, outcome):
    if isinstance(outcome, type) and issubclass(outcome, BaseException):
        with pytest.raises(outcome):
            dumps(value)
    elif outcome is str:
        assert isinstance(dumps(value), str)
    elif callable(outcome):
        assert outcome(virn_core.loads(dumps(value)))
    else:
        assert dumps(value) == outcome
    # Whatever happened, the thread's buffer is intact for the next call.
    assert dumps({"after": [1, "x"]}) == '{"after":[1,"x"]}'


@pytest.mark.parametrize(
    "options, head, lines",
    [
        ({}, "[13: a, b; ", 1),
        ({"multiline_tesk": True}, "[13]{a,b}:", 14),
        ({"indent": 1}, "[13:\n", 16),
    ],
    ids=["single-line", "multiline", "indented"],
)
def test_row_count_of_a_table_shortened_while_written(options, head, lines):
    # A hook that empties the list after twelve rows leaves thirteen rows standing.
    text = dumps(rows_with(lambda rows: Model(lambda: rows.clear() or 5)), **options)
    assert text.startswith(head)
    assert len(text.split("\n")) == lines


@pytest.mark.parametrize("indent", [10**6, 2**40, 2**62, 2**64 - 1])
def test_extreme_indent(indent):
    value = {"a": [1, {"b": 2}]}
    try:
        text = dumps(value, indent=indent)
    except (MemoryError, OverflowError):
        pass
    else:
        assert text.count(" ") == 11 * indent + 2  # lines at levels 1, 2, 2, 3, 2, 1; two ": "
    assert virn_core.loads(dumps(value, indent=3)) == value
