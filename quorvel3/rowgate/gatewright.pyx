"""Choosing the table backend for a DataFrame."""
import pandas as pd
import pyspark.sql as ps

from quorvel3.rowgate.rowgates.flintgate import SparkDataInterface
from quorvel3.rowgate.rowgates.framegate import PandasDataInterface


class DataInterfaceFactory:
    """Factory class for creating DataInterface objects"""

    @staticmethod
    def get_rowgate_from_df(df):
        """A new data interface for `df`: Spark frames are tested first, then pandas frames."""
        if isinstance(df, ps.DataFrame):
            return SparkDataInterface(df)
        if isinstance(df, pd.DataFrame):
            return PandasDataInterface(df)
        raise NotImplementedError(f"DataInterface for dataframe type {type(df)} is not supported.")
