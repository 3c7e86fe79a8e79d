import math
import numpy as np
import pytest
import tensorflow as tf

from quorvel3.fieldkind import ColumnType
from quorvel3.meta import AffineMeta
from quorvel3.transformer.transformers.rankcodec import QuantileTransformer, _Tails, interp_1d, round_and_cast

CLIP = 4.753424  # the standard normal quantile at 1 - 1e-06


def quantile(quantiles, inverse=False, dtype=tf.float64, output_distribution="normal", references=None, granularity=None):
    references = np.linspace(0, 1, len(quantiles)) if references is None else np.array(references)
    return QuantileTransformer(
        "x", inverse, np.array(quantiles, dtype=np.float64), references, dtype, output_distribution,
        granularity=granularity,
    )


def forward(transformer, values, dtype=tf.float64):
    return transformer({"x": tf.constant(values, dtype=dtype)})["x"].numpy()


def inverse(transformer, features, dtype=tf.float32):
    return transformer({"x": tf.constant(features, dtype=dtype)})["x"].numpy()


def test_interp_1d_lines_through_knots_and_beyond_the_last():
    result = interp_1d(np.array([-1.0, 1.0, 1.5, 3.0], np.float32), [0.0, 1.0, 2.0], [0.0, 10.0, 20.0])
    assert result.dtype == np.float64
    np.testing.assert_allclose(result, [0, 10, 15, 30])


@pytest.mark.parametrize(
    "values, dtype, expected",
    [
        ([0.5, 1.5, -2.5], tf.int64, [0, 2, -2]),
        ([0.6, 1.5, 2.5, -1.7], tf.int32, [1, 2, 2, -2]),
        ([0.6, -1.7], tf.float32, [0.6, -1.7]),
    ],
    ids=["int64-ties-to-even", "int32-rounds-not-truncates", "float-only-casts"],
)
def test_round_and_cast(values, dtype, expected):
    result = round_and_cast(tf.constant(values, dtype=tf.float64), dtype)
    assert result.dtype == dtype
    np.testing.assert_allclose(result.numpy(), np.array(expected, dtype=dtype.as_numpy_dtype), rtol=1e-6)


@pytest.mark.parametrize(
    "quantiles, values, probabilities",
    [
        ([0, 10], [2.5, 5.0], [0.25, 0.5]),
        ([0, 1, 1, 1, 2], [1.0], [0.5]),
        ([0, 10], [-3.0, 0.0, 1e-07, 10.0, 12.0], [0, 0, 0, 1, 1]),
        ([3, 3, 3], [3.0, 3.0 - 1e-3, 3.0 + 1e-3], [1, 0, 1]),
        ([0, 10], [-np.inf, np.inf], [0, 1]),
    ],
    ids=["between-knots", "run-of-equal-quantiles-takes-its-middle", "ends-map-onto-ends", "all-equal-upper-end-wins",
         "infinities-map-onto-ends"],
)
def test_forward_probabilities(quantiles, values, probabilities):
    uniform = forward(quantile(quantiles, output_distribution="uniform"), values)
    np.testing.assert_allclose(uniform, probabilities, atol=1e-6)
    normal = forward(quantile(quantiles), values)
    assert normal.dtype == np.float32
    expected = np.clip(tf.math.ndtri(tf.constant(probabilities, tf.float64)).numpy(), -CLIP, CLIP)
    np.testing.assert_allclose(normal, expected, atol=1e-5)


def test_forward_normal_ends_are_exactly_the_clip_limits():
    transformer = quantile([0, 10])
    result = forward(transformer, [0.0, 10.0])
    assert result[0] == transformer.output_clip_min.numpy() and result[1] == transformer.output_clip_max.numpy()
    assert result[1] == pytest.approx(CLIP, abs=1e-5)


@pytest.mark.parametrize(
    "features, expected", [([0.0], [5.0]), ([-6.0, 6.0], [0.0, 10.0])], ids=["median", "beyond-clip-gives-ends"]
)
def test_inverse_normal(features, expected):
    np.testing.assert_allclose(inverse(quantile([0, 10], inverse=True), features), expected)


def test_inverse_rounds_integer_columns_half_to_even():
    transformer = quantile([0, 16], inverse=True, dtype=tf.int64, output_distribution="uniform")
    result = inverse(transformer, [2.5 / 16, 3.5 / 16])
    assert result.dtype == np.int64
    np.testing.assert_array_equal(result, [2, 4])


