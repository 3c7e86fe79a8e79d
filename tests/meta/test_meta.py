"""The base record: lazily set storage type, type tag, text form, schema and configuration round trip."""
import re
from collections import OrderedDict

import pytest
from pydantic import ValidationError

from quorvel3.fieldkind import ColumnType
from quorvel3.meta import (
    AffineMeta,
    BooleanMeta,
    CategoricalMeta,
    ConstantMeta,
    DatetimeMeta,
    Meta,
    MissingValueMeta,
)
from quorvel3.nature import Nature

ALL_KINDS = [AffineMeta, BooleanMeta, CategoricalMeta, ConstantMeta, DatetimeMeta, MissingValueMeta]
UNSET = "observed_dtype is a required property, but has not been set yet."


def test_text_form_is_name_and_class():
    assert str(AffineMeta(name="age")) == "age: AffineMeta"


@pytest.mark.parametrize("meta_class", ALL_KINDS, ids=lambda c: c.__name__)
def test_type_tag_is_the_class_name_and_the_base_keeps_its_own(meta_class):
    assert meta_class.__fields__["type"].default == meta_class.__name__
    assert Meta.__fields__["type"].default == "Meta"


@pytest.mark.parametrize(
    "store",
    [
        pytest.param(lambda m: setattr(m, "observed_dtype", ColumnType.LONG), id="alias-assignment"),
        pytest.param(lambda m: m.set_observed_dtype(ColumnType.LONG), id="setter"),
        pytest.param(lambda m: setattr(m, "observed_dtype_", ColumnType.LONG), id="field-assignment"),
        pytest.param(lambda m: m.set_observed_dtype("int64"), id="setter-with-value"),
    ],
)
def test_storage_type_is_set_later_by_every_path(store):
    meta = CategoricalMeta(name="c")
    with pytest.raises(ValueError, match=re.escape(UNSET)):
        meta.observed_dtype
    store(meta)
    assert meta.observed_dtype_ is ColumnType.LONG and meta.observed_dtype is ColumnType.LONG


def test_storage_type_is_given_by_its_public_name_only():
    assert CategoricalMeta(name="c", observed_dtype_=ColumnType.LONG).observed_dtype_ is None
    assert CategoricalMeta(name="c", observed_dtype=ColumnType.LONG).observed_dtype is ColumnType.LONG


def test_unsetting_the_storage_type_makes_the_property_raise_again():
    meta = CategoricalMeta(name="c", observed_dtype=ColumnType.LONG)
    meta.observed_dtype = None
    with pytest.raises(ValueError, match=re.escape(UNSET)):
        meta.get_config()


@pytest.mark.parametrize(
    "kwargs, field",
    [
        pytest.param({"name": ""}, "name", id="empty-name"),
        pytest.param({}, "name", id="no-name"),
        pytest.param({"name": "c", "observed_dtype": "decimal"}, "observed_dtype", id="unknown-storage-type"),
        pytest.param({"name": "c", "gapprofile": "missing"}, "gapprofile", id="gapprofile-not-a-record"),
    ],
)
def test_invalid_base_fields_are_rejected(kwargs, field):
    with pytest.raises(ValidationError, match=field):
        CategoricalMeta(**kwargs)


def test_a_failed_assignment_keeps_the_old_value():
    meta = CategoricalMeta(name="c", observed_dtype=ColumnType.LONG)
    with pytest.raises(ValidationError):
        meta.observed_dtype = "decimal"
    assert meta.observed_dtype is ColumnType.LONG


def test_base_configuration_keys(sample_metas):
    meta = CategoricalMeta(name="c", observed_dtype=ColumnType.STRING, categories=["a", "b"], frequencies=[0.5, 0.5])
    config = meta.get_config()
    assert list(config)[:4] == ["__class__", "name", "observed_dtype", "gapprofile"]
    assert config["__class__"] == "CategoricalMeta" and config["gapprofile"] is None
    assert config["observed_dtype"] is ColumnType.STRING
    assert "nature" not in config and "type" not in config
    nested = sample_metas["categorical-gaps"].get_config()["gapprofile"]
    assert nested["__class__"] == "MissingValueMeta" and nested["gapprofile"] is None


