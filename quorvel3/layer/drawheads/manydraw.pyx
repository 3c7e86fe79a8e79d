"""Sampling layer of a categorical or boolean feature."""
from typing import Optional

import tensorflow as tf

from quorvel3.fieldkind import fieldkind_to_tf_type_map
from quorvel3.layer.common.layertools import keep_untracked
from quorvel3.layer.drawheads.drawhead import SamplingLayer, draw_slots, row_uniforms
from quorvel3.meta.meta import Meta


class MultiCategoricalSampling(SamplingLayer):
    """Draws a category index 1..K per row; the missing-or-unknown slot 0 is never drawn."""

    def __init__(self, sampling_name: str, dtype=tf.int32, seed: Optional[list] = None, **kwargs):
        # The very list is handed to the stateless draws.
        keep_untracked(self, "seed", seed)
        super().__init__(sampling_name, dtype, **kwargs)

    draws = True

    def call(self, inputs, uniform=None, *args, **kwargs):
        if uniform is None:
            uniform = row_uniforms(inputs, self.seed)
        # Slot 0's mass is dropped and the categories' renormalised by the draw.
        indices = draw_slots(inputs[:, 1:], tf.as_dtype(self.dtype), uniform)
        return tf.squeeze(indices + 1, axis=-1)

    @classmethod
    def from_meta(cls, meta: Meta, seed: Optional[list] = None):
        # Indices share the dtype of the inverse lookup table's keys: int64 for int64 columns.
        # The dtype goes by name, which keeps the layer's configuration serialisable.
        if fieldkind_to_tf_type_map[meta.observed_dtype] == tf.int64:
            dtype = tf.int64.name
        else:
            dtype = tf.int32.name
        return cls(sampling_name=meta.name, dtype=dtype, seed=seed)
