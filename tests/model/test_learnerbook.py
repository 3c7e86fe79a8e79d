"""The model collection: keys and order, what each model is handed, and merged samples."""
import numpy as np
import pytest
import tensorflow as tf

from quorvel3.model import Model, ModelCollection, ProgressManager


class Recorder(Model):
    """Records the calls the collection makes; samples one constant tensor per column."""

    def __init__(self, cols, own_callbacks=("own",)):
        super().__init__(profilebook=None, name="Recorder")
        self._cols, self.own_callbacks, self.calls = list(cols), list(own_callbacks), []

    @property
    def cols(self):
        return self._cols

    def get_callbacks(self, distributed=False):
        return [f"{name}-{'distributed' if distributed else 'local'}" for name in self.own_callbacks]

    def fit(self, data, **kwargs):
        self.calls.append(("fit", data, kwargs))

    def fit_spark(self, **kwargs):
        self.calls.append(("fit_spark", kwargs))

    def sample(self, num_rows, seed):
        self.calls.append(("sample", num_rows, seed))
        return {col: tf.fill((num_rows,), float(len(self.calls))) for col in self._cols}

    @classmethod
    def from_config(cls, config, custom_objects=None):
        raise NotImplementedError


def test_keys_order_and_replacement():
    a, c, b = Recorder(["a", "b"]), Recorder(["c"]), Recorder(["a", "b"])
    collection = ModelCollection([a, c, b])
    assert len(collection) == 2 and list(collection) == [("a", "b"), ("c",)]
    assert collection[("a", "b")] is b and collection.models == [b, c]
    assert collection.models is not collection.models
    collection.models.clear()
    assert len(collection.models) == 2
    assert ("c",) in collection and ("b", "a") not in collection and collection.get(("x",), 0) == 0
    with pytest.raises(TypeError, match="^Argument 'key' has incorrect type"):
        collection[["a", "b"]]
    with pytest.raises(TypeError):
        ["a", "b"] in collection


def test_fit_with_default_callbacks():
    first, second = Recorder(["a"]), Recorder(["b"], own_callbacks=())
    collection = ModelCollection([first, second])
    assert collection.fit("data", 10, 5) is collection
    (name, data, kwargs), = first.calls
    assert (name, data) == ("fit", "data") and kwargs["verbose"] == 0
    progress, own = kwargs["callbacks"]
    assert isinstance(progress, ProgressManager) and (progress.monitor, progress.verbose) == ("loss", 1)
    assert own == "own-local"
    # One progress callback reports for every model; no model's own callbacks reach another.
    assert second.calls[0][2]["callbacks"] == [progress]
    assert (kwargs["epochs"], kwargs["steps_per_epoch"]) == (10, 5)


def test_fit_with_callers_callbacks():
    model = Recorder(["a"])
    given = []
    ModelCollection([model]).fit("data", 10, 5, callbacks=given, verbose=2)
    assert model.calls[0][2] == {"epochs": 10, "steps_per_epoch": 5, "callbacks": ["own-local"], "verbose": 2}
    assert given == []


@pytest.mark.parametrize("callbacks, verbose, expected_progress", [(None, 2, 2), ([], 2, None)], ids=["default", "callers"])
def test_fit_spark(callbacks, verbose, expected_progress):
    model = Recorder(["a"])
    options = dict(rowgate="rows", codecbook="codecs", profilebook="metas", batch_size=8, epochs=2, steps_per_epoch=3, num_workers=2)
    assert ModelCollection([model]).fit_spark(**options, callbacks=callbacks, verbose=verbose).models == [model]
    (name, kwargs), = model.calls
    handed = kwargs.pop("callbacks")
    assert name == "fit_spark" and kwargs == dict(options, verbose=0)
    assert handed[-1] == "own-distributed"
    if expected_progress is None:
        assert handed == ["own-distributed"]
    else:
        assert handed[0].verbose == expected_progress


def test_sample_merges_every_model():
    first, second = Recorder(["a", "b"]), Recorder(["c"])
    samples = ModelCollection([first, second]).sample(100, seed=7)
    assert list(samples) == ["a", "b", "c"] and type(samples) is dict
    assert first.calls == [("sample", 100, 7)] and second.calls == [("sample", 100, 7)]


def test_empty_collection():
    collection = ModelCollection([])
    assert collection.fit("data", 1, 1) is collection
    assert collection.fit_spark("r", "c", "m", 8, 1, 1, 2) is collection
    assert collection.sample(5) == {} and collection.models == []


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda c: c.fit("data", 10, 5, verbose=True), "verbose"),
        (lambda c: c.fit("data", 10.0, 5), "epochs"),
        (lambda c: c.fit("data", 10, 5, callbacks=()), "callbacks"),
        (lambda c: c.fit_spark("r", "c", "m", np.int64(8), 1, 1, 2), "batch_size"),
        (lambda c: c.fit_spark("r", "c", "m", 8, 1, 1, True), "num_workers"),
        (lambda c: c.sample(np.int64(5)), "num_rows"),
        (lambda c: c.sample(5, seed=1.0), "seed"),
    ],
    ids=["bool-verbose", "float-epochs", "tuple-callbacks", "numpy-batch", "bool-workers", "numpy-rows", "float-seed"],
)
def test_argument_types(call, name):
    model = Recorder(["a"])
    with pytest.raises(TypeError, match=f"^Argument '{name}' has incorrect type"):
        call(ModelCollection([model]))
    assert model.calls == []
