"""Mean squared error scaled by a constant factor."""
from typing import Any, Dict

import tensorflow as tf


class MeanSquaredError(tf.keras.losses.MeanSquaredError):
    """MeanSquaredError loss with a scaling factor."""

    def __init__(self, multiplier=1.0, **kwargs):
        super().__init__(**kwargs)
        self.multiplier = multiplier

    def call(self, y_true, y_pred):
        return super().call(y_true=y_true, y_pred=y_pred) * self.multiplier

    def get_config(self) -> Dict[str, Any]:
        # The factor is part of what the loss scores: a rebuilt loss must keep it.
        config = super().get_config()
        config.update({"multiplier": self.multiplier})
        return config
