import pytest
import tensorflow as tf

from quorvel3.transformer.transformer import Transformer
from quorvel3.transformer.transformers import ConstantTransformer, QuantileTransformer


class Widening(Transformer):
    """Reads a, writes a and b."""

    @property
    def columns(self):
        return ["a"]

    @property
    def features(self):
        return ["a", "b"]

    def call(self, xs, *args, **kwargs):
        return xs

    @classmethod
    def from_dict(cls, d, inverse):
        return cls(d["col"], inverse, d["dtype"], cls._get_sub_transformers(d["sub_transformers"], inverse))

    @classmethod
    def from_meta(cls, meta, inverse):
        raise NotImplementedError


@pytest.mark.parametrize("inverse, name", [(False, "Widening_a"), (True, "Widening_a_b")], ids=["forward", "inverse"])
def test_layer_name_follows_the_direction(inverse, name):
    transformer = Widening("a", inverse, tf.float32)
    assert transformer.name == name and transformer.dtype == "float32" and not transformer.trainable


@pytest.mark.parametrize("empty", [None, [], ()], ids=["none", "list", "tuple"])
def test_sub_transformers_empty_or_the_very_list(empty):
    assert Widening("a", False, tf.float32, empty).sub_transformers == []
    subs = [ConstantTransformer("k", False, tf.string, "x")]
    assert Widening("a", False, tf.float32, subs).sub_transformers is subs


def test_config_and_sub_transformer_rebuild():
    subs = [ConstantTransformer("k", False, tf.string, "x"), ConstantTransformer("j", False, tf.int64, 3)]
    config = Widening("a", False, tf.float64, subs).get_config()
    assert config["trainable"] is False and config["__class__"] == "Widening" and config["col"] == "a"
    assert list(config["sub_transformers"]) == ["ConstantTransformer_k", "ConstantTransformer_j"]
    rebuilt = Transformer._get_sub_transformers(config["sub_transformers"], True)
    assert [(t.name, t.inverse) for t in rebuilt] == [("ConstantTransformer_k", True), ("ConstantTransformer_j", True)]
    assert all("__class__" in value for value in config["sub_transformers"].values())
    assert Transformer._get_sub_transformers({}, True) == []
    assert Widening("a", False, tf.float64).get_config()["sub_transformers"] == {}


def test_floating_inputs_are_not_autocast():
    # A float32 layer would otherwise receive float64 timestamps cast to float32.
    transformer = QuantileTransformer("x", False, tf.constant([0.0, 1.0]), tf.constant([0.0, 1.0]), tf.float32)
    seen = {}

    def spy(xs, *args, **kwargs):
        seen.update(xs)
        return {}

    transformer.call = spy
    transformer({"x": tf.constant([1.6e9 + 1], tf.float64)})
    assert seen["x"].dtype == tf.float64 and seen["x"].numpy()[0] == 1.6e9 + 1


@pytest.mark.parametrize(
    "build, error, message",
    [
        (lambda: Transformer("a", False, tf.float32), TypeError, "Can't instantiate abstract class Transformer"),
        (lambda: ConstantTransformer("k", False, None, "x"), TypeError,
         "None supplied for argument dtype for Transformer 'ConstantTransformer_k'. "
         "A tf.dtypes.DType must be supplied, e.g. tf.float64."),
        (lambda: Widening(None, False, tf.float32), TypeError,
         "Argument 'col' has incorrect type (expected str, got NoneType)"),
        (lambda: Transformer._get_sub_transformers({"x": {"__class__": "NoSuchTransformer"}}, False), KeyError,
         "'NoSuchTransformer'"),
        (lambda: Transformer._get_sub_transformers([], False), TypeError,
         "Argument 'd' has incorrect type (expected dict, got list)"),
    ],
    ids=["abstract", "no-dtype", "col-not-str", "unknown-class", "d-not-dict"],
)
def test_errors(build, error, message):
    with pytest.raises(error) as info:
        build()
    assert str(info.value).startswith(message)
