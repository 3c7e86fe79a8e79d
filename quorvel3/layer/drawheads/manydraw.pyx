"""Sampling layer of a categorical or boolean feature."""
from typing import Optional

import tensorflow as tf

from quorvel3.fieldkind import fieldkind_to_tf_type_map
from quorvel3.layer.drawheads.drawhead import DrawingLayer, draw_slots
from quorvel3.meta.meta import Meta


class MultiCategoricalSampling(DrawingLayer):
    """Draws a category index 1..K per row; the missing-or-unknown slot 0 is never drawn."""

    def __init__(self, sampling_name: str, dtype=tf.int32, seed: Optional[list] = None, **kwargs):
        super().__init__(sampling_name, seed=seed, dtype=dtype, **kwargs)

    def draw(self, inputs, uniform):
        # Slot 0's mass is dropped and the categories' renormalised by the draw.
        indices = draw_slots(inputs[..., 1:], tf.as_dtype(self.dtype), uniform)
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
