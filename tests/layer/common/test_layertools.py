import tensorflow as tf

from quorvel3.layer.common.layertools import build_sublayer, keep_untracked


def test_kept_attribute_is_the_very_object_where_keras_would_wrap_it():
    layer = tf.keras.layers.Layer()
    frequencies, seed = [0.5, 0.5], [1, 2]
    layer.wrapped = seed
    keep_untracked(layer, "frequencies", frequencies)
    assert layer.frequencies is frequencies and type(layer.frequencies) is list
    assert layer.wrapped is not seed and type(layer.wrapped) is not list


def test_sublayer_weights_are_named_under_its_scope():
    inner = tf.keras.layers.Dense(3, name="inner")
    shape = build_sublayer(inner, tf.TensorShape([None, 5]))
    assert shape == tf.TensorShape([None, 3]) and type(shape) is tf.TensorShape
    assert sorted(w.name for w in inner.weights) == ["inner/bias:0", "inner/kernel:0"]
