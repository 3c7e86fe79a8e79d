import numpy as np
import pytest
import tensorflow as tf
from tensorflow import keras

from quorvel3.layer.common import resnet
from quorvel3.layer.common.resnet import ResNet
from quorvel3.layer.common.stackcell import DenseBlock
from quorvel3.utils import set_random_seed

SMALL = {"units": 4, "n_blocks": 2, "layers_per_block": 1}


def test_name_alone_builds_working_defaults():
    net = ResNet(name="enc")
    assert (net.name, net.units, net.n_blocks, net.layers_per_block) == ("enc", 256, 2, 2)
    assert (net.activation, net.normalization, net.dropout_rate, net.output_units) == ("swish", "layer", None, None)
    assert all(isinstance(block, DenseBlock) for block in net.blocks)
    assert net(tf.zeros((3, 5))).shape == (3, 256)


@pytest.mark.parametrize(
    "kwargs, width, output_width, projected",
    [
        (SMALL, 3, 4, True),
        (SMALL, 4, 4, False),
        ({**SMALL, "output_units": 2}, 3, 2, True),
        ({**SMALL, "output_units": 4}, 4, 4, False),
        ({**SMALL, "normalization": "batch"}, 6, 4, True),
        ({**SMALL, "normalization": None, "dropout_rate": 0.1}, 3, 4, True),
        ({**SMALL, "n_blocks": 0}, 2, 4, True),
    ],
    ids=["project-in", "same-width", "project-out", "output-equal", "batch-norm", "no-norm-dropout", "no-blocks"],
)
def test_shapes_and_projection(kwargs, width, output_width, projected):
    net = ResNet(name="net", **kwargs)
    assert net.compute_output_shape(input_shape=tf.TensorShape((None, width))) == (None, output_width)
    net.build(input_shape=tf.TensorShape((None, width)))
    assert net.built and net.input_projection.built is projected
    assert (net.output_projection is not None) == (output_width != kwargs["units"])
    out = net(tf.random.normal((5, width)))
    assert out.shape == (5, output_width) and out.dtype == tf.float32


def test_residual_path_carries_input_when_blocks_are_silent():
    net = ResNet(name="net", normalization=None, activation="linear", **SMALL)
    net.build(input_shape=(None, 4))
    for block in net.blocks:
        for layer in block.layers:
            layer.kernel.assign(tf.zeros_like(layer.kernel))
    x = tf.random.normal((3, 4))
    np.testing.assert_allclose(net(x).numpy(), x.numpy(), rtol=1e-6)


def test_same_seed_builds_identical_networks():
    def build():
        net = ResNet(name="net", output_units=3, **SMALL)
        net.build(input_shape=(None, 5))
        return net

    set_random_seed(3)
    first = build()
    set_random_seed(3)
    second = build()
    third = build()
    assert len(first.weights) == len(second.weights) > 0
    for a, b in zip(first.weights, second.weights):
        np.testing.assert_array_equal(a.numpy(), b.numpy())
    assert not np.array_equal(first.input_projection.kernel.numpy(), third.input_projection.kernel.numpy())


def test_config_round_trip():
    net = ResNet(name="dec", activation="relu", normalization="batch", dropout_rate=0.2, output_units=3, **SMALL)
    config = net.get_config()
    assert {k: config[k] for k in ("name", "units", "n_blocks", "normalization", "output_units")} == {
        "name": "dec",
        "units": 4,
        "n_blocks": 2,
        "normalization": "batch",
        "output_units": 3,
    }
    rebuilt = ResNet.from_config(config)
    assert rebuilt.get_config() == config
    assert rebuilt(tf.zeros((2, 7))).shape == (2, 3)


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"units": 0}, ValueError, "units must be at least 1, got 0."),
        ({"units": 8.0}, TypeError, "units must be an int, got 8.0 of type float."),
        ({"n_blocks": True}, TypeError, "n_blocks must be an int, got True of type bool."),
        ({"layers_per_block": 0}, ValueError, "layers_per_block must be at least 1, got 0."),
        ({"output_units": -2}, ValueError, "output_units must be at least 1, got -2."),
        (
            {"normalization": "group"},
            ValueError,
            "normalization must be 'layer', 'batch' or None, got 'group'. Please choose one of these.",
        ),
    ],
    ids=["units", "units-type", "n-blocks-bool", "layers-per-block", "output-units", "normalization"],
)
def test_rejects_bad_options(kwargs, error, message):
    with pytest.raises(error) as info:
        ResNet(name="net", **kwargs)
    assert str(info.value) == message


def test_trains_in_a_functional_model():
    inputs = keras.Input((3,))
    outputs = keras.layers.Dense(1)(ResNet(name="net", **SMALL)(inputs))
    model = keras.Model(inputs, outputs)
    model.compile(optimizer="adam", loss="mse")
    x = np.random.default_rng(0).normal(size=(16, 3)).astype("float32")
    history = model.fit(x, x[:, :1], batch_size=8, epochs=2, verbose=0)
    assert np.isfinite(history.history["loss"]).all()


def test_layer_norm_is_keras_layer_norm():
    """The networks' own layer normalisation computes Keras's, value and gradients, with the same weights."""
    ours, theirs = resnet._LayerNormalization(name="norm"), keras.layers.LayerNormalization(name="norm")
    x = tf.random.normal((64, 32), mean=3.0, stddev=5.0, seed=1)
    for layer in (ours, theirs):
        layer.build(x.shape)
    assert [w.name for w in ours.weights] == [w.name for w in theirs.weights] and ours.get_config() == theirs.get_config()
    gamma, beta = tf.random.normal((32,), seed=2), tf.random.normal((32,), seed=3)
    results = []
    for layer in (ours, theirs):
        layer.gamma.assign(gamma)
        layer.beta.assign(beta)
        with tf.GradientTape() as tape:
            tape.watch(x)
            y = layer(x)
            loss = tf.reduce_sum(tf.sin(y))
        results.append([y, *tape.gradient(loss, [x, layer.gamma, layer.beta])])
    for mine, keras_value in zip(*results):
        np.testing.assert_allclose(mine.numpy(), keras_value.numpy(), rtol=1e-4, atol=1e-4)
