"""The meta collection: mapping in column order, its checks, its configuration round trip and the walk to features."""
import re

import pytest

from quorvel3.fieldkind import ColumnType
from quorvel3.meta import AffineMeta, CategoricalMeta, ConstantMeta, DatetimeMeta, MetaCollection
from quorvel3.meta.profilebook import iter_column_metas, iter_feature_metas, iter_value_metas, missing_value_col_of


def affine(name):
    return AffineMeta(name=name, observed_dtype=ColumnType.DOUBLE, quantiles=[0.5, 1.5])


def test_mapping_in_the_order_given():
    metas = [affine("z"), affine("a"), affine("m")]
    collection = MetaCollection(metas, 3)
    assert list(collection) == ["z", "a", "m"] and collection.metas == metas
    assert collection.metas is not collection.metas
    assert len(collection) == 3 and collection["a"] is metas[1] and collection.num_rows == 3
    assert "a" in collection and "b" not in collection
    assert list(collection.items()) == [(m.name, m) for m in metas]


def test_tuple_of_metas_is_accepted():
    assert list(MetaCollection(metas=(affine("a"),), num_rows=1)) == ["a"]


def test_unknown_column_raises_key_error():
    with pytest.raises(KeyError, match="b"):
        MetaCollection([affine("a")], 1)["b"]


@pytest.mark.parametrize(
    "call, message",
    [
        pytest.param(lambda gate: MetaCollection([affine("a")], 1)[1],
                     "Argument 'key' has incorrect type (expected str, got int)", id="index"),
        pytest.param(lambda gate: 1 in MetaCollection([affine("a")], 1),
                     "Argument 'key' has incorrect type (expected str, got int)", id="membership"),
        pytest.param(lambda gate: MetaCollection([affine("a")], True),
                     "Argument 'num_rows' has incorrect type (expected int, got bool)", id="num-rows-bool"),
        pytest.param(lambda gate: MetaCollection([affine("a")], 5.0),
                     "Argument 'num_rows' has incorrect type (expected int, got float)", id="num-rows-float"),
        pytest.param(lambda gate: MetaCollection.from_rowgate(gate, ({"name": "s"},)),
                     "Argument 'meta_overrides' has incorrect type (expected list, got tuple)", id="overrides-tuple"),
    ],
)
def test_argument_types_are_exact(fake_gate, call, message):
    with pytest.raises(TypeError, match=re.escape(message)):
        call(fake_gate({"s": (ColumnType.STRING, ["a", "b"])}))


def test_duplicate_names_are_refused_showing_the_distinct_names():
    with pytest.raises(ValueError) as info:
        MetaCollection([affine("a"), affine("b"), affine("a")], 3)
    message = str(info.value)
    assert message.startswith("Cannot create MetaCollection from Metas with the same name. Names given: {")
    assert message.count("'a'") == 1 and message.count("'b'") == 1


def test_num_rows_must_be_positive():
    with pytest.raises(ValueError, match=re.escape("Cannot create MetaCollection with num_rows=0. Must be strictly greater than 0.")):
        MetaCollection([affine("a")], 0)


def test_configuration_keys_and_order():
    config = MetaCollection([affine("b"), affine("a")], 7).get_config()
    assert list(config) == ["__class__", "metas", "num_rows"]
    assert config["__class__"] == "MetaCollection" and config["num_rows"] == 7
    assert list(config["metas"]) == ["b", "a"]
    assert config["metas"]["a"] == affine("a").get_config()


def test_every_kind_survives_the_collection_round_trip(sample_metas):
    collection = MetaCollection(list(sample_metas.values()), 10)
    rebuilt = MetaCollection.from_dict(collection.get_config())
    assert type(rebuilt) is MetaCollection and rebuilt.num_rows == 10
    assert list(rebuilt) == list(collection)
    for name, meta in collection.items():
        assert type(rebuilt[name]) is type(meta) and rebuilt[name] == meta
    assert rebuilt.get_config() == collection.get_config()


def test_from_dict_keys_by_the_names_inside_the_meta_dictionaries():
    config = MetaCollection([affine("a")], 1).get_config()
    config["metas"] = {"elsewhere": config["metas"]["a"]}
    assert list(MetaCollection.from_dict(config)) == ["a"]


