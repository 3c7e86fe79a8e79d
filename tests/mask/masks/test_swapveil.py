import numpy as np
import pandas as pd
import pytest
from pydantic import ValidationError

from quorvel3.mask import ReplacementMask


@pytest.mark.parametrize(
    "fields, value, expected",
    [
        ({"replacement_value": "XX"}, "abc", "XX"),
        ({"replacement_value": "XX"}, "", "XX"),
        ({"replacement_value": "XX"}, "ab\ncd", "XX"),
        ({"replacement_value": ["XX"]}, "ab\ncd", "XX"),
        ({"replacement_value": "<\\g<0>>"}, "ab\ncd", "<ab\ncd>"),
        ({"pattern": "z", "replacement_value": "X"}, "abc", "abc"),
        ({"pattern": "[0-9]", "replacement_value": "#"}, "a1b2", "a#b#"),
        ({"pattern": "[0-9]", "replacement_value": ["#"]}, "a1b2", "a#b2"),
        ({"pattern": "(a)b", "replacement_value": "\\1!"}, "abab", "a!a!"),
        ({"pattern": "b", "replacement_value": "x"}, "ab\nb", "ax\nx"),
    ],
    ids=["whole-once", "empty", "whole-with-line-feed", "list-whole", "group-zero", "no-match", "every-digit",
         "list-first-digit", "group-reference", "line-feed-kept"],
)
def test_replacement(fields, value, expected):
    assert ReplacementMask(columns=["a"], **fields)._mask(value) == expected


def test_list_draws_from_numpys_generator(spark, spark_rows):
    mask = ReplacementMask(columns=["a"], replacement_value=["x", "y", "z"])
    frame = pd.DataFrame({"a": ["v"] * 50 + [None]})
    np.random.seed(1)
    first = mask.transform(frame)["a"].tolist()
    np.random.seed(1)
    assert mask.transform(frame)["a"].tolist() == first
    assert set(first[:-1]) == {"x", "y", "z"} and first[-1] is None
    spark_values = [row[0] for row in spark_rows(mask.transform(spark.createDataFrame(frame)))]
    assert set(spark_values[:-1]) <= {"x", "y", "z"} and spark_values[-1] is None


def test_refused_records_and_values():
    with pytest.raises(ValidationError, match=r"\( is not a valid regex pattern"):
        ReplacementMask(columns=["a"], pattern="(", replacement_value="x")
    with pytest.raises(ValidationError):
        ReplacementMask(columns=["a"])
    with pytest.raises(ValueError):
        ReplacementMask(columns=["a"], replacement_value=[])._mask("x")
    with pytest.raises(TypeError, match="Argument 'val' has incorrect type"):
        ReplacementMask(columns=["a"], replacement_value="x").transform(pd.DataFrame({"a": [1]}))
