import pytest

from quorvel3.fieldkind import ColumnType
from quorvel3.layer.intakeheads.intakewright import InputLayerFactory
from quorvel3.layer.intakeheads.plainintake import PassThroughInput
from quorvel3.meta import AffineMeta, CategoricalMeta, ConstantMeta, DatetimeMeta


def _widths(layers):
    assert all(type(layer) is PassThroughInput for layer in layers)
    return [(layer.input_name, layer.shape[0]) for layer in layers]


@pytest.mark.parametrize(
    "kind, expected",
    [
        ("affine", [("age", 1)]),
        ("categorical", [("colour", 4)]),
        ("boolean", [("flag", 3)]),
        ("timestamp", [("stamp", 1), ("stamp_hour", 5), ("stamp_dow", 8), ("stamp_month", 3)]),
        ("date", [("birthday", 1), ("birthday_dow", 3), ("birthday_day", 3)]),
        ("affine-gaps", [("height", 1)]),  # its missing-value meta is not looked at here
        ("constant", [("country", 1)]),
    ],
)
def test_inputs_of_each_kind(sample_metas, kind, expected):
    assert _widths(InputLayerFactory.get_intakehead(sample_metas[kind])) == expected


def _part(name, categories):
    if len(categories) == 1:
        return ConstantMeta(name=name, observed_dtype=ColumnType.INTEGER, categories=categories)
    return CategoricalMeta(
        name=name,
        observed_dtype=ColumnType.INTEGER,
        categories=categories,
        frequencies=[1 / len(categories)] * len(categories),
    )


def test_date_without_hour_and_constant_year(make_gapprofile):
    meta = DatetimeMeta(
        name="d",
        observed_dtype=ColumnType.DATE,
        unix_meta=AffineMeta(name="d", observed_dtype=ColumnType.LONG, quantiles=[0.0]),
        dow_meta=_part("d_dow", [0, 1, 2]),
        day_meta=_part("d_day", [1, 2]),
        month_meta=_part("d_month", [1, 2, 3, 4]),
        year_meta=_part("d_year", [2020]),
        gapprofile=make_gapprofile("d_missing"),
    )
    assert _widths(InputLayerFactory.get_intakehead(meta=meta)) == [
        ("d", 1),
        ("d_dow", 4),
        ("d_day", 3),
        ("d_month", 5),
    ]


def test_constant_hour_gets_no_input():
    meta = DatetimeMeta(
        name="t",
        observed_dtype=ColumnType.DATETIME,
        unix_meta=AffineMeta(name="t", observed_dtype=ColumnType.DOUBLE, quantiles=[0.0]),
        hour_meta=_part("t_hour", [3]),
        dow_meta=_part("t_dow", [1]),
        day_meta=_part("t_day", [1]),
        month_meta=_part("t_month", [1]),
        year_meta=_part("t_year", [1999, 2000]),
    )
    assert _widths(InputLayerFactory.get_intakehead(meta)) == [("t", 1), ("t_year", 3)]


def test_unset_calendar_part_lets_the_meta_error_through():
    meta = DatetimeMeta(
        name="t",
        unix_meta=AffineMeta(name="t", observed_dtype=ColumnType.DOUBLE, quantiles=[0.0]),
    )
    with pytest.raises(ValueError, match="^dow_meta is a required property, but has not been set yet.$"):
        InputLayerFactory.get_intakehead(meta)
