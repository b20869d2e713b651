import json
import math

from hypothesis import given, settings, strategies as st

import virn_core
from virn_core import dumps

scalars = (
    st.none()
    | st.booleans()
    | st.integers()
    | st.floats()
    | st.text()
)
json_values = st.recursive(
    scalars,
    lambda children: st.lists(children, max_size=6)
    | st.dictionaries(st.text(max_size=8), children, max_size=6),
    max_leaves=30,
)
finite_json_values = st.recursive(
    st.none() | st.booleans() | st.integers() | st.floats(allow_nan=False, allow_infinity=False)
    | st.text(),
    lambda children: st.lists(children, max_size=6)
    | st.dictionaries(st.text(max_size=8), children, max_size=6),
    max_leaves=30,
)


def same(a, b) -> bool:
    """Equality with NaN equal to NaN and floats told apart from ints."""
    if isinstance(a, float) and isinstance(b, float):
        return (math.isnan(a) and math.isnan(b)) or a == b
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    return a == b


@settings(max_examples=300)
@given(finite_json_values)
def test_json_compatible_output_reads_back_with_json(value):
    assert same(json.loads(dumps(value, tesk_grid=False)), value)
    assert same(json.loads(dumps(value, tesk_grid=False, indent=2)), value)


@settings(max_examples=300)
@given(json_values, st.sampled_from([None, 0, 2]))
def test_round_trip_through_loads(value, indent):
    text = dumps(value, indent=indent, tesk_grid=False)
    assert same(virn_core.loads(text), value)
