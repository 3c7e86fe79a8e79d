import numpy as np
import pandas as pd
import pytest
from pydantic import ValidationError

from quorvel3.mask import BucketingMask

EXAMPLE = [
    {"min": 0, "max": 10, "replacement_value": "Low"},
    {"min": 20, "max": 30, "replacement_value": "Medium"},
    {"min": 30, "max": 40, "replacement_value": "High"},
]


def label(value, **fields):
    return BucketingMask(columns=["a"], **fields)._mask(value)


@pytest.mark.parametrize(
    "value, fields, expected",
    [
        (-1, dict(bucket_size=10, lower_bound=0, upper_bound=100), "<0.0"),
        (101, dict(bucket_size=10, lower_bound=0, upper_bound=100), ">100.0"),
        (0, dict(bucket_size=10, lower_bound=0, upper_bound=100), "0.0:10.0"),
        (10, dict(bucket_size=10, lower_bound=0, upper_bound=100), "10.0:20.0"),
        (99.9, dict(bucket_size=10, lower_bound=0, upper_bound=100), "90.0:100.0"),
        (100, dict(bucket_size=10, lower_bound=0, upper_bound=100), "100.0:110.0"),
        (22, dict(bucket_size=10, lower_bound=0, upper_bound=25), "20.0:30.0"),
        (5, dict(bucket_size=2.5, lower_bound=0, upper_bound=10), "5.0:7.5"),
        (1.2, dict(bucket_size=0.5, lower_bound=0, upper_bound=10), "1.0:1.5"),
        (1.7, dict(bucket_size=0.1, lower_bound=0, upper_bound=10), "1.6:1.7000000000000002"),
        (15.9, dict(bucket_size=0.1, lower_bound=-0.3, upper_bound=100), "15.899999999999999:16.0"),
        (0, dict(bucket_config=EXAMPLE), "Low"),
        (10, dict(bucket_config=EXAMPLE), "Low"),
        (30, dict(bucket_config=EXAMPLE), "Medium"),
        (40, dict(bucket_config=EXAMPLE), "High"),
        (5, dict(bucket_config=[{"min": 0, "max": 10, "replacement_value": ""}]), "0:10"),
        (1.2, dict(bucket_config=[{"min": 0.5, "max": 1.5}]), "0.5:1.5"),
    ],
    ids=["below", "above", "lower-edge", "inner-edge", "last", "upper-bound", "past-upper", "size-2.5-kept",
         "size-0.5", "fix-up-down", "fix-up-up", "low", "low-edge", "shared-edge", "high", "default-label",
         "float-edges-kept"],
)
def test_labels(value, fields, expected):
    assert label(value, **fields) == expected


@pytest.mark.parametrize("value", [15, 10.5], ids=["gap", "just-past"])
def test_value_outside_custom_buckets(value):
    with pytest.raises(ValueError, match=f"Value {value} is not in any bucket range"):
        label(value, bucket_config=EXAMPLE)


@pytest.mark.parametrize(
    "fields, message",
    [
        (dict(bucket_size=1, lower_bound=5, upper_bound=5), r"lower_bound \(5.0\) must be less than\n {20}upper_bound \(5.0\)"),
        (dict(lower_bound=0, upper_bound=1), "Please provide either a customised bucket_config"),
        (dict(bucket_size=1, lower_bound=0, upper_bound=1, bucket_config=[]), "not both"),
        (dict(bucket_size=0), "greater than 0"),
    ],
    ids=["equal-bounds", "partial-global", "both", "zero-size"],
)
def test_refused_records(fields, message):
    with pytest.raises(ValidationError, match=message) as error:
        BucketingMask(columns=["a"], **fields)
    assert len(error.value.errors()) >= 1


def test_field_types_keep_the_numbers_given():
    mask = BucketingMask(columns=["a"], bucket_size=10, lower_bound=0, upper_bound=5.5)
    assert type(mask.bucket_size) is int and mask.lower_bound == 0.0 and type(mask.lower_bound) is float
    custom = BucketingMask(columns=["a"], bucket_config=[{"min": 0, "max": 1.5}, {"min": "2", "max": "2.5"}])
    assert [(b.min, b.max) for b in custom.bucket_config] == [(0, 1.5), (2, 2.5)]
    assert type(custom.bucket_config[0].min) is int


@pytest.mark.parametrize(
    "fields",
    [
        dict(bucket_size=0.1, lower_bound=-0.3, upper_bound=50),
        dict(bucket_size=3, lower_bound=-7, upper_bound=40.5),
        dict(bucket_size=0.1, lower_bound=-20, upper_bound=100),
        dict(bucket_config=[{"min": -5, "max": 0.5}, {"min": 0.5, "max": 20, "replacement_value": "mid"}]),
    ],
    ids=["float-size", "int-size", "all-inside", "custom"],
)
def test_whole_column_matches_value_by_value(fields):
    rng = np.random.default_rng(0)
    floats = np.round(rng.uniform(-10, 60, 2000), 1)
    ints = rng.integers(-10, 60, 2000)
    mask = BucketingMask(columns=["f", "i"], **fields)
    frame = pd.DataFrame({"f": floats, "i": ints})
    if "bucket_config" in fields:
        frame = frame.clip(-5, 20)
    masked = mask.transform(frame)
    for col in ("f", "i"):
        assert masked[col].tolist() == [mask._mask(val) for val in frame[col].tolist()]


def test_missing_values_and_types_on_pandas_and_spark(spark, spark_rows):
    mask = BucketingMask(columns=["i"], bucket_size=2, lower_bound=0, upper_bound=10)
    frame = pd.DataFrame({"i": pd.array([1, None, 2**60], dtype="Int64")})
    masked = mask.transform(frame)
    assert masked["i"].dtype == object and masked["i"].tolist() == ["0.0:2.0", None, ">10.0"]
    spark_masked = mask.transform(spark.createDataFrame([(1,), (None,), (2**60,)], "i long"))
    assert [row[0] for row in spark_rows(spark_masked)] == masked["i"].tolist()
