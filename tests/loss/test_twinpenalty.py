import numpy as np
import pytest
import tensorflow as tf

from quorvel3.loss.twinpenalty import FrequencyWeightedBinaryCrossEntropy

NONE = tf.keras.losses.Reduction.NONE


@pytest.mark.parametrize(
    "frequencies, expected",
    [
        ([0.25, 1.0, 0.5], [2.0, 1.0, np.sqrt(2.0)]),
        ([0.0, 4e-06, 1e-07], [1000.0, 500.0, 1000.0]),
    ],
    ids=["ordinary", "floored"],
)
@pytest.mark.parametrize("multiplier", [1.0, 3.5])
def test_weights_per_target_class(frequencies, expected, multiplier):
    loss = FrequencyWeightedBinaryCrossEntropy(frequencies, reduction=NONE, multiplier=multiplier)
    y_true = tf.eye(3)
    y_pred = tf.constant([[0.6, 0.3, 0.1]] * 3)
    plain = tf.keras.losses.binary_crossentropy(y_true, y_pred).numpy()
    values = loss(y_true, y_pred)
    assert values.dtype == tf.float32 and values.shape == (3,)
    np.testing.assert_allclose(values.numpy() / plain, np.array(expected) * multiplier, rtol=1e-4)


def test_width_one_targets_use_first_frequency():
    loss = FrequencyWeightedBinaryCrossEntropy([0.25, 1.0], reduction=NONE, from_logits=True)
    y_true = tf.constant([[1.0], [0.0]])
    logits = tf.constant([[0.3], [-1.2]])
    plain = tf.keras.losses.binary_crossentropy(y_true, logits, from_logits=True).numpy()
    np.testing.assert_allclose(loss(y_true, logits).numpy(), plain * 2.0, rtol=1e-5)


def test_keeps_callers_list_but_scores_with_its_copy():
    given = [1.0, 0.25]
    loss = FrequencyWeightedBinaryCrossEntropy(given, reduction=NONE)
    assert loss.frequencies is given
    y_true, y_pred = tf.constant([[0.0, 1.0]]), tf.constant([[0.3, 0.7]])
    before = loss(y_true, y_pred).numpy()
    given[1] = 0.01
    assert loss.get_config()["frequencies"] == [1.0, 0.01]
    np.testing.assert_array_equal(loss(y_true, y_pred).numpy(), before)


def test_config_round_trip():
    loss = FrequencyWeightedBinaryCrossEntropy([0.3, 0.7], NONE, "bin", True, 3)
    config = loss.get_config()
    assert config == {
        "reduction": NONE,
        "name": "bin",
        "frequencies": [0.3, 0.7],
        "from_logits": True,
        "multiplier": 3.0,
    }
    assert FrequencyWeightedBinaryCrossEntropy.from_config(config).get_config() == config


class ListSubclass(list):
    pass


@pytest.mark.parametrize(
    "frequencies, type_name",
    [((0.5, 0.5), "tuple"), (ListSubclass([0.5]), "ListSubclass"), (None, "NoneType"), (np.array([0.5]), "numpy.ndarray")],
    ids=["tuple", "list-subclass", "none", "array"],
)
def test_frequencies_must_be_exactly_a_list(frequencies, type_name):
    message = f"Argument 'frequencies' has incorrect type (expected list, got {type_name})"
    with pytest.raises(TypeError) as info:
        FrequencyWeightedBinaryCrossEntropy(frequencies)
    # Cython appends a note on subclasses of builtin types after the message.
    assert str(info.value).startswith(message)


def test_rejects_non_string_name():
    with pytest.raises(TypeError, match=r"Argument 'name' has incorrect type \(expected str, got bytes\)"):
        FrequencyWeightedBinaryCrossEntropy([1.0], name=b"x")
