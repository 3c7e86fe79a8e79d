"""The deep table model: construction, masked batch-averaged losses, training, seeded sampling, config, copies."""
import copy
import pickle

import numpy as np
import pandas as pd
import pytest
import tensorflow as tf

from quorvel3.layer.engines import HighDimEngine
from quorvel3.fieldkind import ColumnType
from quorvel3.meta import AffineMeta, BooleanMeta, MissingValueMeta
from quorvel3.meta.profilebook import MetaCollection
from quorvel3.model.callbacks import GarbageCollector, RelativeEarlyStopping
from quorvel3.model.flintcoach import fit_model_on_spark
from quorvel3.model.models import netlearner
from quorvel3.model.models.netlearner import DeepTableModel
from quorvel3.utils import set_random_seed

ROWS = 32


def _engine():
    return HighDimEngine(latent_dim=4, encoder_kwargs={"units": 16}, decoder_kwargs={"units": 16})


@pytest.fixture(scope="module")
def model(small_profilebook):
    # Shared by the tests of this module: building one costs about a second.
    set_random_seed(3)
    return DeepTableModel(profilebook=small_profilebook, engine=_engine())


def _batch(missing_share=0.25, seed=0):
    """Forward features of the small table: amount with gaps, colour, flag."""
    rng = np.random.default_rng(seed)
    missing = rng.random(ROWS) < missing_share
    return {
        "amount": rng.normal(size=ROWS).astype(np.float32),
        "amount_missing_values": np.eye(2, dtype=np.float32)[missing.astype(int)],
        "colour": np.eye(4, dtype=np.float32)[rng.integers(1, 4, ROWS)],
        "flag": np.eye(3, dtype=np.float32)[rng.integers(1, 3, ROWS)],
    }


def test_construction(small_profilebook, model):
    assert model.name == "DeepTableModel" and model.profilebook == small_profilebook
    assert model.cols == ["amount", "amount_missing_values", "colour", "flag"]
    assert model.global_batch_size is None and model._patience == 6
    config = model.optimizer.get_config()
    assert isinstance(model.optimizer, tf.keras.optimizers.Adam)
    assert config["learning_rate"] == pytest.approx(0.001) and config["clipnorm"] == 1.0
    assert DeepTableModel(profilebook=small_profilebook, engine=_engine(), name="").name == "DeepTableModel"
    assert isinstance(DeepTableModel(profilebook=small_profilebook).engine, HighDimEngine)
    with pytest.raises(TypeError, match="^Argument 'name' has incorrect type"):
        DeepTableModel(profilebook=small_profilebook, name=5)


def test_callbacks(model, monkeypatch):
    early, plateau = model.get_callbacks(distributed=False)
    assert isinstance(early, RelativeEarlyStopping) and early.restore_best_weights
    assert (early.monitor, early.min_delta, early.patience) == ("loss", -0.01, 6)
    assert isinstance(plateau, tf.keras.callbacks.ReduceLROnPlateau) and plateau.patience == 3
    monkeypatch.setattr(model, "_patience", 7)
    distributed = model.get_callbacks(distributed=True)
    assert len(distributed) == 3 and isinstance(distributed[-1], GarbageCollector) and distributed[1].patience == 3


@pytest.mark.parametrize("global_batch_size, divisor", [(None, ROWS), (0, ROWS), (256, 256)], ids=["none", "zero", "global"])
def test_loss_is_averaged_over_the_batch(model, monkeypatch, global_batch_size, divisor):
    batch = {name: tf.constant(value) for name, value in _batch().items()}
    y = {name: batch[name] for name in model.loss}
    y_pred = model(batch, training=True)
    masks = model.output_collection.get_loss_masks(y)
    summed = tf.reduce_sum(model.compiled_loss(y, y_pred, masks))
    monkeypatch.setattr(model, "global_batch_size", global_batch_size)
    loss = model.compute_loss(y=y, y_pred=y_pred, sample_weight=masks)
    kl = tf.add_n(model.losses)
    np.testing.assert_allclose(float(loss - kl), float(summed) / divisor, rtol=1e-5)


def test_missing_rows_do_not_count_for_their_column(model):
    batch = {name: tf.constant(value) for name, value in _batch(missing_share=0.5).items()}
    missing = batch["amount_missing_values"][:, 1] == 1
    y_pred = model(batch, training=True)

    def loss(amount):
        y = {name: batch[name] for name in model.loss}
        y["amount"] = amount
        masks = model.output_collection.get_loss_masks(y)
        return float(model.compute_loss(y=y, y_pred=y_pred, sample_weight=masks))

    assert loss(tf.where(missing, 1e3, batch["amount"])) == pytest.approx(loss(batch["amount"]))
    assert loss(tf.where(missing, batch["amount"], 1e3)) > loss(batch["amount"]) + 1.0


