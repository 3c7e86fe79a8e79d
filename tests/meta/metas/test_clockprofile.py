"""The datetime record: calendar ranges, sub-record classes and the round trip."""
import re

import pytest
from pydantic import ValidationError

from quorvel3.fieldkind import ColumnType
from quorvel3.meta import AffineMeta, CategoricalMeta, ConstantMeta, DatetimeMeta, MissingValueMeta


def part(categories, name="p"):
    if len(categories) == 1:
        return ConstantMeta(name=name, observed_dtype=ColumnType.LONG, categories=list(categories))
    share = 1 / len(categories)
    return CategoricalMeta(name=name, observed_dtype=ColumnType.LONG, categories=list(categories),
                           frequencies=[share] * len(categories))


HOUR = "Categories used to create hour_meta of datetime meta not within allowed range of 0-23: "
DOW = "Categories used to create dow_meta not within allowed range of 0-7: "
DAY = "Categories used to create day_meta not within allowed range of 1-31: "
MONTH = "Categories used to create month_meta not within allowed range of 1-12: "


@pytest.mark.parametrize(
    "field, categories",
    [
        pytest.param("dow_meta", range(0, 7), id="dow-from-zero"),
        pytest.param("dow_meta", range(1, 8), id="dow-from-one"),
        pytest.param("dow_meta", range(0, 8), id="dow-both"),
        pytest.param("hour_meta", [23, 0], id="hour-23"),
        pytest.param("hour_meta", [5], id="constant-hour"),
        pytest.param("day_meta", [1, 31], id="day-ends"),
        pytest.param("month_meta", [1.0, 12], id="float-month"),
        pytest.param("year_meta", [-5, 99999], id="any-year"),
    ],
)
def test_calendar_values_within_range(field, categories):
    meta = DatetimeMeta(name="t", **{field: part(categories)})
    assert getattr(meta, field).categories == list(categories)


@pytest.mark.parametrize(
    "field, categories, message",
    [
        pytest.param("dow_meta", [0, 8], DOW + "{0, 8}", id="dow-8"),
        pytest.param("dow_meta", [-1, 2], DOW + "{2, -1}", id="dow-minus-1"),
        pytest.param("hour_meta", [24], HOUR + "{24}", id="constant-hour-24"),
        pytest.param("day_meta", [0, 5], DAY + "{0, 5}", id="day-0"),
        pytest.param("day_meta", [32, 5], DAY + "{32, 5}", id="day-32"),
        pytest.param("month_meta", [0, 5], MONTH + "{0, 5}", id="month-0"),
        pytest.param("month_meta", [13, 5], MONTH + "{5, 13}", id="month-13"),
        pytest.param("month_meta", ["3", "4"], MONTH, id="text-month"),
    ],
)
def test_calendar_values_out_of_range(field, categories, message):
    with pytest.raises(ValidationError, match=re.escape(message)):
        DatetimeMeta(name="t", **{field: part(categories)})


def test_only_the_first_failing_part_is_reported():
    with pytest.raises(ValidationError) as info:
        DatetimeMeta(name="t", hour_meta=part([24, 1]), month_meta=part([13, 1]))
    assert [e["msg"] for e in info.value.errors()] == [HOUR + "{24, 1}"]


def test_parts_without_categories_are_not_examined():
    meta = DatetimeMeta(name="t", dow_meta=CategoricalMeta(name="dow"))
    assert meta.dow_meta.name == "dow" and meta.dow_meta.categories_ is None


def test_a_failed_setter_keeps_the_old_part():
    meta = DatetimeMeta(name="t", dow_meta=part([0, 1]))
    with pytest.raises(ValidationError, match=re.escape(DOW)):
        meta.set_dow_meta(part([0, 9]))
    assert meta.dow_meta.categories == [0, 1]


def test_sub_records_keep_their_class_and_configurations_choose_it_by_size():
    constant = part([3])
    meta = DatetimeMeta(name="t", dow_meta=constant, day_meta=part([3]).get_config(), month_meta=part([1, 2]).get_config())
    assert meta.dow_meta is constant
    assert type(meta.day_meta) is ConstantMeta and type(meta.month_meta) is CategoricalMeta


def test_unset_part_is_named_by_get_config():
    meta = DatetimeMeta(name="t", observed_dtype=ColumnType.DATETIME,
                        unix_meta=AffineMeta(name="t", observed_dtype=ColumnType.DOUBLE, quantiles=[1.0]))
    with pytest.raises(ValueError, match=re.escape("dow_meta is a required property, but has not been set yet.")):
        meta.get_config()


def test_a_date_record_round_trips_without_hour_part(sample_metas):
    meta = sample_metas["date"]
    config = meta.get_config()
    assert config["hour_meta"] is None
    assert list(config)[4:] == ["unix_meta", "hour_meta", "dow_meta", "day_meta", "month_meta", "year_meta"]
    assert DatetimeMeta.from_dict(config).hour_meta is None


def test_round_trip_restores_every_sub_record_class(sample_metas):
    rebuilt = DatetimeMeta.from_dict(sample_metas["timestamp"].get_config())
    assert type(rebuilt.unix_meta) is AffineMeta and type(rebuilt.gapprofile) is MissingValueMeta
    assert type(rebuilt.unix_meta.gapprofile) is MissingValueMeta
    assert type(rebuilt.hour_meta) is CategoricalMeta and type(rebuilt.day_meta) is ConstantMeta


def test_configuration_needs_the_hour_key():
    config = DatetimeMeta(name="t", observed_dtype=ColumnType.DATE,
                          unix_meta=AffineMeta(name="t", observed_dtype=ColumnType.LONG, quantiles=[1.0]),
                          dow_meta=part([1, 2]), day_meta=part([1]), month_meta=part([1]), year_meta=part([1])).get_config()
    del config["hour_meta"]
    with pytest.raises(KeyError, match="hour_meta"):
        DatetimeMeta.from_dict(config)


def test_out_of_range_configuration_fails_in_from_dict(sample_metas):
    config = sample_metas["timestamp"].get_config()
    config["hour_meta"].update(categories=[0, 24], frequencies=[0.5, 0.5])
    with pytest.raises(ValidationError, match=re.escape(HOUR + "{0, 24}")):
        DatetimeMeta.from_dict(config)
