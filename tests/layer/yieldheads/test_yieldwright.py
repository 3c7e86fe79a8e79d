import pytest

from quorvel3.fieldkind import ColumnType
from quorvel3.layer.yieldheads.manyyield import MultiCategoricalOutput
from quorvel3.layer.yieldheads.smoothyield import ContinuousOutput
from quorvel3.layer.yieldheads.yieldwright import OutputLayerFactory
from quorvel3.meta import AffineMeta, ConstantMeta, DatetimeMeta


@pytest.mark.parametrize(
    "kind, expected",
    [
        ("affine", [("age", ContinuousOutput, 1, None)]),
        ("categorical", [("colour", MultiCategoricalOutput, 4, None)]),
        ("boolean", [("flag", MultiCategoricalOutput, 3, None)]),
        # The missing-value column is the one of the UNIX part.
        ("timestamp", [("stamp", ContinuousOutput, 1, "stamp_missing_values")]),
        ("date", [("birthday", ContinuousOutput, 1, None)]),
        ("affine-gaps", [("height", ContinuousOutput, 1, "height_missing_values")]),
        ("constant", []),
    ],
)
def test_heads_of_each_kind(sample_metas, kind, expected):
    heads = OutputLayerFactory.get_yieldhead(sample_metas[kind])
    assert [
        (h.output_name, type(h), h.yieldhead.units, h.missing_value_col) for h in heads
    ] == expected


def test_missing_value_meta_gets_a_softmax_head(make_gapprofile):
    (head,) = OutputLayerFactory.get_yieldhead(meta=make_gapprofile("m"))
    assert type(head) is MultiCategoricalOutput and head.nodes == 3


def test_datetime_head_comes_from_its_unix_part(make_gapprofile):
    meta = DatetimeMeta(
        name="t",
        unix_meta=AffineMeta(name="t", observed_dtype=ColumnType.DOUBLE, quantiles=[0.0], gapprofile=make_gapprofile("u")),
    )
    (head,) = OutputLayerFactory.get_yieldhead(meta)
    assert (head.output_name, head.missing_value_col) == ("t", "u")
    with pytest.raises(ValueError, match="^unix_meta is a required property, but has not been set yet.$"):
        OutputLayerFactory.get_yieldhead(DatetimeMeta(name="t"))


def test_constant_gives_a_new_empty_list():
    meta = ConstantMeta(name="k", categories=[1])
    first = OutputLayerFactory.get_yieldhead(meta)
    assert first == [] and OutputLayerFactory.get_yieldhead(meta) is not first


def test_unknown_meta_kind(unknown_meta):
    with pytest.raises(NotImplementedError) as info:
        OutputLayerFactory.get_yieldhead(unknown_meta)
    assert str(info.value) == "Unrecognized meta type odd: OtherMeta"