@pytest.mark.parametrize(
    "ends, dtype, granularity, plain_rule",
    [
        pytest.param((0, 100), tf.float64, 0.01, lambda v: round(v, 2), id="cents"),
        pytest.param((-5, 5), tf.float64, 1e-06, lambda v: round(v, 6), id="millionths"),
        pytest.param((0, 100), tf.float32, 0.1, lambda v: np.float32(round(v, 1)), id="tenths-float32"),
        pytest.param((-1e6, 1e6), tf.float64, 1.0, round, id="whole"),
        pytest.param((1.7e9, 1.8e9), tf.float64, 3600.0, lambda v: round(v / 3600) * 3600, id="hours"),
        pytest.param((0, 864000), tf.int64, 86400.0, lambda v: round(v / 86400) * 86400, id="days-of-a-date"),
    ],
)
def test_inverse_puts_values_back_on_the_grid(ends, dtype, granularity, plain_rule):
    transformer = quantile(list(ends), inverse=True, dtype=dtype, output_distribution="uniform", granularity=granularity)
    probabilities = np.linspace(0.001, 0.999, 997, dtype=np.float32)
    lines = ends[0] + probabilities.astype(np.float64) * (ends[1] - ends[0])
    result = inverse(transformer, probabilities)
    assert result.dtype == dtype.as_numpy_dtype
    np.testing.assert_array_equal(result, np.array([plain_rule(v) for v in lines], dtype=result.dtype))


@pytest.mark.parametrize("dtype", [tf.float32, tf.float64, tf.int32], ids=lambda d: d.name)
def test_inverse_gives_the_column_dtype_and_forward_float32(dtype):
    assert quantile([0, 10], inverse=True, dtype=dtype)({"x": tf.constant([0.1])})["x"].dtype == dtype
    assert quantile([0, 10], dtype=dtype)({"x": tf.constant([1], dtype=dtype)})["x"].dtype == tf.float32


def test_result_is_a_new_dictionary_of_the_column_alone():
    batch = {"x": tf.constant([1.0], tf.float64), "other": tf.constant([2])}
    result = quantile([0, 10])(batch)
    assert list(result) == ["x"] and list(batch) == ["x", "other"] and batch["x"].numpy()[0] == 1.0


@pytest.mark.parametrize("output_distribution", ["normal", "uniform"])
def test_a_table_of_one_entry_maps_to_a_constant_both_ways(output_distribution):
    meta = AffineMeta(name="x", observed_dtype=ColumnType.DOUBLE, quantiles=[1.5])
    features = forward(QuantileTransformer.from_meta(meta, False, output_distribution), [-1e9, 1.5, 7.0])
    assert np.all(np.isfinite(features)) and len(set(features)) == 1
    values = inverse(QuantileTransformer.from_meta(meta, True, output_distribution), [-9.0, 0.0, 0.3, 9.0])
    np.testing.assert_array_equal(values, [1.5] * 4)


def test_tiny_spans_keep_their_shape():
    quantiles = [1e-07, 2e-07, 3e-07]
    assert forward(quantile(quantiles, output_distribution="uniform"), [1.5e-07, 2e-07]) == pytest.approx([0.25, 0.5])
    back = inverse(quantile(quantiles, inverse=True), forward(quantile(quantiles), [1.5e-07, 2.5e-07]))
    np.testing.assert_allclose(back, [1.5e-07, 2.5e-07], rtol=1e-4)


def test_threshold_is_unchanged_for_spans_of_one_or_more():
    assert quantile([0, 1]).bounds_threshold.numpy() == 1e-06
    assert quantile([0, 1, 1000]).bounds_threshold.numpy() == 1e-06
    assert quantile([0, 10], dtype=tf.int64).bounds_threshold.numpy() == 1e-06


def test_graph_mode_matches_eager(map_in_graph):
    transformer = quantile([0, 1, 4, 9, 10])
    values = tf.constant([-1.0, 0.5, 2.0, 9.5, 11.0], tf.float64)
    np.testing.assert_array_equal(map_in_graph(transformer, {"x": values})["x"], forward(transformer, values))


