"""Early stopping once the loss no longer improves by a share of itself."""
import numpy as np
import tensorflow as tf


class RelativeEarlyStopping(tf.keras.callbacks.EarlyStopping):
    """Keras' early stopping, with `min_delta` a share of the best value so far, not an amount.

    A table's loss sums the losses of its columns' heads, so its scale follows the table: an
    amount that marks real progress on one table is noise on the next. An epoch improves when it
    beats the best value by `min_delta` times that value's magnitude; training stops after
    `patience` epochs without one.
    """

    def __init__(self, monitor="loss", min_delta=0.01, patience=0, mode="min", restore_best_weights=False, **kwargs):
        super().__init__(
            monitor=monitor, min_delta=min_delta, patience=patience, mode=mode,
            restore_best_weights=restore_best_weights, **kwargs,
        )

    def _is_improvement(self, monitor_value, reference_value):
        if not np.isfinite(reference_value):  # nothing seen yet
            return self.monitor_op(monitor_value, reference_value)
        # Keras keeps `min_delta` negative when lower is better.
        return self.monitor_op(monitor_value - self.min_delta * abs(reference_value), reference_value)
