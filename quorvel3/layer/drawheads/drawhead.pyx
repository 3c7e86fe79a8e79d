"""Abstract base of the layers that turn a head's prediction into generated feature values."""
from typing import Optional

import tensorflow as tf


class SamplingLayer(tf.keras.layers.Layer):
    """Generates the values of one feature from its head's output."""

    def __init__(self, sampling_name: str, dtype=None, **kwargs):
        # Further keywords are dropped: the layer name always follows the feature name.
        super().__init__(name=sampling_name + "_SamplingLayer", dtype=dtype)
        self.sampling_name = sampling_name

    def call(self, inputs, *args, **kwargs):
        raise NotImplementedError

    @classmethod
    def from_meta(cls, meta):
        raise NotImplementedError


def draw_slots(probabilities, dtype, seed: Optional[list]):
    """One slot index per row, drawn from the rows' (unnormalised) probabilities: shape (n, 1).

    A row without positive mass (every slot underflowed to zero, or NaN) has no defined
    draw, and the categorical op would answer with the out-of-range index equal to the
    number of slots; such a row draws every slot with equal probability instead.
    """
    logits = tf.math.log(probabilities)
    drawable = tf.reduce_sum(probabilities, axis=-1, keepdims=True) > 0
    logits = tf.where(drawable, logits, tf.zeros_like(logits))
    if seed is None:
        return tf.random.categorical(logits, 1, dtype=dtype)
    return tf.random.stateless_categorical(logits=logits, num_samples=1, dtype=dtype, seed=seed)
