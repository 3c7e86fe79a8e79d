"""The two frequency-weighted cross-entropies, `twinpenalty`'s binary and `manypenalty`'s categorical
one: what they share is one table over both classes, then what each does alone."""
import numpy as np
import pytest
import tensorflow as tf

from quorvel3.loss.manypenalty import FrequencyWeightedCategoricalCrossEntropy, segment_log_softmax
from quorvel3.loss.twinpenalty import FrequencyWeightedBinaryCrossEntropy

NONE = tf.keras.losses.Reduction.NONE
BINARY = (FrequencyWeightedBinaryCrossEntropy, tf.keras.losses.binary_crossentropy)
CATEGORICAL = (FrequencyWeightedCategoricalCrossEntropy, tf.keras.losses.categorical_crossentropy)
BOTH = pytest.mark.parametrize("cls", [BINARY[0], CATEGORICAL[0]], ids=["binary", "categorical"])


@pytest.mark.parametrize(
    "loss_and_plain, frequencies, expected",
    [
        pytest.param(BINARY, [0.25, 1.0, 0.5], [2.0, 1.0, np.sqrt(2.0)], id="binary-ordinary"),
        pytest.param(BINARY, [0.0, 4e-06, 1e-07], [1000.0, 500.0, 1000.0], id="binary-floored"),
        pytest.param(CATEGORICAL, [1, 0.5, 0.25, 0.25], [1.0, np.sqrt(2.0), 2.0, 2.0], id="categorical-ordinary"),
        pytest.param(CATEGORICAL, [0.0, 1e-07, -0.5, 4e-06], [1000.0, 1000.0, 1000.0, 500.0], id="categorical-floored"),
        pytest.param(CATEGORICAL, [0.01, 1.0, 1e-06, 0.04], [10.0, 1.0, 1000.0, 5.0], id="categorical-floor-edge"),
    ],
)
@pytest.mark.parametrize("multiplier", [1.0, 3.5])
def test_weights_per_target_class(loss_and_plain, frequencies, expected, multiplier):
    cls, plain_loss = loss_and_plain
    loss = cls(frequencies, reduction=NONE, multiplier=multiplier)
    width = len(frequencies)
    y_true = tf.eye(width)
    y_pred = tf.constant([np.arange(width, 0, -1) / np.arange(width, 0, -1).sum()] * width, tf.float32)
    values = loss(y_true, y_pred)
    assert values.dtype == tf.float32 and values.shape == (width,)
    weights = values.numpy() / plain_loss(y_true, y_pred).numpy()
    np.testing.assert_allclose(weights, np.array(expected) * multiplier, rtol=1e-4)


@BOTH
def test_default_reduction_gives_scalar(cls):
    assert cls([0.5, 0.5])(tf.eye(2), tf.constant([[0.6, 0.4], [0.4, 0.6]])).shape == ()


@BOTH
def test_config_round_trip(cls):
    loss = cls([0.3, 0.7], NONE, "weighted", True, 3)
    config = loss.get_config()
    assert config == {"reduction": NONE, "name": "weighted", "frequencies": [0.3, 0.7], "from_logits": True, "multiplier": 3.0}
    assert type(loss.multiplier) is float
    assert cls.from_config({**config, "extra": 1}).get_config() == config
    del config["from_logits"]
    with pytest.raises(KeyError, match="from_logits"):
        cls.from_config(config)


@BOTH
@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"frequencies": [1.0], "name": b"x"}, TypeError, "Argument 'name' has incorrect type (expected str, got bytes)"),
        ({"frequencies": [1.0], "multiplier": "x"}, TypeError, "must be real number, not str"),
        ({"frequencies": [1.0], "reduction": "bogus"}, ValueError, "Invalid Reduction Key: bogus."),
    ],
    ids=["name", "multiplier", "reduction"],
)
def test_rejects_bad_arguments(cls, kwargs, error, message):
    with pytest.raises(error) as info:
        cls(**kwargs)
    assert str(info.value).startswith(message)


def test_binary_width_one_targets_use_first_frequency():
    loss = FrequencyWeightedBinaryCrossEntropy([0.25, 1.0], reduction=NONE, from_logits=True)
    y_true = tf.constant([[1.0], [0.0]])
    logits = tf.constant([[0.3], [-1.2]])
    plain = tf.keras.losses.binary_crossentropy(y_true, logits, from_logits=True).numpy()
    np.testing.assert_allclose(loss(y_true, logits).numpy(), plain * 2.0, rtol=1e-5)


