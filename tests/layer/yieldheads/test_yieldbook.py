import numpy as np
import pytest
import tensorflow as tf

from quorvel3.layer.yieldheads.manyyield import MultiCategoricalOutput
from quorvel3.layer.yieldheads.smoothyield import ContinuousOutput
from quorvel3.layer.yieldheads.twinyield import BinaryCategoricalOutput
from quorvel3.layer.yieldheads.yieldbook import OutputLayerCollection
from quorvel3.meta import ConstantMeta
from quorvel3.meta.profilebook import MetaCollection


# The heads of the sample table, in order: constant columns and calendar parts have none.
HEADS = [
    ("age", ContinuousOutput, 1),
    ("height", ContinuousOutput, 1),
    ("height_missing_values", MultiCategoricalOutput, 3),
    ("colour", MultiCategoricalOutput, 4),
    ("size", MultiCategoricalOutput, 3),
    ("size_missing_values", MultiCategoricalOutput, 3),
    ("flag", MultiCategoricalOutput, 3),
    ("opt_in", MultiCategoricalOutput, 3),
    ("opt_in_missing_values", MultiCategoricalOutput, 3),
    ("unit_missing_values", MultiCategoricalOutput, 3),
    ("stamp", ContinuousOutput, 1),
    ("stamp_missing_values", MultiCategoricalOutput, 3),
    ("birthday", ContinuousOutput, 1),
]
# Heads of columns with missing values, and their missing-value columns.
MASKED = {
    "height": "height_missing_values",
    "size": "size_missing_values",
    "opt_in": "opt_in_missing_values",
    "stamp": "stamp_missing_values",
}


def test_from_profilebook_order_and_kinds(sample_profilebook):
    collection = OutputLayerCollection.from_profilebook(sample_profilebook)
    assert type(collection) is OutputLayerCollection
    assert [(name, type(head), head.yieldhead.units) for name, head in collection.items()] == HEADS


def test_call_losses_and_masks(sample_profilebook):
    collection = OutputLayerCollection.from_profilebook(sample_profilebook)
    decoded = tf.random.normal((5, 16))
    outputs = collection(decoded, "ignored", training=False)
    assert list(outputs) == list(collection)
    assert [tuple(t.shape) for t in outputs.values()] == [(5, units) for _, _, units in HEADS]
    again = collection(decoded)
    assert all(np.array_equal(outputs[n].numpy(), again[n].numpy()) for n in outputs)

    losses = collection.losses
    assert list(losses) == list(collection)
    assert losses["age"] is not collection.losses["age"]

    indicator = tf.constant([[1.0, 0, 0], [0, 0, 1.0]] * 2 + [[1.0, 0, 0]])
    masks = collection.get_loss_masks({column: indicator for column in MASKED.values()})
    assert {name: mask.numpy().tolist() for name, mask in masks.items()} == {name: [1, 0, 1, 0, 1] for name in MASKED}


def test_fused_call_is_the_heads_call(sample_profilebook):
    collection = OutputLayerCollection.from_profilebook(sample_profilebook)
    decoded = tf.random.normal((50, 16))
    expected = collection(decoded)
    fused = collection.call_fused(decoded)
    assert list(fused) == list(expected)
    for name, values in expected.items():
        np.testing.assert_allclose(fused[name].numpy(), values.numpy(), rtol=1e-5, atol=1e-6)
    given = collection.call_fused(decoded, collection.fused_weights())
    for name, values in fused.items():
        np.testing.assert_array_equal(given[name].numpy(), values.numpy())
    assert OutputLayerCollection([]).call_fused(decoded) == {}
    assert OutputLayerCollection([]).fused_weights() is None


