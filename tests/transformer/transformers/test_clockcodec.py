from datetime import datetime, timedelta, timezone

import numpy as np
import pytest
import tensorflow as tf

from quorvel3.fieldkind import ColumnType
from quorvel3.meta import AffineMeta, CategoricalMeta, ConstantMeta, DatetimeMeta
from quorvel3.transformer.transformers.clockcodec import DatetimeTransformer, calendar_parts
from quorvel3.transformer.transformers.labelcodec import CategoricalTransformer
from quorvel3.transformer.transformers.rankcodec import QuantileTransformer

EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)


def unix(*args) -> int:
    return int((datetime(*args, tzinfo=timezone.utc) - EPOCH).total_seconds())


def parts(seconds, dtype=tf.int64):
    return {k: v.numpy().tolist() for k, v in calendar_parts(tf.constant(seconds, dtype=dtype)).items()}


def test_calendar_matches_python_datetime_over_random_instants():
    rng = np.random.default_rng(7)
    # Years 1 to 9999: as far as Python's calendar reaches, before 1970 included.
    seconds = rng.integers(unix(1, 1, 1), unix(9999, 12, 31), 2000)
    result = parts(seconds)
    instants = [EPOCH + timedelta(seconds=int(s)) for s in seconds]
    assert result["hour"] == [t.hour for t in instants]
    assert result["dow"] == [t.weekday() for t in instants]
    assert result["day"] == [t.day for t in instants]
    assert result["month"] == [t.month for t in instants]
    assert result["year"] == [t.year for t in instants]


@pytest.mark.parametrize(
    "seconds, dtype, expected",
    [
        (0, tf.int64, (0, 3, 1, 1, 1970)),
        (-1, tf.int64, (23, 2, 31, 12, 1969)),
        (unix(2000, 2, 29), tf.int64, (0, 1, 29, 2, 2000)),
        (unix(2000, 3, 1), tf.int64, (0, 2, 1, 3, 2000)),
        (unix(2001, 1, 15, 13), tf.int64, (13, 0, 15, 1, 2001)),
        (-0.5, tf.float64, (23, 2, 31, 12, 1969)),
        (-719468 * 86400, tf.int64, (0, 2, 1, 3, 0)),
        (-719469 * 86400, tf.int64, (0, 1, 29, 2, 0)),
    ],
    ids=["epoch", "second-before-epoch", "leap-day-2000", "day-after-leap-day", "january-closes-the-year",
         "half-second-before-epoch", "year-0-march-1", "year-0-leap-day"],
)
def test_calendar_edge_cases(seconds, dtype, expected):
    result = parts([seconds], dtype)
    assert tuple(result[k][0] for k in ("hour", "dow", "day", "month", "year")) == expected


def part(name, categories, dtype=ColumnType.INTEGER):
    if len(categories) == 1:
        return ConstantMeta(name=name, observed_dtype=dtype, categories=categories)
    return CategoricalMeta(
        name=name, observed_dtype=dtype, categories=categories, frequencies=[1 / len(categories)] * len(categories)
    )


def stamp_meta(dtype=ColumnType.INTEGER, constant=False):
    one = constant
    return DatetimeMeta(
        name="ts",
        observed_dtype=ColumnType.DATETIME,
        unix_meta=AffineMeta(name="ts", observed_dtype=ColumnType.DOUBLE, quantiles=[1.5e9, 1.6e9, 1.7e9]),
        hour_meta=part("ts_hour", [3] if one else list(range(24)), dtype),
        dow_meta=part("ts_dow", [1] if one else list(range(7)), dtype),
        day_meta=part("ts_day", [5] if one else list(range(1, 32)), dtype),
        month_meta=part("ts_month", [7] if one else list(range(1, 13)), dtype),
        year_meta=part("ts_year", [2020] if one else list(range(2017, 2024)), dtype),
    )


def date_meta():
    return DatetimeMeta(
        name="day",
        observed_dtype=ColumnType.DATE,
        unix_meta=AffineMeta(name="day", observed_dtype=ColumnType.LONG, quantiles=[0, 86400 * 10], intervals=[86400]),
        dow_meta=part("day_dow", list(range(7))),
        day_meta=part("day_day", list(range(1, 12))),
        month_meta=part("day_month", [1]),
        year_meta=part("day_year", [1970]),
    )


@pytest.mark.parametrize("storage", [ColumnType.INTEGER, ColumnType.LONG], ids=["int32-parts", "int64-parts"])
def test_forward_writes_one_hot_calendar_features(map_in_graph, storage):
    transformer = DatetimeTransformer.from_meta(stamp_meta(storage), False)
    instant = unix(2021, 6, 15, 10, 30)  # a Tuesday
    batch = {"ts": tf.constant([instant + 0.25], tf.float64), "other": tf.constant([1])}
    result = map_in_graph(transformer, batch)
    assert list(result) == ["ts", "other", "ts_hour", "ts_dow", "ts_day", "ts_month", "ts_year"]
    assert result["ts"].dtype == np.float32 and result["ts_hour"].dtype == np.float32
    assert [int(np.argmax(result[f"ts_{p}"])) for p in ("hour", "dow", "day", "month", "year")] == [11, 2, 15, 6, 5]


