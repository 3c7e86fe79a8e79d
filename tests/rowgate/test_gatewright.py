"""DataInterfaceFactory picks the backend by the kind of DataFrame."""
import pandas as pd
import pytest

from quorvel3.rowgate.gatewright import DataInterfaceFactory
from quorvel3.rowgate.rowgates.flintgate import SparkDataInterface
from quorvel3.rowgate.rowgates.framegate import PandasDataInterface


class _FrameSubclass(pd.DataFrame):
    pass


def test_a_spark_frame_gets_the_spark_backend_with_its_defaults(spark):
    df = spark.createDataFrame([(1, "a"), (2, "b")], ["n", "s"])
    rowgate = DataInterfaceFactory().get_rowgate_from_df(df=df)
    assert type(rowgate) is SparkDataInterface
    assert rowgate._quantile_error == 0.1
    assert rowgate.raw_dataframe.rdd.getNumPartitions() == 5 * spark.sparkContext.defaultParallelism


@pytest.mark.parametrize("frame_class", [pd.DataFrame, _FrameSubclass], ids=["pandas", "pandas-subclass"])
def test_a_pandas_frame_gets_the_pandas_backend(frame_class):
    df = frame_class({"n": [1, 2, 3], "s": ["a", "b", "c"]})
    rowgate = DataInterfaceFactory.get_rowgate_from_df(df)
    assert type(rowgate) is PandasDataInterface
    assert list(rowgate.columns) == ["n", "s"]


def test_every_call_builds_a_new_interface():
    df = pd.DataFrame({"n": [1, 2]})
    factory = DataInterfaceFactory()
    assert factory.get_rowgate_from_df(df=df) is not factory.get_rowgate_from_df(df=df)


@pytest.mark.parametrize(
    "df, shown",
    [(None, "<class 'NoneType'>"), ({"n": [1]}, "<class 'dict'>"), (pd.Series([1]), "<class 'pandas.core.series.Series'>")],
    ids=["none", "dict", "series"],
)
def test_other_kinds_are_not_supported(df, shown):
    with pytest.raises(NotImplementedError, match=f"^DataInterface for dataframe type {shown} is not supported.$"):
        DataInterfaceFactory().get_rowgate_from_df(df=df)


def test_backend_errors_pass_through():
    with pytest.raises(ValueError) as raised:
        DataInterfaceFactory().get_rowgate_from_df(df=pd.DataFrame({"n": []}))
    assert "DataInterface for dataframe type" not in str(raised.value)
