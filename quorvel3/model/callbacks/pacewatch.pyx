"""One progress line per training run, rewritten in place, in place of Keras's progress bar."""
import tensorflow as tf

SPINNER = "⠏⠛⠹⠼⠶⠧"


class ProgressManager(tf.keras.callbacks.Callback):
    """Callback that reports the progress of the training.

    `monitor` and `verbose` are read afresh by every hook: Spark training silences the copies on
    the workers that are not the chief by setting `verbose` to 0.
    """

    def __init__(self, monitor: str = "loss", verbose: int = 1):
        super().__init__()
        self.monitor = monitor
        self._epoch = 0
        self.verbose = verbose

    def _metric_text(self, logs) -> str:
        return f"{self.monitor}={logs[self.monitor]:<4.2f}"

    def on_epoch_begin(self, epoch, logs=None):
        self._epoch = epoch

    def on_train_batch_end(self, batch, logs=None):
        if self.verbose > 1:
            spinner = SPINNER[int(self.model.optimizer.iterations) % len(SPINNER)]
            line = f"\r{spinner} Training epoch {self._epoch + 1:2d} {self._metric_text(logs)}  "
            print(line, sep="", end="")

    def on_epoch_end(self, epoch, logs=None):
        if self.verbose == 1:
            print(f"\rTraining epoch {self._epoch + 1:2d} {self._metric_text(logs)}  ", sep="", end="")

    def on_train_end(self, logs=None):
        super().on_train_end(logs=logs)
        if self.verbose > 0:
            print("\nTraining Complete.")
