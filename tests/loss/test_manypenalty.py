import numpy as np
import pytest
import tensorflow as tf

from quorvel3.loss.manypenalty import FrequencyWeightedCategoricalCrossEntropy

NONE = tf.keras.losses.Reduction.NONE


def weights_of(loss, y_true, y_pred):
    """Per-row weight times multiplier: the loss divided by the plain cross-entropy."""
    plain = tf.keras.losses.categorical_crossentropy(y_true, y_pred).numpy()
    return loss(y_true, y_pred).numpy() / plain


@pytest.mark.parametrize(
    "frequencies, expected",
    [
        ([1, 0.5, 0.25, 0.25], [1.0, np.sqrt(2.0), 2.0, 2.0]),
        ([0.0, 1e-07, -0.5, 4e-06], [1000.0, 1000.0, 1000.0, 500.0]),
        ([0.01, 1.0, 1e-06, 0.04], [10.0, 1.0, 1000.0, 5.0]),
    ],
    ids=["ordinary", "floored", "hundredth-and-floor-edge"],
)
@pytest.mark.parametrize("multiplier", [1.0, 3.5])
def test_weights_per_target_class(frequencies, expected, multiplier):
    loss = FrequencyWeightedCategoricalCrossEntropy(frequencies, reduction=NONE, multiplier=multiplier)
    y_true = tf.eye(4)
    y_pred = tf.constant([[0.4, 0.3, 0.2, 0.1]] * 4)
    values = loss(y_true, y_pred)
    assert values.dtype == tf.float32 and values.shape == (4,)
    np.testing.assert_allclose(weights_of(loss, y_true, y_pred), np.array(expected) * multiplier, rtol=1e-4)


def test_soft_target_takes_largest_column_and_logits():
    loss = FrequencyWeightedCategoricalCrossEntropy([1.0, 0.25], reduction=NONE, from_logits=True)
    y_true = tf.constant([[0.3, 0.7], [0.9, 0.1]])
    logits = tf.constant([[0.5, -0.5], [1.0, 2.0]])
    plain = tf.keras.losses.categorical_crossentropy(y_true, logits, from_logits=True).numpy()
    np.testing.assert_allclose(loss(y_true, logits).numpy(), plain * [2.0, 1.0], rtol=1e-5)


def test_default_reduction_gives_scalar():
    loss = FrequencyWeightedCategoricalCrossEntropy([0.5, 0.5])
    assert loss(tf.eye(2), tf.constant([[0.6, 0.4], [0.4, 0.6]])).shape == ()


def test_attributes_copy_list_and_convert_multiplier():
    given = (1, 0.5)
    loss = FrequencyWeightedCategoricalCrossEntropy(given, NONE, "cat", False, 3)
    assert loss.frequencies == [1, 0.5] and type(loss.frequencies) is list
    assert loss.frequencies_tensor.dtype == tf.float32
    assert loss.multiplier == 3.0 and type(loss.multiplier) is float
    listed = [1.0, 0.5]
    loss = FrequencyWeightedCategoricalCrossEntropy(listed)
    listed[1] = 0.01
    assert loss.frequencies == [1.0, 0.5]
    assert loss.frequencies_tensor.numpy().tolist() == [1.0, 0.5]


def test_config_round_trip():
    loss = FrequencyWeightedCategoricalCrossEntropy(
        (0.2, 0.8), reduction=NONE, name="cat_loss", from_logits=True, multiplier=3
    )
    config = loss.get_config()
    assert config == {
        "reduction": NONE,
        "name": "cat_loss",
        "frequencies": [0.2, 0.8],
        "from_logits": True,
        "multiplier": 3.0,
    }
    rebuilt = FrequencyWeightedCategoricalCrossEntropy.from_config({**config, "extra": 1})
    assert rebuilt.get_config() == config


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"frequencies": [1.0], "name": 3}, TypeError, "Argument 'name' has incorrect type (expected str, got int)"),
        ({"frequencies": 5}, TypeError, "'int' object is not iterable"),
        ({"frequencies": [1.0], "multiplier": "x"}, TypeError, "must be real number, not str"),
        ({"frequencies": [1.0], "reduction": "bogus"}, ValueError, "bogus"),
    ],
    ids=["name", "frequencies", "multiplier", "reduction"],
)
def test_rejects_bad_arguments(kwargs, error, message):
    with pytest.raises(error) as info:
        FrequencyWeightedCategoricalCrossEntropy(**kwargs)
    assert message in str(info.value)


def test_from_config_needs_every_key():
    config = FrequencyWeightedCategoricalCrossEntropy([1.0]).get_config()
    del config["from_logits"]
    with pytest.raises(KeyError, match="from_logits"):
        FrequencyWeightedCategoricalCrossEntropy.from_config(config)
