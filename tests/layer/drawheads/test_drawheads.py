"""The four sampling layers and their base."""
import numpy as np
import pytest
import tensorflow as tf

from quorvel3.fieldkind import ColumnType
from quorvel3.layer.drawheads.drawhead import DrawingLayer, SamplingLayer, draw_slots, fit_slot_weights, row_uniforms
from quorvel3.layer.drawheads.gapdraw import MissingValueSampling
from quorvel3.layer.drawheads.manydraw import MultiCategoricalSampling
from quorvel3.layer.drawheads.smoothdraw import ContinuousSampling
from quorvel3.layer.drawheads.twindraw import BinaryCategoricalSampling
from quorvel3.meta import AffineMeta, BooleanMeta, CategoricalMeta


N = 20_000


def _rows(row, n=N):
    return tf.constant([row] * n, dtype=tf.float32)


def _shares(values, k_from, k_to):
    counts = np.bincount(values.numpy().astype(np.int64), minlength=k_to + 1)
    return counts[k_from : k_to + 1] / values.shape[0]


# 5 binomial standard deviations of a share at N rows is below 0.018.
TOLERANCE = 0.02

# One seeded layer of each drawing kind, with a row of probabilities it draws from.
seeded_draws = pytest.mark.parametrize(
    "layer, row",
    [
        (MultiCategoricalSampling("c", seed=[1, 2]), [0.2, 0.4, 0.4]),
        (MissingValueSampling("m", seed=[1, 2]), [0.2, 0.4, 0.4]),
        (BinaryCategoricalSampling("b", seed=[1, 2]), [0.5]),
    ],
    ids=["multicategorical", "missing-values", "binary"],
)


def test_continuous_drops_the_trailing_axis():
    layer = ContinuousSampling("x")
    out = layer(tf.constant([[1.5], [2.0], [-3.0], [0.0]]))
    assert out.dtype == tf.float32
    np.testing.assert_array_equal(out.numpy(), [1.5, 2.0, -3.0, 0.0])
    assert layer(tf.zeros((0, 1))).shape == (0,)


@pytest.mark.parametrize("seed", [None, [3, 4]], ids=["global", "stateless"])
def test_multicategorical_ignores_slot_zero_and_renormalises(seed):
    tf.random.set_seed(11)
    layer = MultiCategoricalSampling("c", seed=seed)
    out = layer(_rows([0.1, 0.2, 0.3, 0.4]))
    assert out.shape == (N,) and out.dtype == tf.int32
    assert set(np.unique(out.numpy())) <= {1, 2, 3}
    np.testing.assert_allclose(_shares(out, 1, 3), [2 / 9, 3 / 9, 4 / 9], atol=TOLERANCE)


def test_multicategorical_edge_rows():
    layer = MultiCategoricalSampling("c")
    assert set(layer(_rows([0.9, 0.1, 0.0], 1000)).numpy()) == {1}
    np.testing.assert_allclose(_shares(layer(_rows([0.5, 0.25, 0.25])), 1, 2), [0.5, 0.5], atol=TOLERANCE)


@pytest.mark.parametrize("seed", [None, [5, 6]], ids=["global", "stateless"])
def test_multicategorical_row_without_category_mass_stays_in_range(seed):
    # A softmax that puts everything on slot 0 underflows the category slots to exactly 0.
    probabilities = tf.nn.softmax(tf.constant([[200.0, 0.0, 0.0, 0.0]] * N))
    assert float(tf.reduce_max(probabilities[:, 1:])) == 0.0
    out = MultiCategoricalSampling("c", dtype=tf.int64, seed=seed)(probabilities)
    assert out.dtype == tf.int64
    assert set(np.unique(out.numpy())) <= {1, 2, 3}
    np.testing.assert_allclose(_shares(out, 1, 3), [1 / 3] * 3, atol=TOLERANCE)


def test_multicategorical_mixed_rows_draw_each_by_its_own_mass():
    rows = tf.constant([[1.0, 0.0, 0.0], [0.0, 0.0, 1.0]] * 500)
    out = MultiCategoricalSampling("c")(rows).numpy()
    assert set(out[1::2]) == {2}
    assert set(out[0::2]) <= {1, 2}


