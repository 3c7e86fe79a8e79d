"""Output head of a single probability."""
from typing import List, Optional

import tensorflow as tf

from quorvel3.layer.common.layertools import keep_untracked
from quorvel3.layer.yieldheads.yieldhead import OutputLayer
from quorvel3.loss.twinpenalty import FrequencyWeightedBinaryCrossEntropy
from quorvel3.meta.metas.gapprofile import MissingValueMeta
from quorvel3.meta.profilebook import missing_value_col_of


class BinaryCategoricalOutput(OutputLayer):
    """One sigmoid output per row, scored by frequency-weighted binary cross-entropy."""

    def __init__(
        self,
        output_name: str,
        missing_value_col: Optional[str],
        frequencies: List[float],
        **kwargs,
    ):
        super().__init__(output_name, missing_value_col, **kwargs)
        keep_untracked(self, "frequencies", frequencies)
        self.yieldhead = tf.keras.layers.Dense(
            1, activation="sigmoid", name=output_name + "_OutputLayer"
        )

    def call(self, inputs, *args, **kwargs) -> tf.Tensor:
        return self.yieldhead(inputs)

    @classmethod
    def from_meta(cls, meta):
        frequencies = meta.slot_frequencies() if isinstance(meta, MissingValueMeta) else meta.frequencies
        return cls(
            output_name=meta.name,
            frequencies=frequencies,
            missing_value_col=missing_value_col_of(meta),
        )

    @property
    def loss(self):
        return FrequencyWeightedBinaryCrossEntropy(
            reduction=tf.keras.losses.Reduction.NONE,
            frequencies=self.frequencies,
            multiplier=3.5,
        )
