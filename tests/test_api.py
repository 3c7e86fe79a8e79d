import enum

import pytest

from quorvel3 import api
from quorvel3.schema import SynthesizerConfig


def _is_plain(value):
    if isinstance(value, dict):
        return all(type(k) is str and _is_plain(v) for k, v in value.items())
    if isinstance(value, list):
        return all(_is_plain(v) for v in value)
    return value is None or type(value) in (bool, int, float, str)


def test_default_config_is_plain_data_that_loads_back():
    plain = api.generate_default_config(None)
    assert _is_plain(plain) and not isinstance(plain, enum.Enum)
    assert api.load_and_validate_config(plain) == SynthesizerConfig()


@pytest.mark.parametrize("value", [None, {}], ids=["none", "empty-mapping"])
def test_missing_configuration_gives_the_defaults(value):
    assert api.load_and_validate_config(value) == SynthesizerConfig()


@pytest.mark.parametrize("epochs", [0, -1], ids=["zero", "negative"])
def test_non_positive_epochs_are_refused_naming_the_field(epochs):
    with pytest.raises(ValueError, match=r"hyperparameters -> epochs\n  ensure this value is greater than or equal to 1"):
        api.load_and_validate_config({"hyperparameters": {"epochs": epochs}})


def test_a_configuration_that_is_no_mapping_is_refused():
    with pytest.raises(TypeError, match="must be a mapping of sections, got list"):
        api.load_and_validate_config(["epochs", 3])


KEY = "k" * 32


@pytest.mark.parametrize(
    "record, message",
    [
        pytest.param({"columns": ["a"]}, "record 2 has no 'type'. Please name one of the masks: ",
                     id="no-type"),
        pytest.param({"type": "NoSuchMask", "columns": ["a"]}, "record 2 has an unknown 'type' 'NoSuchMask'", id="unknown-type"),
        pytest.param({"type": "Mask", "columns": ["a"]}, "record 2 has an unknown 'type' 'Mask'", id="abstract-base"),
        pytest.param({"type": "NullMask"}, "record 2 (NullMask) has no 'columns'", id="no-columns"),
        pytest.param({"type": "DeterministicEncryptionMask", "columns": ["a"], "key": KEY, "tweek": "t" * 16},
                     "record 2 (DeterministicEncryptionMask) is invalid: field 'tweek': extra fields not permitted",
                     id="misspelt-field"),
        pytest.param({"type": "DeterministicEncryptionMask", "columns": ["a"], "key": "short"},
                     "record 2 (DeterministicEncryptionMask) is invalid: field 'key': The key must be 32, 48 or 64 bytes "
                     "long in UTF-8, got 5 bytes", id="short-key"),
    ],
)
def test_mask_records_are_built_when_the_configuration_is_read(record, message):
    masks = [{"type": "NullMask", "columns": ["b"]}, record]
    with pytest.raises(ValueError) as error:
        api.load_and_validate_config({"train": {"masks": masks}})
    assert str(error.value).startswith(f"train.masks {message}"), str(error.value)
    assert "short" not in str(error.value).replace("short-key", "")  # a key is never quoted


def test_valid_mask_records_pass_unchanged():
    masks = [{"type": "DeterministicEncryptionMask", "columns": ["a"], "key": KEY}]
    assert api.load_and_validate_config({"train": {"masks": masks}}).train.masks == masks
