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


def test_a_group_draws_only_flagged_rows_in_each_column_dtype(together_and_alone):
    far = distributions.Normal(loc=1000.0, scale=1.0)
    members = [MissingValueTransformer(f"x{i}", f"x{i}_missing_values", tf.float64, sampling_distribution=far)
               for i in range(3)]
    assert len({member.group_key for member in members}) == 1
    codes = {"x0_missing_values": [0, 1, 0, 2], "x1_missing_values": [1, 1, 0, 0], "x2_missing_values": [0, 0, 0, 0]}
    batch = {name: tf.constant(values) for name, values in codes.items()}
    # Features of two widths: a group fills each in its own.
    batch.update({"x0": tf.constant([1.0, 2.0, 3.0, 4.0]), "x1": tf.constant([5.0, 6.0, 7.0, 8.0], tf.float64),
                  "x2": tf.constant([9.0, 10.0, 11.0, 12.0])})
    together, _ = together_and_alone(members, batch, in_graph=True)
    assert sorted(together) == ["x0", "x1", "x2"]
    for name, filled in together.items():
        flagged = np.array(codes[name + "_missing_values"]) > 0
        assert filled.dtype == batch[name].dtype.as_numpy_dtype
        np.testing.assert_array_equal(filled[~flagged], batch[name].numpy()[~flagged])
        assert np.all(filled[flagged] > 900)
