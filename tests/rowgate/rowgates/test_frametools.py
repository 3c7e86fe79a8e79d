"""Dtype normalisation casts applied to a copy of the caller's frame."""
import warnings

import numpy as np
import pandas as pd
import pytest

from quorvel3.rowgate.rowgates.frametools import (
    apply_all_casts,
    cast_float_to_int,
    cast_object_to_bool,
    cast_object_to_string,
    cast_timelike_units,
)


@pytest.mark.parametrize(
    "column, dtype, values",
    [
        (pd.Series([1.0, 2.0, np.nan]), "Int32", [1, 2, pd.NA]),
        (pd.Series([2.0**31]), "Int64", [2**31]),
        (pd.Series([-(2.0**31)]), "Int32", [-(2**31)]),
        (pd.Series([np.nan, np.nan]), "Int32", [pd.NA, pd.NA]),
        (pd.Series([1.0, None], dtype="Float64"), "Int32", [1, pd.NA]),
        (pd.Series([3.0, 4.0], dtype="float32"), "Int32", [3, 4]),
        (pd.Series([True, False, None], dtype=object), "boolean", [True, False, pd.NA]),
        (pd.Series([None, None], dtype=object), "boolean", [pd.NA, pd.NA]),
        (pd.Series(["a", None], dtype=object), "string", ["a", pd.NA]),
        (pd.Series(["x", "y"], dtype="category"), "string", ["x", "y"]),
        (pd.Series([pd.Timestamp("2020-01-01").to_pydatetime()], dtype=object), "string", ["2020-01-01 00:00:00"]),
        (pd.Series(pd.to_datetime(["2020-01-01"]).astype("datetime64[s]")), "datetime64[ns]", [pd.Timestamp("2020-01-01")]),
        (pd.Series(pd.to_timedelta([90], unit="s").astype("timedelta64[s]")), "timedelta64[ns]", [pd.Timedelta(90, "s")]),
        (pd.Series([1, 2], dtype="int64"), "int64", [1, 2]),
        (pd.Series([True], dtype="bool"), "bool", [True]),
        (pd.Series([1, None], dtype="Int64"), "Int64", [1, pd.NA]),
        (pd.Series([True, None], dtype="boolean"), "boolean", [True, pd.NA]),
        # Each category keeps its own text, gaps or not (pandas alone writes "1.0" beside a gap).
        (pd.Series([1, None, 2], dtype="category"), "string", ["1", pd.NA, "2"]),
        (pd.Series([1.5, None], dtype="category"), "string", ["1.5", pd.NA]),
        (pd.Series(pd.Categorical(["b", None], categories=["a", "b"])), "string", ["b", pd.NA]),
    ],
    ids=[
        "float-whole", "beyond-int32", "int32-min", "all-missing-float", "nullable-float", "float32",
        "object-bool", "object-none", "object-text", "categorical", "object-datetimes", "datetime-seconds",
        "timedelta-seconds", "int64", "bool", "Int64", "boolean",
        "integer-categories-gaps", "float-categories-gaps", "text-categories-gaps",
    ],
)
def test_apply_all_casts_normalises_dtypes(column, dtype, values):
    df = pd.DataFrame({"c": column})
    before = df.copy(deep=True)
    result = apply_all_casts(df)
    assert result is not df
    assert result["c"].dtype.name == dtype
    assert result["c"].astype(object).where(result["c"].notna(), pd.NA).tolist() == values
    pd.testing.assert_frame_equal(df, before)


@pytest.mark.parametrize("values", [[1.5, 2.0], [np.inf, 1.0], [1e30]], ids=["fraction", "infinity", "huge"])
def test_cast_float_to_int_leaves_other_floats(values):
    series = pd.Series(values)
    filters_before = list(warnings.filters)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert cast_float_to_int(series) is series
    assert list(warnings.filters) == filters_before


def test_float16_column_is_refused():
    with pytest.raises(ValueError, match="Expected series with float-like dtype. Received dtype: float16$"):
        apply_all_casts(pd.DataFrame({"c": np.array([1.0], dtype="float16")}))


@pytest.mark.parametrize(
    "cast, column, message",
    [
        (cast_object_to_string, pd.Series([1]), "Expected series with object-like dtype. Received dtype: int64"),
        (lambda s: cast_object_to_bool(s, []), pd.Series([1.0]), "Expected series with object-like dtype. Received dtype: float64"),
        (cast_timelike_units, pd.Series([1]), "Expected series with datetime64 or timedelta64 dtypes. Received dtype: int64"),
    ],
    ids=["string", "bool", "timelike"],
)
def test_casts_refuse_the_wrong_dtype_family(cast, column, message):
    with pytest.raises(ValueError, match=message):
        cast(column)


@pytest.mark.parametrize("missing, dtype", [(["n/a"], "boolean"), ([], "string")])
def test_listed_missing_values_count_for_the_boolean_test(missing, dtype):
    result = apply_all_casts(pd.DataFrame({"c": pd.Series([True, "n/a"], dtype=object)}), {"c": missing})
    assert result["c"].dtype.name == dtype
    if dtype == "boolean":
        assert result["c"].tolist() == [True, pd.NA]


def test_missing_values_must_be_a_list():
    with pytest.raises(TypeError, match="missing_values"):
        apply_all_casts(pd.DataFrame({"c": pd.Series([True], dtype=object)}), {"c": ("n/a",)})


def test_zoned_datetimes_keep_their_zone_in_nanoseconds():
    zoned = pd.Series(pd.to_datetime(["2021-03-28 01:30"]).tz_localize("Europe/Berlin").as_unit("s"))
    result = cast_timelike_units(zoned)
    assert result.dtype == pd.DatetimeTZDtype("ns", "Europe/Berlin")
    assert result.tolist() == zoned.tolist()
