import numpy as np
import pytest
import tensorflow as tf

from quorvel3.layer.intakeheads.intakehead import InputLayer
from quorvel3.layer.intakeheads.plainintake import PassThroughInput


@pytest.mark.parametrize(
    "kind, nodes",
    [
        ("affine", 1),
        ("categorical", 4),
        ("boolean", 3),
        ("timestamp", 1),  # a datetime meta handed over directly gets one value
        ("constant", 1),
    ],
)
def test_from_meta_width_by_kind(sample_metas, kind, nodes):
    name = sample_metas[kind].name
    layer = PassThroughInput.from_meta(sample_metas[kind])
    assert type(layer) is PassThroughInput
    assert layer.input_name == name
    assert layer.name == name + "_InputLayer"
    assert layer.shape == (nodes,)
    assert layer.input_tensor.shape.as_list() == [None, nodes]
    assert layer.input_tensor.dtype == tf.float32
    assert layer.input_tensor.name == name


def test_from_meta_of_missing_values_and_unknown_kinds(make_gapprofile, unknown_meta):
    assert PassThroughInput.from_meta(make_gapprofile("m")).shape == (3,)
    assert PassThroughInput.from_meta(unknown_meta).shape == (1,)


def test_input_tensor_is_made_once():
    layer = PassThroughInput("age", 1)
    assert layer.input_tensor is layer.input_tensor


def test_keywords_change_nothing():
    layer = PassThroughInput("age", 2, name="other", dtype="float64", trainable=False)
    assert layer.name == "age_InputLayer"
    assert layer.dtype == "float32"
    assert layer.trainable


def test_call_returns_the_very_object():
    layer = PassThroughInput("age", 1)
    x = tf.constant([1.0, 2.0], dtype=tf.float64)
    assert layer.call(x) is x
    assert layer.call(x, True, training=False) is x


def test_layer_in_a_model_hands_features_on():
    layer = PassThroughInput("c", 3)
    model = tf.keras.Model(inputs=layer.input_tensor, outputs=layer(layer.input_tensor))
    x = np.eye(3, dtype=np.float32)
    np.testing.assert_array_equal(model(x).numpy(), x)


@pytest.mark.parametrize(
    "build, message",
    [
        (lambda: PassThroughInput("c", True), "Argument 'nodes' has incorrect type (expected int, got bool)"),
        (lambda: PassThroughInput("c", 2.0), "Argument 'nodes' has incorrect type (expected int, got float)"),
        (lambda: PassThroughInput("c", np.int64(2)), "Argument 'nodes' has incorrect type (expected int, got numpy.int64)"),
        (lambda: PassThroughInput(None, 2), "Argument 'input_name' has incorrect type (expected str, got NoneType)"),
        (lambda: InputLayer([2], "c"), "Argument 'shape' has incorrect type (expected tuple, got list)"),
        (lambda: InputLayer((2,), 3), "Argument 'input_name' has incorrect type (expected str, got int)"),
        (lambda: InputLayer([2], 3), "Argument 'shape' has incorrect type (expected tuple, got list)"),
    ],
    ids=["nodes-bool", "nodes-float", "nodes-numpy", "name-none", "shape-list", "name-int", "shape-first"],
)
def test_argument_types_are_exact(build, message):
    with pytest.raises(TypeError) as info:
        build()
    assert str(info.value) == message


def test_base_operations_are_abstract(unknown_meta):
    layer = InputLayer((1,), "x")
    with pytest.raises(NotImplementedError):
        layer.call(tf.zeros((1, 1)))
    with pytest.raises(NotImplementedError):
        InputLayer.from_meta(unknown_meta)


def test_config_and_round_trip():
    layer = PassThroughInput("age", 4)
    config = layer.get_config()
    assert config["name"] == "age_InputLayer"
    assert config["input_name"] == "age"
    assert config["shape"] == (4,)
    assert "nodes" not in config and "__class__" not in config
    assert list(config)[-2:] == ["input_name", "shape"]

    rebuilt = PassThroughInput.from_config(config)
    assert rebuilt.get_config() == config
    assert rebuilt.input_tensor is not layer.input_tensor
