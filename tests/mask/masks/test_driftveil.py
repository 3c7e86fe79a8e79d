import datetime as dt
import random
import re

import pandas as pd
import pytest
from pydantic import ValidationError

from quorvel3.mask import DateShiftMask


def entity_rule(entity, seed, days):
    """Seeding the process's generator from the entity's text and the seed."""
    random.seed(int.from_bytes((str(entity) + str(seed)).encode(), byteorder="big"))
    return random.choice(days)


def test_per_value_offsets_within_bounds():
    mask = DateShiftMask(columns=["d"], lower_bound_days=-10, upper_bound_days=-1)
    start = pd.Timestamp("2024-01-01")
    frame = pd.DataFrame({"d": [start] * 2000})
    offsets = (mask.transform(frame)["d"] - start).dt.days
    assert offsets.between(-10, -1).all() and offsets.nunique() == 10
    assert -10 <= (mask._mask(dt.date(2024, 1, 1)) - dt.date(2024, 1, 1)).days <= -1


def test_global_shift_same_for_same_seed_and_the_process_generator_untouched():
    random.seed(11)
    before = random.getstate()
    mask = DateShiftMask(columns=["a", "b"], maintain_diff=True, seed=3)
    assert random.getstate() == before
    random.seed(3)
    assert mask.global_delta == random.choice(range(-5, 6))  # as seeding the process generator did
    assert DateShiftMask(columns=["a"], maintain_diff=True, seed=3).global_delta == mask.global_delta
    frame = pd.DataFrame({"a": pd.to_datetime(["2024-02-28", None]), "b": pd.to_datetime(["2024-03-01 10:30", "2020-01-01 00:00"])})
    masked = mask.transform(frame)
    assert (masked - frame).dropna().stack().dt.days.unique().tolist() == [mask.global_delta]
    assert masked["a"].isna().tolist() == [False, True]


def test_entity_offsets_follow_the_seeded_rule_on_pandas_and_spark(spark, spark_rows):
    mask = DateShiftMask(columns=["d", "t"], maintain_diff=True, entity_col="e", seed=9)
    days = range(-5, 6)
    rows = [(1, dt.date(2024, 2, 28), dt.datetime(2024, 1, 1, 8)), (1, dt.date(2024, 3, 10), None),
            (2, None, dt.datetime(2023, 6, 1)), (None, dt.date(2024, 1, 1), dt.datetime(2024, 1, 1))]
    frame = pd.DataFrame(rows, columns=["e", "d", "t"]).astype({"e": "Int64"})
    masked = mask.transform(frame)
    expected = [
        None if d is None else d + dt.timedelta(days=entity_rule(e if e is not None else None, 9, days))
        for e, d, _ in rows
    ]
    assert masked["d"].tolist() == expected
    shift = (masked["t"] - frame["t"]).dt.days
    assert shift.iloc[0] == entity_rule(1, 9, days) and shift.iloc[2] == entity_rule(2, 9, days)
    spark_frame = spark.createDataFrame(rows, "e long, d date, t timestamp")
    spark_masked = spark_rows(mask.transform(spark_frame))
    assert [row[1] for row in spark_masked] == expected
    assert [row[2] for row in spark_masked] == [None if pd.isna(t) else t.to_pydatetime() for t in masked["t"]]


def test_calendar_arithmetic():
    mask = DateShiftMask(columns=["d"], maintain_diff=True, seed=0, lower_bound_days=2, upper_bound_days=3)
    mask._global_delta = 2
    assert mask._mask(dt.date(2024, 2, 28)) == dt.date(2024, 3, 1)
    assert mask._mask(dt.datetime(2024, 2, 28, 13, 5)) == dt.datetime(2024, 3, 1, 13, 5)


def test_missing_seed_is_drawn_fresh():
    masks = [DateShiftMask(columns=["d"], maintain_diff=True, entity_col="e", seed=None) for _ in range(3)]
    assert all(mask.seed is not None for mask in masks)
    assert len({mask.seed for mask in masks}) > 1


@pytest.mark.parametrize(
    "fields, message",
    [
        (dict(lower_bound_days=1, upper_bound_days=1), "upper_bound_days must be greater than lower_bound_days."),
        (dict(entity_col="e"), "'maintain_diff' must be True when 'entity_col' is specified."),
        (dict(entity_col="e", lower_bound_days=3, upper_bound_days=1), "upper_bound_days must be greater"),
        (dict(seed=-1), "greater than or equal to 0"),
    ],
    ids=["equal-bounds", "entity-without-diff", "bounds-reported-first", "negative-seed"],
)
def test_refused_records(fields, message):
    with pytest.raises(ValidationError, match=message) as error:
        DateShiftMask(columns=["d"], **fields)
    assert len(error.value.errors()) == 1


