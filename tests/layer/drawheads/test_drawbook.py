import numpy as np
import pytest
import tensorflow as tf

from quorvel3.fieldkind import ColumnType
from quorvel3.layer.drawheads.drawbook import SamplingLayerCollection
from quorvel3.layer.drawheads.gapdraw import MissingValueSampling
from quorvel3.layer.drawheads.manydraw import MultiCategoricalSampling
from quorvel3.layer.drawheads.smoothdraw import ContinuousSampling
from quorvel3.layer.drawheads.twindraw import BinaryCategoricalSampling
from quorvel3.layer.yieldheads.yieldbook import OutputLayerCollection
from quorvel3.meta import CategoricalMeta, ConstantMeta
from quorvel3.meta.profilebook import MetaCollection


# The sampled features of the sample table, in order, with their dtypes: constant columns
# and calendar parts have none.
SAMPLED = {
    "age": tf.float32,
    "height": tf.float32,
    "height_missing_values": tf.int32,
    "colour": tf.int32,
    "size": tf.int32,
    "size_missing_values": tf.int32,
    "flag": tf.int32,
    "opt_in": tf.int32,
    "opt_in_missing_values": tf.int32,
    "unit_missing_values": tf.int32,
    "stamp": tf.float32,
    "stamp_missing_values": tf.int32,
    "birthday": tf.float32,
}


def test_from_profilebook_matches_the_output_heads(sample_profilebook):
    collection = SamplingLayerCollection.from_profilebook(sample_profilebook)
    assert type(collection) is SamplingLayerCollection
    heads = OutputLayerCollection.from_profilebook(sample_profilebook)
    assert list(collection) == list(heads) == list(SAMPLED)
    assert type(collection["height_missing_values"]) is MissingValueSampling


def test_call_samples_each_head_output(sample_profilebook):
    heads = OutputLayerCollection.from_profilebook(sample_profilebook)
    collection = SamplingLayerCollection.from_profilebook(sample_profilebook)
    predictions = heads(tf.random.normal((7, 8)))
    predictions["extra"] = tf.zeros((7, 1))
    samples = collection(predictions, "ignored", training=False)
    assert list(samples) == list(collection)
    assert {name: (t.shape, t.dtype) for name, t in samples.items()} == {
        name: ((7,), dtype) for name, dtype in SAMPLED.items()
    }
    assert set(samples["colour"].numpy()) <= {1, 2, 3}
    assert set(samples["flag"].numpy()) <= {1, 2}
    np.testing.assert_array_equal(samples["age"].numpy(), predictions["age"].numpy()[:, 0])


def test_missing_name_raises_after_earlier_layers():
    collection = SamplingLayerCollection([ContinuousSampling("a"), ContinuousSampling("b")])
    with pytest.raises(KeyError, match="'b'"):
        collection({"a": tf.zeros((1, 1))})


def test_constant_tables(make_gapprofile):
    alone = SamplingLayerCollection.from_profilebook(
        MetaCollection(metas=[ConstantMeta(name="k", categories=["x"])], num_rows=1)
    )
    assert len(alone) == 0 and alone({"k": tf.zeros((1, 1))}) == {}
    meta = ConstantMeta(name="k", categories=["x"], gapprofile=make_gapprofile("k_missing"))
    with_missing = SamplingLayerCollection.from_profilebook(MetaCollection(metas=[meta], num_rows=1))
    assert list(with_missing) == ["k_missing"]


def test_repeated_name_keeps_first_position_and_last_layer():
    first, other, second = ContinuousSampling("x"), ContinuousSampling("y"), ContinuousSampling("x")
    collection = SamplingLayerCollection(drawheads=[first, other, second])
    assert list(collection) == ["x", "y"] and collection["x"] is second and len(collection) == 2


@pytest.mark.parametrize(
    "call, message",
    [
        pytest.param(lambda c: SamplingLayerCollection((ContinuousSampling("a"),)),
                     "Argument 'drawheads' has incorrect type (expected list, got tuple)", id="layers-tuple"),
        pytest.param(lambda c: c[b"a"], "Argument 'key' has incorrect type (expected str, got bytes)", id="key-bytes"),
    ],
)
def test_argument_types_are_exact(call, message):
    with pytest.raises(TypeError) as info:
        call(SamplingLayerCollection([ContinuousSampling("a")]))
    assert str(info.value) == message


