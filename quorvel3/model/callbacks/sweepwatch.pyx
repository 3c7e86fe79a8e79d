"""Full garbage collections during long distributed training runs."""
import gc

import tensorflow as tf


class GarbageCollector(tf.keras.callbacks.Callback):
    """Callback that calls the garbage collector every 10th epoch"""

    def on_epoch_end(self, epoch, logs=None):
        # Keras counts epochs from 0: this runs after the 1st, 11th, 21st, ... epoch.
        if epoch % 10 == 0:
            gc.collect()
