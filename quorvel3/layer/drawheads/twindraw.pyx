"""Sampling layer of a single probability."""
import tensorflow as tf

from quorvel3.layer.drawheads.drawhead import DrawingLayer
from quorvel3.layer.engines.widecore import DEFAULT_TF_DTYPE


class BinaryCategoricalSampling(DrawingLayer):
    """Draws 0 with the row's probability and 1 otherwise."""

    def draw(self, inputs, uniform):
        drawn = tf.where(
            inputs > uniform,
            tf.constant(0, dtype=DEFAULT_TF_DTYPE),
            tf.constant(1, dtype=DEFAULT_TF_DTYPE),
        )
        return tf.squeeze(drawn, axis=-1)
