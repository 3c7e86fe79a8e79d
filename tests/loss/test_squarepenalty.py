import pytest
import tensorflow as tf

from quorvel3.loss.squarepenalty import MeanSquaredError

NONE = tf.keras.losses.Reduction.NONE


@pytest.mark.parametrize(
    "multiplier, expected",
    [(1.0, [1.0, 4.0]), (5.0, [5.0, 20.0]), (3, [3.0, 12.0])],
    ids=["default", "five", "int-kept"],
)
def test_scales_per_row_error(multiplier, expected):
    loss = MeanSquaredError(multiplier, reduction=NONE)
    y_true = tf.constant([[1.0, 1.0], [2.0, 2.0]])
    y_pred = tf.constant([[0.0, 0.0], [0.0, 0.0]])
    values = loss(y_true, y_pred)
    assert values.shape == (2,)
    assert values.numpy().tolist() == pytest.approx(expected)
    assert loss.multiplier is multiplier


def test_default_reduction_gives_scalar():
    value = MeanSquaredError(multiplier=2.0)(tf.ones((3, 1)), tf.zeros((3, 1)))
    assert value.shape == ()
    assert float(value) == pytest.approx(2.0)


def test_config_round_trip_keeps_multiplier():
    loss = MeanSquaredError(5.0, reduction=NONE, name="mse_head")
    config = loss.get_config()
    assert config["multiplier"] == 5.0
    assert "__class__" not in config
    rebuilt = MeanSquaredError.from_config(config)
    assert (rebuilt.multiplier, rebuilt.reduction, rebuilt.name) == (5.0, NONE, "mse_head")
    y_true, y_pred = tf.constant([[2.0]]), tf.constant([[0.0]])
    assert rebuilt(y_true, y_pred).numpy().tolist() == pytest.approx([20.0])
