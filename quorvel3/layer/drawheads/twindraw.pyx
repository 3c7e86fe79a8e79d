"""Sampling layer of a single probability."""
from typing import Optional

import tensorflow as tf

from quorvel3.layer.common.layertools import keep_untracked
from quorvel3.layer.drawheads.drawhead import SamplingLayer, row_uniforms
from quorvel3.layer.engines.widecore import DEFAULT_TF_DTYPE
from quorvel3.meta.meta import Meta


class BinaryCategoricalSampling(SamplingLayer):
    """Draws 0 with the row's probability and 1 otherwise."""

    def __init__(self, sampling_name: str, seed: Optional[list] = None, **kwargs):
        # The very list is handed to the stateless draws.
        keep_untracked(self, "seed", seed)
        super().__init__(sampling_name, **kwargs)

    draws = True

    def call(self, inputs, uniform=None, *args, **kwargs):
        if uniform is None:
            uniform = row_uniforms(inputs, self.seed)
        drawn = tf.where(
            inputs > tf.cast(uniform, inputs.dtype),
            tf.constant(0, dtype=DEFAULT_TF_DTYPE),
            tf.constant(1, dtype=DEFAULT_TF_DTYPE),
        )
        return tf.squeeze(drawn, axis=-1)

    @classmethod
    def from_meta(cls, meta: Meta, seed: Optional[list] = None):
        return cls(sampling_name=meta.name, seed=seed)
