import tensorflow as tf

from quorvel3.fieldkind import ColumnType
from quorvel3.meta import AffineMeta, CategoricalMeta
from quorvel3.transformer.transformers.plaincodec import PassThroughTransformer


def test_from_meta_ignores_the_direction():
    meta = AffineMeta(name="x", observed_dtype=ColumnType.LONG, quantiles=[0.0, 9.0], intervals=[1])
    forward, inverse = PassThroughTransformer.from_meta(meta), PassThroughTransformer.from_meta(meta, True)
    assert not inverse.inverse and inverse.dtype == "int64" and inverse.name == "PassThroughTransformer_x"
    assert forward.columns == forward.features == ["x"] and forward.get_config() == inverse.get_config()


def test_call_returns_the_very_batch_even_without_its_column():
    batch = {"other": tf.constant([1.5])}
    assert PassThroughTransformer("x", tf.int64).call(batch) is batch


def test_config_round_trip_without_class_key_and_any_meta_kind():
    meta = CategoricalMeta(name="s", observed_dtype=ColumnType.STRING, categories=["a", "b"], frequencies=[0.5, 0.5])
    config = PassThroughTransformer.from_meta(meta).get_config()
    del config["__class__"]
    rebuilt = PassThroughTransformer.from_dict(config)
    assert (rebuilt.name, rebuilt.dtype) == ("PassThroughTransformer_s", "string")
