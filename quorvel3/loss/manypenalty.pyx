"""Categorical cross-entropy that counts rare classes more."""
from typing import Any, Dict, Optional, Sequence

import tensorflow as tf


class FrequencyWeightedCategoricalCrossEntropy(tf.keras.losses.Loss):
    """Categorical cross entropy weighted by sqrt(1 / frequency) for each class."""

    def __init__(
        self,
        frequencies: Sequence[float],
        reduction=tf.keras.losses.Reduction.AUTO,
        name: Optional[str] = None,
        from_logits: bool = False,
        multiplier: float = 1.0,
    ):
        super().__init__(reduction=reduction, name=name)
        self.frequencies = list(frequencies)
        self.frequencies_tensor = tf.constant(self.frequencies, dtype=tf.float32)
        self.from_logits = from_logits
        self.multiplier = multiplier

    def call(self, y_true, y_pred):
        index = tf.argmax(y_true, axis=-1)
        frequency = tf.gather(self.frequencies_tensor, index)
        # Floor the frequency so an unseen class weighs at most 1000, never infinity.
        weight = tf.sqrt(x=1.0 / tf.maximum(x=frequency, y=1e-06))
        cross_entropy = tf.keras.losses.categorical_crossentropy(
            y_true=y_true, y_pred=y_pred, from_logits=self.from_logits
        )
        return cross_entropy * weight * self.multiplier

    def get_config(self) -> Dict[str, Any]:
        config = super().get_config()
        config.update(
            {
                "frequencies": self.frequencies,
                "from_logits": self.from_logits,
                "multiplier": self.multiplier,
            }
        )
        return config

    @classmethod
    def from_config(cls, config):
        return cls(
            name=config["name"],
            reduction=config["reduction"],
            frequencies=config["frequencies"],
            from_logits=config["from_logits"],
            multiplier=config["multiplier"],
        )