@pytest.mark.parametrize("seed", [None, [7, 8]], ids=["global", "stateless"])
def test_missing_values_draw_over_every_slot(seed):
    tf.random.set_seed(12)
    layer = MissingValueSampling("m", seed=seed)
    out = layer(_rows([0.7, 0.2, 0.1]))
    assert out.dtype == tf.int32 and out.shape == (N,)
    np.testing.assert_allclose(_shares(out, 0, 2), [0.7, 0.2, 0.1], atol=TOLERANCE)
    assert set(layer(_rows([1.0, 0.0, 0.0], 100)).numpy()) == {0}
    assert set(layer(_rows([0.0, 0.0, 1.0], 100)).numpy()) == {2}


@pytest.mark.parametrize("seed", [None, [9, 10]], ids=["global", "stateless"])
def test_binary_draws_zero_with_the_given_probability(seed):
    tf.random.set_seed(13)
    layer = BinaryCategoricalSampling("b", seed=seed)
    out = layer(_rows([0.3]))
    assert out.dtype == tf.float32 and out.shape == (N,)
    assert abs(float(np.mean(out.numpy() == 0.0)) - 0.3) < TOLERANCE
    assert set(np.unique(out.numpy())) == {0.0, 1.0}
    assert set(layer(_rows([1.0], 100)).numpy()) == {0.0}
    assert set(layer(_rows([0.0], 100)).numpy()) == {1.0}


@seeded_draws
def test_seeded_repeats_and_unseeded_draws_anew(layer, row):
    rows = _rows(row, 1000)
    np.testing.assert_array_equal(layer(rows).numpy(), layer(rows).numpy())
    unseeded = type(layer)(layer.sampling_name)
    assert not np.array_equal(unseeded(rows).numpy(), unseeded(rows).numpy())


@pytest.mark.parametrize("policy", ["float64", "mixed_float16"])
@pytest.mark.parametrize(
    "cls, row, drawn, output_dtype",
    [
        (MissingValueSampling, [0.7, 0.2, 0.1], [0, 1, 2], tf.int32),
        (BinaryCategoricalSampling, [0.3], [0, 1], tf.float32),
    ],
    ids=["missing-values", "binary"],
)
def test_layers_of_another_float_dtype_draw_in_it(policy, cls, row, drawn, output_dtype):
    layer = cls("m", seed=[1, 2], dtype=policy)
    rows = _rows(row)
    expected = row if len(row) > 1 else [row[0], 1 - row[0]]
    for out in (layer(rows), layer(rows, uniform=tf.random.uniform((N, 1), seed=3))):
        assert out.dtype == output_dtype and out.shape == (N,)
        np.testing.assert_allclose(_shares(out, drawn[0], drawn[-1]), expected, atol=TOLERANCE)


@pytest.mark.parametrize("cls", [MultiCategoricalSampling, MissingValueSampling, BinaryCategoricalSampling])
def test_seed_is_the_callers_list(cls):
    seed = [1, 2]
    assert cls("x", seed=seed).seed is seed
    assert cls("x").seed is None
    assert issubclass(cls, DrawingLayer) and cls.draws and not ContinuousSampling.draws


def _meta(dtype):
    if dtype is ColumnType.BOOLEAN:
        return BooleanMeta(name="age", observed_dtype=dtype, categories=[False, True], frequencies=[0.5, 0.5])
    return CategoricalMeta(name="age", observed_dtype=dtype, categories=[1, 2], frequencies=[0.5, 0.5])


@pytest.mark.parametrize(
    "dtype, expected",
    [
        (ColumnType.LONG, tf.int64),
        (ColumnType.DATE, tf.int64),
        (ColumnType.INTEGER, tf.int32),
        (ColumnType.STRING, tf.int32),
        (ColumnType.BOOLEAN, tf.int32),
        (ColumnType.DOUBLE, tf.int32),
    ],
)
def test_multicategorical_from_meta_index_dtype(dtype, expected):
    layer = MultiCategoricalSampling.from_meta(_meta(dtype))
    assert layer.dtype == expected.name
    assert layer.seed is None
    assert layer(_rows([0.0, 0.5, 0.5], 10)).dtype == expected


