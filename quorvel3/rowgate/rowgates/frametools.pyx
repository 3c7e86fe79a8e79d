"""Stateless helpers of the pandas data interface: the column casts that bring a DataFrame to the
dtypes it supports, and the conversions of temporal columns to and from numbers of seconds."""
import datetime
from typing import Mapping, Optional, cast
from warnings import catch_warnings, filterwarnings

import numpy as np
import pandas as pd
from pandas.api.types import infer_dtype, is_datetime64_any_dtype, is_numeric_dtype, is_timedelta64_dtype

NAT_NS = np.iinfo(np.int64).min
# The largest number of whole microseconds a nanosecond timestamp or duration holds, and how far
# past it generated seconds may round and still be clamped.
_MICROSECONDS_LIMIT = np.iinfo(np.int64).max // 1000
_CLAMPED_MICROSECONDS = 8
# Beyond this many seconds float64 can no longer hold every microsecond exactly; such rare
# timestamps are converted one by one with the scalar rule instead.
_EXACT_SECONDS_LIMIT = 2.0 ** 33


def cast_float_to_int(series: pd.Series) -> pd.Series:
    """A float column of whole numbers becomes "Int32" when they all fit 32 bits, else "Int64"."""
    real_values = series.drop_duplicates().dropna()
    if real_values.dtype == pd.Float32Dtype() or real_values.dtype == pd.Float64Dtype():
        numpy_array = real_values.astype(real_values.dtype.numpy_dtype).values
    elif real_values.dtype == np.dtype(np.float32) or real_values.dtype == np.dtype(np.float64):
        numpy_array = real_values.values
    else:
        raise ValueError(f"Expected series with float-like dtype. Received dtype: {series.dtype}")
    with catch_warnings():
        # NumPy warns (here: raises) when an infinity or an out-of-range value is converted.
        filterwarnings("error", category=RuntimeWarning)
        for numpy_int, nullable_int in (("int32", "Int32"), ("int64", "Int64")):
            try:
                if (numpy_array.astype(numpy_int) == numpy_array).all():
                    return series.astype(nullable_int)
            except RuntimeWarning:
                pass
    return series


def cast_object_to_bool(series: pd.Series, missing_values: list) -> pd.Series:
    """An object column of nothing but True, False and missing values becomes "boolean"."""
    if series.dtype.kind != "O":
        raise ValueError(f"Expected series with object-like dtype. Received dtype: {series.dtype}")
    real_values = series.drop_duplicates().dropna()
    nan_like = real_values.isin(missing_values)
    real_values = real_values.loc[~nan_like]
    if real_values.isin([True, False]).all() and _holds_only_booleans(series, missing_values):
        return series.map(
            lambda x: pd.NA if x in missing_values else x, na_action="ignore"
        ).astype("boolean")
    return series


def _holds_only_booleans(series: pd.Series, missing_values: list) -> bool:
    """Whether every present value is a boolean: `isin` and dropping duplicates take 1 and 0 for
    True and False, which would make the boolean cast fail on a column mixing them."""
    values = series.cat.categories if isinstance(series.dtype, pd.CategoricalDtype) else series
    if missing_values:
        values = values[~values.isin(missing_values)]
    return infer_dtype(values, skipna=True) in ("boolean", "empty")


def cast_object_to_string(series: pd.Series) -> pd.Series:
    if series.dtype.kind != "O":
        raise ValueError(f"Expected series with object-like dtype. Received dtype: {series.dtype}")
    if isinstance(series.dtype, pd.CategoricalDtype):
        # Each category keeps the text of its own value: pandas would write the integer categories
        # of a column with gaps as floats ("1.0"), texts that no category has.
        texts = pd.array(series.cat.categories.astype(pd.StringDtype()))
        return pd.Series(texts.take(series.cat.codes.to_numpy(), allow_fill=True), index=series.index, name=series.name)
    return series.astype(pd.StringDtype())


def cast_timelike_units(series: pd.Series) -> pd.Series:
    """Datetime and timedelta columns in nanosecond units.

    A time-zone-aware column keeps its zone (pandas refuses to cast it to a naive dtype); the data
    interface removes the zone afterwards, keeping the wall-clock time.
    """
    if isinstance(series.dtype, pd.DatetimeTZDtype):
        return series.dt.as_unit("ns")
    if is_datetime64_any_dtype(series.dtype):
        return series.astype("datetime64[ns]")
    if is_timedelta64_dtype(series.dtype):
        return series.astype("timedelta64[ns]")
    raise ValueError(
        f"Expected series with datetime64 or timedelta64 dtypes. Received dtype: {series.dtype}"
    )


def apply_all_casts(
    df: pd.DataFrame, missing_values_mapping: Optional[Mapping[str, list]] = None
) -> pd.DataFrame:
    """Run the casts over every column, chosen by its dtype; the frame passed in is not changed."""
    if not missing_values_mapping:
        missing_values_mapping = {}
    df = df.copy(deep=False)
    # Columns are replaced by position: compiled code holds too few references to the frame for
    # pandas' chained-assignment check, which would warn on every plain column assignment.
    for position, col_name in enumerate(df.columns):
        if df.iloc[:, position].dtype.kind == "f":
            df.isetitem(position, cast_float_to_int(df.iloc[:, position]))
        if df.iloc[:, position].dtype.kind == "O":
            missing_values = missing_values_mapping.get(col_name, [])
            df.isetitem(position, cast_object_to_bool(df.iloc[:, position], missing_values))
        if df.iloc[:, position].dtype.kind == "O":
            try:
                df.isetitem(position, cast_object_to_string(df.iloc[:, position]))
            except UnicodeDecodeError as error:
                raise ValueError(
                    f"Column '{col_name}' holds bytes that are not UTF-8 text ({error}). Please decode them "
                    "first, for example with .str.decode('latin-1'), or drop the column."
                ) from error
        dtype = df.iloc[:, position].dtype
        if is_datetime64_any_dtype(dtype) or is_timedelta64_dtype(dtype):
            df.isetitem(position, cast_timelike_units(df.iloc[:, position]))
    return cast(pd.DataFrame, df)