def test_fit_counts_steps_and_reports_loss(model):
    assert int(model.optimizer.iterations) == 0
    data = tf.data.Dataset.from_tensors(_batch()).repeat()
    history = model.fit(data, epochs=2, steps_per_epoch=3, verbose=0, callbacks=model.get_callbacks(distributed=False))
    assert int(model.optimizer.iterations) == 6
    assert len(history.history["loss"]) == 2
    # The total loss, the engine's divergence and the plateau callback's learning rate; no mean per head.
    assert set(history.history) == {"loss", "kl_loss", "lr"}
    assert all(np.isfinite(history.history["loss"]))



def test_train_step_is_the_step_of_the_heads_losses(model):
    """The train step's fused loss has the loss and gradients of `compute_loss` over the model's
    outputs, and its logs are the heads' mean loss and the engine's divergence."""
    batch = {name: tf.constant(value) for name, value in _batch(missing_share=0.5, seed=4).items()}
    y = {name: batch[name] for name in model.loss}
    masks = model.output_collection.get_loss_masks(y)

    def per_head():
        return model.compute_loss(y=y, y_pred=model(batch, training=True), sample_weight=masks)

    def fused():
        return model._average_loss(model.output_collection.fused_loss(model._decoding(batch, training=True), y))

    results = []
    for loss_of in (per_head, fused):
        # The same latent noise for both.
        model.engine.random_generator.reset_from_seed(7)
        with tf.GradientTape() as tape:
            loss = loss_of()
        results.append((float(loss), float(tf.add_n(model.losses)), tape.gradient(loss, model.trainable_variables)))
    (expected, kl, gradients), (loss, fused_kl, fused_gradients) = results
    assert loss == pytest.approx(expected, rel=1e-5) and fused_kl == pytest.approx(kl, rel=1e-6)
    for fused_gradient, gradient in zip(fused_gradients, gradients, strict=True):
        np.testing.assert_allclose(fused_gradient.numpy(), gradient.numpy(), rtol=1e-4, atol=1e-6)

    model.reset_metrics()
    model.engine.random_generator.reset_from_seed(7)
    logs = model.train_step(batch)
    assert set(logs) == {"loss", "kl_loss"}
    assert float(logs["loss"]) == pytest.approx(expected - kl, rel=1e-5)
    assert float(logs["kl_loss"]) == pytest.approx(kl, rel=1e-5)


class _EpochLog(tf.keras.callbacks.Callback):
    def __init__(self):
        super().__init__()
        self.epochs, self.batch_ends = [], []

    def on_train_batch_end(self, batch, logs=None):
        self.batch_ends.append(batch)

    def on_epoch_end(self, epoch, logs=None):
        self.epochs.append((epoch, int(self.model.optimizer.iterations)))


@pytest.fixture(scope="module")
def stepping_model(small_profilebook):
    """One untrained model for the steps-per-call cases, its step's updates wrapped to count their traces."""
    model = DeepTableModel(profilebook=small_profilebook, engine=_engine())
    traces = []
    updates = model._train_updates
    model._train_updates = lambda data: traces.append(1) or updates(data)
    return model, traces


@pytest.mark.parametrize(
    "steps, batch_ends", [(3, [2]), (10, [9]), (13, [9, 12])], ids=["within-one-call", "one-call", "call-and-remainder"]
)
def test_several_steps_per_call_keep_epochs_and_early_stopping(stepping_model, steps, batch_ends):
    """Steps run several to a call of the train function; every epoch still trains its steps."""
    model, traces = stepping_model
    assert netlearner.STEPS_PER_EXECUTION == 10 and int(model._steps_per_execution) == 10
    data = tf.data.Dataset.from_tensors(_batch()).repeat()
    log = _EpochLog()
    # A loss that never improves by min_delta stops training after patience + 1 epochs.
    early = tf.keras.callbacks.EarlyStopping(monitor="loss", min_delta=1e9, patience=1)
    # The cases share one model: count this fit's steps from where its counter stands.
    start = int(model.optimizer.iterations)
    history = model.fit(data, epochs=5, steps_per_epoch=steps, verbose=0, callbacks=[log, early])
    assert history.epoch == [0, 1] and early.stopped_epoch == 1
    assert log.epochs == [(0, start + steps), (1, start + 2 * steps)]
    assert int(model.optimizer.iterations) == start + 2 * steps
    # Batch callbacks run once per call, at the last step the call trained.
    assert log.batch_ends == batch_ends * 2
    # Traced once, however many steps a call or an epoch runs: tracing is most of the wait before the
    # first epoch.
    assert len(traces) == 1
    assert np.isfinite(history.history["loss"]).all() and history.history["kl_loss"][-1] > 0


