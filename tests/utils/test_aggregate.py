from collections import OrderedDict

import pytest

from quorvel3.utils.aggregate import aggregate_records


def test_records_become_columns_in_first_seen_key_order():
    result = aggregate_records([{"a": 1, "b": 2}, {"b": 3}, {"c": 4, "a": 5}])
    assert type(result) is dict
    assert list(result.items()) == [("a", [1, 5]), ("b", [2, 3]), ("c", [4])]
    with pytest.raises(KeyError):
        result["d"]


def test_any_mapping_and_empty_list():
    assert aggregate_records([OrderedDict(x=1), {"x": 2}]) == {"x": [1, 2]}
    assert aggregate_records([]) == {}


class ListSubclass(list):
    pass


@pytest.mark.parametrize(
    "records, got",
    [((), "tuple"), (None, "NoneType"), ((r for r in [{"a": 1}]), "generator"), (ListSubclass(), "ListSubclass")],
    ids=["tuple", "none", "generator", "list-subclass"],
)
def test_only_a_list_is_accepted(records, got):
    with pytest.raises(TypeError, match=rf"^Argument 'records' has incorrect type \(expected list, got {got}\)"):
        aggregate_records(records)


def test_none_record_fails():
    with pytest.raises(AttributeError, match="items"):
        aggregate_records([{"a": 1}, None])
