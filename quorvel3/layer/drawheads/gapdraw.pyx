"""Sampling layer of a missing-value indicator."""
from typing import Optional

import tensorflow as tf

from quorvel3.layer.common.layertools import keep_untracked
from quorvel3.layer.drawheads.drawhead import SamplingLayer, draw_slots, row_uniforms
from quorvel3.meta.meta import Meta


class MissingValueSampling(SamplingLayer):
    """Draws 0 (value present) or k (the k-th kind of missing value) per row, as int32."""

    def __init__(self, sampling_name: str, seed: Optional[list] = None, **kwargs):
        # The very list is handed to the stateless draws.
        keep_untracked(self, "seed", seed)
        super().__init__(sampling_name, **kwargs)

    draws = True

    def call(self, inputs, uniform=None, *args, **kwargs):
        if uniform is None:
            uniform = row_uniforms(inputs, self.seed)
        return tf.squeeze(draw_slots(inputs, tf.int32, uniform), axis=-1)

    @classmethod
    def from_meta(cls, meta: Meta, seed: Optional[list] = None):
        return cls(sampling_name=meta.name, seed=seed)
