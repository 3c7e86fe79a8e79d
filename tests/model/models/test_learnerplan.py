"""Model schemas: fields, validation, the models they build and the records they give back."""
import pydantic
import pytest

from quorvel3.layer.engines import HighDimEngine
from quorvel3.model.models import (
    DeepTableModel,
    DeepTableModelSchema,
    EnumerationModel,
    EnumerationModelSchema,
    ModelSchema,
    SamplingModel,
    SamplingModelSchema,
)


def test_defaults_and_subclasses():
    deep = DeepTableModelSchema(columns=["a", "b"])
    assert (deep.name, deep.type, deep.engine) == (None, "DeepTableModel", "HighDimEngine")
    enumeration = EnumerationModelSchema(columns=["id"])
    assert (enumeration.start, enumeration.step, enumeration.type) == (1, 1, "EnumerationModel")
    assert SamplingModelSchema(columns=["c"]).type == "SamplingModel"
    assert ModelSchema.get_subclasses()[:3] == (DeepTableModelSchema, EnumerationModelSchema, SamplingModelSchema)
    assert ModelSchema.schema()["properties"]["columns"]["description"] == "List of columns to be modelled"


def test_validation():
    with pytest.raises(pydantic.ValidationError, match=r"Got repeated column names in Model EnumerationModelSchema\. Got \['id', 'id'\]\."):
        EnumerationModelSchema(columns=["id", "id"])
    with pytest.raises(pydantic.ValidationError):
        SamplingModelSchema(columns=["c"], type="DeepTableModel")
    assert SamplingModelSchema(columns=["c"], type="SamplingModel").type == "SamplingModel"
    loose = SamplingModelSchema(columns=["c"], engine="HighDimEngine", start=5)
    assert not hasattr(loose, "engine") and not hasattr(loose, "start")
    with pytest.raises(TypeError):
        ModelSchema(columns=["a"])


def test_models_and_records(make):
    profilebook = make.book(make.integer("id"), make.categorical("c", ["x", "y"]), make.continuous("a"))
    deep = DeepTableModelSchema(columns=["a"], name="net").get_model(profilebook=make.book(profilebook["a"]))
    assert isinstance(deep, DeepTableModel) and deep.name == "net" and isinstance(deep.engine, HighDimEngine)
    assert DeepTableModelSchema.get_config(deep, profilebook) == {
        "columns": ["a"], "type": "DeepTableModel", "name": "net", "engine": "HighDimEngine"
    }
    enumeration = EnumerationModelSchema(columns=["id"], start=4, step=-1).get_model(profilebook=make.book(profilebook["id"]))
    assert isinstance(enumeration, EnumerationModel)
    record = EnumerationModelSchema.get_config(enumeration, profilebook)
    assert list(record) == ["columns", "type", "name", "start", "step"]
    assert record == {"columns": ["id"], "type": "EnumerationModel", "name": "EnumerationModel", "start": 4, "step": -1}
    sampling = SamplingModelSchema(columns=["c"]).get_model(profilebook=make.book(profilebook["c"]))
    assert isinstance(sampling, SamplingModel)
    assert SamplingModelSchema.get_config(sampling, profilebook) == {"columns": ["c"], "type": "SamplingModel", "name": "SamplingModel"}


def test_record_keeps_the_models_order(make):
    three = make.book(make.continuous("a"), make.continuous("b"), make.continuous("c"))
    model = DeepTableModelSchema(columns=["a", "b", "c"]).get_model(profilebook=three)
    assert ModelSchema.get_config(model, make.book(make.continuous("c"), make.continuous("a")))["columns"] == ["a", "c"]


def test_unknown_engine_builds_nothing(make):
    schema = DeepTableModelSchema(columns=["a"], engine="NoSuchEngine")
    with pytest.raises(AttributeError, match="NoSuchEngine"):
        schema.get_model(profilebook=make.book(make.continuous("a")))
    with pytest.raises(TypeError):
        DeepTableModelSchema(columns=["a"], engine=None).get_model(profilebook=make.book(make.continuous("a")))
