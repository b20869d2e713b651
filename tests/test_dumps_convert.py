import dataclasses

import pytest

from virn_core import dumps

try:
    import pydantic
except ImportError:  # the pydantic cases skip; the duck-typed ones still run
    pydantic = None


class Dumpable:
    def __init__(self, payload):
        self.payload = payload

    def model_dump(self):
        return self.payload


@dataclasses.dataclass
class Point:
    x: int
    y: str


@dataclasses.dataclass
class Segment:
    start: Point
    end: Point


@pytest.mark.parametrize(
    "value, expected",
    [
        (Dumpable({"a": 1}), '{"a":1}'),
        ([Dumpable({"a": 1}), Dumpable({"a": 1})], "[2: a; 1; 1 ]"),
        (Point(1, "s"), '{"x":1,"y":"s"}'),
        (Segment(Point(1, "a"), Point(2, "b")), '{"start":{"x":1,"y":"a"},"end":{"x":2,"y":"b"}}'),
        ([Point(1, "a"), Point(2, "b")], '[2: x, y; 1, "a"; 2, "b" ]'),
        ([Dumpable({"a": 1}), 5], '[{"a":1},5]'),
        (Dumpable([{"k": 1}, {"k": 2}]), "[2: k; 1; 2 ]"),
        (Dumpable(Dumpable(Point(3, "z"))), '{"x":3,"y":"z"}'),
    ],
    ids=["model-dump", "model-dump-rows", "dataclass", "nested-dataclass", "dataclass-rows",
         "model-then-int", "dump-to-rows", "chained-conversions"],
)
def test_conversions(value, expected):
    assert dumps(value) == expected


@pytest.mark.skipif(pydantic is None, reason="pydantic is not installed")
def test_pydantic_models():
    class User(pydantic.BaseModel):
        id: int
        name: str

    class Team(pydantic.BaseModel):
        name: str
        members: list[User]

    users = [User(id=1, name="Ann"), User(id=2, name="Bo")]
    assert dumps(users[0]) == '{"id":1,"name":"Ann"}'
    assert dumps(users) == '[2: id, name; 1, "Ann"; 2, "Bo" ]'
    assert dumps(Team(name="t", members=users)) == (
        '{"name":"t","members":[2: id, name; 1, "Ann"; 2, "Bo" ]}'
    )
    assert dumps({"team": [Team(name="a", members=[]), Team(name="b", members=[])]}) == (
        '{"team":[{"name":"a","members":[]},{"name":"b","members":[]}]}'
    )


def test_dataclass_type_itself_propagates_asdict_error():
    with pytest.raises(TypeError, match="dataclass"):
        dumps(Point)


@dataclasses.dataclass
class NotCallableDump:
    v: int
    model_dump = 3


def test_non_callable_model_dump_falls_through_to_asdict():
    assert dumps(NotCallableDump(1)) == '{"v":1}'
    # As the first element of a list the row conversion gives up: a JSON array of converted items.
    assert dumps([NotCallableDump(1), NotCallableDump(2)]) == '[{"v":1},{"v":2}]'


@dataclasses.dataclass
class LegacyAndDataclass:
    v: int
    __fields__ = {"v": None}

    def dict(self):
        return {"legacy": self.v}


def test_probe_orders_differ_for_single_objects_and_rows():
    assert dumps(LegacyAndDataclass(1)) == '{"legacy":1}'
    assert dumps([LegacyAndDataclass(1), LegacyAndDataclass(2)]) == "[2: v; 1; 2 ]"


class Legacy:
    __fields__ = {}

    def dict(self):
        return {"old": True}


def test_legacy_dict_with_fields():
    assert dumps(Legacy()) == '{"old":true}'
    assert dumps([Legacy(), Legacy()]) == "[2: old; true; true ]"


class SelfDump:
    def model_dump(self):
        return self


def test_endless_conversion_chain_ends_in_an_error():
    with pytest.raises(ValueError, match=r"^Object too deeply nested \(max 256 levels\)$"):
        dumps(SelfDump())
    with pytest.raises(ValueError, match="too deeply nested"):
        dumps([SelfDump(), SelfDump()])


class NestedDumps:
    def model_dump(self):
        return {"inner": dumps([{"a": 1}, {"a": 2}])}


def test_model_dump_that_calls_dumps():
    assert dumps({"x": "y" * 1000, "m": NestedDumps()}) == (
        '{"x":"' + "y" * 1000 + '","m":{"inner":"[2: a; 1; 2 ]"}}'
    )


class Boom(Exception):
    pass


class RaisingDump:
    def model_dump(self):
        raise Boom("hook")


class RaisingProbe:
    def __getattr__(self, name):
        if name == "__dataclass_fields__":
            raise Boom("probe")
        raise AttributeError(name)


@pytest.mark.parametrize("value", [RaisingDump(), [RaisingDump(), RaisingDump()], RaisingProbe()],
                         ids=["hook", "hook-in-rows", "presence-test"])
def test_exceptions_from_python_code_propagate(value):
    with pytest.raises(Boom):
        dumps(value)


def test_unknown_object_in_list_of_models():
    with pytest.raises(TypeError, match="^Object of type 'object' is not JSON serializable$"):
        dumps([Dumpable({"a": 1}), object()])
