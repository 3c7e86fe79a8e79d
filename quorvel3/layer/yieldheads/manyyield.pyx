"""Output head of a one-hot feature: categories, booleans and missing-value indicators."""
from typing import List, Optional

import tensorflow as tf

from quorvel3.layer.common.layertools import keep_untracked
from quorvel3.layer.yieldheads.yieldhead import OutputLayer
from quorvel3.loss.manypenalty import FrequencyWeightedCategoricalCrossEntropy
from quorvel3.meta.metas.flagprofile import BooleanMeta
from quorvel3.meta.profilebook import missing_value_col_of
from quorvel3.meta.metas.gapprofile import MissingValueMeta


class MultiCategoricalOutput(OutputLayer):
    """A softmax over the feature's one-hot slots, scored by frequency-weighted cross-entropy."""

    def __init__(
        self,
        nodes: int,
        output_name: str,
        frequencies: List[float],
        missing_value_col: Optional[str],
        **kwargs,
    ):
        super().__init__(output_name, missing_value_col, **kwargs)
        keep_untracked(self, "frequencies", frequencies)
        self.yieldhead = tf.keras.layers.Dense(
            nodes, activation="softmax", name=output_name + "_OutputLayer"
        )

    @property
    def nodes(self) -> int:
        return self.yieldhead.units

    def call(self, inputs, *args, **kwargs) -> tf.Tensor:
        return self.yieldhead(inputs)

    @classmethod
    def from_meta(cls, meta):
        nodes = 3 if isinstance(meta, BooleanMeta) else meta.num_categories + 1
        if isinstance(meta, MissingValueMeta):
            frequencies = meta.slot_frequencies()
        else:
            # Slot 0 (missing or unknown) weighs like a certain class; the value slots follow.
            frequencies = [1]
            frequencies.extend(meta.value_slot_frequencies())
        return cls(
            nodes=nodes,
            output_name=meta.name,
            frequencies=frequencies,
            missing_value_col=missing_value_col_of(meta),
        )

    @property
    def loss(self):
        return FrequencyWeightedCategoricalCrossEntropy(
            frequencies=self.frequencies,
            reduction=tf.keras.losses.Reduction.NONE,
            multiplier=3.5,
        )
