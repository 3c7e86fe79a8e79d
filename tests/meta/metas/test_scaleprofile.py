"""The affine record of continuous columns."""
import re

import pytest
from pydantic import ValidationError

from quorvel3.fieldkind import ColumnType
from quorvel3.meta import AffineMeta
from quorvel3.nature import Nature

UNSET = "quantiles is a required property, but has not been set yet."


def test_a_name_alone_is_a_valid_record():
    meta = AffineMeta(name="x")
    assert (meta.quantiles_, meta.min_value, meta.intervals) == (None, None, None)
    assert meta.nature is Nature.CONTINUOUS and meta.type == "AffineMeta"
    with pytest.raises(ValueError, match=re.escape(UNSET)):
        meta.quantiles
    with pytest.raises(ValueError, match="observed_dtype is a required property"):
        meta.get_config()
    meta.set_observed_dtype(ColumnType.DOUBLE)
    with pytest.raises(ValueError, match=re.escape(UNSET)):
        meta.get_config()


def test_quantiles_become_floats_and_single_items_are_accepted():
    meta = AffineMeta(name="x", quantiles=[1, 2, 3])
    assert meta.quantiles == [1.0, 2.0, 3.0] and all(type(q) is float for q in meta.quantiles)
    assert AffineMeta(name="x", quantiles=[1.0], intervals=[2]).intervals == [2]


@pytest.mark.parametrize(
    "kwargs, field",
    [
        pytest.param({"quantiles": []}, "quantiles", id="no-quantiles"),
        pytest.param({"intervals": []}, "intervals", id="no-intervals"),
        pytest.param({"quantiles": ["a"]}, "quantiles", id="text-quantile"),
        pytest.param({"min_value": "low"}, "min_value", id="text-minimum"),
        pytest.param({"nature": Nature.CATEGORICAL}, "nature", id="categorical-nature"),
        pytest.param({"granularity": 0}, "granularity", id="zero-grid"),
        pytest.param({"granularity": -0.01}, "granularity", id="negative-grid"),
    ],
)
def test_invalid_values_are_rejected(kwargs, field):
    with pytest.raises(ValidationError, match=field):
        AffineMeta(name="x", **kwargs)


@pytest.mark.parametrize(
    "value, error",
    [
        pytest.param((0.5,), TypeError, id="tuple"),
        pytest.param([], ValidationError, id="empty-list"),
        pytest.param(None, TypeError, id="none"),
    ],
)
def test_set_quantiles_takes_a_list_and_keeps_the_old_one_on_failure(value, error):
    meta = AffineMeta(name="x", quantiles=[1.0])
    with pytest.raises(error):
        meta.set_quantiles(value)
    assert meta.quantiles == [1.0]


def test_set_quantiles_type_message():
    with pytest.raises(TypeError, match=re.escape("Argument 'quantiles' has incorrect type (expected list, got tuple)")):
        AffineMeta(name="x").set_quantiles((0.5,))


def test_alias_assignment_skips_the_list_only_test():
    meta = AffineMeta(name="x")
    meta.quantiles = (0.5, 1.5)
    assert meta.quantiles == [0.5, 1.5]


def test_configuration_without_intervals_or_minimum():
    meta = AffineMeta(name="x", observed_dtype=ColumnType.DOUBLE, quantiles=[0.5])
    config = meta.get_config()
    assert list(config) == [
        "__class__", "name", "observed_dtype", "gapprofile", "quantiles", "intervals", "min_value", "granularity"
    ]
    assert config["intervals"] is None and config["min_value"] is None and config["granularity"] is None
    assert AffineMeta.from_dict(config) == meta


def test_the_grid_round_trips_and_configurations_saved_without_one_still_load():
    meta = AffineMeta(name="x", observed_dtype=ColumnType.DOUBLE, quantiles=[0.5], granularity=0.01)
    assert AffineMeta.from_dict(meta.get_config()) == meta
    saved = meta.get_config()
    del saved["granularity"]
    assert AffineMeta.from_dict(saved).granularity is None


def test_the_stored_field_name_is_no_constructor_keyword():
    assert AffineMeta(name="x", quantiles_=[1.0]).quantiles_ is None


def test_class_check_names_both_classes():
    config = AffineMeta(name="x", observed_dtype=ColumnType.DOUBLE, quantiles=[0.5]).get_config()
    config["__class__"] = "CategoricalMeta"
    with pytest.raises(AssertionError, match="config for the CategoricalMeta class, not this class which is a AffineMeta"):
        AffineMeta.from_dict(config)
