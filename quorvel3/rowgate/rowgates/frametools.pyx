"""Column casts that bring a pandas DataFrame to the dtypes the pandas data interface supports."""
from typing import Mapping, Optional, cast
from warnings import catch_warnings, filterwarnings

import numpy as np
import pandas as pd
from pandas.api.types import is_datetime64_any_dtype, is_timedelta64_dtype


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
    if real_values.isin([True, False]).all():
        return series.map(
            lambda x: pd.NA if x in missing_values else x, na_action="ignore"
        ).astype("boolean")
    return series


def cast_object_to_string(series: pd.Series) -> pd.Series:
    if series.dtype.kind != "O":
        raise ValueError(f"Expected series with object-like dtype. Received dtype: {series.dtype}")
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
            df.isetitem(position, cast_object_to_string(df.iloc[:, position]))
        dtype = df.iloc[:, position].dtype
        if is_datetime64_any_dtype(dtype) or is_timedelta64_dtype(dtype):
            df.isetitem(position, cast_timelike_units(df.iloc[:, position]))
    return cast(pd.DataFrame, df)
