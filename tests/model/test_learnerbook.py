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


@pytest.fixture(scope="module")
def trained():
    """A small real table through the whole pipeline, trained for two epochs: an ascending and a
    descending row number (enumeration models), a city of 40 values (a sampling model) and a
    deep model over the rest."""
    import pandas as pd

    from quorvel3.meta import MetaCollection
    from quorvel3.model import ModelFactory
    from quorvel3.rowgate import PandasDataInterface
    from quorvel3.transformer import TransformerCollection
    from quorvel3.utils import set_random_seed

    set_random_seed(4)
    rows = 200
    rng = np.random.default_rng(0)
    amount = rng.normal(size=rows)
    amount[rng.random(rows) < 0.2] = np.nan
    df = pd.DataFrame({
        "id": np.arange(1, rows + 1),
        "countdown": np.arange(3 * rows, 0, -3),
        "city": rng.choice([f"city {i}" for i in range(40)], rows, p=np.linspace(1, 3, 40) / 80),
        "amount": amount,
        "colour": rng.choice(["red", "green", "blue"], rows),
    })
    rowgate = PandasDataInterface(df)
    profilebook = MetaCollection.from_rowgate(rowgate=rowgate)
    codecbook = TransformerCollection.from_profilebook(profilebook, inverse=False)
    inverse = TransformerCollection.from_profilebook(profilebook, inverse=True)
    learnerbook = ModelFactory().build_learnerbook(profilebook=profilebook)
    data = rowgate.get_tf_dataset(profilebook=profilebook, batch_size=50).repeat().map(codecbook).prefetch(2)
    return rowgate, profilebook, inverse, learnerbook, data


def test_fit_on_a_real_table_prints_the_progress_line(trained, capsys):
    rowgate, profilebook, inverse, learnerbook, data = trained
    assert [type(model).__name__ for model in learnerbook.models] == [
        "EnumerationModel", "EnumerationModel", "SamplingModel", "DeepTableModel"
    ]
    assert learnerbook.fit(data, epochs=2, steps_per_epoch=2) is learnerbook
    out = capsys.readouterr().out
    # Only the deep model trains through Keras: one line per epoch, rewritten in place.
    assert out.endswith("  \nTraining Complete.\n") and out.count("Training Complete.") == 1
    lines = out[: -len("\nTraining Complete.\n")].split("\r")
    assert lines[0] == "" and [line[: len("Training epoch  1 loss=")] for line in lines[1:]] == [
        "Training epoch  1 loss=", "Training epoch  2 loss="
    ]
    assert all(line.endswith("  ") and float(line.split("=")[1]) > 0 for line in lines[1:])
    assert int(learnerbook.models[-1].optimizer.iterations) == 4


def test_seeded_samples_of_a_real_table(trained):
    rowgate, profilebook, inverse, learnerbook, data = trained

    def table(seed, rows=300):
        return rowgate.from_tensors(inverse(learnerbook.sample(rows, seed)), profilebook=profilebook)

    first = table(5)
    assert list(first.columns) == ["id", "countdown", "city", "amount", "colour"] and len(first) == 300
    assert first.equals(table(5))
    other = table(6)
    for column in ("city", "amount", "colour"):
        assert not first[column].equals(other[column])
    # Row numbers continue the table's sequences, whatever the seed.
    assert first["id"].tolist() == list(range(1, 301)) and other["id"].equals(first["id"])
    assert first["countdown"].tolist() == list(range(600, -300, -3))
    assert first["amount"].isna().any() and first["amount"].notna().any()


def test_sampling_model_frequencies_at_large_n(trained):
    rowgate, profilebook, inverse, learnerbook, data = trained
    (sampling,) = [model for model in learnerbook.models if type(model).__name__ == "SamplingModel"]
    indices = learnerbook.sample(100_000, seed=9)["city"].numpy()
    observed = np.bincount(indices, minlength=len(sampling.meta.categories) + 1)[1:] / len(indices)
    np.testing.assert_allclose(observed, sampling.meta.frequencies, atol=0.004)
