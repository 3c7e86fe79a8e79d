import datetime as dt

import pandas as pd
import pytest
from pydantic import ValidationError
from pyspark.sql.types import IntegerType

from quorvel3.mask import TimeExtractionMask, TimePart

MOMENT = dt.datetime(2024, 3, 5, 13, 45, 30, 123456)


def part(value, time_part):
    return TimeExtractionMask(columns=["t"], time_part=time_part)._mask(value)


@pytest.mark.parametrize(
    "time_part, expected",
    [("YEAR", 2024), ("MONTH", 3), ("DAY_OF_MONTH", 5), ("DAY_OF_WEEK", 2), ("WEEK_OF_YEAR", 10),
     ("HOUR_OF_DAY", 13), ("MINUTE_OF_HOUR", 45), ("SECOND_OF_MINUTE", 30), ("MICROSECOND_OF_SECOND", 123456)],
    ids=lambda value: str(value),
)
def test_parts_of_a_timestamp(time_part, expected):
    assert part(MOMENT, time_part) == expected
    if time_part in ("HOUR_OF_DAY", "MINUTE_OF_HOUR", "SECOND_OF_MINUTE", "MICROSECOND_OF_SECOND"):
        assert part(MOMENT.date(), time_part) == 0


@pytest.mark.parametrize(
    "day, week",
    [(dt.date(2024, 1, 7), 1), (dt.date(2024, 1, 8), 2), (dt.date(2023, 1, 1), 1), (dt.date(2023, 1, 2), 2),
     (dt.date(2012, 12, 31), 54), (dt.date(2024, 12, 31), 53)],
    ids=str,
)
def test_weeks_begin_on_monday(day, week):
    assert part(day, "WEEK_OF_YEAR") == week


def test_first_weekday_of_year():
    assert TimeExtractionMask.get_first_weekday_of_year(2023) == 7
    assert TimeExtractionMask.get_first_weekday_of_year(2024) == 1


@pytest.mark.parametrize("time_part", list(TimePart), ids=lambda p: p.value)
def test_whole_column_matches_value_by_value_on_pandas_and_spark(spark, time_part, spark_rows):
    moments = pd.date_range("2011-12-25", periods=400, freq="37h13min7s").tolist() + [pd.NaT]
    frame = pd.DataFrame({"t": moments, "d": [None if pd.isna(m) else m.date() for m in moments]})
    mask = TimeExtractionMask(columns=["t", "d"], time_part=time_part)
    masked = mask.transform(frame)
    assert masked["t"].dtype == pd.Int64Dtype() and masked["t"].iloc[-1] is pd.NA
    for col in ("t", "d"):
        expected = [None if pd.isna(v) else mask._mask(v) for v in frame[col]]
        assert [None if pd.isna(v) else v for v in masked[col]] == expected
    rows = [(None if pd.isna(m) else m.to_pydatetime(), d) for m, d in zip(moments, frame["d"])]
    spark_masked = mask.transform(spark.createDataFrame(rows, "t timestamp, d date"))
    assert spark_masked.schema["t"].dataType == IntegerType()
    assert spark_rows(spark_masked) == [tuple(None if pd.isna(v) else v for v in row) for row in masked.values.tolist()]


def test_value_that_is_no_date_fails():
    with pytest.raises(ValueError, match="Value must be a date or datetime type but received a <class 'str'> dtype."):
        TimeExtractionMask(columns=["t"], time_part="YEAR").transform(pd.DataFrame({"t": ["2024"]}))


@pytest.mark.parametrize("fields", [{"time_part": "week_of_year"}, {}], ids=["wrong-case", "missing"])
def test_refused_records(fields):
    with pytest.raises(ValidationError):
        TimeExtractionMask(columns=["t"], **fields)
