"""Abstract base of the output heads that predict one feature from the decoder's output."""
from typing import Any, Dict, Optional, TypeVar

import tensorflow as tf


class OutputLayer(tf.keras.layers.Layer):
    """Predicts one feature, scores it with its loss and masks rows whose value is missing."""

    def __init__(self, output_name: str, missing_value_col: Optional[str], **kwargs):
        self.output_name = output_name
        self.missing_value_col = missing_value_col
        # Further keywords are dropped: the layer name always follows the feature name.
        super().__init__(name=output_name + "_OutputLayer")

    def call(self, inputs, *args, **kwargs) -> tf.Tensor:
        raise NotImplementedError

    def get_loss_mask(self, inputs: Dict[str, tf.Tensor]) -> tf.Tensor:
        if self.missing_value_col is None:
            raise ValueError(
                "Missing value column not set. Cannot get loss mask of output layer "
                f"{self.output_name}."
            )
        # Slot 0 of the missing-value target is set exactly where the value is present.
        present = tf.cast(tf.greater(inputs[self.missing_value_col], 0), tf.float32)
        return present[:, 0]

    @classmethod
    def from_meta(cls, meta):
        raise NotImplementedError

    @property
    def loss(self):
        raise NotImplementedError

    def get_config(self) -> Dict[str, Any]:
        config = super().get_config()
        config.update(
            {"output_name": self.output_name, "missing_value_col": self.missing_value_col}
        )
        return config


OutputLayerT = TypeVar("OutputLayerT", bound=OutputLayer)
