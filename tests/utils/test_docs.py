import pandas as pd
from pyspark.sql import SparkSession

from quorvel3.utils.docs import get_example_pandas_df, get_example_spark_df, get_example_spark_session


def test_example_session_reuses_the_running_session(spark):
    session = get_example_spark_session()
    assert session is spark
    assert get_example_spark_session() is session
    assert SparkSession.getActiveSession() is spark


def test_example_spark_df_lives_in_the_returned_session(spark):
    sdf, session = get_example_spark_df()
    assert session is spark
    assert sdf.sparkSession is session
    assert sdf.count() == len(get_example_pandas_df())


def test_example_pandas_df():
    df = get_example_pandas_df()
    assert isinstance(df, pd.DataFrame)
    assert list(df.columns) == ["age", "income", "spend", "visits", "segment", "signup_date"]
