"""A small fixed table of shop customers: numeric columns (income has gaps), a segment and a signup date."""
import datetime
from importlib import resources

import pandas as pd

_CSV = "customers.csv"
_DTYPES = {"age": "int64", "income": "float64", "spend": "float64", "visits": "int64", "segment": "object"}


def load() -> pd.DataFrame:
    """Return the table as a pandas DataFrame; signup_date is datetime64[ns], gaps in income are NaN."""
    with resources.files(__package__).joinpath(_CSV).open("r") as f:
        df = pd.read_csv(f, dtype=_DTYPES, parse_dates=["signup_date"])
    return df


def load_spark(spark):
    """Return the table as a Spark DataFrame built in `spark`; gaps are nulls, signup_date a date."""
    from pyspark.sql import types as T

    schema = T.StructType(
        [
            T.StructField("age", T.LongType()),
            T.StructField("income", T.DoubleType()),
            T.StructField("spend", T.DoubleType()),
            T.StructField("visits", T.LongType()),
            T.StructField("segment", T.StringType()),
            T.StructField("signup_date", T.DateType()),
        ]
    )
    df = load()
    # Plain Python values: NaN must reach Spark as null, not as a floating-point NaN.
    rows = [
        (
            int(age),
            None if pd.isna(income) else float(income),
            float(spend),
            int(visits),
            str(segment),
            datetime.date(signup.year, signup.month, signup.day),
        )
        for age, income, spend, visits, segment, signup in df.itertuples(index=False, name=None)
    ]
    return spark.createDataFrame(rows, schema=schema)