@pytest.mark.parametrize(
    "spoil, error, match",
    [
        pytest.param(lambda d: d.update({"__class__": "Other"}), AssertionError, "config for the Other class",
                     id="other-class"),
        pytest.param(lambda d: d.pop("num_rows"), KeyError, "num_rows", id="no-num-rows"),
        pytest.param(lambda d: d["metas"]["a"].update({"__class__": "NoSuchMeta"}), KeyError, "NoSuchMeta",
                     id="unknown-meta-class"),
        pytest.param(lambda d: d["metas"]["a"].pop("__class__"), KeyError, "__class__", id="meta-without-class"),
    ],
)
def test_from_dict_failures(spoil, error, match):
    config = MetaCollection([affine("a")], 1).get_config()
    spoil(config)
    with pytest.raises(error, match=match):
        MetaCollection.from_dict(config)


def test_get_config_of_an_incomplete_meta_raises():
    with pytest.raises(ValueError, match="observed_dtype is a required property"):
        MetaCollection([CategoricalMeta(name="c")], 1).get_config()


def test_from_rowgate_profiles_every_column_with_the_given_settings(fake_gate):
    data = {
        "s": (ColumnType.STRING, ["a", "b", "a", "a"]),
        "i": (ColumnType.LONG, [1, 2, 3, 3]),
        "k": (ColumnType.STRING, ["x", "x", "x", "x"]),
    }
    collection = MetaCollection.from_rowgate(fake_gate(data), num_quantiles=3, min_num_unique=3)
    assert list(collection) == ["s", "i", "k"] and collection.num_rows == 4
    assert [type(m) for m in collection.metas] == [CategoricalMeta, AffineMeta, ConstantMeta]
    assert len(collection["i"].quantiles) == 3
    # With the default threshold of ten distinct values the integer column is categorical.
    assert type(MetaCollection.from_rowgate(fake_gate(data))["i"]) is CategoricalMeta


@pytest.mark.parametrize("overrides", [None, []], ids=["none", "empty"])
def test_from_rowgate_without_overrides(fake_gate, overrides):
    gate = fake_gate({"s": (ColumnType.STRING, ["a", "b"])})
    assert type(MetaCollection.from_rowgate(gate, overrides)["s"]) is CategoricalMeta


def test_from_rowgate_applies_overrides(fake_gate):
    gate = fake_gate({"i": (ColumnType.LONG, [1, 2, 3])})
    collection = MetaCollection.from_rowgate(gate, meta_overrides=[{"name": "i", "type": "AffineMeta"}])
    assert type(collection["i"]) is AffineMeta


def test_from_rowgate_refuses_a_table_without_columns(fake_gate):
    with pytest.raises(ValueError, match="Cannot extract meta information from a dataset with no columns"):
        MetaCollection.from_rowgate(fake_gate({}))


def test_from_rowgate_refuses_overrides_of_absent_columns_before_any_statistic(fake_gate):
    gate = fake_gate({"s": (ColumnType.STRING, ["a", "b"])})
    with pytest.raises(KeyError, match=re.escape("do not exist in the data interface: {'nope'}. Passed in via meta_overrides.")):
        MetaCollection.from_rowgate(gate, [{"name": "nope", "type": "AffineMeta"}])
    assert gate.log == []


def test_from_rowgate_needs_a_name_in_every_override(fake_gate):
    with pytest.raises(KeyError, match="name"):
        MetaCollection.from_rowgate(fake_gate({"s": (ColumnType.STRING, ["a", "b"])}), [{"type": "AffineMeta"}])


def test_a_profiled_pandas_table_round_trips():
    import numpy as np
    import pandas as pd

    from quorvel3.rowgate import PandasDataInterface

    rng = np.random.default_rng(0)
    frame = pd.DataFrame(
        {
            "id": np.arange(1000),
            "score": rng.normal(size=1000),
            "grade": rng.choice(["a", "b", None], size=1000),
            "when": pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 10**7, size=1000), unit="s"),
        }
    )
    collection = MetaCollection.from_rowgate(PandasDataInterface(frame), num_quantiles=20)
    assert collection.num_rows == 1000 and list(collection) == ["id", "score", "grade", "when"]
    assert collection["id"].intervals == [1] and len(collection["score"].quantiles) == 20
    rebuilt = MetaCollection.from_dict(collection.get_config())
    assert rebuilt.get_config() == collection.get_config()


def test_a_profiled_spark_table_round_trips_and_names_an_empty_column(spark):
    import datetime as dt

    from quorvel3.meta import DatetimeMeta
    from quorvel3.rowgate import SparkDataInterface

    rows = [
        ("a", 1.5, dt.date(2024, 1, 1)),
        ("b", None, dt.date(2024, 1, 2)),
        ("a", 2.5, None),
        ("b", 3.5, dt.date(2024, 1, 9)),
    ]
    df = spark.createDataFrame(rows, "s string, f double, d date")
    collection = MetaCollection.from_rowgate(SparkDataInterface(df), num_quantiles=5, min_num_unique=3)
    assert [type(m) for m in collection.metas] == [CategoricalMeta, AffineMeta, DatetimeMeta]
    assert collection["d"].unix_meta.observed_dtype == ColumnType.LONG and collection["d"].hour_meta is None
    assert collection["f"].gapprofile.proportion_missing == 0.25
    assert MetaCollection.from_dict(collection.get_config()).get_config() == collection.get_config()

    empty = spark.createDataFrame([(None,), (None,)], "e string")
    with pytest.raises(ValueError, match="^Column 'e' holds only missing values"):
        MetaCollection.from_rowgate(SparkDataInterface(empty))