@pytest.mark.parametrize("inverse_direction", [False, True], ids=["forward", "inverse"])
def test_config_round_trip(inverse_direction):
    transformer = quantile(
        [0, 2, 10], inverse=inverse_direction, dtype=tf.float32, output_distribution="uniform", granularity=0.5
    )
    config = transformer.get_config()
    assert config["__class__"] == "QuantileTransformer" and config["dtype"] == "float32" and config["sub_transformers"] == {}
    assert config["quantiles"].dtype == np.float32 and config["output_distribution"] == "uniform"
    assert config["granularity"] == 0.5
    rebuilt = QuantileTransformer.from_dict(config, inverse_direction)
    assert rebuilt.name == transformer.name == "QuantileTransformer_x"
    values = tf.constant([0.3, 1.0, 0.77], tf.float32)
    np.testing.assert_array_equal(rebuilt({"x": values})["x"].numpy(), transformer({"x": values})["x"].numpy())
    # Configurations saved before the grid was kept have none.
    del config["granularity"]
    assert QuantileTransformer.from_dict(config, inverse_direction).granularity is None


def test_from_meta_takes_dtype_grid_and_evenly_spaced_references():
    meta = AffineMeta(name="age", observed_dtype=ColumnType.INTEGER, quantiles=[1.0, 5.0, 9.0], granularity=86400)
    transformer = QuantileTransformer.from_meta(meta, False)
    assert transformer.dtype == "int32" and transformer.columns == transformer.features == ["age"]
    assert transformer.granularity == 86400.0
    np.testing.assert_array_equal(transformer.references.numpy(), [0, 0.5, 1])


@pytest.mark.parametrize(
    "build, error, message",
    [
        (lambda: quantile([0, 1], output_distribution="Normal"), NotImplementedError,
         "Normal not recognised. Only uniform and normal distributions are currently implemented."),
        (lambda: QuantileTransformer(1, False, np.array([0, 1]), np.array([0, 1]), tf.float64), TypeError,
         "Argument 'col' has incorrect type (expected str, got int)"),
        (lambda: quantile([0, 1], output_distribution=None), TypeError,
         "Argument 'output_distribution' has incorrect type (expected str, got NoneType)"),
        (lambda: quantile([0, 1], dtype=None), TypeError,
         "None supplied for argument dtype for Transformer 'QuantileTransformer_x'. "
         "A tf.dtypes.DType must be supplied, e.g. tf.float64."),
        (lambda: quantile([0, 1]).call({"y": tf.constant([1.0])}), KeyError, "'x'"),
        (lambda: quantile([0, 1]).call([1.0]), TypeError, "Argument 'xs' has incorrect type (expected dict, got list)"),
        (lambda: QuantileTransformer.from_dict({"__class__": "BooleanTransformer"}, False), AssertionError,
         "The supplied dictionary is a config for the BooleanTransformer class"),
        (lambda: QuantileTransformer.from_dict({"__class__": "QuantileTransformer", "sub_transformers": {}}, False),
         KeyError, "'col'"),
    ],
    ids=["unknown-distribution", "col-not-str", "distribution-not-str", "no-dtype", "missing-column", "xs-not-dict",
         "other-class", "missing-key"],
)
def test_errors(build, error, message):
    with pytest.raises(error) as info:
        build()
    assert str(info.value).startswith(message)


@pytest.mark.parametrize(
    "quantiles",
    [[0.0, 1.0, 4.0, 9.0, 10.0], [0.0, 1.0, 1.0, 1.0, 2.0, 5.0, 5.0], [2.0, 2.0, 2.0]],
    ids=["distinct", "runs", "all-equal"],
)
def test_lines_worked_out_once_agree_with_the_two_sided_interpolation(quantiles):
    # The simple rule: the mean of interp_1d on the knots and on the mirrored knots, with values
    # at or beyond the table's ends on its end probabilities (the upper end winning).
    q = tf.constant(quantiles, tf.float64)
    r = tf.constant(np.linspace(0, 1, len(quantiles)))
    rng = np.random.default_rng(0)
    x = tf.constant(np.concatenate([quantiles, rng.uniform(quantiles[0] - 1, quantiles[-1] + 1, 200)]))
    transformer = quantile(quantiles, output_distribution="uniform")
    two_sided = 0.5 * (interp_1d(x, q, r) - interp_1d(-x, -q[::-1], -r[::-1]))
    ends = np.where(x >= transformer.domain_max, 1.0, np.where(x <= transformer.domain_min, 0.0, two_sided))
    row = transformer._lines(tf.reshape(x, [1, -1]))
    np.testing.assert_allclose(row.numpy()[0], ends, rtol=0, atol=1e-15)
    back = quantile(quantiles, inverse=True, output_distribution="uniform")._lines(tf.reshape(r, [1, -1]))
    np.testing.assert_array_equal(back.numpy()[0], interp_1d(r, r, q))


