"""Sampling layer of a continuous feature."""
import tensorflow as tf

from quorvel3.layer.drawheads.drawhead import SamplingLayer


class ContinuousSampling(SamplingLayer):
    """Passes the head's values through as one value per row."""

    def __init__(self, sampling_name, **kwargs):
        super().__init__(sampling_name, **kwargs)

    def call(self, inputs, *args, **kwargs):
        return tf.squeeze(inputs, axis=-1)

    @classmethod
    def from_meta(cls, meta):
        return cls(sampling_name=meta.name)
