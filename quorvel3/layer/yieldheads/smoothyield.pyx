"""Output head of a continuous feature."""
from typing import Optional

import tensorflow as tf

from quorvel3.layer.yieldheads.yieldhead import OutputLayer
from quorvel3.loss.squarepenalty import MeanSquaredError
from quorvel3.meta.profilebook import missing_value_col_of


class ContinuousOutput(OutputLayer):
    """One linear output per row, scored by mean squared error."""

    def __init__(self, output_name: str, missing_value_col: Optional[str], **kwargs):
        super().__init__(output_name, missing_value_col, **kwargs)
        self.yieldhead = tf.keras.layers.Dense(
            1, activation="linear", name=output_name + "_OutputLayer"
        )

    def call(self, inputs, *args, **kwargs) -> tf.Tensor:
        return self.yieldhead(inputs)

    @classmethod
    def from_meta(cls, meta):
        return cls(output_name=meta.name, missing_value_col=missing_value_col_of(meta))

    @property
    def loss(self):
        return MeanSquaredError(reduction=tf.keras.losses.Reduction.NONE, multiplier=5.0)
