"""Keras callbacks of the models' training: the progress line, early stopping on a relative
improvement and periodic garbage collection."""
from quorvel3.model.callbacks.pacewatch import ProgressManager
from quorvel3.model.callbacks.stallwatch import RelativeEarlyStopping
from quorvel3.model.callbacks.sweepwatch import GarbageCollector

__all__ = ["GarbageCollector", "ProgressManager", "RelativeEarlyStopping"]