def _as_numpy(sample):
    return {name: tensor.numpy() for name, tensor in sample.items()}


@pytest.mark.parametrize("seed", [0, 7], ids=["zero", "seven"])
def test_seeded_sampling_repeats_every_feature(model, seed):
    tf.random.set_seed(1)
    first = _as_numpy(model.sample(500, seed))
    tf.random.set_seed(2)  # the global generator must not matter
    again = _as_numpy(model.sample(500, seed))
    other = _as_numpy(model.sample(500, seed + 1))
    assert list(first) == ["amount", "amount_missing_values", "colour", "flag"]
    for name in first:
        assert first[name].shape == (500,)
        np.testing.assert_array_equal(first[name], again[name])
        assert not np.array_equal(first[name], other[name])
    assert set(first["colour"]) <= {1, 2, 3} and set(first["amount_missing_values"]) <= {0, 1}


def test_unseeded_sampling_draws_afresh(model):
    first, second = _as_numpy(model.sample(200)), _as_numpy(model.sample(200))
    assert not np.array_equal(first["amount"], second["amount"])
    assert not np.array_equal(first["colour"], second["colour"])


def test_chunked_sampling(model, monkeypatch):
    monkeypatch.setattr(netlearner, "DECODE_CHUNK_ROWS", 64)
    first = _as_numpy(model.sample(150, 5))
    assert {value.shape for value in first.values()} == {(150,)}
    again = _as_numpy(model.sample(150, 5))
    for name in first:
        np.testing.assert_array_equal(first[name], again[name])
    # Each chunk draws its own noise: no chunk repeats the first one.
    assert not np.array_equal(first["amount"][:64], first["amount"][64:128])
    assert {value.shape for value in _as_numpy(model.sample(0, 5)).values()} == {(0,)}


def test_threaded_chunks_are_the_chunks_one_by_one(model, monkeypatch):
    monkeypatch.setattr(netlearner, "DECODE_CHUNK_ROWS", 64)
    threaded = _as_numpy(model.sample(150, 9))
    slots, weights = model._slot_weight_input(), model.output_collection.fused_weights()
    one_by_one = [
        _as_numpy(model._sample_chunk(rows, 9, index, slots, weights)) for index, rows in enumerate([64, 64, 22])
    ]
    for name in threaded:
        np.testing.assert_array_equal(threaded[name], np.concatenate([chunk[name] for chunk in one_by_one]))


def test_compiled_sampling_is_the_plain_sampling(model):
    # The program that samples runs `_sample_rows` as a graph: it must give what the layers give op by op.
    noise_seed = tf.constant([1, 2], tf.int64)
    pairs = model.sampling_collection.draw_seeds([3, 4])
    assert sorted(pairs) == ["amount_missing_values", "colour", "flag"]
    seeds = tf.constant(list(pairs.values()), tf.int64)
    weights = model.output_collection.fused_weights()
    plain = _as_numpy(model._sample_rows(noise_seed, seeds, 500, model._slot_weight_input(), weights))
    compiled = _as_numpy(model._compiled_sample()(noise_seed, seeds, 500, model._slot_weight_input(), weights))
    np.testing.assert_allclose(compiled["amount"], plain["amount"], rtol=1e-5, atol=1e-6)
    for name in pairs:
        np.testing.assert_array_equal(compiled[name], plain[name])


def test_samples_give_every_slot_its_share_of_the_table(small_profilebook):
    # Untrained, the heads give roughly even slots; the table has 20 % gaps, colours .5/.3/.2 and
    # 70 % True flags, listed True first, as a backend may list them: slot 1 is False's.
    flag = BooleanMeta(name="flag", observed_dtype=ColumnType.BOOLEAN, categories=[True, False], frequencies=[0.7, 0.3])
    profilebook = MetaCollection(metas=[small_profilebook["amount"], small_profilebook["colour"], flag], num_rows=100)
    model = DeepTableModel(profilebook=profilebook, engine=_engine())
    sample = _as_numpy(model.sample(20_000, seed=2))
    shares = {name: np.bincount(sample[name], minlength=4)[1:] / 20_000 for name in ("colour", "flag")}
    np.testing.assert_allclose(shares["colour"], [0.5, 0.3, 0.2], atol=0.02)
    np.testing.assert_allclose(shares["flag"][:2], [0.3, 0.7], atol=0.02)
    assert (sample["amount_missing_values"] == 1).mean() == pytest.approx(0.2, abs=0.02)
    # Training changes the heads, so the weights are worked out again for the new ones.
    before = model._slot_weights()
    model.fit(tf.data.Dataset.from_tensors(_batch(missing_share=0.9)).repeat(), epochs=1, steps_per_epoch=30, verbose=0)
    after = model._slot_weights()
    assert not np.array_equal(before["amount_missing_values"].numpy(), after["amount_missing_values"].numpy())


