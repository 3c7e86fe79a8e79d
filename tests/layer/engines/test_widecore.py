import numpy as np
import pytest
import tensorflow as tf
from tensorflow import keras

import quorvel3.layer
from quorvel3.layer.engines import widecore
from quorvel3.layer.engines.widecore import DEFAULT_TF_DTYPE, HighDimEngine
from quorvel3.utils import set_random_seed

TINY = {"units": 4, "n_blocks": 1, "layers_per_block": 1}


def tiny_engine(name="HighDimEngine", latent_dim=2):
    return HighDimEngine(name, latent_dim, dict(TINY), dict(TINY))


def test_feature_dtype_and_lookup_by_name():
    assert DEFAULT_TF_DTYPE is tf.float32
    assert getattr(quorvel3.layer, "HighDimEngine") is HighDimEngine


@pytest.mark.parametrize(
    "kwargs, names",
    [
        ({}, ("HighDimEngine", "HighDimEngine_ResNetEncoder", "HighDimEngine_ResNetDecoder")),
        ({"name": "e"}, ("e", "e_ResNetEncoder", "e_ResNetDecoder")),
        ({"encoder_kwargs": {"name": "enc", "units": 8}}, ("HighDimEngine", "enc", "HighDimEngine_ResNetDecoder")),
        ({"name": "e", "decoder_kwargs": {"name": "dec"}}, ("e", "e_ResNetEncoder", "dec")),
    ],
    ids=["default", "named", "encoder-named", "decoder-named"],
)
def test_names_of_engine_and_networks(kwargs, names):
    engine = HighDimEngine(**kwargs)
    assert (engine.name, engine.encoder.name, engine.decoder.name) == names
    assert engine.latent_dim == 32
    assert engine.random_generator.algorithm == tf.random.Algorithm.PHILOX.value
    assert engine.dense_mean.units == engine.dense_log_var.units == 32
    assert engine.encoder.units == kwargs.get("encoder_kwargs", {}).get("units", 256)


def test_empty_options_equal_no_options():
    assert HighDimEngine(encoder_kwargs={}, decoder_kwargs={}).get_config() == HighDimEngine().get_config()


@pytest.mark.parametrize(
    "z_mean, z_log_var, expected",
    [
        (np.zeros((3, 2)), np.zeros((3, 2)), 0.0),
        (np.ones((3, 2)), np.zeros((3, 2)), 1.0),
        (np.ones((1, 5)), np.zeros((1, 5)), 2.5),
        (np.ones((4, 32)), np.zeros((4, 32)), 16.0),
        (np.zeros((2, 2)), np.full((2, 2), np.log(2.0)), -(np.log(2.0) - 2.0 + 1.0)),
        # Rows are averaged: one shifted row of two gives half of its own divergence.
        (np.array([[2.0, 0.0], [0.0, 0.0]]), np.zeros((2, 2)), 1.0),
    ],
    ids=["standard", "shifted", "one-row-five-dims", "latent-32", "wider", "rows-averaged"],
)
def test_kl_loss(z_mean, z_log_var, expected):
    value = HighDimEngine.calculate_kl_loss(tf.constant(z_mean, tf.float32), tf.constant(z_log_var, tf.float32))
    assert value.shape == ()
    assert float(value) == pytest.approx(expected, abs=1e-6)


def test_forward_pass_shapes_and_registered_loss():
    engine = tiny_engine()
    x = tf.random.normal((5, 3))
    out = engine(x)
    assert out.shape == (5, 4) and out.dtype == tf.float32
    assert engine.dense_mean.kernel.shape == (4, 2)
    assert engine.decoder.input_projection.kernel.shape == (2, 4)
    z_mean, z_log_var = engine.dense_mean(engine.encoder(x)), engine.dense_log_var(engine.encoder(x))
    expected = float(HighDimEngine.calculate_kl_loss(z_mean, z_log_var))
    assert [float(loss) for loss in engine.losses] == [pytest.approx(expected)]


