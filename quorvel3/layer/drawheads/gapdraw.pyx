"""Sampling layer of a missing-value indicator."""
import tensorflow as tf

from quorvel3.layer.drawheads.drawhead import DrawingLayer, draw_slots


class MissingValueSampling(DrawingLayer):
    """Draws 0 (value present) or k (the k-th kind of missing value) per row, as int32."""

    def draw(self, inputs, uniform):
        return tf.squeeze(draw_slots(inputs, tf.int32, uniform), axis=-1)