def test_one_program_samples_every_number_of_rows(small_profilebook):
    # A program per number of rows would make every new sample size wait for its tracing.
    model = DeepTableModel(profilebook=small_profilebook, engine=_engine())
    samples = {rows: _as_numpy(model.sample(rows, 4)) for rows in [1, 10, 300, 1000]}
    assert model._compiled_sample().experimental_get_tracing_count() == 1
    # The rows drawn do not depend on how many are asked for: a chunk decodes only its own rows,
    # and the decoder's products over fewer rows may round a float feature (a normal score)
    # otherwise in float32's last bits.
    for rows, sample in samples.items():
        for name, values in sample.items():
            if values.dtype.kind == "f":
                np.testing.assert_allclose(values, samples[1000][name][:rows], rtol=0, atol=1e-6)
            else:
                np.testing.assert_array_equal(values, samples[1000][name][:rows])


@pytest.mark.parametrize(
    "args, name", [((True,), "num_rows"), ((np.int64(3),), "num_rows"), ((3, 1.0), "seed")],
    ids=["bool-rows", "numpy-rows", "float-seed"],
)
def test_sample_argument_types(model, args, name):
    with pytest.raises(TypeError, match=f"^Argument '{name}' has incorrect type"):
        model.sample(*args)


def test_config_round_trip(model):
    config = model.get_config()
    assert config["name"] == "DeepTableModel" and config["__class__"] == "DeepTableModel"
    assert config["engine"]["__class__"] == "HighDimEngine"
    rebuilt = DeepTableModel.from_config(config)
    assert type(rebuilt) is DeepTableModel and rebuilt.name == model.name
    assert rebuilt.profilebook == model.profilebook
    assert rebuilt.engine.get_config() == model.engine.get_config()
    with pytest.raises(AssertionError, match="config for the SamplingModel class"):
        DeepTableModel.from_config(dict(config, __class__="SamplingModel"))
    with pytest.raises(TypeError, match="^Argument 'config' has incorrect type"):
        DeepTableModel.from_config(list(config.items()))


def test_copies_keep_weights_and_optimizer_state_with_nullable_markers(small_profilebook):
    # A nullable column's missing value is pd.NA, which Keras's own copying cannot write.
    gapprofile = MissingValueMeta(
        name="amount_missing_values",
        missing_value_indices=[1],
        possible_missing_values=[pd.NA],
        frequencies=[1.0],
        proportion_missing=0.2,
    )
    amount = AffineMeta(name="amount", observed_dtype=ColumnType.DOUBLE, quantiles=[-1.0, 0.0, 2.0], gapprofile=gapprofile)
    profilebook = MetaCollection(metas=[amount, small_profilebook["colour"], small_profilebook["flag"]], num_rows=100)
    trained = DeepTableModel(profilebook=profilebook, engine=_engine())
    trained.fit(tf.data.Dataset.from_tensors(_batch()).repeat(), epochs=1, steps_per_epoch=3, verbose=0)
    trained.optimizer.learning_rate = 0.0005  # as a plateau leaves it
    for copied in (pickle.loads(pickle.dumps(trained)), copy.deepcopy(trained)):
        assert type(copied) is DeepTableModel and copied.profilebook == profilebook
        for copied_weight, weight in zip(copied.get_weights(), trained.get_weights(), strict=True):
            np.testing.assert_array_equal(copied_weight, weight)
        assert int(copied.optimizer.iterations) == 3
        for copied_variable, variable in zip(copied.optimizer.variables, trained.optimizer.variables, strict=True):
            np.testing.assert_array_equal(copied_variable.numpy(), variable.numpy())
        assert float(copied.optimizer.learning_rate) == pytest.approx(0.0005)
        expected = _as_numpy(trained.sample(50, seed=4))
        for name, values in _as_numpy(copied.sample(50, seed=4)).items():
            np.testing.assert_array_equal(values, expected[name])


SPARK_OPTIONS = dict(rowgate="rows", codecbook="codecs", profilebook="metas", batch_size=8, epochs=2, steps_per_epoch=3, num_workers=2)


def test_fit_spark_is_the_spark_trainer_bound_to_the_model(model):
    # `fit_model_on_spark` itself is tested in tests/model/test_flintcoach.py.
    assert model.fit_spark.__func__ is fit_model_on_spark and model.fit_spark.__self__ is model


@pytest.mark.parametrize("name, value", [("num_workers", True), ("verbose", None), ("callbacks", ())])
def test_fit_spark_argument_types(model, name, value):
    # Refused on entry, before any Spark work.
    with pytest.raises(TypeError, match=f"^Argument '{name}' has incorrect type"):
        model.fit_spark(**dict(SPARK_OPTIONS, **{name: value}))
