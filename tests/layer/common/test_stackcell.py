import random

import numpy as np
import pytest
import tensorflow as tf
from tensorflow import keras

from quorvel3.layer.common.stackcell import DenseBlock
from quorvel3.utils import set_random_seed


def kinds(block):
    return [type(layer).__name__ for layer in block.layers]


@pytest.mark.parametrize(
    "kwargs, expected_kinds, use_bias",
    [
        ({}, ["BatchNormalization", "Dense", "BatchNormalization", "Dense"], False),
        ({"batch_norm": False, "dropout_rate": 0.25}, ["Dropout", "Dense", "Dropout", "Dense"], True),
        ({"batch_norm": False, "dropout_rate": 0.0}, ["Dropout", "Dense", "Dropout", "Dense"], True),
        ({"batch_norm": 0}, ["Dense", "Dense"], True),
        ({"dropout_rate": 0.5}, ["BatchNormalization", "Dropout", "Dense"] * 2, False),
    ],
    ids=["default", "dropout", "zero-dropout", "falsy-batch-norm", "both"],
)
def test_sub_layers_in_call_order(kwargs, expected_kinds, use_bias):
    block = DenseBlock(8, 2, "tanh", **kwargs)
    assert kinds(block) == expected_kinds
    dense = [layer for layer in block.layers if isinstance(layer, keras.layers.Dense)]
    assert [layer.name for layer in dense] == ["DenseBlock_Dense_0", "DenseBlock_Dense_1"]
    assert all(layer.units == 8 and layer.use_bias is use_bias for layer in dense)
    assert all(layer.activation is keras.activations.tanh for layer in dense)
    rates = [layer.rate for layer in block.layers if isinstance(layer, keras.layers.Dropout)]
    assert rates == [kwargs.get("dropout_rate")] * len(rates)


@pytest.mark.parametrize("n_layers", [1, 3])
def test_build_and_call_shapes(n_layers):
    block = DenseBlock(4, n_layers, "relu", name="blk")
    block.build(tf.TensorShape((None, 3)))
    assert block.built
    assert [layer.kernel.shape for layer in block.layers if isinstance(layer, keras.layers.Dense)] == (
        [(3, 4)] + [(4, 4)] * (n_layers - 1)
    )
    assert block(tf.ones((5, 3))).shape == (5, 4)


@pytest.mark.parametrize("n_layers", [0, -1])
def test_empty_block_passes_input_through(n_layers):
    block = DenseBlock(4, n_layers, "relu")
    assert block.layers == []
    x = tf.constant([[1.0, 2.0, 3.0]])
    np.testing.assert_array_equal(block(x).numpy(), x.numpy())


def test_automatic_name_prefixes_dense_names():
    block = DenseBlock(2, 1, "relu", name=None)
    assert block.name.startswith("dense_block")
    assert block.layers[-1].name == f"{block.name}_Dense_0"


def test_draws_one_seed_per_dense_layer_and_repeats_after_seeding():
    set_random_seed(11)
    first = DenseBlock(3, 2, "relu")
    after_block = random.random()
    set_random_seed(11)
    for _ in range(2):
        random.randint(1, 1_000_000_000)
    assert random.random() == after_block
    set_random_seed(11)
    second = DenseBlock(3, 2, "relu")
    for block in (first, second):
        block.build(tf.TensorShape((None, 3)))
    for a, b in zip(first.weights, second.weights):
        np.testing.assert_array_equal(a.numpy(), b.numpy())


def test_config_round_trip():
    block = DenseBlock(8, 2, "tanh", name="blk", dropout_rate=0.1)
    config = block.get_config()
    assert {k: config[k] for k in ("name", "units", "n_layers", "activation", "batch_norm", "dropout_rate")} == {
        "name": "blk",
        "units": 8,
        "n_layers": 2,
        "activation": "tanh",
        "batch_norm": True,
        "dropout_rate": 0.1,
    }
    rebuilt = DenseBlock.from_config(config)
    assert rebuilt.get_config() == config
    assert kinds(rebuilt) == kinds(block)


def test_default_config_and_callable_activation():
    config = DenseBlock(8, 2, "relu").get_config()
    assert (config["batch_norm"], config["dropout_rate"]) == (True, None)
    assert DenseBlock(2, 1, tf.nn.relu).get_config()["activation"] is tf.nn.relu


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((8.0, 2, "relu"), {}, "Argument 'units' has incorrect type (expected int, got float)"),
        ((8, True, "relu"), {}, "Argument 'n_layers' has incorrect type (expected int, got bool)"),
        ((8, 2, "relu"), {"dropout_rate": 0}, "Argument 'dropout_rate' has incorrect type (expected float, got int)"),
        ((8, 2, "relu"), {"name": 5}, "Argument 'name' has incorrect type (expected str, got int)"),
    ],
    ids=["units", "n_layers", "dropout_rate", "name"],
)
def test_rejects_wrong_types(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        DenseBlock(*args, **kwargs)
    assert str(info.value) == message


def test_unknown_activation_raises_keras_error():
    with pytest.raises(ValueError, match="not_an_activation"):
        DenseBlock(2, 1, "not_an_activation")