_AGE = AffineMeta(name="age", observed_dtype=ColumnType.DOUBLE, quantiles=[0.0])


@pytest.mark.parametrize(
    "build",
    [
        lambda: ContinuousSampling.from_meta(_AGE),
        lambda: MissingValueSampling.from_meta(_AGE, seed=[1, 2]),
        lambda: BinaryCategoricalSampling.from_meta(meta=_AGE),
        lambda: MultiCategoricalSampling.from_meta(_meta(ColumnType.INTEGER), [3, 4]),
    ],
    ids=["continuous", "missing-values", "binary", "multicategorical"],
)
def test_from_meta_names_the_layer_after_the_meta(build):
    layer = build()
    assert layer.sampling_name == "age" and layer.name == "age_SamplingLayer"


def test_from_meta_seeds_and_errors(make_gapprofile):
    assert MissingValueSampling.from_meta(make_gapprofile("m"), seed=[1, 2]).seed == [1, 2]
    with pytest.raises(ValueError, match="^observed_dtype is a required property, but has not been set yet.$"):
        MultiCategoricalSampling.from_meta(CategoricalMeta(name="c"))


def test_keywords_change_nothing():
    layer = MissingValueSampling("m", trainable=False, name="other")
    assert layer.name == "m_SamplingLayer" and layer.trainable
    assert ContinuousSampling("x", dtype="float64").dtype == "float64"


@pytest.mark.parametrize(
    "build, message",
    [
        (lambda gaps: ContinuousSampling(None), "Argument 'sampling_name' has incorrect type (expected str, got NoneType)"),
        (lambda gaps: MultiCategoricalSampling(3), "Argument 'sampling_name' has incorrect type (expected str, got int)"),
        (lambda gaps: MultiCategoricalSampling("c", seed=(1, 2)), "Argument 'seed' has incorrect type (expected list, got tuple)"),
        (lambda gaps: MissingValueSampling("m", seed=1), "Argument 'seed' has incorrect type (expected list, got int)"),
        (lambda gaps: BinaryCategoricalSampling("b", (1, 2)), "Argument 'seed' has incorrect type (expected list, got tuple)"),
        (lambda gaps: MissingValueSampling.from_meta(gaps("m"), seed=(1, 2)), "Argument 'seed' has incorrect type (expected list, got tuple)"),
    ],
    ids=["name-none", "name-int", "seed-tuple", "seed-int", "binary-seed", "from-meta-seed"],
)
def test_argument_types_are_exact(make_gapprofile, build, message):
    with pytest.raises(TypeError) as info:
        build(make_gapprofile)
    assert str(info.value) == message


def test_base_operations_are_abstract(make_gapprofile):
    layer = SamplingLayer("x")
    assert layer.name == "x_SamplingLayer" and layer.dtype == "float32"
    with pytest.raises(NotImplementedError):
        layer.call(tf.zeros((1, 1)))
    with pytest.raises(NotImplementedError):
        SamplingLayer.from_meta(make_gapprofile("m"))


@pytest.mark.parametrize(
    "layer",
    [
        ContinuousSampling("x"),
        MultiCategoricalSampling.from_meta(_meta(ColumnType.LONG)),
        MissingValueSampling("m", seed=[1, 2]),
        BinaryCategoricalSampling("b"),
    ],
    ids=lambda layer: type(layer).__name__,
)
def test_config_round_trip(layer):
    config = layer.get_config()
    rebuilt = type(layer).from_config(config)
    assert rebuilt.get_config() == config
    assert (rebuilt.name, rebuilt.sampling_name, rebuilt.dtype) == (layer.name, layer.sampling_name, layer.dtype)
    assert getattr(rebuilt, "seed", None) == getattr(layer, "seed", None)


