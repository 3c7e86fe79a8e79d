"""Small frames shared by the pandas backend tests."""
import numpy as np
import pandas as pd
import pytest


@pytest.fixture
def gappy_temporal_df():
    """A datetime and a duration column with gaps, sub-second parts included."""
    return pd.DataFrame(
        {
            "when": pd.to_datetime(
                ["2021-05-01 12:00:00.123456", None, "1969-12-31 23:59:59.5", "2038-01-19 03:14:07", None, "2021-05-02"],
                format="ISO8601",
            ),
            "how long": pd.to_timedelta([90, 1.5, None, -2.25, 86400 * 3, 7], unit="s"),
        }
    )


@pytest.fixture
def every_dtype_df():
    """One column of every supported input dtype, with gaps wherever the dtype can hold one."""
    return pd.DataFrame(
        {
            "boolean": pd.array([True, None, False, True], dtype="boolean"),
            "Int32": pd.array([1, None, 3, 4], dtype="Int32"),
            "Int64": pd.array([2**40, None, 3, 4], dtype="Int64"),
            "UInt32": pd.array([1, 2, None, 4], dtype="UInt32"),
            "UInt64": pd.array([1, 2, 3, None], dtype="UInt64"),
            "Float32": pd.array([0.5, None, 1.5, 2.5], dtype="Float32"),
            "Float64": pd.array([0.25, 1.5, None, 2.5], dtype="Float64"),
            "string": pd.array(["a", None, "b c", "\u00e9"], dtype="string"),
            "bool": np.array([True, False, True, False]),
            "int32": np.array([1, 2, 3, 4], dtype="int32"),
            "int64": np.array([5, 6, 7, 8], dtype="int64"),
            "float32": np.array([0.5, np.nan, 1.25, 2.0], dtype="float32"),
            "float64": [0.1, np.nan, 2.5, 3.75],
            "whole float": [1.0, np.nan, 3.0, 4.0],
            "object text": pd.Series(["x", None, "y", "x"], dtype=object),
            "object bool": pd.Series([True, None, False, True], dtype=object),
            "datetime": pd.to_datetime(["2020-01-01 10:00:00.25", None, "2020-02-29", "1999-12-31 23:59:59"], format="ISO8601"),
            "timedelta": pd.to_timedelta([1, None, 3600, 86400], unit="s"),
        }
    )