def test_failures():
    collection = SamplingLayerCollection([ContinuousSampling("a")])
    with pytest.raises(KeyError, match="'b'"):
        collection["b"]
    assert collection.get("b", 0) == 0
    with pytest.raises(ValueError, match="^observed_dtype is a required property, but has not been set yet.$"):
        SamplingLayerCollection.from_profilebook(
            MetaCollection(metas=[CategoricalMeta(name="c", categories=[1, 2])], num_rows=1)
        )


def test_seeded_layers_draw_streams_of_their_own():
    twins = [
        CategoricalMeta(name=name, observed_dtype=ColumnType.STRING, categories=[1, 2, 3], frequencies=[0.4, 0.3, 0.3])
        for name in ("left", "right")
    ]
    profilebook = MetaCollection(metas=twins, num_rows=10)
    predictions = {name: tf.fill((500, 4), 0.25) for name in ("left", "right")}

    def draw(seed):
        return {k: v.numpy() for k, v in SamplingLayerCollection.from_profilebook(profilebook, seed=seed)(predictions).items()}

    first = draw([7, 1])
    np.testing.assert_array_equal(first["left"], draw([7, 1])["left"])
    assert not np.array_equal(first["left"], first["right"])  # equal columns, separate streams
    assert not np.array_equal(first["left"], draw([7, 2])["left"])


def test_uniforms_reproduce_the_seeded_layers(sample_profilebook):
    heads = OutputLayerCollection.from_profilebook(sample_profilebook)
    predictions = heads(tf.random.normal((300, 8)))
    seeded = SamplingLayerCollection.from_profilebook(sample_profilebook, seed=[4, 2])
    unseeded = SamplingLayerCollection.from_profilebook(sample_profilebook)
    seeds = unseeded.draw_seeds([4, 2])
    uniforms = unseeded.uniforms(300, {name: tf.constant(pair, tf.int64) for name, pair in seeds.items()})
    assert list(seeds) == list(uniforms)
    assert list(uniforms) == [name for name, dtype in SAMPLED.items() if dtype == tf.int32]
    assert {tuple(uniform.shape) for uniform in uniforms.values()} == {(300, 1)}
    expected = seeded(predictions)
    given = unseeded(predictions, uniforms=uniforms)
    for name in SAMPLED:
        np.testing.assert_array_equal(given[name].numpy(), expected[name].numpy())


def _heads(width, rows, rng):
    """Rows of a head's output: probabilities of `width` slots, a few rows without mass."""
    probabilities = rng.random((rows, 1)) if width == 1 else rng.dirichlet(np.ones(width), rows)
    probabilities[:3] = 0.0
    return tf.constant(probabilities, tf.float32)


@pytest.mark.parametrize(
    "layers, widths",
    [
        pytest.param([MultiCategoricalSampling(f"c{i}") for i in range(4)], [3, 3, 5, 3], id="categories-two-widths"),
        pytest.param(
            [MultiCategoricalSampling("i32"), MultiCategoricalSampling("i64", dtype="int64")], [4, 4], id="index-dtypes"
        ),
        pytest.param(
            [MissingValueSampling("m32"), MissingValueSampling("m16", dtype="mixed_float16"),
             MissingValueSampling("m64", dtype="float64"), MissingValueSampling("m32b")],
            [3, 3, 3, 3],
            id="compute-dtypes",
        ),
        pytest.param([BinaryCategoricalSampling(f"b{i}") for i in range(3)], [1, 1, 1], id="binary"),
        pytest.param(
            [MissingValueSampling("m"), ContinuousSampling("x"), MultiCategoricalSampling("c"), MissingValueSampling("n")],
            [3, 1, 3, 3],
            id="kinds-of-one-width",
        ),
    ],
)
def test_layers_alike_draw_together_what_each_draws_alone(layers, widths):
    rng = np.random.default_rng(0)
    inputs = {layer.sampling_name: _heads(width, 400, rng) for layer, width in zip(layers, widths)}
    uniforms = {
        layer.sampling_name: tf.random.stateless_uniform((400, 1), seed=[index, 1])
        for index, layer in enumerate(layers)
        if layer.draws
    }
    together = SamplingLayerCollection(layers)(inputs, uniforms=uniforms)
    assert list(together) == list(inputs)
    for layer in layers:
        name = layer.sampling_name
        alone = layer(inputs[name], uniform=uniforms[name]) if layer.draws else layer(inputs[name])
        assert together[name].dtype == alone.dtype
        np.testing.assert_array_equal(together[name].numpy(), alone.numpy())