def _both_backends_table():
    """One column per case of `SAME_METAS`, 24 rows, no value repeated often enough to be a spike."""
    import numpy as np
    import pandas as pd

    rng = np.random.default_rng(4)
    n = 24
    start = pd.Timestamp("2024-03-01")
    gaps = np.arange(n) % 8 == 3

    def with_gaps(values):
        return pd.Series(values).mask(gaps)

    return pd.DataFrame(
        {
            # Evenly spaced in row order: a step and a minimum (in any other order the in-memory
            # backend, which takes differences in row order, would find no step).
            "whole": np.arange(n) * 7.0 + 559.0,
            "whole gaps": with_gaps(rng.integers(0, 10**4, n).astype(float)),
            "wide whole": np.append(rng.permutation(n - 1), 0) * 1e10,
            "few whole": np.arange(n) % 3 * 2.0,
            "cents": np.round(rng.uniform(0, 100, n), 2),
            "cents gaps": with_gaps(np.round(rng.uniform(-50, 50, n), 2)),
            "tenths float32": np.float32(np.round(rng.uniform(0, 100, n), 1)),
            "fine": rng.normal(size=n),
            "hourly": start + pd.to_timedelta(rng.permutation(n) * 5, unit="h"),
            "minutes gaps": with_gaps(start + pd.to_timedelta(rng.integers(0, 10**5, n), unit="min")),
            "midnights": start + pd.to_timedelta(rng.permutation(n), unit="D"),
            "milliseconds": start + pd.to_timedelta(rng.integers(0, 10**9, n), unit="ms"),
        }
    )


def _comparable(config):
    """A meta configuration as both backends must give it. Quantiles are each backend's own estimate
    (interpolated between rows in memory, approximated on Spark), so only the largest is kept;
    categories come in each backend's own order; every missing marker (NaN, None, NA, NaT) is one."""
    import pandas as pd

    if isinstance(config, dict):
        config = {key: _comparable(value) for key, value in config.items()}
        if "quantiles" in config:
            config["quantiles"] = config["quantiles"][-1]
        for values, shares in (("categories", "frequencies"), ("possible_missing_values", "frequencies")):
            if values in config and shares in config:
                config[values] = sorted(zip(config.pop(values), config.pop(shares)), key=repr)
        return config
    if isinstance(config, list):
        return [_comparable(value) for value in config]
    return "missing" if config is None or config is pd.NA or config != config else config


@pytest.fixture(scope="module")
def both_backends_metas(spark):
    from pyspark.sql.types import DoubleType, FloatType, StructField, StructType, TimestampType

    from quorvel3.rowgate import PandasDataInterface, SparkDataInterface

    frame = _both_backends_table()
    spark_types = {"float64": DoubleType(), "float32": FloatType(), "datetime64[ns]": TimestampType()}
    schema = StructType([StructField(col, spark_types[frame[col].dtype.name]) for col in frame.columns])
    return {
        "pandas": MetaCollection.from_rowgate(PandasDataInterface(frame)),
        "spark": MetaCollection.from_rowgate(SparkDataInterface(spark.createDataFrame(frame, schema))),
    }


# Column, its meta's class, storage type and grid (a datetime's: those of its UNIX seconds).
SAME_METAS = [
    pytest.param("whole", AffineMeta, ColumnType.INTEGER, None, id="integer-valued-doubles"),
    pytest.param("whole_gaps", AffineMeta, ColumnType.INTEGER, None, id="integer-valued-doubles-gaps"),
    pytest.param("wide_whole", AffineMeta, ColumnType.LONG, None, id="integer-valued-doubles-beyond-32-bits"),
    pytest.param("few_whole", CategoricalMeta, ColumnType.INTEGER, None, id="few-integer-valued-doubles"),
    pytest.param("cents", AffineMeta, ColumnType.DOUBLE, 0.01, id="two-decimals"),
    pytest.param("cents_gaps", AffineMeta, ColumnType.DOUBLE, 0.01, id="two-decimals-gaps"),
    pytest.param("tenths_float32", AffineMeta, ColumnType.FLOAT, 0.1, id="float32-one-decimal"),
    pytest.param("fine", AffineMeta, ColumnType.DOUBLE, None, id="no-grid"),
    pytest.param("hourly", DatetimeMeta, ColumnType.DOUBLE, 3600.0, id="whole-hours"),
    pytest.param("minutes_gaps", DatetimeMeta, ColumnType.DOUBLE, 60.0, id="whole-minutes-gaps"),
    pytest.param("midnights", DatetimeMeta, ColumnType.DOUBLE, 86400.0, id="whole-days"),
    pytest.param("milliseconds", DatetimeMeta, ColumnType.DOUBLE, 0.001, id="milliseconds"),
]


