"""The layers working together as the deep table model wires them: train one step, then sample."""
import numpy as np
import pytest
import tensorflow as tf

from quorvel3.layer.drawheads.drawbook import SamplingLayerCollection
from quorvel3.layer.engines.widecore import HighDimEngine
from quorvel3.layer.intakeheads.intakebook import InputLayerCollection
from quorvel3.layer.yieldheads.yieldbook import OutputLayerCollection
from quorvel3.utils import set_random_seed

ROWS = 16
# The sample table's heads that are weighted by a missing-value column.
MASKED = {
    "height": "height_missing_values",
    "size": "size_missing_values",
    "opt_in": "opt_in_missing_values",
    "stamp": "stamp_missing_values",
}


def _one_hot(rng, width, rows=ROWS):
    return np.eye(width, dtype=np.float32)[rng.integers(0, width, rows)]


def _batch(inputs) -> dict:
    """Features in the transformers' layout: one-hot matrices, one value per row otherwise."""
    rng = np.random.default_rng(0)
    batch = {}
    for name, layer in inputs.items():
        width = layer.shape[0]
        batch[name] = _one_hot(rng, width) if width > 1 else rng.normal(size=ROWS).astype(np.float32)
    # Slot 0 (missing or unknown) never holds a category in real targets.
    batch["colour"][:, 0] = 0.0
    batch["colour"][np.arange(ROWS), rng.integers(1, 4, ROWS)] = 1.0
    return batch


@pytest.fixture
def network(sample_profilebook):
    set_random_seed(5)
    inputs = InputLayerCollection.from_profilebook(sample_profilebook)
    heads = OutputLayerCollection.from_profilebook(sample_profilebook)
    samplers = SamplingLayerCollection.from_profilebook(sample_profilebook)
    engine = HighDimEngine(latent_dim=4, encoder_kwargs={"units": 16}, decoder_kwargs={"units": 16})
    features = tf.keras.layers.Concatenate(axis=1)(inputs(inputs.input_dict))
    model = tf.keras.Model(inputs=inputs.input_dict, outputs=heads(engine(features)))
    return inputs, heads, samplers, engine, model


def test_train_step_then_sample(network):
    inputs, heads, samplers, engine, model = network
    batch = _batch(inputs)

    losses = heads.losses
    optimizer = tf.keras.optimizers.Adam(learning_rate=1e-2)
    before = [v.numpy().copy() for v in model.trainable_variables]
    with tf.GradientTape() as tape:
        predictions = model(batch, training=True)
        assert sorted(predictions) == sorted(heads)
        masks = heads.get_loss_masks(batch)
        assert list(masks) == list(MASKED)
        for name, missing_value_col in MASKED.items():
            np.testing.assert_array_equal(masks[name].numpy(), batch[missing_value_col][:, 0])
        per_head = {
            name: tf.reduce_mean(loss(batch[name], predictions[name], sample_weight=masks.get(name)))
            for name, loss in losses.items()
        }
        total = tf.add_n(list(per_head.values()) + model.losses)
    assert len(model.losses) == 1  # the engine's divergence
    assert all(np.isfinite(v.numpy()) for v in per_head.values())
    gradients = tape.gradient(total, model.trainable_variables)
    assert all(g is not None for g in gradients)
    optimizer.apply_gradients(zip(gradients, model.trainable_variables))
    assert any(not np.array_equal(b, v.numpy()) for b, v in zip(before, model.trainable_variables))

    def generate(seed):
        tf.random.set_seed(seed)
        return samplers(heads(engine.sample(50, seed)))

    first, again, other = generate(3), generate(3), generate(4)
    assert list(first) == list(samplers)
    for name in first:
        assert first[name].shape == (50,)
        np.testing.assert_array_equal(first[name].numpy(), again[name].numpy())
    assert not np.array_equal(first["age"].numpy(), other["age"].numpy())
    assert set(first["colour"].numpy()) <= {1, 2, 3}
    assert set(first["height_missing_values"].numpy()) <= {0, 1, 2}