@pytest.mark.parametrize(
    "row, uniforms, expected",
    [
        ([0.5, 0.5], [0.0, 0.49, 0.5, 0.999], [0, 0, 1, 1]),
        ([0.0, 1.0, 0.0], [0.0, 0.5, 0.9999999], [1, 1, 1]),
        ([2.0, 0.0, 6.0], [0.0, 0.2499, 0.25, 0.9999999], [0, 0, 2, 2]),
        ([0.0, 0.0, 0.0, 0.0], [0.0, 0.26, 0.51, 0.9], [0, 1, 2, 3]),
        ([np.nan, 0.5, 0.5], [0.1, 0.5, 0.9], [0, 1, 2]),
    ],
    ids=["halves", "one-slot", "unnormalised-with-empty-slot", "no-mass-draws-evenly", "nan-draws-evenly"],
)
def test_draw_slots_inverts_the_cumulative_mass(row, uniforms, expected):
    probabilities = tf.constant([row] * len(uniforms), dtype=tf.float32)
    uniform = tf.constant(uniforms, dtype=tf.float32)[:, tf.newaxis]
    slots = draw_slots(probabilities, tf.int64, uniform)
    assert slots.dtype == tf.int64 and slots.shape == (len(uniforms), 1)
    np.testing.assert_array_equal(slots.numpy()[:, 0], expected)


@seeded_draws
def test_given_uniforms_are_the_seeded_draw(layer, row):
    rows = _rows(row, 1000)
    assert layer.draws and not ContinuousSampling("x").draws
    given = layer(rows, uniform=row_uniforms(rows, layer.seed))
    np.testing.assert_array_equal(given.numpy(), layer(rows).numpy())
    # Compiled, the layer draws the same from the same uniforms.
    compiled = tf.function(lambda x, u: layer(x, uniform=u), jit_compile=True)
    np.testing.assert_array_equal(compiled(rows, row_uniforms(rows, layer.seed)).numpy(), given.numpy())


_rng = np.random.default_rng(0)
_SKEWED = _rng.dirichlet([0.3, 1.0, 3.0], size=2000)


@pytest.mark.parametrize(
    "probabilities, target, row_weights",
    [
        (np.tile([0.5, 0.3, 0.2], (10, 1)), [0.2, 0.3, 0.5], None),
        (_SKEWED, [0.6, 0.3, 0.1], None),
        (_SKEWED, [0.6, 0.3, 0.1], _rng.random(2000)),
        (_SKEWED, [0.0, 0.7, 0.3], None),
        (np.tile([0.0, 0.5, 0.5], (10, 1)), [0.0, 0.8, 0.2], None),
    ],
    ids=["equal-rows", "varied-rows", "weighted-rows", "slot-absent-from-table", "slot-without-mass"],
)
def test_slot_weights_give_the_target_shares(probabilities, target, row_weights):
    weights = fit_slot_weights(probabilities, target, row_weights)
    assert weights.max() == pytest.approx(1.0) and (weights >= 0).all()
    # The rule itself: each row draws its slots in proportion to weight times probability.
    scaled = probabilities * weights
    drawn = scaled / scaled.sum(axis=1, keepdims=True)
    counts = np.ones(len(probabilities)) if row_weights is None else row_weights
    np.testing.assert_allclose(counts @ drawn / counts.sum(), target, atol=1e-4)
    # A slot the table lacks is never drawn.
    assert (weights[np.asarray(target) == 0] == 0).all()


def test_slot_weights_draw_through_the_layers():
    # Weighted heads drawn by a sampling layer give the table's shares, slot 0 of a category excluded.
    probabilities = np.tile([0.1, 0.6, 0.3, 0.1], (N, 1)).astype(np.float32)
    weights = np.concatenate([[1.0], fit_slot_weights(probabilities[:, 1:], [0.2, 0.3, 0.5])])
    layer = MultiCategoricalSampling("c", seed=[5, 6])
    drawn = layer(tf.constant(probabilities * weights.astype(np.float32)))
    np.testing.assert_allclose(_shares(drawn, 1, 3), [0.2, 0.3, 0.5], atol=TOLERANCE)
