"""Early stopping on a relative improvement: when it stops, whatever the scale or sign of the loss."""
import types

import pytest
import tensorflow as tf

from quorvel3.model.callbacks import RelativeEarlyStopping


def _stopped_after(losses, **kwargs):
    """The epoch (counted from 1) after which training was stopped, or None."""
    callback = RelativeEarlyStopping(**kwargs)
    callback.set_model(types.SimpleNamespace(stop_training=False))
    callback.on_train_begin()
    for epoch, loss in enumerate(losses):
        callback.on_epoch_end(epoch, logs={"loss": loss})
        if callback.model.stop_training:
            return epoch + 1
    return None


SLOW = [10.0, 9.95, 9.92, 9.9, 9.89, 9.88]


@pytest.mark.parametrize(
    "losses, kwargs, stopped",
    [
        pytest.param(SLOW, dict(min_delta=0.01, patience=2), 3, id="gains-under-1-percent"),
        pytest.param([x * 1000 for x in SLOW], dict(min_delta=0.01, patience=2), 3, id="any-scale"),
        pytest.param([10.0, 9.0, 8.0, 7.0, 6.0, 5.0], dict(min_delta=0.01, patience=2), None, id="steady-gains"),
        pytest.param(SLOW, dict(min_delta=0.001, patience=2), None, id="finer-share"),
        # A loss below zero improves by becoming more negative by the share of its magnitude.
        pytest.param([-10.0, -10.05, -10.2, -10.25, -10.3], dict(min_delta=0.01, patience=2), 5, id="negative"),
        pytest.param([1.0, 0.995, 0.98, 0.5], dict(min_delta=0.01, patience=3), None, id="patience-waits"),
    ],
)
def test_stops_after_patience_epochs_without_a_relative_gain(losses, kwargs, stopped):
    assert _stopped_after(losses, **kwargs) == stopped


def test_is_keras_early_stopping_with_its_defaults():
    callback = RelativeEarlyStopping(patience=4, restore_best_weights=True)
    assert isinstance(callback, tf.keras.callbacks.EarlyStopping)
    assert (callback.monitor, callback.min_delta, callback.patience, callback.restore_best_weights) == ("loss", -0.01, 4, True)
