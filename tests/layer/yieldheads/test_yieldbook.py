import numpy as np
import pytest
import tensorflow as tf

from quorvel3.fieldkind import ColumnType
from quorvel3.layer.yieldheads.manyyield import MultiCategoricalOutput
from quorvel3.layer.yieldheads.smoothyield import ContinuousOutput
from quorvel3.layer.yieldheads.yieldbook import OutputLayerCollection
from quorvel3.meta import ConstantMeta
from quorvel3.meta.profilebook import MetaCollection

from ..conftest import make_gapprofile


def test_from_profilebook_order_and_kinds(profilebook):
    collection = OutputLayerCollection.from_profilebook(profilebook)
    assert type(collection) is OutputLayerCollection
    assert [(name, type(head), head.yieldhead.units) for name, head in collection.items()] == [
        ("amount", ContinuousOutput, 1),
        ("colour", MultiCategoricalOutput, 4),
        ("flag", MultiCategoricalOutput, 3),
        ("stamp", ContinuousOutput, 1),
        ("income", ContinuousOutput, 1),
        ("income_missing", MultiCategoricalOutput, 3),
    ]


def test_call_losses_and_masks(profilebook):
    collection = OutputLayerCollection.from_profilebook(profilebook)
    decoded = tf.random.normal((5, 16))
    outputs = collection(decoded, "ignored", training=False)
    assert list(outputs) == list(collection)
    assert [tuple(t.shape) for t in outputs.values()] == [(5, 1), (5, 4), (5, 3), (5, 1), (5, 1), (5, 3)]
    again = collection(decoded)
    assert all(np.array_equal(outputs[n].numpy(), again[n].numpy()) for n in outputs)

    losses = collection.losses
    assert list(losses) == list(collection)
    assert losses["amount"] is not collection.losses["amount"]

    targets = {"income_missing": tf.constant([[1.0, 0, 0], [0, 0, 1.0]] * 2 + [[1.0, 0, 0]])}
    masks = collection.get_loss_masks(targets)
    assert list(masks) == ["income"]
    np.testing.assert_array_equal(masks["income"].numpy(), [1, 0, 1, 0, 1])


def test_constant_only_table_is_empty():
    collection = OutputLayerCollection.from_profilebook(
        MetaCollection(metas=[ConstantMeta(name="k", categories=["x"])], num_rows=1)
    )
    assert len(collection) == 0
    assert collection(tf.zeros((2, 3))) == {} and collection.losses == {}
    assert collection.get_loss_masks({"x": tf.zeros((1, 1))}) == {}


def test_constant_with_missing_values_has_one_head():
    meta = ConstantMeta(name="k", categories=["x"], gapprofile=make_gapprofile("k_missing"))
    collection = OutputLayerCollection.from_profilebook(MetaCollection(metas=[meta], num_rows=1))
    assert list(collection) == ["k_missing"]
    assert type(collection["k_missing"]) is MultiCategoricalOutput


def test_repeated_name_keeps_first_position_and_last_head():
    first, other, second = ContinuousOutput("x", None), ContinuousOutput("y", None), ContinuousOutput("x", "m")
    collection = OutputLayerCollection(yieldheads=[first, other, second])
    assert list(collection) == ["x", "y"] and collection["x"] is second and len(collection) == 2
    assert collection == {"x": second, "y": other}


def test_failures():
    collection = OutputLayerCollection([ContinuousOutput("a", None)])
    with pytest.raises(TypeError, match=r"^Argument 'yieldheads' has incorrect type \(expected list, got tuple\)$"):
        OutputLayerCollection((ContinuousOutput("a", None),))
    with pytest.raises(TypeError, match=r"^Argument 'key' has incorrect type \(expected str, got int\)$"):
        collection[0]
    with pytest.raises(TypeError, match="expected str, got int"):
        collection.get(0)
    with pytest.raises(KeyError, match="'b'"):
        collection["b"]
    assert collection.get("b") is None and "b" not in collection
    with pytest.raises(TypeError, match=r"^Argument 'inputs' has incorrect type \(expected dict, got list\)$"):
        collection.get_loss_masks([])
