import pytest
import tensorflow as tf

from quorvel3.fieldkind import ColumnType
from quorvel3.layer.drawheads.drawwright import SamplingLayerFactory
from quorvel3.layer.drawheads.gapdraw import MissingValueSampling
from quorvel3.layer.drawheads.manydraw import MultiCategoricalSampling
from quorvel3.layer.drawheads.smoothdraw import ContinuousSampling
from quorvel3.meta import ConstantMeta, DatetimeMeta


@pytest.mark.parametrize(
    "kind, expected",
    [
        ("affine", [("age", ContinuousSampling, tf.float32)]),
        ("categorical", [("colour", MultiCategoricalSampling, tf.int32)]),
        ("boolean", [("flag", MultiCategoricalSampling, tf.int32)]),
        ("timestamp", [("stamp", ContinuousSampling, tf.float32)]),
        ("date", [("birthday", ContinuousSampling, tf.float32)]),
        ("affine-gaps", [("height", ContinuousSampling, tf.float32)]),
        ("constant", []),
    ],
)
def test_samplers_of_each_kind(sample_metas, kind, expected):
    layers = SamplingLayerFactory.get_drawhead(sample_metas[kind])
    assert [(s.sampling_name, type(s), s.dtype) for s in layers] == [
        (n, cls, dtype.name) for n, cls, dtype in expected
    ]
    assert all(getattr(s, "seed", None) is None for s in layers)


def test_missing_value_meta_gets_a_missing_value_sampler(make_gapprofile):
    (layer,) = SamplingLayerFactory.get_drawhead(meta=make_gapprofile("m"))
    assert type(layer) is MissingValueSampling and layer.sampling_name == "m" and layer.seed is None


def test_failures(unknown_meta):
    with pytest.raises(NotImplementedError) as info:
        SamplingLayerFactory.get_drawhead(unknown_meta)
    assert str(info.value) == "Unrecognized meta type odd: OtherMeta"
    with pytest.raises(ValueError, match="^unix_meta is a required property, but has not been set yet.$"):
        SamplingLayerFactory.get_drawhead(DatetimeMeta(name="t", observed_dtype=ColumnType.DATE))
    assert SamplingLayerFactory.get_drawhead(ConstantMeta(name="k", categories=[1])) == []
