"""Categorical cross-entropy that counts rare classes more, and the log-softmax it takes of many heads at once."""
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
        weight = class_weights(tf.gather(self.frequencies_tensor, index))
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


def class_weights(frequencies):
    """The weight of a class of each frequency: sqrt(1 / frequency)."""
    # Floor the frequency so an unseen class weighs at most 1000, never infinity.
    return tf.sqrt(x=1.0 / tf.maximum(x=frequencies, y=1e-06))


def segment_log_softmax(logits, segment_ids):
    """The log-softmax of each segment of the columns of `logits`: the softmaxes of several heads side
    by side, as one computation. `segment_ids` gives each column's segment, from 0 up, ascending."""
    columns = tf.transpose(logits)
    # Shifted by its segment's largest logit, no exp overflows; the shift cancels out of the result,
    # so its gradient is not needed.
    largest = tf.stop_gradient(tf.math.segment_max(columns, segment_ids))
    shifted = columns - tf.gather(largest, segment_ids)
    log_sums = tf.math.log(tf.math.segment_sum(tf.exp(shifted), segment_ids))
    return tf.transpose(shifted - tf.gather(log_sums, segment_ids))