def test_successive_passes_draw_fresh_noise():
    engine = tiny_engine()
    x = tf.random.normal((4, 3))
    assert not np.array_equal(engine(x).numpy(), engine(x).numpy())


@pytest.mark.parametrize("rows", [2, 9, 16], ids=["fewer-than-shards", "uneven-shards", "even-shards"])
def test_training_pass_in_shards_is_the_one_pass(rows):
    """In training the rows pass through the networks in shards: the same outputs, divergence and
    gradients as one pass over all of them (the inference pass), from the same noise."""
    assert widecore.TRAINING_SHARDS > 1
    set_random_seed(5)
    engine = tiny_engine()
    x = tf.constant(np.random.default_rng(3).normal(size=(rows, 3)), tf.float32)
    results = []
    for training in (False, True):
        engine.random_generator.reset_from_seed(7)
        with tf.GradientTape() as tape:
            out = engine(x, training=training)
            loss = tf.reduce_sum(tf.square(out)) + engine.losses[0]
        results.append((out.numpy(), float(engine.losses[0]), tape.gradient(loss, engine.trainable_variables)))
    (expected, kl, gradients), (out, sharded_kl, sharded_gradients) = results
    np.testing.assert_allclose(out, expected, rtol=1e-5, atol=1e-6)
    assert sharded_kl == pytest.approx(kl, rel=1e-6)
    # Sums over the rows in another order: float tolerance on the scale of each gradient.
    for sharded, gradient in zip(sharded_gradients, gradients, strict=True):
        scale = float(np.abs(gradient.numpy()).max())
        np.testing.assert_allclose(sharded.numpy(), gradient.numpy(), rtol=1e-4, atol=1e-5 * max(scale, 1.0))


def test_batch_normalisation_trains_in_one_pass(monkeypatch):
    """Batch statistics are those of all the rows: shards would normalise each shard apart."""
    options = dict(TINY, normalization="batch")
    engine = HighDimEngine("e", 2, dict(options), dict(options))
    x = tf.random.normal((9, 3), seed=3)
    outputs = []
    for shards in (widecore.TRAINING_SHARDS, 1):
        monkeypatch.setattr(widecore, "TRAINING_SHARDS", shards)
        engine.random_generator.reset_from_seed(7)
        outputs.append(engine(x, training=True).numpy())
    np.testing.assert_allclose(outputs[0], outputs[1], rtol=1e-5, atol=1e-6)


def test_kl_metric_reported_by_fit():
    engine = tiny_engine()
    inputs = keras.Input((3,))
    model = keras.Model(inputs, keras.layers.Dense(3)(engine(inputs)))
    model.compile(optimizer="adam", loss="mse")
    x = np.random.default_rng(1).normal(size=(8, 3)).astype("float32")
    z = engine.encoder(x)
    expected = float(HighDimEngine.calculate_kl_loss(engine.dense_mean(z), engine.dense_log_var(z)))
    history = model.fit(x, x, batch_size=8, epochs=1, verbose=0)
    assert history.history["kl_loss"] == [pytest.approx(expected, rel=1e-5)]


def test_sample_shapes_and_seeds():
    engine = tiny_engine()
    first = engine.sample(5, 7)
    assert first.shape == (5, 4) and first.dtype == DEFAULT_TF_DTYPE
    np.testing.assert_array_equal(first.numpy(), engine.sample(5, seed=7).numpy())
    assert not np.array_equal(first.numpy(), engine.sample(5, 8).numpy())
    assert engine.sample(0, 7).shape == (0, 4)


@pytest.mark.parametrize("num_rows", [5, 1500], ids=["padded-to-1024", "padded-to-2048"])
def test_compiled_sampling_matches_the_decoder(num_rows):
    engine = tiny_engine()
    generator = tf.random.Generator.from_seed(seed=7, alg=tf.random.Algorithm.PHILOX)
    noise = generator.normal(shape=(num_rows, engine.latent_dim), dtype=DEFAULT_TF_DTYPE)
    expected = engine.decoder(noise).numpy()
    np.testing.assert_allclose(engine.sample(num_rows, 7).numpy(), expected, rtol=1e-4, atol=1e-5)


