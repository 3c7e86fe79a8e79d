import numpy as np
import pytest
import tensorflow as tf

from quorvel3.fieldkind import ColumnType
from quorvel3.layer.intakeheads.intakebook import InputLayerCollection
from quorvel3.layer.intakeheads.plainintake import PassThroughInput
from quorvel3.meta import CategoricalMeta, ConstantMeta
from quorvel3.meta.profilebook import MetaCollection


# The inputs of the sample table and their widths: every column, its varying calendar
# parts, then its missing values.
TABLE_INPUTS = [
    ("age", 1),
    ("height", 1),
    ("height_missing_values", 3),
    ("colour", 4),
    ("size", 3),
    ("size_missing_values", 3),
    ("flag", 3),
    ("opt_in", 3),
    ("opt_in_missing_values", 3),
    ("country", 1),
    ("unit", 1),
    ("unit_missing_values", 3),
    ("stamp", 1),
    ("stamp_hour", 5),
    ("stamp_dow", 8),
    ("stamp_month", 3),
    ("stamp_missing_values", 3),
    ("birthday", 1),
    ("birthday_dow", 3),
    ("birthday_day", 3),
]


def test_from_profilebook_walks_columns_then_their_missing_values(sample_profilebook):
    collection = InputLayerCollection.from_profilebook(sample_profilebook)
    assert type(collection) is InputLayerCollection
    assert [(name, layer.shape[0]) for name, layer in collection.items()] == TABLE_INPUTS
    assert len(collection) == len(TABLE_INPUTS)
    assert [layer.input_name for layer in collection.intakeheads] == list(collection)


def test_input_dict_and_call_in_a_model(sample_profilebook):
    collection = InputLayerCollection.from_profilebook(sample_profilebook)
    inputs = collection.input_dict
    assert list(inputs) == list(collection)
    assert all(inputs[name] is collection[name].input_tensor for name in collection)
    assert collection.input_dict is not inputs

    joined = tf.keras.layers.Concatenate(axis=1)(collection(inputs))
    model = tf.keras.Model(inputs=inputs, outputs=joined)
    assert sorted(model.input_names) == sorted(collection)
    batch = {
        name: np.ones((2, width), np.float32) if width > 1 else np.full(2, i, np.float32)
        for i, (name, width) in enumerate(TABLE_INPUTS)
    }
    assert model(batch).shape == (2, sum(width for _, width in TABLE_INPUTS))


def test_call_takes_only_its_own_names_in_order():
    a, b = PassThroughInput("a", 1), PassThroughInput("b", 2)
    collection = InputLayerCollection([b, a])
    x, y = tf.constant([1.0]), tf.constant([[1.0, 2.0]])
    result = collection({"a": x, "b": y, "c": x}, "ignored", training=True)
    assert len(result) == 2
    np.testing.assert_array_equal(result[0].numpy(), y.numpy())
    np.testing.assert_array_equal(result[1].numpy(), x.numpy())
    with pytest.raises(KeyError, match="a"):
        collection({"b": y})


def test_repeated_name_keeps_first_position_and_last_layer():
    first, other, second = PassThroughInput("x", 1), PassThroughInput("y", 1), PassThroughInput("x", 2)
    collection = InputLayerCollection(intakeheads=[first, other, second])
    assert list(collection) == ["x", "y"]
    assert collection["x"] is second
    assert len(collection) == 2


def test_empty_collection():
    collection = InputLayerCollection([])
    assert list(collection) == [] and collection.input_dict == {} and collection({}) == []


def test_constant_column_with_missing_values(make_gapprofile):
    meta = ConstantMeta(name="k", observed_dtype=ColumnType.STRING, categories=["x"], gapprofile=make_gapprofile("k_missing"))
    collection = InputLayerCollection.from_profilebook(MetaCollection(metas=[meta], num_rows=3))
    assert [(name, layer.shape) for name, layer in collection.items()] == [("k", (1,)), ("k_missing", (3,))]


def test_lookup_errors():
    collection = InputLayerCollection([PassThroughInput("a", 1)])
    with pytest.raises(KeyError, match="'b'"):
        collection["b"]
    assert "b" not in collection and "a" in collection


@pytest.mark.parametrize(
    "call, message",
    [
        pytest.param(lambda c: InputLayerCollection((PassThroughInput("a", 1),)),
                     "Argument 'intakeheads' has incorrect type (expected list, got tuple)", id="layers-tuple"),
        pytest.param(lambda c: c[1], "Argument 'key' has incorrect type (expected str, got int)", id="key-int"),
        pytest.param(lambda c: 1 in c, "Argument 'key' has incorrect type (expected str, got int)", id="membership-int"),
    ],
)
def test_argument_types_are_exact(call, message):
    with pytest.raises(TypeError) as info:
        call(InputLayerCollection([PassThroughInput("a", 1)]))
    assert str(info.value).startswith(message)


def test_meta_error_aborts_the_collection():
    meta = CategoricalMeta(name="c", observed_dtype=ColumnType.STRING)
    with pytest.raises(ValueError, match="^categories is a required property, but has not been set yet.$"):
        InputLayerCollection.from_profilebook(MetaCollection(metas=[meta], num_rows=1))
