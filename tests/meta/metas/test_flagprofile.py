"""The boolean record: exactly two categories, list-only setters."""
import re

import pytest
from pydantic import ValidationError

from quorvel3.fieldkind import ColumnType
from quorvel3.meta import BooleanMeta


def test_a_complete_record():
    meta = BooleanMeta(name="b", observed_dtype=ColumnType.BOOLEAN, categories=[False, True], frequencies=[0.25, 0.75])
    config = meta.get_config()
    assert config["__class__"] == "BooleanMeta"
    assert list(config.items())[-2:] == [("categories", [False, True]), ("frequencies", [0.25, 0.75])]


@pytest.mark.parametrize(
    "categories, frequencies, slots",
    [([False, True], [0.25, 0.75], [0.25, 0.75]), ([True, False], [0.25, 0.75], [0.75, 0.25])],
    ids=["false-first", "true-first"],
)
def test_value_slots_are_false_then_true(categories, frequencies, slots):
    # The one-hot feature's slot 1 is False's and slot 2 True's, while backends list the values
    # in the order they meet them.
    meta = BooleanMeta(name="b", observed_dtype=ColumnType.BOOLEAN, categories=categories, frequencies=frequencies)
    assert meta.value_slot_frequencies() == slots


@pytest.mark.parametrize(
    "kwargs, message",
    [
        pytest.param({"categories": [True, False, None]}, "at most 2 items", id="three-categories"),
        pytest.param({"frequencies": [1.0]}, "at least 2 items", id="one-frequency"),
        pytest.param({"frequencies": [0.5, 0.6]}, "frequencies used to create BooleanMeta 'b' do not sum to 1", id="sum"),
    ],
)
def test_rejected(kwargs, message):
    with pytest.raises(ValidationError, match=re.escape(message)):
        BooleanMeta(name="b", **kwargs)


def test_categories_without_frequencies_are_valid():
    meta = BooleanMeta(name="b", categories=[True, False])
    with pytest.raises(ValueError, match=re.escape("frequencies is a required property, but has not been set yet.")):
        meta.frequencies


@pytest.mark.parametrize(
    "setter, value, argument, got",
    [
        pytest.param("set_categories", (True, False), "categories", "tuple", id="categories-tuple"),
        pytest.param("set_frequencies", None, "frequencies", "NoneType", id="frequencies-none"),
    ],
)
def test_setters_take_exactly_a_list(setter, value, argument, got):
    meta = BooleanMeta(name="b", categories=[True, False], frequencies=[0.5, 0.5])
    with pytest.raises(TypeError, match=re.escape(f"Argument '{argument}' has incorrect type (expected list, got {got})")):
        getattr(meta, setter)(value)
    assert meta.categories == [True, False] and meta.frequencies == [0.5, 0.5]


def test_alias_assignment_converts_and_unsets():
    meta = BooleanMeta(name="b", categories=[True, False], frequencies=[0.5, 0.5])
    meta.categories = (False, True)
    assert meta.categories == [False, True]
    meta.frequencies = None
    assert meta.frequencies_ is None
