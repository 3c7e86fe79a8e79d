"""The progress line: its texts, when it is printed, and a real Keras run."""
import types

import numpy as np
import pytest
import tensorflow as tf

from quorvel3.model.callbacks import ProgressManager


def _with_iterations(callback, iterations):
    optimizer = types.SimpleNamespace(iterations=tf.Variable(iterations, dtype=tf.int64))
    callback.set_model(types.SimpleNamespace(optimizer=optimizer))
    return callback


@pytest.mark.parametrize(
    "epoch, loss, line",
    [
        pytest.param(2, 0.12345, "\rTraining epoch  3 loss=0.12  ", id="third-epoch"),
        pytest.param(0, 1.5, "\rTraining epoch  1 loss=1.50  ", id="first-epoch-padded"),
        pytest.param(99, 12.3456, "\rTraining epoch 100 loss=12.35  ", id="hundredth-epoch"),
    ],
)
def test_epoch_line(capsys, epoch, loss, line):
    callback = ProgressManager()
    callback.on_epoch_begin(epoch)
    callback.on_epoch_end(epoch, logs={"loss": loss})
    assert capsys.readouterr().out == line


@pytest.mark.parametrize("iterations, spinner", [(6, "⠏"), (7, "⠛"), (8, "⠹"), (11, "⠧")])
def test_step_line_turns_the_spinner(capsys, iterations, spinner):
    callback = _with_iterations(ProgressManager(monitor="kl_loss", verbose=2), iterations)
    callback.on_epoch_begin(4)
    callback.on_train_batch_end(0, logs={"kl_loss": 0.5})
    callback.on_epoch_end(4, logs={"kl_loss": 0.5})
    assert capsys.readouterr().out == f"\r{spinner} Training epoch  5 kl_loss=0.50  "


def test_epoch_end_shows_the_epoch_last_announced(capsys):
    ProgressManager().on_epoch_end(7, logs={"loss": 0.0})
    assert capsys.readouterr().out == "\rTraining epoch  1 loss=0.00  "


@pytest.mark.parametrize("verbose", [0, -1], ids=["zero", "negative"])
def test_silent(capsys, verbose):
    callback = _with_iterations(ProgressManager(verbose=verbose), 1)
    callback.on_epoch_begin(0)
    callback.on_train_batch_end(0, logs={})
    callback.on_epoch_end(0, logs={})
    callback.on_train_end()
    assert capsys.readouterr().out == ""


def test_silenced_after_construction(capsys):
    callback = ProgressManager(verbose=1)
    callback.verbose = 0
    callback.on_epoch_end(0, logs={"loss": 1.0})
    callback.on_train_end()
    assert capsys.readouterr().out == ""


def test_missing_monitor_raises_when_printing():
    with pytest.raises(KeyError, match="val_loss"):
        ProgressManager(monitor="val_loss").on_epoch_end(0, logs={"loss": 1.0})


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"verbose": True}, "Argument 'verbose' has incorrect type (expected int, got bool)"),
        ({"verbose": np.int64(1)}, "Argument 'verbose' has incorrect type (expected int, got numpy.int64)"),
        ({"monitor": None}, "Argument 'monitor' has incorrect type (expected str, got NoneType)"),
    ],
    ids=["bool-verbose", "numpy-verbose", "none-monitor"],
)
def test_argument_types(kwargs, message):
    with pytest.raises(TypeError) as error:
        ProgressManager(**kwargs)
    assert str(error.value).startswith(message)


@pytest.mark.parametrize(
    "verbose, prints",
    [(1, ["\rTraining epoch  1 loss=", "\rTraining epoch  2 loss="]), (2, ["\r⠛ Training epoch  1 loss="])],
    ids=["per-epoch", "per-step"],
)
def test_keras_fit(capsys, verbose, prints):
    model = tf.keras.Sequential([tf.keras.layers.Dense(1, input_shape=(2,))])
    model.compile(optimizer="sgd", loss="mse")
    x = np.zeros((8, 2), np.float32)
    model.fit(x, x[:, :1], batch_size=4, epochs=2, verbose=0, callbacks=[ProgressManager(verbose=verbose)])
    out = capsys.readouterr().out
    assert out.endswith("\nTraining Complete.\n")
    lines = ["\r" + line for line in out[: -len("\nTraining Complete.\n")].split("\r")[1:]]
    assert len(lines) == (2 if verbose == 1 else 4)
    for line, start in zip(lines, prints):
        assert line.startswith(start) and line.endswith("  ")
