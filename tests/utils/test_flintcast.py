import numpy as np
import pandas as pd
import pytest
from pyspark.errors import PySparkException

from quorvel3.utils.flintcast import detect_problematic_columns, handle_column_mismatch, pandas_flintcast_df

NAN = float("nan")


@pytest.mark.parametrize(
    "columns, expected",
    [
        ({"f": [1.5, NAN, 2.0]}, []),
        ({"mixed": ["a", 1, 2.0]}, []),
        ({"s": ["a", NAN, "b"]}, ["s"]),
        ({"i": pd.Series([1, NAN, 3], dtype=object)}, ["i"]),
        ({"n": ["a", None, "b"]}, ["n"]),
        ({"b": ["x", NAN], "f": [1.0, NAN], "a": pd.Series([NAN, 2], dtype=object)}, ["b", "a"]),
    ],
    ids=["floats-with-nan", "no-missing", "strings-with-nan", "ints-with-nan", "strings-with-none", "column-order"],
)
def test_detect_problematic_columns(columns, expected):
    assert detect_problematic_columns(pd.DataFrame(columns)) == expected


def test_handle_column_mismatch_keeps_missing_values_missing():
    df = pd.DataFrame({"s": ["a", NAN, 3]})
    assert handle_column_mismatch(df, "s") is df
    assert df["s"].tolist() == ["a", None, "3"]


def test_handle_column_mismatch_requires_a_text_label():
    df = pd.DataFrame({0: ["a", NAN]})
    with pytest.raises(TypeError, match=r"^Argument 'col_name' has incorrect type \(expected str, got int\)"):
        handle_column_mismatch(df, 0)


def test_accepted_frame_is_converted_as_is(spark):
    df = pd.DataFrame({"x": [1, 2], "y": [0.5, NAN], "z": ["a", "b"]})
    before = df.copy()
    sdf = pandas_flintcast_df(df, spark)
    assert sdf.columns == ["x", "y", "z"]
    assert [tuple(r) for r in sdf.orderBy("x").collect()][0] == (1, 0.5, "a")
    pd.testing.assert_frame_equal(df, before)


def test_repaired_columns_arrive_as_strings_with_nulls(spark):
    df = pd.DataFrame(
        {
            "id": [1, 2, 3],
            "name": ["a", NAN, "c"],
            "code": pd.Series([10, NAN, 30], dtype=object),
            "score": [0.5, NAN, 1.5],
        }
    )
    before = df.copy()
    with pytest.raises((TypeError, PySparkException)):
        spark.createDataFrame(df)  # what the repair is for

    sdf = pandas_flintcast_df(df, spark)

    assert dict(sdf.dtypes) == {"id": "bigint", "name": "string", "code": "string", "score": "double"}
    rows = sorted(tuple(r) for r in sdf.select("id", "name", "code").collect())
    assert rows == [(1, "a", "10"), (2, None, None), (3, "c", "30")]
    assert sdf.filter(sdf["name"] == "nan").count() == 0
    pd.testing.assert_frame_equal(df, before)  # the caller's frame is untouched


def test_failure_without_mixed_column_is_raised_unchanged(spark):
    df = pd.DataFrame({"obj": [object(), object()]})
    with pytest.raises((TypeError, PySparkException)) as direct:
        spark.createDataFrame(df)
    with pytest.raises(type(direct.value)) as converted:
        pandas_flintcast_df(df, spark)
    assert str(converted.value) == str(direct.value)
