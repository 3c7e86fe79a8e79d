import pytest
import tensorflow as tf

from quorvel3.fieldkind import ColumnType
from quorvel3.meta import ConstantMeta
from quorvel3.transformer.transformers.fixedcodec import ConstantTransformer


@pytest.mark.parametrize(
    "values", [["a"] * 5, list(range(5)), [True] * 5, []], ids=["strings", "integers", "booleans", "empty"]
)
def test_forward_placeholder_zeros(map_in_graph, values):
    batch = {"k": tf.constant(values, dtype=tf.string if not values else None)}
    result = map_in_graph(ConstantTransformer("k", False, tf.string, "a"), batch)["k"]
    assert result.dtype == "float32" and result.tolist() == [0.0] * len(values)


@pytest.mark.parametrize("batch", [{"k": tf.constant([9.0, 9.0, 9.0])}, {"other": tf.constant([1, 2, 3])}],
                         ids=["overwrites-the-column", "adds-an-absent-column"])
def test_inverse_repeats_the_constant(batch):
    result = ConstantTransformer("k", True, tf.string, "red").call(batch)
    assert result is batch and result["k"].numpy().tolist() == [b"red"] * 3


def test_from_meta_and_config_round_trip():
    transformer = ConstantTransformer.from_meta(ConstantMeta(name="k", observed_dtype=ColumnType.LONG, categories=[7]), True)
    assert (transformer.constant, transformer.dtype, transformer.get_config()["constant"]) == (7, "int64", 7)
    rebuilt = ConstantTransformer.from_dict(transformer.get_config(), True)
    assert rebuilt({"k": tf.constant([0, 0])})["k"].numpy().tolist() == [7, 7]


@pytest.mark.parametrize(
    "build, error, message",
    [
        (lambda: ConstantTransformer("k", True, tf.string, "x").call({}), IndexError, ""),
        (lambda: ConstantTransformer("k", False, None, "x"), TypeError,
         "None supplied for argument dtype for Transformer 'ConstantTransformer_k'."),
    ],
    ids=["inverse-without-tensors", "no-dtype"],
)
def test_errors(build, error, message):
    with pytest.raises(error) as info:
        build()
    assert str(info.value).startswith(message)
