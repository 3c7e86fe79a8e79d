"""The categorical record: lazily set lists, the sum and length checks."""
import re

import pytest
from pydantic import ValidationError

from quorvel3.fieldkind import ColumnType
from quorvel3.meta import CategoricalMeta
from quorvel3.nature import Nature

SUM = "frequencies used to create CategoricalMeta 'c' do not sum to 1"
LENGTH = "len of frequencies and categories used to create CategoricalMeta 'c' are not equal"


@pytest.mark.parametrize(
    "attribute, unset", [("categories", "categories"), ("num_categories", "categories"), ("frequencies", "frequencies")]
)
def test_a_name_alone_is_valid_and_its_lists_are_unset(attribute, unset):
    meta = CategoricalMeta(name="c")
    with pytest.raises(ValueError, match=re.escape(f"{unset} is a required property, but has not been set yet.")):
        getattr(meta, attribute)


def test_a_complete_record():
    meta = CategoricalMeta(name="c", observed_dtype=ColumnType.STRING, categories=["a", "b"], frequencies=[0.3, 0.7])
    assert meta.num_categories == 2
    config = meta.get_config()
    assert list(config)[-2:] == ["categories", "frequencies"]
    assert config["categories"] == ["a", "b"] and config["frequencies"] == [0.3, 0.7]


@pytest.mark.parametrize(
    "kwargs, message",
    [
        pytest.param({"categories": ["a"]}, "at least 2 items", id="one-category"),
        pytest.param({"frequencies": [1.0]}, "at least 2 items", id="one-frequency"),
        pytest.param({"frequencies": [0.5, 0.4]}, SUM, id="sum"),
        pytest.param({"categories": ["a", "b", "c"], "frequencies": [0.5, 0.5]}, LENGTH, id="length"),
        pytest.param({"frequencies": ["x", 0.5]}, "value is not a valid float", id="text-frequency"),
        pytest.param({"nature": Nature.CONTINUOUS}, "nature", id="continuous-nature"),
    ],
)
def test_rejected(kwargs, message):
    with pytest.raises(ValidationError, match=re.escape(message)):
        CategoricalMeta(name="c", **kwargs)


def test_only_the_sum_is_reported_when_both_checks_would_fail():
    with pytest.raises(ValidationError) as info:
        CategoricalMeta(name="c", categories=["a", "b", "c"], frequencies=[0.5, 0.4])
    assert [e["msg"] for e in info.value.errors()] == [SUM]
    assert info.value.errors()[0]["loc"] == ("__root__",)


@pytest.mark.parametrize(
    "kwargs",
    [
        pytest.param({"frequencies": [0.5, 0.5 + 5e-08]}, id="sum-within-tolerance"),
        pytest.param({"frequencies": [0.5, 0.5]}, id="frequencies-alone"),
        pytest.param({"categories": ["a", "b", "c"]}, id="categories-alone"),
        pytest.param({"categories": ("a", "b")}, id="tuple-categories"),
    ],
)
def test_accepted(kwargs):
    meta = CategoricalMeta(name="c", **kwargs)
    assert {key: list(getattr(meta, key)) for key in kwargs} == {key: list(value) for key, value in kwargs.items()}


def test_new_lengths_need_one_list_unset_first():
    meta = CategoricalMeta(name="c", categories=["a", "b"], frequencies=[0.5, 0.5])
    with pytest.raises(ValidationError, match=re.escape(LENGTH)):
        meta.set_categories(["a", "b", "c"])
    assert meta.categories == ["a", "b"]
    meta.set_frequencies(None)
    meta.set_categories(["a", "b", "c"])
    meta.set_frequencies([0.2, 0.3, 0.5])
    assert meta.num_categories == 3


def test_setters_store_tuples_as_lists():
    meta = CategoricalMeta(name="c")
    meta.set_categories(("a", "b"))
    assert meta.categories == ["a", "b"]