def test_seed_and_offset_stay_out_of_printed_forms():
    mask = DateShiftMask(columns=["d"], maintain_diff=True, seed=123456789)
    assert "123456789" not in repr(mask) and "global_delta" not in repr(mask)
    assert "global_delta" not in mask.dict() and mask.dict()["seed"] == 123456789


def test_value_that_is_no_date_fails():
    with pytest.raises(TypeError):
        DateShiftMask(columns=["d"]).transform(pd.DataFrame({"d": ["2024-01-01"]}))


# Every mode: one global offset, one per value, one per entity.
MODES = {
    "global": dict(maintain_diff=True, seed=1),
    "per-value": dict(),
    "per-entity": dict(maintain_diff=True, entity_col="e", seed=1),
}
FORWARD, BACKWARD = dict(lower_bound_days=1, upper_bound_days=3), dict(lower_bound_days=-3, upper_bound_days=-1)


@pytest.mark.parametrize("mode", list(MODES))
@pytest.mark.parametrize(
    "column, bounds, shown",
    [
        (pd.Series([pd.Timestamp("2024-01-01"), pd.Timestamp.max]), FORWARD, str(pd.Timestamp.max)),
        (pd.Series([pd.Timestamp.min]), BACKWARD, str(pd.Timestamp.min)),
        (pd.Series([pd.Timestamp.max.tz_localize("UTC")]), FORWARD, str(pd.Timestamp.max.tz_localize("UTC"))),
        (pd.Series([pd.Timestamp("9999-12-31 12:00")]).astype("M8[s]"), FORWARD, "9999-12-31 12:00:00"),
        (pd.Series([dt.date(2024, 1, 1), dt.date(9999, 12, 31)]), FORWARD, "9999-12-31"),
        (pd.Series([dt.datetime(1, 1, 1, 6)]), BACKWARD, "0001-01-01 06:00:00"),
    ],
    ids=["timestamp-max", "timestamp-min", "zoned-max", "seconds-9999", "date-9999", "datetime-year-1"],
)
def test_shift_past_the_calendar_names_column_and_value(mode, column, bounds, shown):
    mask = DateShiftMask(columns=["d"], **MODES[mode], **bounds)
    frame = pd.DataFrame({"d": column, "e": 1})
    with pytest.raises(ValueError, match=re.escape(f"Column 'd': shifting {shown} leaves the dates its type can hold")):
        mask.transform(frame)


@pytest.mark.parametrize("mode", list(MODES))
@pytest.mark.parametrize(
    "value, kind, bounds, shown",
    [
        (dt.date(9999, 12, 31), "date", FORWARD, "9999-12-31"),
        (dt.date(1, 1, 1), "date", BACKWARD, "0001-01-01"),
        (dt.datetime(9999, 12, 31, 12), "timestamp", FORWARD, "9999-12-31 12:00:00"),
    ],
    ids=["date-9999", "date-year-1", "timestamp-9999"],
)
def test_spark_shift_past_the_calendar_names_column_and_value(mode, value, kind, bounds, shown, spark):
    mask = DateShiftMask(columns=["d"], **MODES[mode], **bounds)
    frame = spark.createDataFrame([(value, 1)], f"d {kind}, e long")
    with pytest.raises(Exception, match=re.escape(f"Column 'd': shifting {shown} leaves the dates its type can hold")):
        mask.transform(frame).collect()


@pytest.mark.parametrize("mode", list(MODES))
def test_shift_keeps_the_unit_of_the_column(mode, spark):
    # Years past 2262 fit a column of seconds or microseconds, though not nanoseconds.
    mask = DateShiftMask(columns=["d"], **MODES[mode], lower_bound_days=1, upper_bound_days=2)
    start = dt.datetime(3000, 1, 1, 8)
    frame = pd.DataFrame({"d": pd.Series([pd.Timestamp(start)]).astype("M8[s]"), "e": 1})
    masked = mask.transform(frame)["d"]
    assert masked.dtype == "M8[s]" and (masked.iloc[0].to_pydatetime() - start).days in (1, 2)
    spark_frame = spark.createDataFrame([(start, 1)], "d timestamp, e long")
    assert (mask.transform(spark_frame).collect()[0][0] - start).days in (1, 2)


def test_shift_longer_than_the_nanosecond_range_allows_in_one_step():
    # 200,000 days do not fit int64 nanoseconds, though 1700 moved by them (to 2247) does.
    mask = DateShiftMask(columns=["d"], maintain_diff=True, seed=1, lower_bound_days=200_000, upper_bound_days=200_001)
    masked = mask.transform(pd.DataFrame({"d": [pd.Timestamp("1700-01-01")]}))["d"]
    assert masked.iloc[0].to_pydatetime() == dt.datetime(1700, 1, 1) + dt.timedelta(days=mask.global_delta)