# --------------------------------------------------------------------------------------------------
# Temporal values as numbers of seconds
# --------------------------------------------------------------------------------------------------


def is_numeric(dtype) -> bool:
    return is_numeric_dtype(dtype) and not is_timedelta64_dtype(dtype)


def is_temporal(dtype) -> bool:
    return is_datetime64_any_dtype(dtype) or is_timedelta64_dtype(dtype)


def is_nan_like(value) -> bool:
    """Float NaN, or NaT in NumPy's or pandas' form: the missing markers a cell is coded 1 for."""
    if value is pd.NaT:
        return True
    return isinstance(value, (float, np.timedelta64, np.datetime64)) and bool(np.isnan(value))


def datetime_ns_to_seconds(ns: np.ndarray) -> np.ndarray:
    """POSIX seconds of nanosecond counts, exactly as pandas timestamps give them (rounded to the
    microsecond); NaT gives NaN."""
    missing = ns == NAT_NS
    microseconds, remainder = np.divmod(ns, 1000)
    seconds = (microseconds + (remainder > 500)) / 1e6
    # Whole microseconds come out exactly; elsewhere the float nearest to ns / 1e9 may round
    # either way near a half microsecond, and such cells take the scalar rule.
    inexact = np.flatnonzero(~missing & ((remainder != 0) | (np.abs(ns) >= _EXACT_SECONDS_LIMIT * 1e9)))
    if len(inexact):
        approx = ns[inexact] / 1e9
        margin = np.spacing(np.abs(approx) * (1 + 1e-9)) * 0.5e9 + 2
        ambiguous = (np.abs(remainder[inexact] - 500) <= margin) | (np.abs(approx) >= _EXACT_SECONDS_LIMIT)
        for position in inexact[ambiguous]:
            seconds[position] = round(int(ns[position]) / 1000000000, 6)
    seconds[missing] = np.nan
    return seconds


def timedelta_ns_to_seconds(ns: np.ndarray) -> np.ndarray:
    """Seconds of nanosecond durations exactly as pandas durations give them: whole seconds plus
    the microseconds of the duration floored to the microsecond; NaT gives NaN."""
    missing = ns == NAT_NS
    microseconds = np.floor_divide(ns, 1000)
    whole_seconds = np.floor_divide(microseconds, 1_000_000)
    seconds = whole_seconds.astype(np.float64) + (microseconds - whole_seconds * 1_000_000) / 1e6
    seconds[missing] = np.nan
    return seconds


def comparable_values(column: pd.Series) -> pd.Series:
    """The column as the statistics and batches compare it: temporal columns as float seconds."""
    if is_datetime64_any_dtype(column.dtype):
        ns = column.to_numpy(dtype="datetime64[ns]").view("int64")
        return pd.Series(datetime_ns_to_seconds(ns), index=column.index)
    if is_timedelta64_dtype(column.dtype):
        ns = column.to_numpy(dtype="timedelta64[ns]").view("int64")
        return pd.Series(timedelta_ns_to_seconds(ns), index=column.index)
    return column


def as_category_values(dtype, values: pd.Series) -> pd.Series:
    """Durations count as the whole seconds that reach a batch; other values stay as they are."""
    if is_timedelta64_dtype(dtype):
        return np.trunc(values).astype("int64")
    return values


def listed_values(dtype, values) -> list:
    """The listed values other than missing markers, in the column's comparable form: for a
    temporal column numbers are seconds, and date-times or durations are converted to seconds."""
    listed = []
    for value in values:
        if pd.isna(value):
            continue
        if is_temporal(dtype):
            if isinstance(value, (datetime.datetime, np.datetime64)):
                value = datetime_ns_to_seconds(np.array([pd.Timestamp(value).as_unit("ns").value], dtype="int64"))[0]
            elif isinstance(value, (datetime.timedelta, np.timedelta64)):
                value = timedelta_ns_to_seconds(np.array([pd.Timedelta(value).as_unit("ns").value], dtype="int64"))[0]
        listed.append(value)
    return listed


def seconds_to_temporal(seconds: np.ndarray, normalised: str) -> pd.Series:
    """Numbers of seconds (NaN for a gap) as timestamps since the Unix epoch or as durations,
    rounded to the microsecond.

    Seconds read from the dtype's first or last microsecond can round a step past it (float64 holds
    only about two microseconds there); they are clamped to the range instead of refused.
    """
    microseconds = np.rint(seconds * 1e6)
    gaps = np.isnan(microseconds)
    if (np.abs(microseconds[~gaps]) > _MICROSECONDS_LIMIT + _CLAMPED_MICROSECONDS).any():
        raise ValueError(
            f"Generated numbers of seconds from {seconds[~gaps].min()} to {seconds[~gaps].max()} "
            f"lie outside the range of {normalised}."
        )
    whole = np.clip(np.where(gaps, 0, microseconds).astype(np.int64), -_MICROSECONDS_LIMIT, _MICROSECONDS_LIMIT)
    nanoseconds = whole * 1000
    nanoseconds[gaps] = NAT_NS
    return pd.Series(nanoseconds.view(normalised))
