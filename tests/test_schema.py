import pydantic
import pytest
import yaml

from quorvel3.meta import CategoricalMeta
from quorvel3.model.models.learnerplan import DeepTableModelSchema, EnumerationModelSchema
from quorvel3.schema import SynthesizerConfig, TrainConfig, type_tag


def test_defaults_are_what_the_synthesizer_reads():
    config = TrainConfig()
    assert config.get_meta_overrides() is None and config.get_model_overrides() is None
    assert (config.num_quantiles, config.min_num_unique, config.max_deep_categories) == (100, 10, 10)
    assert type(config.num_quantiles) is int and config.category_threshold_multiplier == 2.5
    run = SynthesizerConfig()
    assert (run.hyperparameters.epochs, run.hyperparameters.batch_size, run.generate.num_rows) == (50, 1024, None)


def test_every_reader_gets_new_override_records():
    overrides = [{"columns": ["id"], "type": "EnumerationModel", "start": 1}]
    config = TrainConfig(model_overrides=overrides, meta_overrides=[{"name": "a", "type": "CategoricalMeta"}])
    first = config.get_model_overrides()
    first[0].pop("type")
    first[0]["columns"].append("x")
    assert config.get_model_overrides() == overrides
    assert config.get_model_overrides() is not config.get_model_overrides()
    assert type(config.get_meta_overrides()) is list


def test_masks_pass_through_the_train_section():
    records = [{"type": "NullMask", "columns": ["email"]}, {"type": "RedactionMask", "columns": ["name"], "num_chars": 2}]
    masks = SynthesizerConfig(train={"masks": records}).get_train_kwargs()["masks"]
    assert masks == records
    masks[0].pop("type")
    assert records[0]["type"] == "NullMask"  # the caller's records are not the ones handed out
    # Masks are applied before training; they are no part of the synthesizer's own configuration.
    assert "masks" not in SynthesizerConfig(train={"masks": records}).get_train_config().dict()


@pytest.mark.parametrize(
    "data",
    [
        pytest.param({"hyperparameters": {"epoch": 3}}, id="misspelt-key"),
        pytest.param({"hyperparameters": {"epochs": True}}, id="bool-for-int"),
        pytest.param({"hyperparameters": {"batch_size": 0}}, id="zero-batch"),
        pytest.param({"generate": {"num_rows": 2.5}}, id="float-rows"),
        pytest.param({"train": {"model_overrides": "SamplingModel"}}, id="override-not-a-list"),
    ],
)
def test_invalid_configurations_are_refused(data):
    with pytest.raises(pydantic.ValidationError):
        SynthesizerConfig.parse_obj(data)


def test_assignment_is_validated():
    config = SynthesizerConfig()
    config.hyperparameters.epochs = 3
    assert config.hyperparameters.epochs == 3
    with pytest.raises(pydantic.ValidationError, match="greater than or equal to 1"):
        config.generate.num_rows = 0


def test_plain_form_survives_a_safe_yaml_round_trip():
    config = SynthesizerConfig(
        train={"meta_overrides": [{"name": "Straße", "type": "CategoricalMeta"}], "category_threshold_multiplier": 3},
        generate={"num_rows": 7, "seed": 3},
    )
    text = yaml.safe_dump(config.to_plain())
    assert SynthesizerConfig.parse_obj(yaml.safe_load(text)) == config


@pytest.mark.parametrize(
    "kind, tag",
    [
        pytest.param("SamplingModel", "SamplingModel", id="text"),
        pytest.param(DeepTableModelSchema, "DeepTableModel", id="schema-class"),
        pytest.param(CategoricalMeta, "CategoricalMeta", id="meta-class"),
        pytest.param(dict, None, id="class-without-tag"),
        pytest.param(None, None, id="none"),
    ],
)
def test_type_tag_of_a_text_or_a_class(kind, tag):
    assert type_tag(kind) == tag


def test_a_schema_class_in_an_override_is_written_as_its_tag():
    config = SynthesizerConfig(train={"model_overrides": [{"columns": ["id"], "type": EnumerationModelSchema}]})
    plain = config.to_plain()
    assert plain["train"]["model_overrides"][0]["type"] == "EnumerationModel"
    assert yaml.safe_load(yaml.safe_dump(plain)) == plain
