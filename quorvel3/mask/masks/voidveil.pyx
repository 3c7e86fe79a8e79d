"""The null mask: every value of its columns becomes null."""
import numpy as np
import pandas as pd
from pyspark.sql import functions as F

from quorvel3.mask.mask import Mask


class NullMask(Mask):
    """Null Mask - returns NULL (i.e. None) for every value in a column."""

    @property
    def enable_none_passthrough(self) -> bool:
        return False

    @property
    def ps_output_type(self):
        return None

    @property
    def pd_output_type(self):
        return object

    def _mask(self, val, *args):
        return None

    def _mask_column(self, values: pd.Series, *exogenous, memo=None) -> pd.Series:
        return pd.Series(np.full(len(values), None, dtype=object), index=values.index, dtype=object)

    def _spark_column(self, arguments: list, output_type, inverse: bool, name: str):
        if inverse:
            return super()._spark_column(arguments, output_type, inverse, name)
        return F.lit(None).cast(output_type)