@pytest.mark.parametrize("col, meta_class, observed_dtype, granularity", SAME_METAS)
def test_both_backends_profile_a_table_alike(both_backends_metas, col, meta_class, observed_dtype, granularity):
    pandas_meta, spark_meta = both_backends_metas["pandas"][col], both_backends_metas["spark"][col]
    assert _comparable(spark_meta.get_config()) == _comparable(pandas_meta.get_config())
    assert type(pandas_meta) is meta_class
    values = pandas_meta.unix_meta if meta_class is DatetimeMeta else pandas_meta
    assert values.observed_dtype == observed_dtype
    if meta_class is not CategoricalMeta:
        assert values.granularity == granularity


# Feature names of each sample meta: all of them, and those the network generates.
FEATURES = [
    ("missing", ["gaps"], ["gaps"]),
    ("affine", ["age"], ["age"]),
    ("affine-gaps", ["height", "height_missing_values"], ["height", "height_missing_values"]),
    ("categorical", ["colour"], ["colour"]),
    ("categorical-gaps", ["size", "size_missing_values"], ["size", "size_missing_values"]),
    ("boolean", ["flag"], ["flag"]),
    ("boolean-gaps", ["opt_in", "opt_in_missing_values"], ["opt_in", "opt_in_missing_values"]),
    ("constant", ["country"], ["country"]),
    ("constant-gaps", ["unit", "unit_missing_values"], ["unit", "unit_missing_values"]),
    ("timestamp", ["stamp", "stamp_hour", "stamp_dow", "stamp_month", "stamp_missing_values"],
     ["stamp", "stamp_missing_values"]),
    ("date", ["birthday", "birthday_dow", "birthday_day"], ["birthday"]),
]


@pytest.mark.parametrize("kind, features, generated", FEATURES, ids=[case[0] for case in FEATURES])
def test_feature_metas_of_one_meta(sample_metas, kind, features, generated):
    meta = sample_metas[kind]
    assert [feature.name for feature in iter_feature_metas(meta)] == features
    assert [feature.name for feature in iter_feature_metas(meta, generated_only=True)] == generated
    gapprofile = [meta.gapprofile] if meta.gapprofile is not None else []
    assert list(iter_value_metas(meta)) + gapprofile == list(iter_feature_metas(meta))


@pytest.mark.parametrize("kind", ["affine", "affine-gaps", "timestamp", "missing"])
def test_column_metas_are_the_meta_then_its_missing_value_meta(sample_metas, kind):
    meta = sample_metas[kind]
    gapprofile = [meta.gapprofile] if meta.gapprofile is not None else []
    assert list(iter_column_metas(meta)) == [meta] + gapprofile
    assert missing_value_col_of(meta) == (meta.gapprofile.name if gapprofile else None)


def test_datetime_features_are_its_own_sub_metas(sample_metas):
    meta = sample_metas["timestamp"]
    expected = [meta.unix_meta, meta.hour_meta, meta.dow_meta, meta.month_meta, meta.gapprofile]
    assert all(got is want for got, want in zip(iter_feature_metas(meta), expected, strict=True))
    # The column's missing-value meta, not the one nested in its UNIX part.
    assert list(iter_feature_metas(meta))[-1] is not meta.unix_meta.gapprofile


def test_collection_walks_its_columns_in_order(sample_metas):
    collection = MetaCollection(list(sample_metas.values()), 10)
    assert list(collection.iter_feature_metas()) == [f for m in sample_metas.values() for f in iter_feature_metas(m)]
    assert [f.name for f in collection.iter_feature_metas(generated_only=True)] == [
        name for _, _, generated in FEATURES for name in generated
    ]


def test_unset_calendar_part_fails_the_walk():
    meta = DatetimeMeta(name="t", unix_meta=affine("t"))
    with pytest.raises(ValueError, match="^dow_meta is a required property, but has not been set yet.$"):
        list(iter_feature_metas(meta))
    assert list(iter_feature_metas(meta, generated_only=True)) == [meta.unix_meta]