def test_binary_keeps_callers_list_but_scores_with_its_copy():
    given = [1.0, 0.25]
    loss = FrequencyWeightedBinaryCrossEntropy(given, reduction=NONE)
    assert loss.frequencies is given
    y_true, y_pred = tf.constant([[0.0, 1.0]]), tf.constant([[0.3, 0.7]])
    before = loss(y_true, y_pred).numpy()
    given[1] = 0.01
    assert loss.get_config()["frequencies"] == [1.0, 0.01]
    np.testing.assert_array_equal(loss(y_true, y_pred).numpy(), before)


class ListSubclass(list):
    pass


@pytest.mark.parametrize(
    "frequencies, type_name",
    [((0.5, 0.5), "tuple"), (ListSubclass([0.5]), "ListSubclass"), (None, "NoneType"), (np.array([0.5]), "numpy.ndarray")],
    ids=["tuple", "list-subclass", "none", "array"],
)
def test_binary_frequencies_must_be_exactly_a_list(frequencies, type_name):
    message = f"Argument 'frequencies' has incorrect type (expected list, got {type_name})"
    with pytest.raises(TypeError) as info:
        FrequencyWeightedBinaryCrossEntropy(frequencies)
    # Cython appends a note on subclasses of builtin types after the message.
    assert str(info.value).startswith(message)


def test_categorical_soft_target_takes_largest_column_and_logits():
    loss = FrequencyWeightedCategoricalCrossEntropy([1.0, 0.25], reduction=NONE, from_logits=True)
    y_true = tf.constant([[0.3, 0.7], [0.9, 0.1]])
    logits = tf.constant([[0.5, -0.5], [1.0, 2.0]])
    plain = tf.keras.losses.categorical_crossentropy(y_true, logits, from_logits=True).numpy()
    np.testing.assert_allclose(loss(y_true, logits).numpy(), plain * [2.0, 1.0], rtol=1e-5)


def test_categorical_copies_any_sequence_of_frequencies():
    given = (1, 0.5)
    loss = FrequencyWeightedCategoricalCrossEntropy(given, NONE, "cat", False, 3)
    assert loss.frequencies == [1, 0.5] and type(loss.frequencies) is list
    assert loss.frequencies_tensor.dtype == tf.float32
    listed = [1.0, 0.5]
    loss = FrequencyWeightedCategoricalCrossEntropy(listed)
    listed[1] = 0.01
    assert loss.frequencies == [1.0, 0.5]
    assert loss.frequencies_tensor.numpy().tolist() == [1.0, 0.5]
    assert FrequencyWeightedCategoricalCrossEntropy((0.2, 0.8)).get_config()["frequencies"] == [0.2, 0.8]
    with pytest.raises(TypeError, match="'int' object is not iterable"):
        FrequencyWeightedCategoricalCrossEntropy(5)


@pytest.mark.parametrize("offset", [0.0, 1e3, -1e3], ids=["plain", "large", "small"])
def test_segment_log_softmax_is_each_segments_log_softmax(offset):
    """Heads of 3, 1 and 2 slots side by side; one segment's logits far from the others' overflow or
    underflow a plain exp."""
    widths = [3, 1, 2]
    logits = tf.random.stateless_normal((5, sum(widths)), seed=(3, 4)) * 4
    logits = tf.concat([logits[:, :3] + offset, logits[:, 3:]], axis=1)
    segment_ids = tf.constant([segment for segment, width in enumerate(widths) for _ in range(width)])
    with tf.GradientTape(persistent=True) as tape:
        tape.watch(logits)
        result = segment_log_softmax(logits, segment_ids)
        expected = tf.concat([tf.nn.log_softmax(part) for part in tf.split(logits, widths, axis=1)], axis=1)
    np.testing.assert_allclose(result.numpy(), expected.numpy(), rtol=1e-5, atol=1e-5)
    # A weighted sum of the slots, as a cross-entropy takes it.
    slot_weights = tf.broadcast_to(tf.range(6.0), (5, 6))
    gradients = [tape.gradient(values, logits, output_gradients=slot_weights) for values in (result, expected)]
    np.testing.assert_allclose(gradients[0].numpy(), gradients[1].numpy(), atol=1e-5)