def _knots(values):
    return np.quantile(values, np.linspace(0, 1, 100))


_rng = np.random.default_rng(1)
_NORMAL = _rng.normal(size=100_000)
# Sizes of 4 to 9 with a few outliers at both ends, as a table of measured sizes has.
_OUTLIERS = np.concatenate([_rng.uniform(4, 9, 10_000), [0.0, 0.0, 31.8, 58.9]])
_UNIFORM = _rng.uniform(0, 1, 10_000)
_HEAVY = _rng.lognormal(0, 1, 100_000)

# Normal scores deep in the end segments: probabilities 1e-4, 1e-3, 1 - 1e-3, 1 - 1e-4 and the clip.
_TAIL_SCORES = [-CLIP, -3.719, -3.090, 3.090, 3.719, CLIP]


@pytest.mark.parametrize(
    "values, low, high",
    [(_NORMAL, -5.0, 5.0), (_OUTLIERS, 3.0, 10.0), (_UNIFORM, 0.0, 1.0)],
    ids=["normal", "outliers", "bounded"],
)
def test_end_segments_follow_the_inner_knots(values, low, high):
    knots = _knots(values)
    backward = inverse(quantile(knots, inverse=True), _TAIL_SCORES)
    linear = inverse(quantile(knots, inverse=True, output_distribution="uniform"), _probabilities(_TAIL_SCORES), tf.float64)
    # Never further out than the linear segments, and the outliers' segments stay near the others.
    assert (backward[3:] <= linear[3:] + 1e-9).all() and (backward[:3] >= linear[:3] - 1e-9).all()
    assert low <= backward.min() and backward.max() <= high
    if values is _NORMAL:
        # A normal column keeps its own tail quantiles, which the linear segments overshoot.
        np.testing.assert_allclose(backward[1:-1], _TAIL_SCORES[1:-1], rtol=0.05)
    if values is _UNIFORM:
        np.testing.assert_allclose(backward, linear, atol=1e-9)
    # Values inside the range the ends reach come back as they went in.
    inside = values[(values >= backward[0]) & (values <= backward[-1])]
    np.testing.assert_allclose(inverse(quantile(knots, inverse=True), forward(quantile(knots), inside)), inside, atol=1e-4)


@pytest.mark.parametrize("values", [_NORMAL, _OUTLIERS, _HEAVY, _UNIFORM], ids=["normal", "outliers", "heavy", "bounded"])
@pytest.mark.parametrize("dtype", [tf.float64, tf.float32], ids=lambda d: d.name)
def test_lines_follow_the_end_curves_to_float32_tolerance(values, dtype):
    # The simple rule: the linear segments, the table's ends and the clip, and the ends' curves
    # where those lie further in, by the curves' own formulas in float64.
    knots = _knots(values).astype(dtype.as_numpy_dtype)
    q, r = knots.astype(np.float64), np.linspace(0, 1, len(knots))
    tails = _Tails.of_table(knots, r.astype(dtype.as_numpy_dtype))
    transformer = quantile(knots, dtype=dtype)
    clip = _probabilities([-CLIP, CLIP])

    def scores(x):
        p = np.interp(x, q, r)
        p = np.where(x >= transformer.domain_max.numpy(), 1.0, np.where(x <= transformer.domain_min.numpy(), 0.0, p))
        return tf.math.ndtri(np.clip(tails.probabilities(p, x.astype(np.float64)), *clip)).numpy()

    x = np.concatenate([values, np.linspace(q[0], q[-1], 10_001)]).astype(dtype.as_numpy_dtype)
    # Within float32 rounding of the scores of the neighbouring values: where a steep segment
    # meets a curve, the next float32 value has a score some 1e-4 further.
    result = forward(transformer, x, dtype)
    tolerance = 2e-6 * np.maximum(1.0, np.abs(result))
    assert (result >= scores(np.nextafter(x, -np.inf)) - tolerance).all()
    assert (result <= scores(np.nextafter(x, np.inf)) + tolerance).all()

    features = np.linspace(-5, 5, 10_001, dtype=np.float32)
    transformer = quantile(knots, inverse=True, dtype=dtype)
    p = _probabilities(features)
    v = np.interp(p, r, q)
    v = np.where(p >= transformer.image_max.numpy(), q[-1], np.where(p <= transformer.image_min.numpy(), q[0], v))
    v = tails.values(v, p, float(np.float32(CLIP)))
    np.testing.assert_allclose(inverse(transformer, features), v, rtol=0, atol=1e-5 * (q[-1] - q[0]))