@pytest.mark.parametrize(
    "call",
    [lambda e: e.sample(5), lambda e: e.sample(5, 0), lambda e: e.sample(5, seed=None)],
    ids=["absent", "zero", "none"],
)
def test_sample_without_seed_follows_process_seed(call):
    engine = tiny_engine()
    set_random_seed(21)
    first = call(engine).numpy()
    set_random_seed(21)
    np.testing.assert_array_equal(call(engine).numpy(), first)
    assert not np.array_equal(call(engine).numpy(), first)


def test_same_process_seed_builds_same_engine():
    engines = []
    for _ in range(2):
        set_random_seed(5)
        engine = tiny_engine()
        engine.build(tf.TensorShape((None, 3)))
        engines.append(engine)
    first, second = engines
    np.testing.assert_array_equal(first.random_generator.state.numpy(), second.random_generator.state.numpy())
    for network in ("encoder", "decoder"):
        for a, b in zip(getattr(first, network).weights, getattr(second, network).weights):
            np.testing.assert_array_equal(a.numpy(), b.numpy())
    x = tf.random.normal((3, 3))
    for a, b in zip(first.weights, second.weights):
        a.assign(b)
    np.testing.assert_array_equal(first(x).numpy(), second(x).numpy())


@pytest.mark.parametrize("keep_class", [True, False], ids=["with-class", "without-class"])
def test_config_round_trip(keep_class):
    engine = tiny_engine(name="eng", latent_dim=3)
    config = engine.get_config()
    assert list(config) == ["name", "trainable", "dtype", "__class__", "latent_dim", "encoder_kwargs", "decoder_kwargs"]
    assert config["__class__"] == "HighDimEngine"
    assert config["encoder_kwargs"] == engine.encoder.get_config()
    source = dict(config) if keep_class else {k: v for k, v in config.items() if k != "__class__"}
    rebuilt = HighDimEngine.from_config(source)
    assert (rebuilt.name, rebuilt.latent_dim) == ("eng", 3)
    assert (rebuilt.encoder.name, rebuilt.decoder.name) == ("eng_ResNetEncoder", "eng_ResNetDecoder")
    assert not rebuilt.built and rebuilt.get_config() == config
    assert "__class__" in config
    assert rebuilt.sample(2, 1).shape == (2, 4)


def test_default_config_keys():
    assert list(HighDimEngine().get_config()) == [
        "name", "trainable", "dtype", "__class__", "latent_dim", "encoder_kwargs", "decoder_kwargs"
    ]


def test_from_config_with_unknown_option_fails():
    config = tiny_engine().get_config()
    config["encoder_kwargs"]["depth"] = 3
    with pytest.raises(TypeError, match="Error when deserializing class 'HighDimEngine'"):
        HighDimEngine.from_config(config)


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: HighDimEngine(name=None), "Argument 'name' has incorrect type (expected str, got NoneType)"),
        (lambda: HighDimEngine(latent_dim=32.0), "Argument 'latent_dim' has incorrect type (expected int, got float)"),
        (lambda: HighDimEngine(latent_dim=True), "Argument 'latent_dim' has incorrect type (expected int, got bool)"),
        (lambda: HighDimEngine(encoder_kwargs=[]), "Argument 'encoder_kwargs' has incorrect type (expected dict, got list)"),
        (lambda: tiny_engine().sample(10.0), "Argument 'num_rows' has incorrect type (expected int, got float)"),
        (lambda: tiny_engine().sample(5, seed=1.5), "Argument 'seed' has incorrect type (expected int, got float)"),
        (lambda: tiny_engine().sample(5, seed=True), "Argument 'seed' has incorrect type (expected int, got bool)"),
    ],
    ids=["name", "latent-float", "latent-bool", "encoder-kwargs", "num-rows", "seed-float", "seed-bool"],
)
def test_rejects_wrong_types(make, message):
    with pytest.raises(TypeError) as info:
        make()
    assert str(info.value) == message