def _targets(collection, rows, rng):
    """One-hot targets of the categorical heads, values of the others, gaps in every masked column."""
    targets = {}
    for name, head in collection.items():
        if isinstance(head, MultiCategoricalOutput):
            targets[name] = np.eye(head.nodes, dtype=np.float32)[rng.integers(0, head.nodes, rows)]
        elif isinstance(head, BinaryCategoricalOutput):
            targets[name] = rng.integers(0, 2, (rows, 1)).astype(np.float32)
        else:
            targets[name] = rng.normal(size=(rows, 1)).astype(np.float32)
    for column in MASKED.values():
        targets[column][: rows // 2] = np.eye(3, dtype=np.float32)[1]
    return {name: tf.constant(values) for name, values in targets.items()}


@pytest.mark.parametrize(
    "extra_heads",
    [[], [BinaryCategoricalOutput("extra", "size_missing_values", [0.2, 0.8])]],
    ids=["table", "binary-head"],
)
@pytest.mark.parametrize("scale", [1.0, 30.0], ids=["plain", "large-logits"])
def test_fused_loss_is_the_heads_masked_losses(sample_profilebook, extra_heads, scale):
    """The fused loss against each head's own loss of its own output, masked, summed over the heads;
    and so are its gradients."""
    heads = list(OutputLayerCollection.from_profilebook(sample_profilebook).values()) + extra_heads
    collection = OutputLayerCollection(heads)
    rows = 40
    targets = _targets(collection, rows, np.random.default_rng(1))
    decoded = tf.random.stateless_normal((rows, 16), seed=(1, 2)) * scale
    collection(decoded)
    variables = [v for head in collection.values() for v in head.trainable_variables]
    masks = collection.get_loss_masks(targets)
    with tf.GradientTape(persistent=True) as tape:
        outputs = collection(decoded)
        expected = tf.add_n(
            [
                loss(targets[name], outputs[name], sample_weight=masks.get(name))
                for name, loss in collection.losses.items()
            ]
        )
        fused = collection.fused_loss(decoded, targets)
    assert fused.shape == (rows,)
    np.testing.assert_allclose(fused.numpy(), expected.numpy(), rtol=1e-5, atol=1e-5)
    gradients = zip(tape.gradient(fused, variables), tape.gradient(expected, variables), strict=True)
    for fused_gradient, gradient in gradients:
        # An entry summed from terms that nearly cancel keeps their rounding error: bound it by the
        # gradient's largest entry (2e4 with large logits), as the heads' weights vary with test order.
        bound = 1e-4 * scale + 1e-5 * np.abs(gradient.numpy()).max()
        np.testing.assert_allclose(fused_gradient.numpy(), gradient.numpy(), rtol=1e-4, atol=bound)
    assert OutputLayerCollection([]).fused_loss(decoded, {}).numpy().tolist() == [0.0] * rows


def test_constant_only_table_is_empty():
    collection = OutputLayerCollection.from_profilebook(
        MetaCollection(metas=[ConstantMeta(name="k", categories=["x"])], num_rows=1)
    )
    assert len(collection) == 0
    assert collection(tf.zeros((2, 3))) == {} and collection.losses == {}
    assert collection.get_loss_masks({"x": tf.zeros((1, 1))}) == {}


def test_constant_with_missing_values_has_one_head(make_gapprofile):
    meta = ConstantMeta(name="k", categories=["x"], gapprofile=make_gapprofile("k_missing"))
    collection = OutputLayerCollection.from_profilebook(MetaCollection(metas=[meta], num_rows=1))
    assert list(collection) == ["k_missing"]
    assert type(collection["k_missing"]) is MultiCategoricalOutput


def test_repeated_name_keeps_first_position_and_last_head():
    first, other, second = ContinuousOutput("x", None), ContinuousOutput("y", None), ContinuousOutput("x", "m")
    collection = OutputLayerCollection(yieldheads=[first, other, second])
    assert list(collection) == ["x", "y"] and collection["x"] is second and len(collection) == 2
    assert collection == {"x": second, "y": other}


@pytest.mark.parametrize(
    "call, message",
    [
        pytest.param(lambda c: OutputLayerCollection((ContinuousOutput("a", None),)),
                     "Argument 'yieldheads' has incorrect type (expected list, got tuple)", id="heads-tuple"),
        pytest.param(lambda c: c[0], "Argument 'key' has incorrect type (expected str, got int)", id="key-int"),
        pytest.param(lambda c: c.get(0), "Argument 'key' has incorrect type (expected str, got int)", id="get-int"),
        pytest.param(lambda c: c.get_loss_masks([]),
                     "Argument 'inputs' has incorrect type (expected dict, got list)", id="loss-masks-list"),
    ],
)
def test_argument_types_are_exact(call, message):
    with pytest.raises(TypeError) as info:
        call(OutputLayerCollection([ContinuousOutput("a", None)]))
    assert str(info.value).startswith(message)


def test_failures():
    collection = OutputLayerCollection([ContinuousOutput("a", None)])
    with pytest.raises(KeyError, match="'b'"):
        collection["b"]
    assert collection.get("b") is None and "b" not in collection
