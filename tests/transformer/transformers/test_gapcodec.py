import numpy as np
import pytest
import tensorflow as tf
from tensorflow_probability import distributions

from quorvel3.fieldkind import ColumnType
from quorvel3.meta import AffineMeta
from quorvel3.transformer.transformers.gapcodec import MissingValueTransformer


def imputer(inverse=False, distribution=None):
    kwargs = {} if distribution is None else {"sampling_distribution": distribution}
    return MissingValueTransformer("x", "x_missing_values", tf.float64, inverse, **kwargs)


@pytest.mark.parametrize(
    "codes, dtype", [([0, 1, 0, 2], tf.float32), ([1, 1, 1, 1], tf.float64), ([0, 0, 0, 0], tf.float32)],
    ids=["some-rows-both-kinds", "every-row-float64", "no-row"],
)
def test_forward_draws_only_flagged_rows(map_in_graph, codes, dtype):
    # A distribution far from the data shows which rows were drawn.
    transformer = imputer(distribution=distributions.Normal(loc=1000.0, scale=1.0))
    batch = {"x": tf.constant([1.0, 2.0, 3.0, 4.0], dtype), "x_missing_values": tf.constant(codes)}
    result = map_in_graph(transformer, batch)
    flagged = np.array(codes) > 0
    assert result["x"].dtype == dtype.as_numpy_dtype
    np.testing.assert_array_equal(result["x"][~flagged], batch["x"].numpy()[~flagged])
    assert np.all(result["x"][flagged] > 900)
    np.testing.assert_array_equal(result["x_missing_values"], codes)


def test_inverse_returns_the_very_batch():
    batch = {"x": tf.constant([1.0]), "x_missing_values": tf.constant([1])}
    assert imputer(inverse=True).call(batch) is batch


def test_from_meta_config_and_shared_distribution(make_gapprofile):
    meta = AffineMeta(name="x", observed_dtype=ColumnType.DOUBLE, quantiles=[0.0, 1.0], gapprofile=make_gapprofile("x_missing_values"))
    uniform = distributions.Uniform(low=0, high=1)
    transformer = MissingValueTransformer.from_meta(meta, False, sampling_distribution=uniform)
    assert transformer.name == "MissingValueTransformer_x_x_missing_values"
    assert transformer.columns == transformer.features == ["x", "x_missing_values"]
    rebuilt = MissingValueTransformer.from_dict(transformer.get_config(), True)
    assert rebuilt.sampling_distribution is uniform and rebuilt.inverse and rebuilt.dtype == "float64"
    assert imputer().sampling_distribution is imputer().sampling_distribution


@pytest.mark.parametrize(
    "build, error, message",
    [
        (lambda: MissingValueTransformer.from_meta(
            AffineMeta(name="age", observed_dtype=ColumnType.DOUBLE, quantiles=[0.0]), False),
         AttributeError, "No valid missing value meta found for column age"),
        (lambda: MissingValueTransformer("x", None, tf.float64), TypeError,
         "Argument 'missing_value_col' has incorrect type (expected str, got NoneType)"),
        (lambda: imputer().call({"x": tf.constant([1.0])}), KeyError, "'x_missing_values'"),
    ],
    ids=["no-gaps", "missing-value-col-not-str", "missing-codes"],
)
def test_errors(build, error, message):
    with pytest.raises(error) as info:
        build()
    assert str(info.value).startswith(message)
