import numpy as np
import pandas as pd
import pytest
from pyspark.sql.types import LongType

from quorvel3.mask import NullMask


def test_every_value_becomes_null(spark, spark_rows):
    mask = NullMask(columns=["i"])
    frame = pd.DataFrame({"i": [1, 2], "j": [np.nan, 1.0]})
    masked = mask.transform(frame)
    assert masked["i"].dtype == object and masked["i"].tolist() == [None, None]
    assert masked["j"].equals(frame["j"])
    assert mask._mask(np.nan) is None
    spark_masked = mask.transform(spark.createDataFrame([(1,), (None,)], "i long"))
    assert spark_masked.schema["i"].dataType == LongType()
    assert spark_rows(spark_masked) == [(None,), (None,)]


def test_not_invertible():
    with pytest.raises(NotImplementedError, match="This mask is not invertible."):
        NullMask(columns=["i"]).inverse_transform(pd.DataFrame({"i": [1]}))
