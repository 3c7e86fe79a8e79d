"""The enumeration model: sequences, dtypes, checks and configuration."""
import numpy as np
import pytest
import tensorflow as tf

from quorvel3.fieldkind import ColumnType
from quorvel3.model.models.countlearner import EnumerationModel


@pytest.mark.parametrize(
    "start, step, num_rows, expected",
    [(1, 1, 5, [1, 2, 3, 4, 5]), (10, -2, 3, [10, 8, 6]), (7, 3, 0, [])],
    ids=["ascending", "descending", "empty"],
)
def test_sequences(make, start, step, num_rows, expected):
    model = EnumerationModel(profilebook=make.book(make.integer("id")), start=start, step=step)
    assert model.fit(None) is model and model.fit_spark() is model
    values = model.sample(num_rows, 3)["id"]
    assert values.dtype == tf.int32 and values.numpy().tolist() == expected
    np.testing.assert_array_equal(values.numpy(), model.sample(num_rows)["id"].numpy())


def test_long_column_and_round_trip(make):
    model = EnumerationModel(profilebook=make.book(make.integer("id", dtype=ColumnType.LONG)), start=100, step=10, name="ids")
    assert model.name == "ids" and model.cols == ["id"] and model.sample(2)["id"].dtype == tf.int64
    config = model.get_config()
    assert list(config) == ["__class__", "profilebook", "start", "step"]
    rebuilt = EnumerationModel.from_config(config)
    assert (rebuilt.name, rebuilt.start, rebuilt.step) == ("EnumerationModel", 100, 10)
    assert rebuilt.profilebook == model.profilebook
    assert EnumerationModel(profilebook=make.book(make.integer("id")), name="").name == "EnumerationModel"


@pytest.mark.parametrize(
    "metas, step, message",
    [
        (lambda make: [make.integer("x", dtype=ColumnType.FLOAT)], 1, "EnumerationModel only supports integers."),
        (lambda make: [make.integer("x", dtype=ColumnType.DOUBLE)], 1, "EnumerationModel only supports integers."),
        (lambda make: [make.categorical("x", [1, 2], dtype=ColumnType.INTEGER)], 1, "EnumerationModel only supports integers."),
        (lambda make: [make.integer("x"), make.integer("y")], 1, "EnumerationModel only supports single columns."),
        (lambda make: [make.integer("x")], 0, "EnumerationModel does not support step=0."),
    ],
    ids=["float", "double", "categorical", "two-columns", "step-zero"],
)
def test_refused(make, metas, step, message):
    with pytest.raises(AssertionError, match=f"^{message}$"):
        EnumerationModel(profilebook=make.book(*metas(make)), step=step)


def test_refuses_a_column_with_gaps(make):
    # Nothing would sample its missing-value codes: the table could not be rebuilt after training.
    with pytest.raises(ValueError, match="^EnumerationModel cannot model the column 'id', which has missing values."):
        EnumerationModel(profilebook=make.book(make.integer("id", gapprofile=make.gaps("id"))))


@pytest.mark.parametrize(
    "kwargs, name",
    [({"start": True}, "start"), ({"step": 1.0}, "step"), ({"start": np.int64(1)}, "start"), ({"name": 3}, "name")],
    ids=["bool-start", "float-step", "numpy-start", "int-name"],
)
def test_argument_types(make, kwargs, name):
    with pytest.raises(TypeError, match=f"^Argument '{name}' has incorrect type"):
        EnumerationModel(profilebook=make.book(make.integer("id")), **kwargs)
    with pytest.raises(TypeError, match="^Argument 'num_rows' has incorrect type"):
        EnumerationModel(profilebook=make.book(make.integer("id"))).sample(np.int32(3))
