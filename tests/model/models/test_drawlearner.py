"""The sampling model: checks, fitting, seeded and unseeded draws, frequencies, configuration."""
import numpy as np
import pytest
import tensorflow as tf

from quorvel3.fieldkind import ColumnType
from quorvel3.model.models.drawlearner import SamplingModel

FREQUENCIES = [0.4, 0.3, 0.2, 0.1]


def _model(make, gapprofile=None, frequencies=FREQUENCIES, dtype=ColumnType.STRING, name="size"):
    categories = [f"c{i}" for i in range(len(frequencies))]
    meta = make.categorical(name, categories, frequencies, dtype=dtype, gapprofile=gapprofile)
    return SamplingModel(profilebook=make.book(meta)).fit(None, 1, 1)


def test_without_gaps(make):
    model = _model(make)
    assert model.name == "SamplingModel" and model.cols == ["size"]
    assert model.tf_missing_value_frequencies is None
    assert model.tf_frequencies.shape == (1, 4)
    out = model.sample(50, 3)
    assert list(out) == ["size"] and out["size"].shape == (50,) and out["size"].dtype == tf.int32


def test_frequencies_at_large_n_with_a_seed(make):
    # Missing values and categories drawn from one stream would pair the uniforms: the present
    # rows would then only ever show the first categories.
    model = _model(make, gapprofile=make.gaps("size", 0.3, [0.75, 0.25]))
    assert model.cols == ["size", "size_missing_values"]
    out = model.sample(200_000, 11)
    categories, missing = out["size"].numpy(), out["size_missing_values"].numpy()
    assert missing.dtype == np.int32
    np.testing.assert_allclose(np.bincount(missing, minlength=3) / len(missing), [0.7, 0.225, 0.075], atol=0.005)
    present = categories[missing == 0]
    np.testing.assert_allclose(np.bincount(present, minlength=5)[1:] / len(present), FREQUENCIES, atol=0.005)


@pytest.mark.parametrize("seed", [0, 7], ids=["zero", "seven"])
def test_seeded_draws_repeat(make, seed):
    model = _model(make, gapprofile=make.gaps("size"))
    first, again = model.sample(1000, seed), model.sample(1000, seed)
    other = model.sample(1000, seed + 1)
    for name in first:
        np.testing.assert_array_equal(first[name].numpy(), again[name].numpy())
        assert not np.array_equal(first[name].numpy(), other[name].numpy())


def test_equal_columns_draw_apart_under_one_seed(make):
    left, right = _model(make, name="left"), _model(make, name="right")
    assert not np.array_equal(left.sample(1000, 5)["left"].numpy(), right.sample(1000, 5)["right"].numpy())


def test_unseeded_draws_follow_the_global_generator(make):
    model = _model(make)
    tf.random.set_seed(1)
    first = model.sample(1000)["size"].numpy()
    assert not np.array_equal(first, model.sample(1000)["size"].numpy())
    tf.random.set_seed(1)
    np.testing.assert_array_equal(first, model.sample(1000)["size"].numpy())


def test_edges_of_the_distributions(make):
    model = _model(make, gapprofile=make.gaps("size", 0.0, [0.5, 0.5]), frequencies=[0.5, 0.0, 0.5])
    out = model.sample(5000, 2)
    assert set(out["size"].numpy()) == {1, 3}  # a zero frequency is never drawn, 0 never
    assert set(out["size_missing_values"].numpy()) == {0}


@pytest.mark.parametrize(
    "dtype, expected",
    [(ColumnType.LONG, tf.int64), (ColumnType.DATE, tf.int64), (ColumnType.INTEGER, tf.int32), (ColumnType.STRING, tf.int32)],
    ids=lambda value: getattr(value, "name", str(value)),
)
def test_index_dtypes(make, dtype, expected):
    out = _model(make, gapprofile=make.gaps("size"), dtype=dtype).sample(4, None)
    assert out["size"].dtype == expected and out["size_missing_values"].dtype == tf.int32


@pytest.mark.parametrize(
    "metas, message",
    [
        (lambda make: [make.categorical("a", [1, 2]), make.categorical("b", [1, 2])], "SamplingModel can only be used with a single CategoricalMeta. Received 2 metas."),
        (lambda make: [make.boolean("flag")], "SamplingModel can only be used with categorical meta. Received meta 'flag' which is a BooleanMeta"),
        (lambda make: [make.continuous("x")], "SamplingModel can only be used with categorical meta. Received meta 'x' which is a AffineMeta"),
    ],
    ids=["two-metas", "boolean", "affine"],
)
def test_refused_metas(make, metas, message):
    with pytest.raises(ValueError) as error:
        SamplingModel(profilebook=make.book(*metas(make)))
    assert str(error.value) == message


def test_not_fitted_and_config_round_trip(make):
    meta = make.categorical("size", ["s", "m"], gapprofile=make.gaps("size"))
    model = SamplingModel(profilebook=make.book(meta), name="sizes")
    config = model.get_config()
    assert list(config) == ["name", "__class__", "profilebook"] and config["name"] == "sizes"
    rebuilt = SamplingModel.from_config(config)
    assert rebuilt.name == "sizes" and rebuilt.profilebook == model.profilebook
    for unfitted in (model, rebuilt):
        with pytest.raises(ValueError, match=r"^SamplingModel 'sizes' has not been fitted\. Please call `fit` or `fit_spark`"):
            unfitted.sample(3, 1)
    assert SamplingModel(profilebook=make.book(meta), name="").name == "SamplingModel"
    assert rebuilt.fit_spark(epochs=1) is rebuilt and rebuilt.sample(3, 1)["size"].shape == (3,)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"num_rows": True}, "Argument 'num_rows' has incorrect type (expected int, got bool)"),
        ({"num_rows": np.int64(3)}, "Argument 'num_rows' has incorrect type (expected int, got numpy.int64)"),
        ({"num_rows": 3, "seed": 1.0}, "Argument 'seed' has incorrect type (expected int, got float)"),
    ],
    ids=["bool-rows", "numpy-rows", "float-seed"],
)
def test_argument_types(make, kwargs, message):
    with pytest.raises(TypeError) as error:
        _model(make).sample(**kwargs)
    assert str(error.value).startswith(message)
    with pytest.raises(TypeError, match="Argument 'name' has incorrect type"):
        SamplingModel(profilebook=make.book(make.categorical("a", [1, 2])), name=5)