def test_abstract_base_cannot_be_instantiated_and_its_from_dict_is_abstract():
    with pytest.raises(TypeError, match="abstract"):
        Meta(name="c")
    with pytest.raises(NotImplementedError):
        Meta.from_dict({})
    with pytest.raises(TypeError, match=re.escape("Argument 'd' has incorrect type (expected dict, got NoneType)")):
        Meta.from_dict(None)


def test_subclasses_are_the_direct_descendants():
    class Narrow(AffineMeta):
        pass

    assert set(ALL_KINDS) <= set(Meta.get_subclasses())
    assert Narrow not in Meta.get_subclasses()
    assert Narrow in AffineMeta.get_subclasses()
    assert Narrow(name="n").type == "Narrow"


@pytest.mark.parametrize("meta_class", [Meta] + ALL_KINDS, ids=lambda c: c.__name__)
def test_schema_describes_nature_and_uses_public_names(meta_class):
    schema = meta_class.schema()
    assert schema["properties"]["nature"]["description"] == (
        "Label referring to interpretation of column as categorical or continuous"
    )
    assert "observed_dtype" in schema["properties"] and "observed_dtype_" not in schema["properties"]


@pytest.mark.parametrize("kind", ["affine", "categorical", "boolean", "constant", "timestamp", "missing"])
def test_from_dict_refuses_a_dictionary_subclass(sample_metas, kind):
    meta = sample_metas[kind]
    with pytest.raises(TypeError, match=re.escape("Argument 'd' has incorrect type (expected dict, got collections.OrderedDict)")):
        type(meta).from_dict(OrderedDict(meta.get_config()))


@pytest.mark.parametrize(
    "kind, other",
    [("affine", CategoricalMeta), ("categorical", BooleanMeta), ("boolean", CategoricalMeta),
     ("constant", CategoricalMeta), ("timestamp", AffineMeta), ("missing", AffineMeta)],
)
def test_from_dict_refuses_another_class_configuration(sample_metas, kind, other):
    config = sample_metas[kind].get_config()
    with pytest.raises(AssertionError, match=f"config for the {type(sample_metas[kind]).__name__} class"):
        other.from_dict(config)


@pytest.mark.parametrize(
    "kind, key",
    [("affine", "min_value"), ("categorical", "frequencies"), ("boolean", "categories"), ("constant", "categories"),
     ("timestamp", "hour_meta"), ("missing", "proportion_missing")],
)
def test_from_dict_needs_every_key(sample_metas, kind, key):
    config = sample_metas[kind].get_config()
    del config[key]
    with pytest.raises(KeyError, match=key):
        type(sample_metas[kind]).from_dict(config)


def test_fixed_keys_are_written_but_not_read(sample_metas):
    config = sample_metas["missing"].get_config()
    assert config["observed_dtype"] is ColumnType.BOOLEAN and config["gapprofile"] is None
    del config["observed_dtype"], config["gapprofile"]
    assert MissingValueMeta.from_dict(config) == sample_metas["missing"]


def test_a_key_with_a_default_is_written_and_may_be_missing_from_older_configurations():
    class Later(AffineMeta):
        unit: str = "m"
        config_keys = AffineMeta.config_keys + (("unit", "s"),)

    meta = Later(name="l", observed_dtype=ColumnType.LONG, quantiles=[0.0, 1.0], unit="h")
    config = meta.get_config()
    assert list(config)[-2:] == ["granularity", "unit"] and config["unit"] == "h"
    assert Later.from_dict(config) == meta
    del config["unit"]
    rebuilt = Later.from_dict(config)
    assert type(rebuilt) is Later and rebuilt.unit == "s"


def test_a_meta_that_declares_no_nature_is_categorical():
    class Plain(Meta):
        @classmethod
        def from_dict(cls, d):
            return cls(**d)

    assert Plain(name="p").nature is Nature.CATEGORICAL
