import pandas as pd
import pytest
from pydantic import ValidationError

from quorvel3.mask import RedactionMask


@pytest.mark.parametrize(
    "fields, value, expected",
    [
        ({}, "secret", ""),
        ({"replacement_value": "*"}, "abcde", "*****"),
        ({"portion": 0.5, "replacement_value": "*"}, "abcde", "***de"),
        ({"portion": 0.5, "replacement_value": "*", "mask_start": False}, "abcde", "ab***"),
        ({"portion": 0.5}, "abcde", "de"),
        ({"replacement_value": "*"}, "abcd\n", "****"),
        ({"pattern": "x"}, "ab\ncd", "abcd"),
        ({}, "", ""),
        ({"portion": 0.07, "replacement_value": "*"}, "a" * 100, "*" * 8 + "a" * 92),
        ({"pattern": "[0-9]", "portion": 0.5, "replacement_value": "#"}, "a1b2", "a##b##"),
        ({"pattern": "", "replacement_value": ""}, "abc", ""),
        ({"replacement_value": "\\"}, "ab", "\\\\"),
        ({"pattern": "b", "replacement_value": "\\"}, "abc", "a" + "\\" * 3 + "c"),
    ],
    ids=["default", "whole", "half-start", "half-end", "half-deleted", "line-feed-dropped", "no-match",
         "empty", "double-precision", "per-match", "empty-pattern", "backslash", "backslash-pattern"],
)
def test_redaction(fields, value, expected):
    assert RedactionMask(columns=["a"], **fields)._mask(value) == expected


def test_pandas_and_spark_agree_and_keep_missing_values(spark, spark_rows):
    mask = RedactionMask(columns=["a"], portion=0.5, replacement_value="x")
    frame = pd.DataFrame({"a": ["abcd", None, "abcd"]})
    masked = mask.transform(frame)
    assert masked["a"].tolist() == ["xxcd", None, "xxcd"]
    assert [row[0] for row in spark_rows(mask.transform(spark.createDataFrame(frame)))] == masked["a"].tolist()


@pytest.mark.parametrize(
    "fields, message",
    [({"pattern": "("}, r"\( is not a valid regex pattern"), ({"portion": 0}, "greater than 0"),
     ({"portion": 1.5}, "less than or equal to 1"), ({"replacement_value": "ab"}, "at most 1 character")],
    ids=["bad-pattern", "zero-portion", "big-portion", "two-chars"],
)
def test_refused_records(fields, message):
    with pytest.raises(ValidationError, match=message):
        RedactionMask(columns=["a"], **fields)


def test_integer_value_is_refused():
    with pytest.raises(TypeError, match="Argument 'val' has incorrect type"):
        RedactionMask(columns=["a"]).transform(pd.DataFrame({"a": [1]}))
