"""The constant record: exactly one value."""
import re

import pytest
from pydantic import ValidationError

from quorvel3.fieldkind import ColumnType
from quorvel3.meta import CategoricalMeta, ConstantMeta


def test_a_complete_record():
    meta = ConstantMeta(name="k", observed_dtype=ColumnType.STRING, categories=["x"])
    assert list(meta.get_config().items())[-2:] == [("gapprofile", None), ("categories", ["x"])]


@pytest.mark.parametrize("categories", [[], ["x", "y"]], ids=["none", "two"])
def test_exactly_one_value(categories):
    with pytest.raises(ValidationError, match="categories"):
        ConstantMeta(name="k", categories=categories)


def test_a_name_alone_is_valid():
    with pytest.raises(ValueError, match=re.escape("categories is a required property, but has not been set yet.")):
        ConstantMeta(name="k").categories


def test_setter_takes_exactly_a_list_and_alias_assignment_converts():
    meta = ConstantMeta(name="k")
    with pytest.raises(TypeError, match=re.escape("Argument 'categories' has incorrect type (expected list, got tuple)")):
        meta.set_categories(("x",))
    meta.categories = ("x",)
    assert meta.categories == ["x"]


def test_the_number_of_categories_decides_which_record_a_configuration_builds():
    config = ConstantMeta(name="k", observed_dtype=ColumnType.STRING, categories=["x"]).get_config()
    with pytest.raises(AssertionError):
        CategoricalMeta.from_dict(config)
    assert ConstantMeta(name="k", categories=["x"], frequencies=[1.0]).categories == ["x"]
