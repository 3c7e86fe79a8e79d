"""Conversion of pandas DataFrames to Spark DataFrames, repairing columns Spark cannot type."""
import numpy as np
import pandas as pd
import pyspark.sql as ps
from pyspark.errors import PySparkException


def handle_column_mismatch(df: pd.DataFrame, col_name: str) -> pd.DataFrame:
    """Handle the type mismatch in the specified column.

    The column's values become strings; missing values stay missing (None), so that
    Spark reads them as nulls. The frame given is changed and returned.
    """
    column = df[col_name]
    # Replacing the column whole (not `df[col_name] = ...`) keeps a shallow copy's shared
    # columns untouched and spares pandas' false chained-assignment warning in compiled code.
    df.isetitem(df.columns.get_loc(col_name), column.astype(str).where(column.notna(), None))
    return df


def detect_problematic_columns(df: pd.DataFrame) -> list:
    """Return the columns which contain both NaN and non-float values."""
    problematic = []
    for col in df.columns:
        values = df[col]
        has_nan = bool(values.isnull().any())
        non_floats = any(not isinstance(value, (float, np.float64)) for value in values.dropna())
        if has_nan and non_floats:
            problematic.append(col)
    return problematic


def pandas_flintcast_df(df: pd.DataFrame, spark_session: ps.SparkSession) -> ps.DataFrame:
    """Convert a pandas DataFrame to a Spark DataFrame.

    When Spark refuses the frame because a column mixes missing values with values that
    are not floats (typically strings with gaps), those columns are sent as strings with
    nulls for the gaps, in one more attempt. The caller's frame is never changed.
    """
    try:
        return spark_session.createDataFrame(df)
    except (TypeError, PySparkException):
        problematic = detect_problematic_columns(df)
        if not problematic:
            raise
    # A shallow copy: replacing its columns leaves the caller's frame as it was.
    repaired = df.copy(deep=False)
    for col in problematic:
        repaired = handle_column_mismatch(repaired, col)
    return spark_session.createDataFrame(repaired)