def test_date_column_without_hour_and_constant_parts():
    transformer = DatetimeTransformer.from_meta(date_meta(), False)
    assert transformer.dtype == "int64"
    assert transformer.exogenous_features == {"dow": "day_dow", "day": "day_day"}
    assert transformer.features == ["day", "day_dow", "day_day"]
    result = transformer({"day": tf.constant([86400 * 3], tf.int64)})
    assert int(np.argmax(result["day_day"].numpy())) == 4 and result["day_dow"].shape == (1, 8)


def test_all_constant_parts_leave_only_the_continuous_feature():
    transformer = DatetimeTransformer.from_meta(stamp_meta(constant=True), False)
    assert transformer.exogenous_features == {} and transformer.features == ["ts"]
    assert len(transformer.sub_transformers) == 1
    assert list(transformer({"ts": tf.constant([1.6e9], tf.float64)})) == ["ts"]


def test_inverse_returns_the_column_alone_to_the_second():
    meta = stamp_meta()
    forward = DatetimeTransformer.from_meta(meta, False)
    inverse = DatetimeTransformer.from_meta(meta, True)
    assert inverse.exogenous_features == {} and inverse.name == forward.name == "DatetimeTransformer_ts"
    seconds = tf.constant([1.55e9 + 17, 1.65e9 + 3], tf.float64)
    features = forward({"ts": seconds})
    result = inverse(dict(features))
    assert list(result) == ["ts"] and result["ts"].dtype == tf.float64
    np.testing.assert_allclose(result["ts"].numpy(), seconds.numpy(), atol=1.0)


def test_config_nests_sub_transformers_in_order():
    transformer = DatetimeTransformer.from_meta(stamp_meta(), False)
    config = transformer.get_config()
    assert config["dtype"] == "float64"
    assert list(config["sub_transformers"]) == [
        "QuantileTransformer_ts", *(f"CategoricalTransformer_ts_{p}" for p in ("hour", "dow", "day", "month", "year"))
    ]
    rebuilt = DatetimeTransformer.from_dict(config, False)
    assert rebuilt.features == transformer.features
    assert [type(t) for t in rebuilt.sub_transformers] == [QuantileTransformer] + [CategoricalTransformer] * 5
    # Loaded the other way round: a forward configuration with calendar features cannot
    # make an inverse transformer; an inverse one makes a forward one without them.
    with pytest.raises(AssertionError, match="single sub_transformer for the inverse call. Was created with 6."):
        DatetimeTransformer.from_dict(config, True)
    inverse_config = DatetimeTransformer.from_meta(stamp_meta(), True).get_config()
    assert inverse_config["exogenous_features"] == {}
    assert DatetimeTransformer.from_dict(inverse_config, False).features == ["ts"]


def quantile():
    return QuantileTransformer("ts", False, np.array([0.0, 1.0]), np.array([0.0, 1.0]), tf.float64)


@pytest.mark.parametrize(
    "build, error, message",
    [
        (lambda: DatetimeTransformer(1, False, tf.float64), TypeError,
         "Argument 'col' has incorrect type (expected str, got int)"),
        (lambda: DatetimeTransformer("ts", False, tf.float64, exogenous_features=["day"]), TypeError,
         "Argument 'exogenous_features' has incorrect type (expected dict, got list)"),
        (lambda: DatetimeTransformer("ts", False, tf.float64, {"day": "ts_day", "dow": "ts_day"}, [quantile()] * 3),
         AssertionError, "Values in exogenous_features ['ts_day', 'ts_day'] are not unique. "
         "Please ensure unique feature names are provided."),
        (lambda: DatetimeTransformer("ts", True, tf.float64, sub_transformers=[]), AssertionError,
         "DatetimeTransformer should only be created with a single sub_transformer for the inverse call. "
         "Was created with 0."),
        (lambda: DatetimeTransformer("ts", False, tf.float64, {"day": "ts_day"}, [quantile()]), AssertionError,
         "DatetimeTransformer was not created with the correct number of sub_transformers, 1, "
         "for the number of features to process, 2."),
        (lambda: DatetimeTransformer("ts", False, None), TypeError,
         "None supplied for argument dtype for Transformer 'DatetimeTransformer_ts'."),
        (lambda: DatetimeTransformer.from_dict({"__class__": "DatetimeTransformer"}, False), KeyError,
         "'sub_transformers'"),
    ],
    ids=["col-not-str", "features-not-dict", "duplicate-names", "inverse-sub-count", "forward-sub-count", "no-dtype",
         "missing-key"],
)
def test_errors(build, error, message):
    with pytest.raises(error) as info:
        build()
    assert str(info.value).startswith(message)
