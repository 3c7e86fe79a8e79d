"""The time extraction mask: dates and timestamps become one integer part of them."""
from datetime import date, datetime
from enum import Enum

import numpy as np
import pandas as pd
from pydantic import Field
from pyspark.sql import functions as F
from pyspark.sql.types import DateType, IntegerType, TimestampNTZType, TimestampType

from quorvel3.mask.mask import Mask


class TimePart(Enum):
    YEAR = "YEAR"
    MONTH = "MONTH"
    DAY_OF_MONTH = "DAY_OF_MONTH"
    DAY_OF_WEEK = "DAY_OF_WEEK"
    WEEK_OF_YEAR = "WEEK_OF_YEAR"
    HOUR_OF_DAY = "HOUR_OF_DAY"
    MINUTE_OF_HOUR = "MINUTE_OF_HOUR"
    SECOND_OF_MINUTE = "SECOND_OF_MINUTE"
    MICROSECOND_OF_SECOND = "MICROSECOND_OF_SECOND"


_TIME_OF_DAY = {
    TimePart.HOUR_OF_DAY: "hour",
    TimePart.MINUTE_OF_HOUR: "minute",
    TimePart.SECOND_OF_MINUTE: "second",
    TimePart.MICROSECOND_OF_SECOND: "microsecond",
}
_CALENDAR = {TimePart.YEAR: "year", TimePart.MONTH: "month", TimePart.DAY_OF_MONTH: "day"}


class TimeExtractionMask(Mask):
    """Replaces every date or timestamp by one integer part of it, read in its own time zone.

    Weeks of the year begin on Monday: week 1 runs from 1 January through the first
    Sunday, so the week number ranges over 1 to 54 (this is not the ISO week).
    """

    time_part: TimePart = Field(..., description="Enum specifying which part of the date or datetime to extract")

    @property
    def ps_output_type(self):
        return IntegerType()

    @property
    def pd_output_type(self):
        return pd.Int64Dtype()

    @staticmethod
    def get_first_weekday_of_year(year: int) -> int:
        return date(year, 1, 1).isoweekday()

    @staticmethod
    def _validate_val(val) -> None:
        if not isinstance(val, (date, datetime)):
            raise ValueError(f"Value must be a date or datetime type but received a {type(val)} dtype.")

    def _mask(self, val, *args) -> int:
        self._validate_val(val)
        part = self.time_part
        if part in _CALENDAR:
            return getattr(val, _CALENDAR[part])
        if part == TimePart.DAY_OF_WEEK:
            return val.isoweekday()
        if part == TimePart.WEEK_OF_YEAR:
            day_of_year = val.timetuple().tm_yday
            first_weekday_offset = self.get_first_weekday_of_year(val.year) - 2
            return (day_of_year + first_weekday_offset) // 7 + 1
        if part in _TIME_OF_DAY:
            return 0 if type(val) is date else getattr(val, _TIME_OF_DAY[part])
        raise ValueError(f"The TimePart entered is not supported. TimePart entered: {part}.")

    def _mask_column(self, values: pd.Series, *exogenous, memo=None) -> pd.Series:
        if values.dtype.kind != "M":
            return super()._mask_column(values, *exogenous, memo=memo)
        parts = values.dt
        part = self.time_part
        if part in _CALENDAR:
            result = getattr(parts, _CALENDAR[part])
        elif part == TimePart.DAY_OF_WEEK:
            result = parts.dayofweek + 1
        elif part == TimePart.WEEK_OF_YEAR:
            day_of_year = parts.dayofyear
            # ISO weekday of 1 January, counted back from the value's own weekday.
            first_weekday = (parts.dayofweek - (day_of_year - 1)) % 7 + 1
            result = (day_of_year + first_weekday - 2) // 7 + 1
        else:
            result = getattr(parts, _TIME_OF_DAY[part])
        return result.astype(pd.Int64Dtype())

    def _spark_column(self, arguments: list, output_type, inverse: bool, name: str):
        expr, data_type = arguments[0]
        if inverse or not isinstance(data_type, (DateType, TimestampType, TimestampNTZType)):
            return super()._spark_column(arguments, output_type, inverse, name)
        part = self.time_part
        iso_weekday = (F.dayofweek(expr) + 5) % 7 + 1
        if part == TimePart.YEAR:
            result = F.year(expr)
        elif part == TimePart.MONTH:
            result = F.month(expr)
        elif part == TimePart.DAY_OF_MONTH:
            result = F.dayofmonth(expr)
        elif part == TimePart.DAY_OF_WEEK:
            result = iso_weekday
        elif part == TimePart.WEEK_OF_YEAR:
            day_of_year = F.dayofyear(expr)
            first_weekday = F.pmod(iso_weekday - day_of_year, F.lit(7)) + 1
            result = F.floor((day_of_year + first_weekday - 2) / 7) + 1
        elif isinstance(data_type, DateType):
            result = F.when(expr.isNotNull(), F.lit(0))
        elif part == TimePart.HOUR_OF_DAY:
            result = F.hour(expr)
        elif part == TimePart.MINUTE_OF_HOUR:
            result = F.minute(expr)
        elif part == TimePart.SECOND_OF_MINUTE:
            result = F.second(expr)
        else:
            result = F.date_format(expr, "SSSSSS")
        return result.cast(IntegerType())
