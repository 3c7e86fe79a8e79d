"""Garbage collection at the end of every tenth epoch."""
import gc

from quorvel3.model.callbacks import GarbageCollector


def test_collects_every_tenth_epoch(monkeypatch):
    collected = []
    monkeypatch.setattr(gc, "collect", lambda *args: collected.append(args) or 0)
    callback = GarbageCollector()
    for epoch in range(25):
        callback.on_epoch_begin(epoch)
        callback.on_epoch_end(epoch, logs={})
    assert len(collected) == 3  # after epochs 0, 10 and 20, and only at epoch end
