"""The date shift mask: dates and timestamps move by whole days, per value, globally or per entity."""
import datetime
import os
import random
import secrets
from typing import List, Optional

import numpy as np
import pandas as pd
from pydantic import Field, PrivateAttr, root_validator, validator
from pyspark.sql import functions as F
from pyspark.sql.types import DateType, StringType, TimestampNTZType, TimestampType

from quorvel3.mask.mask import Mask, factorize, from_values, remember


def _fresh_seed() -> int:
    return secrets.randbits(32)


def _entity_offset(entity, seed: int, days: range) -> int:
    generator = random.Random(int.from_bytes((str(entity) + str(seed)).encode(), byteorder="big"))
    return generator.choice(days)


def _system_offsets(count: int, days: range) -> np.ndarray:
    """`count` uniform draws from `days` out of the operating system's randomness."""
    span = len(days)
    limit = (2 ** 64 // span) * span  # below it every offset is equally likely
    draws = np.frombuffer(os.urandom(8 * count), dtype=np.uint64).copy()
    rejected = np.flatnonzero(draws >= limit)
    while len(rejected):
        again = np.frombuffer(os.urandom(8 * len(rejected)), dtype=np.uint64)
        draws[rejected] = again
        rejected = rejected[again >= limit]
    return days.start + (draws % np.uint64(span)).astype(np.int64)


class DateShiftMask(Mask):
    """Moves every date or timestamp by a whole number of days within the bounds.

    Without `maintain_diff` each value gets its own offset from the operating system's
    randomness. With it, every value moves by one offset drawn from `seed` when the mask
    is built, or, with `entity_col`, by an offset derived from the entity's value and
    `seed`. The seed and that offset are kept out of the mask's printed form, but a saved
    mask record carries the seed, from which the shifts can be undone: keep it secret.
    """

    lower_bound_days: int = Field(
        -5,
        description="The lower_bound for the number of days to shift a date. For example, -5 means dates are shifted at most 5 days into the past. Must be less than upper_bound_days.",
    )
    upper_bound_days: int = Field(
        5,
        description="The upper bound of the number of days to shift a date. For example, 5 means dates are shifted at most 5 days into the future. Must be greater than lower_bound_days.",
    )
    maintain_diff: bool = Field(False, description="Whether to maintain the time interval between events in a sequence.")
    entity_col: Optional[str] = Field(
        None,
        description="Optional column that contains unique entities to groupby when maintaining the diff of events for a given entity.",
    )
    seed: Optional[int] = Field(
        default_factory=_fresh_seed,
        ge=0,
        repr=False,
        description="The seed to use for the random number generator. If None, a random seed will be used. If maintain_diff is False, the seed has no effect",
    )
    _global_delta: Optional[int] = PrivateAttr(None)

    _deterministic = False

    @validator("seed", always=True)
    def _draw_missing_seed(cls, value):
        # A text "None" standing in for the seed would make every entity's shift public.
        return _fresh_seed() if value is None else value

    @root_validator(skip_on_failure=True)
    def validate_bounds(cls, values):
        if values["upper_bound_days"] <= values["lower_bound_days"]:
            raise ValueError("upper_bound_days must be greater than lower_bound_days.")
        return values

    @root_validator(skip_on_failure=True)
    def check_maintain_diff_with_entity_true(cls, values):
        if values.get("entity_col") is not None and values.get("maintain_diff") is not True:
            raise ValueError("'maintain_diff' must be True when 'entity_col' is specified.")
        return values

    def __init__(self, **data):
        super().__init__(**data)
        if self.maintain_diff:
            # A generator of the mask's own: the process's `random` generator is left alone.
            self._global_delta = random.Random(self.seed).choice(self._days)

    @property
    def global_delta(self) -> int:
        if self._global_delta is None:
            raise AttributeError("global_delta is drawn only when maintain_diff is true.")
        return self._global_delta

    @property
    def _days(self) -> range:
        return range(self.lower_bound_days, self.upper_bound_days + 1)

    @property
    def ps_output_type(self):
        return None

    @property
    def pd_output_type(self):
        return None

    @property
    def exogenous_cols(self) -> List[str]:
        return [self.entity_col] if self.entity_col else []

    def _mask(self, val, *args):
        if not self.maintain_diff:
            offset = secrets.choice(self._days)
        elif not self.entity_col:
            offset = self._global_delta
        else:
            offset = _entity_offset(None if pd.isna(args[0]) else args[0], self.seed, self._days)
        return val + datetime.timedelta(days=offset)

    def _mask_column(self, values: pd.Series, *exogenous, memo=None) -> pd.Series:
        present = values.notna().to_numpy()
        offsets = self._offsets(present, exogenous, memo)
        shifted = values if present.all() else values[present]
        if values.dtype.kind == "M":
            shifted = _shift_datetimes(shifted, offsets)
        else:
            shifted = from_values(
                [_shift_value(val, int(offset), values.name) for val, offset in zip(shifted, offsets.tolist())],
                shifted.index,
            )
        if present.all():
            return shifted
        out = np.full(len(values), None, dtype=object)
        out[present] = shifted.to_numpy(dtype=object)
        return pd.Series(out, index=values.index, dtype=object)

    def _offsets(self, present: np.ndarray, exogenous, memo) -> np.ndarray:
        """The offset in days of every present value."""
        count = int(present.sum())
        if not self.maintain_diff:
            return _system_offsets(count, self._days)
        if not self.entity_col:
            return np.full(count, self._global_delta, dtype=np.int64)
        return self._entity_offsets(exogenous[0][present], memo)

    def _entity_offsets(self, entities: pd.Series, memo) -> np.ndarray:
        """One offset per distinct entity, spread over its rows; `memo` maps entity texts to offsets."""
        known = entities.notna().to_numpy()
        offsets = np.empty(len(entities), dtype=np.int64)
        factors = factorize(entities[known])
        if factors is None:
            offsets[known] = [_entity_offset(entity, self.seed, self._days) for entity in entities[known]]
        else:
            codes, uniques = factors
            texts = [str(entity) for entity in uniques]
            per_entity = np.asarray(remember(self._text_offsets, texts, memo), dtype=np.int64)
            offsets[known] = per_entity[codes]
        # A missing entity is one entity, "None", however a backend writes it (NaN, NA,
        # NaT, a Spark null), so pandas and Spark shift its rows alike.
        offsets[~known] = _entity_offset(None, self.seed, self._days)
        return offsets

    def _text_offsets(self, texts: list) -> list:
        return [_entity_offset(text, self.seed, self._days) for text in texts]

    def _spark_memoises(self, arguments: list) -> bool:
        # Offsets are remembered by the entity's text, which tells every entity apart.
        return bool(self.maintain_diff and self.entity_col)

    def _spark_column(self, arguments: list, output_type, inverse: bool, name: str):
        expr, data_type = arguments[0]
        if inverse or not self.maintain_diff or self.entity_col:
            return super()._spark_column(arguments, output_type, inverse, name)
        if isinstance(data_type, DateType):
            return _within_calendar(F.date_add(expr, self._global_delta), expr, data_type, name)
        if isinstance(data_type, (TimestampType, TimestampNTZType)):
            # Calendar days in the session's time zone, as the wall-clock shift of the UDF.
            shifted = expr + F.make_interval(days=F.lit(self._global_delta))
            return _within_calendar(shifted, expr, data_type, name)
        return super()._spark_column(arguments, output_type, inverse, name)


_PAST_CALENDAR = (
    "Column {column!r}: shifting {value} leaves the dates its type can hold. "
    "Please replace placeholder dates such as 9999-12-31 before masking."
)


def _past_calendar(column, value: str) -> str:
    return _PAST_CALENDAR.format(column=column, value=value)


def _shift_value(val, offset: int, column):
    """`val` moved by `offset` days through its own addition."""
    try:
        return val + datetime.timedelta(days=offset)
    except (OverflowError, pd.errors.OutOfBoundsDatetime):
        raise ValueError(_past_calendar(column, str(val))) from None


_TICKS_PER_DAY = {"s": 86_400, "ms": 86_400_000, "us": 86_400_000_000, "ns": 86_400_000_000_000}
_INT64 = np.iinfo(np.int64)
# The days of years 1 to 9999 counted from 1970-01-01: later or earlier instants have no
# Python datetime, no Spark value and no text in most formats, whatever NumPy could hold.
_FIRST_DAY = datetime.date.min.toordinal() - datetime.date(1970, 1, 1).toordinal()
_LAST_DAY = datetime.date.max.toordinal() - datetime.date(1970, 1, 1).toordinal()


def _shift_datetimes(values: pd.Series, offsets: np.ndarray) -> pd.Series:
    """A datetime64 column, naive or zoned, moved by whole days in its own unit.

    Every result must lie within the unit's range and years 1 to 9999, or the first
    value whose result does not is named.
    """
    unit = values.dt.unit
    per_day = _TICKS_PER_DAY[unit]
    low = max(_INT64.min + 1, _FIRST_DAY * per_day)  # the smallest int64 is NaT
    high = min(_INT64.max, (_LAST_DAY + 1) * per_day - 1)
    ticks = values.array.asi8
    offsets = np.asarray(offsets, dtype=np.int64)
    if len(ticks):
        # The extremes bound every sum, in exact integers: within them one int64 sum is safe.
        earliest, latest = int(offsets.min()), int(offsets.max())
        safe = (
            max(-earliest, latest) <= _INT64.max // per_day
            and int(ticks.min()) + earliest * per_day >= low
            and int(ticks.max()) + latest * per_day <= high
        )
        moved = ticks + offsets * per_day if safe else _shift_exactly(values, ticks, offsets, per_day, low, high)
    else:
        moved = ticks
    result = pd.Series(moved.view(f"M8[{unit}]"), index=values.index, name=values.name)
    if values.dt.tz is not None:
        result = result.dt.tz_localize("UTC").dt.tz_convert(values.dt.tz)
    return result


def _shift_exactly(values: pd.Series, ticks: np.ndarray, offsets: np.ndarray, per_day: int, low: int, high: int):
    """The shifted ticks of a column near the ends of its range, or the error naming the first that leaves it."""
    fits = np.abs(offsets) <= _INT64.max // per_day
    deltas = np.where(fits, offsets, 0) * per_day
    with np.errstate(over="ignore"):
        moved = ticks + deltas
    # A wrapped sum has the opposite sign of both its terms.
    wrapped = ((ticks ^ moved) & (deltas ^ moved)) < 0
    for position in np.flatnonzero(~fits | wrapped | (moved < low) | (moved > high)).tolist():
        exact = int(ticks[position]) + int(offsets[position]) * per_day
        if not low <= exact <= high:
            raise ValueError(_past_calendar(values.name, str(values.iloc[position])))
        moved[position] = exact
    return moved


def _within_calendar(shifted, expr, data_type, name: str):
    """A shifted Spark date or timestamp that fails, naming the value, past years 1 to 9999."""
    low = F.lit(datetime.date.min.isoformat()).cast(data_type)
    high = F.lit(datetime.datetime.max.isoformat(" ")).cast(data_type)
    head, tail = _PAST_CALENDAR.split("{value}")
    message = F.concat(F.lit(head.format(column=name)), expr.cast(StringType()), F.lit(tail))
    outside = F.raise_error(message)
    return F.when((shifted < low) | (shifted > high), outside).otherwise(shifted)