def _probabilities(scores):
    # Those of the scores as features arrive, in float32; in float64, as the normal inverse works them out.
    return 0.5 * np.vectorize(math.erfc)(-np.array(scores, dtype=np.float32).astype(np.float64) / np.sqrt(2))


@pytest.mark.parametrize("dtype", [tf.float32, tf.int32, tf.int64], ids=lambda d: d.name)
def test_end_segments_in_every_column_dtype(dtype):
    knots = np.round(_knots(_OUTLIERS) * 10)
    values = inverse(quantile(knots, inverse=True, dtype=dtype), _TAIL_SCORES)
    assert values.dtype == dtype.as_numpy_dtype and values.max() <= 100


def test_end_segments_without_inner_knots_of_another_value_stay_linear():
    # Every inner knot equal: no trend to follow, so the segments interpolate as before.
    knots = [0.0] + [1.0] * 8 + [5.0]
    probabilities = _probabilities(_TAIL_SCORES)
    np.testing.assert_allclose(
        inverse(quantile(knots, inverse=True), _TAIL_SCORES),
        inverse(quantile(knots, inverse=True, output_distribution="uniform"), probabilities),
        atol=1e-6,
    )


# Tables of different lengths and shapes, so that a group's table pads its shorter rows.
GROUP_TABLES = [[0.0, 1.0, 2.0, 10.0], list(np.linspace(-5, 5, 41) ** 3), list(np.exp(np.linspace(0, 4, 200)))]


def quantile_group(inverse, dtype, output_distribution, granularities=(None, None, None)):
    return [
        QuantileTransformer(f"x{i}", inverse, np.array(q), np.linspace(0, 1, len(q)), dtype, output_distribution,
                            granularity=granularity)
        for i, (q, granularity) in enumerate(zip(GROUP_TABLES, granularities))
    ]


@pytest.mark.parametrize("output_distribution", ["normal", "uniform"])
@pytest.mark.parametrize("dtype", [tf.float64, tf.float32, tf.int64], ids=lambda d: d.name)
def test_a_forward_group_gives_what_its_members_give_one_by_one(together_and_alone, dtype, output_distribution):
    values = [-10**9, -125, -5, 0, 1, 2, 3, 7, 10, 11, 20, 54, 124, 125, 126, 10**9]
    if dtype.is_floating:
        values += [0.5, 7.5, np.inf, -np.inf, np.nan]
    members = quantile_group(False, dtype, output_distribution)
    batch = {member.columns[0]: tf.constant(values, dtype) for member in members}
    together, alone = together_and_alone(members, batch, in_graph=True)
    assert list(together) == list(alone)
    for name, value in alone.items():
        assert together[name].dtype == value.dtype == np.float32
        np.testing.assert_array_equal(together[name], value, err_msg=name)


@pytest.mark.parametrize(
    "granularities",
    [(None, None, None), (0.01, 0.1, 0.001), (1.0, 3600.0, 2.0)],
    ids=["no-grid", "decimal-grids", "grids-of-steps"],
)
@pytest.mark.parametrize("output_distribution", ["normal", "uniform"])
@pytest.mark.parametrize("dtype", [tf.float64, tf.float32, tf.int64], ids=lambda d: d.name)
def test_an_inverse_group_gives_what_its_members_give_one_by_one(
    together_and_alone, dtype, output_distribution, granularities
):
    if output_distribution == "normal":
        features = np.concatenate([np.linspace(-6, 6, 997), [np.inf, -np.inf]])
    else:
        features = np.linspace(-0.1, 1.1, 997)
    members = quantile_group(True, dtype, output_distribution, granularities)
    assert len({member.group_key for member in members}) == 1
    batch = {member.columns[0]: tf.constant(features, tf.float32) for member in members}
    together, alone = together_and_alone(members, batch, in_graph=False)
    assert list(together) == list(alone)
    for name, value in alone.items():
        assert together[name].dtype == value.dtype == dtype.as_numpy_dtype
        np.testing.assert_array_equal(together[name], value, err_msg=name)
