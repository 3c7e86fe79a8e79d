"""SparkDataInterface on a real local Spark session: construction, statistics, batches, round trip."""
import datetime as dt
import math
import pickle
import re
from collections import Counter
from decimal import Decimal
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest
import tensorflow as tf
from pyspark.sql import DataFrame
from pyspark.sql.types import (
    BinaryType,
    BooleanType,
    ByteType,
    DateType,
    DayTimeIntervalType,
    DecimalType,
    DoubleType,
    FloatType,
    IntegerType,
    LongType,
    StringType,
    StructField,
    StructType,
    TimestampNTZType,
    TimestampType,
)

from quorvel3.fieldkind import ColumnType
from quorvel3.meta.profilebook import MetaCollection
from quorvel3.utils import aggregate_records
from quorvel3.rowgate.rowgates import flintgate
from quorvel3.rowgate.rowgates.flintgate import SparkDataInterface

NAN = float("nan")
UTC = dt.timezone.utc


def _frame(spark, fields, rows):
    return spark.createDataFrame(rows, StructType([StructField(name, kind, True) for name, kind in fields]))


def _key(value):
    # NaN never equals itself: give it a stable stand-in so rows compare as multisets.
    return "NaN" if isinstance(value, float) and math.isnan(value) else value


def _multiset(rows):
    return Counter(tuple(_key(value) for value in row) for row in rows)


def _gap(name, possible_missing_values):
    return SimpleNamespace(gapprofile=SimpleNamespace(name=name, possible_missing_values=possible_missing_values))


NO_GAP = SimpleNamespace(gapprofile=None)

TYPED_FIELDS = [
    ("i", IntegerType()),
    ("l", LongType()),
    ("f", FloatType()),
    ("d d", DoubleType()),
    ("s", StringType()),
    ("b", BooleanType()),
    ("ts", TimestampType()),
    ("ntz", TimestampNTZType()),
    ("dt", DateType()),
    ("iv", DayTimeIntervalType()),
]
TYPED_ROWS = [
    (1, 10, 1.5, 0.25, "a", True, dt.datetime(2021, 3, 4, 5, 6, 7, 500000, tzinfo=UTC),
     dt.datetime(2021, 3, 4, 5, 6, 7), dt.date(2021, 3, 4), dt.timedelta(days=1, seconds=3.25)),
    (2, None, NAN, None, "b", False, None, dt.datetime(1969, 12, 31, 23, 59, 59), None,
     dt.timedelta(seconds=-1)),
    (None, 30, None, NAN, None, None, dt.datetime(1970, 1, 1, tzinfo=UTC), None,
     dt.date(1970, 1, 2), None),
    (4, 40, 2.5, 1.0, "a", True, dt.datetime(2000, 2, 29, 23, 0, tzinfo=UTC),
     dt.datetime(2000, 2, 29), dt.date(2000, 2, 29), dt.timedelta(microseconds=7)),
    (2, 50, 1.5, 3.0, "ü", True, dt.datetime(1999, 12, 31, 12, 0, 0, 1, tzinfo=UTC),
     dt.datetime(2024, 7, 7, 7, 7, 7, 7), dt.date(1969, 12, 31), dt.timedelta(days=-3, hours=5)),
]


@pytest.fixture(scope="module")
def typed_df(spark):
    return _frame(spark, TYPED_FIELDS, TYPED_ROWS)


@pytest.fixture(scope="module")
def typed(typed_df):
    return SparkDataInterface(typed_df)


@pytest.fixture(scope="module")
def numbers(spark):
    fields = [
        ("x", DoubleType()), ("n", IntegerType()), ("s", StringType()), ("b", BooleanType()),
        ("void", DoubleType()), ("dt", DateType()), ("iv", DayTimeIntervalType()),
    ]
    rows = [
        (1.0, 5, "p", True, None, dt.date(1970, 1, 2), dt.timedelta(seconds=1)),
        (NAN, 1, "q", False, NAN, dt.date(1970, 1, 5), dt.timedelta(seconds=3)),
        (None, 3, "p", True, None, None, None),
        (1.0, 3, "r", True, None, dt.date(1970, 1, 2), dt.timedelta(seconds=1)),
        (3.0, None, None, None, NAN, dt.date(1970, 1, 1), dt.timedelta(seconds=2)),
    ]
    return SparkDataInterface(_frame(spark, fields, rows))


# --- construction -------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "quantile_error, shown", [(0, "0.0"), (1.0, "1.0"), (-0.5, "-0.5"), (1, "1.0")], ids=str
)
def test_quantile_error_outside_open_unit_interval_is_refused(typed_df, quantile_error, shown):
    with pytest.raises(ValueError, match=rf"^`quantile_error` must obey 0 < x < 1. Provided: {shown}$"):
        SparkDataInterface(typed_df, quantile_error=quantile_error)


@pytest.mark.parametrize("quantile_error", [0.5, 1e-9])
def test_quantile_error_inside_open_unit_interval_is_kept(spark, quantile_error):
    rowgate = SparkDataInterface(spark.range(3), True, quantile_error)
    assert rowgate._quantile_error == quantile_error


def test_names_are_cleaned_and_mapped_back(typed):
    assert typed.columns == ["i", "l", "f", "d_d", "s", "b", "ts", "ntz", "dt", "iv"]
    assert typed.column_name_mapping["d_d"] == "d d"
    assert typed.column_name_mapping["i"] == "i"
    assert typed.raw_dataframe.columns == typed.columns
    assert typed.columns is typed.columns


def test_a_backtick_inside_a_name_is_cleaned_away(spark):
    rowgate = SparkDataInterface(spark.createDataFrame([(1,)], ["a`b"]))
    assert rowgate.columns == ["a_b"]
    assert rowgate.column_name_mapping == {"a_b": "a`b"}


def test_names_with_dots_are_taken_literally(spark):
    df = spark.createDataFrame(
        [(1.0, dt.date(2024, 1, 1)), (None, None), (3.0, dt.date(2024, 1, 3))], "`a.b` double, `d.t` date"
    )
    rowgate = SparkDataInterface(df, auto_repartition=False)
    assert rowgate.columns == ["a.b", "d.t"]
    assert (rowgate.get_min_value("a.b"), rowgate.get_max_value("a.b")) == (1.0, 3.0)
    assert rowgate.get_missing_value_count("a.b") == 1 and rowgate.get_nunique("a.b") == 2
    assert rowgate.get_unique_diff("a.b") == [2.0] and sorted(rowgate.get_categories("a.b")) == [1.0, 3.0]
    assert rowgate.get_quantiles(("a.b", "d.t"), 2)["d.t"][-1] == 1704240000
    expanded = rowgate.expand_datetime("d.t", ["day"])
    assert expanded.columns == ["d.t_day"] and [row[0] for row in expanded.collect()] == [1, None, 3]
    assert rowgate._apply_spark_postprocessing(rowgate._df).collect() == df.collect()


def test_construction_runs_one_count_and_num_rows_is_kept(spark, typed_df, spark_jobs):
    spark_jobs.new()
    typed_df.count()
    count_jobs = spark_jobs.new()
    rowgate = SparkDataInterface(typed_df)
    assert spark_jobs.new() == count_jobs
    assert rowgate.num_rows == 5 and rowgate.num_rows == 5
    assert spark_jobs.new() == 0


def test_empty_frame_is_refused(spark):
    with pytest.raises(ValueError, match="^The PySpark DataFrame is empty. Cannot create SparkDataInterface.$"):
        SparkDataInterface(_frame(spark, [("a", LongType())], []))


@pytest.mark.parametrize(
    "kind, value",
    [(ByteType(), 1), (DecimalType(5, 2), Decimal("1.25")), (BinaryType(), bytearray(b"x"))],
    ids=["byte", "decimal", "binary"],
)
def test_unsupported_types_are_refused(spark, kind, value):
    df = _frame(spark, [("a", kind)], [(value,)])
    with pytest.raises(KeyError, match=re.escape(f"Unknown dtype '{kind}'; dtype not supported.")):
        SparkDataInterface(df)


@pytest.mark.parametrize("auto_repartition, partitions", [(True, 10), (False, 1)])
def test_repartitioning_uses_five_times_the_default_parallelism(spark, auto_repartition, partitions):
    rowgate = SparkDataInterface(spark.range(0, 4, numPartitions=1), auto_repartition=auto_repartition)
    assert rowgate._get_ideal_num_partitions() == 5 * spark.sparkContext.defaultParallelism == 10
    assert rowgate.raw_dataframe.rdd.getNumPartitions() == partitions


def _shuffles(df):
    """Number of round-robin repartitions into ten partitions in the frame's plan."""
    return str(df._jdf.queryExecution().analyzed()).count("Repartition 10, true")


@pytest.mark.parametrize(
    "derive, repartitions",
    [
        (lambda df: df, 1),
        (lambda df: df.repartition(10), 1),
        (lambda df: df.repartition(10).withColumnRenamed("n", "m").select("m"), 1),
        (lambda df: df.repartition(10).filter("n > 0"), 2),
        (lambda df: df.repartition(10, "n"), 1),
        (lambda df: df.repartition(9), 1),
        (lambda df: df.repartition(10).coalesce(10), 2),
    ],
    ids=["fresh", "already-spread", "projection-of-spread", "filtered", "by-column", "other-count", "coalesced"],
)
def test_frames_already_spread_evenly_are_not_shuffled_again(spark, derive, repartitions, spark_jobs):
    df = derive(spark.range(0, 40, numPartitions=1).withColumnRenamed("id", "n"))
    spark_jobs.new()
    df.count()
    count_jobs = spark_jobs.new()
    rowgate = SparkDataInterface(df)
    # Deciding whether to repartition reads the plan only: construction still runs just the count.
    assert spark_jobs.new() == count_jobs
    assert rowgate.raw_dataframe.rdd.getNumPartitions() == 10
    assert _shuffles(rowgate.raw_dataframe) == repartitions


def test_calendar_frame_keeps_its_one_shuffle_and_its_values(spark):
    stamps = [dt.datetime(2024, 1, 1 + i % 28, i % 24, tzinfo=UTC) for i in range(60)] + [None]
    df = _frame(spark, [("ts", TimestampType())], [(stamp,) for stamp in stamps])
    expanded = SparkDataInterface(df).expand_datetime(col="ts", exogenous_features=["hour", "day"])
    calendar = SparkDataInterface(expanded)
    assert _shuffles(calendar.raw_dataframe) == 1 and calendar.raw_dataframe.rdd.getNumPartitions() == 10
    assert calendar.num_rows == 61 and calendar.get_missing_value_count("ts_hour") == 1
    assert sorted(calendar.get_categories("ts_hour")) == list(range(24))
    assert sorted(calendar.get_categories("ts_day")) == list(range(1, 29))
    assert sum(calendar.get_frequencies("ts_day")) == pytest.approx(1.0)


def test_schemas_and_missing_value_lists(typed):
    assert typed._schema_raw == dict((name if name != "d d" else "d_d", kind) for name, kind in TYPED_FIELDS)
    assert typed._schema == {
        "i": IntegerType(), "l": LongType(), "f": FloatType(), "d_d": DoubleType(), "s": StringType(),
        "b": BooleanType(), "ts": DoubleType(), "ntz": DoubleType(), "dt": LongType(), "iv": LongType(),
    }
    lists = typed.missing_values_column_map
    assert list(lists) == typed.columns
    assert [lists[col] for col in ("dt", "iv", "s")] == [[None], [None], [None]]
    assert math.isnan(lists["ts"][0]) and lists["ts"][1:] == [None]
    lists["i"].append(99)
    assert lists["l"] == [None] and SparkDataInterface._missing_values_type_map[IntegerType()] == [None]
    lists["i"].pop()


@pytest.mark.parametrize(
    "missing_values, expected",
    [([np.nan, None], [True, True, False]), ([None], [True, False, False]), ([np.nan], [False, True, False])],
    ids=["nan-and-null", "null", "nan"],
)
def test_missing_condition_of_a_double_column(spark, missing_values, expected):
    df = spark.createDataFrame([(None,), (NAN,), (0.0,)], "x double")
    rows = df.select(flintgate._missing_condition(df["x"], missing_values)).collect()
    assert [row[0] for row in rows] == expected


def test_missing_condition_of_the_types_lists(spark):
    df = spark.createDataFrame([(None, None), (NAN, 1), (0.0, 0)], "x double, n int")
    lists = SparkDataInterface._missing_values_type_map
    missing = df.select(
        flintgate._missing_condition(df["x"], lists[DoubleType()]).alias("x"),
        flintgate._missing_condition(df["n"], lists[IntegerType()]).alias("n"),
    )
    assert [tuple(row) for row in missing.collect()] == [(True, True), (True, False), (False, False)]


# --- argument types -----------------------------------------------------------------------------

def _call(method, *args, **kwargs):
    return lambda rowgate: getattr(rowgate, method)(*args, **kwargs)


@pytest.mark.parametrize(
    "call, message",
    [
        (_call("get_quantiles", ["x"], 2), "Argument 'cols' has incorrect type"),
        (_call("get_quantiles", ("x",), 2.0), "Argument 'num_quantiles' has incorrect type"),
        (_call("get_nunique", 1), "Argument 'col' has incorrect type"),
        (_call("get_min_value", None), "Argument 'col' has incorrect type"),
        (_call("expand_datetime", "dt", ("day",)), "Argument 'exogenous_features' has incorrect type"),
        (_call("_generate_data", profilebook={"n": NO_GAP}, batch_size=4.0), "Argument 'batch_size' has incorrect type"),
        (_call("process_data_row", [1], {}, {}), "Argument 'row' has incorrect type"),
        (_call("process_data_row", {}, [], {}), "Argument 'schema' has incorrect type"),
        (_call("from_tensors", [], {}, spark=None), "Argument 'tensors' has incorrect type"),
    ],
    ids=["cols-list", "float-count", "int-col", "none-col", "tuple-features", "float-batch-size", "list-row",
         "list-schema", "list-tensors"],
)
def test_arguments_of_the_wrong_type(numbers, call, message):
    with pytest.raises(TypeError, match=message):
        call(numbers)


# --- statistics ---------------------------------------------------------------------------------

def test_value_statistics_of_a_double_column(numbers):
    categories = numbers.get_categories("x")
    frequencies = numbers.get_frequencies("x")
    assert dict(zip(categories, frequencies)) == pytest.approx({1.0: 2 / 3, 3.0: 1 / 3})
    assert numbers.get_min_value("x") == 1.0
    assert numbers.get_max_value("x") == 3.0
    assert sorted(numbers.get_unique_diff("x")) == [0.0, 2.0]
    assert numbers.get_nunique("x") == 2


def test_value_statistics_of_integer_and_temporal_columns(numbers):
    assert sorted(numbers.get_unique_diff("n")) == [0, 2]
    assert numbers.get_quantiles(("n",), 1) == {"n": [5]}
    assert isinstance(numbers.get_quantiles(("n",), 1)["n"][0], int)
    assert (numbers.get_min_value("dt"), numbers.get_max_value("dt")) == (0, 4 * 86400)
    assert sorted(numbers.get_unique_diff("dt")) == [0, 86400, 3 * 86400]
    assert (numbers.get_min_value("iv"), numbers.get_max_value("iv")) == (1_000_000, 3_000_000)


def test_quantiles_of_several_columns_in_one_call(numbers):
    quantiles = numbers.get_quantiles(("x", "n"), 4)
    assert list(quantiles) == ["x", "n"]
    assert quantiles["x"][-1] == 3.0 and len(quantiles["x"]) == 4
    assert quantiles["n"] == sorted(quantiles["n"]) and quantiles["n"][-1] == 5.0


def test_boolean_and_string_columns_have_categories(numbers):
    assert dict(zip(numbers.get_categories("b"), numbers.get_frequencies("b"))) == {True: 0.75, False: 0.25}
    assert sorted(numbers.get_categories("s")) == ["p", "q", "r"]


@pytest.mark.parametrize(
    "method, col, message",
    [
        ("get_min_value", "b", "^Cannot calculate min for column 'b' which has type boolean.$"),
        ("get_max_value", "b", "^Cannot calculate max for column 'b' which has type boolean.$"),
        ("get_unique_diff", "b", "^Cannot calculate diffs for column 'b' which has type boolean.$"),
        ("get_min_value", "void", "^Cannot get min for column 'void' which contains no numerical"),
        ("get_max_value", "void", "^Cannot get max for column 'void' which contains no numerical"),
        ("get_unique_diff", "void", "^Cannot calculate diffs for column 'void' which contains no numerical"),
    ],
    ids=["boolean-min", "boolean-max", "boolean-diffs", "only-missing-min", "only-missing-max", "only-missing-diffs"],
)
def test_columns_without_numbers_have_no_numeric_statistics(numbers, method, col, message):
    with pytest.raises(ValueError, match=message):
        getattr(numbers, method)(col)


@pytest.mark.parametrize(
    "cols, message",
    [
        (("s", "b"), "^Cannot calculate quantiles for column 's' which has type string.\n"
                     "Cannot calculate quantiles for column 'b' which has type boolean.$"),
        (("s", "void"), "^Cannot calculate quantiles for column 'void' which contains no numerical values.$"),
    ],
    ids=["types-gathered", "no-values-first"],
)
def test_quantile_errors(numbers, cols, message):
    with pytest.raises(ValueError, match=message):
        numbers.get_quantiles(cols, 4)


@pytest.mark.parametrize("num_quantiles", [0, -2])
def test_quantiles_need_a_positive_count(numbers, num_quantiles):
    with pytest.raises(ValueError, match=rf"^`num_quantiles` must be greater than 0. Provided: {num_quantiles}$"):
        numbers.get_quantiles(("x",), num_quantiles)


def test_a_column_of_only_missing_values_has_no_categories(numbers):
    assert numbers.get_categories("void") == []
    with pytest.raises(ValueError, match="^Cannot get frequencies for column 'void' which only contains missing"):
        numbers.get_frequencies("void")


@pytest.mark.parametrize(
    "method, args, text",
    [
        ("get_quantiles", (("x", "zz"), 2), "Cannot fetch quantiles for columns that are not in the dataset."),
        ("get_categories", ("zz",), "Cannot fetch categories for columns that are not in the dataset."),
        ("get_frequencies", ("zz",), "Cannot fetch frequencies for columns that are not in the dataset."),
        ("get_unique_diff", ("zz",), "Cannot fetch diffs for columns that are not in the dataset."),
        ("get_min_value", ("zz",), "Cannot get min value for columns that are not in the dataset."),
        ("get_max_value", ("zz",), "Cannot get max value for columns that are not in the dataset."),
        ("get_nunique", ("zz",), "Cannot fetch nunique for columns that are not in the dataset."),
        ("get_missing_value_count", ("zz",), "Cannot fetch nan count for columns that are not in the dataset."),
        ("get_column_dtype", ("zz",), "Cannot fetch dtype for columns that are not in the dataset."),
    ],
    ids=["quantiles", "categories", "frequencies", "diffs", "min", "max", "nunique", "count", "dtype"],
)
def test_absent_columns_are_named(numbers, method, args, text):
    with pytest.raises(KeyError, match=rf"\{{'zz'\}}. {text}"):
        getattr(numbers, method)(*args)


@pytest.mark.parametrize(
    "method, args",
    [
        ("get_quantiles", (("x",), 3)), ("get_categories", ("n",)), ("get_frequencies", ("n",)),
        ("get_min_value", ("n",)), ("get_max_value", ("n",)), ("get_nunique", ("s",)),
        ("get_missing_value_count", ("s",)), ("get_missing_value_frequencies", ("s",)),
    ],
    ids=["quantiles", "categories", "frequencies", "min", "max", "nunique", "count", "missing-frequencies"],
)
def test_memoised_statistics_run_no_second_job(numbers, spark_jobs, method, args):
    first = getattr(numbers, method)(*args)
    spark_jobs.new()
    assert getattr(numbers, method)(*args) is first
    assert spark_jobs.new() == 0


def test_differences_are_not_memoised(numbers, spark_jobs):
    numbers.get_unique_diff("n")
    spark_jobs.new()
    numbers.get_unique_diff("n")
    assert spark_jobs.new() > 0


def test_quantiles_asked_in_either_form_run_one_job(numbers, spark_jobs):
    numbers.get_missing_value_count("x")
    spark_jobs.new()
    positional = numbers.get_quantiles(("x", "dt"), 5)
    assert spark_jobs.new() == 1
    assert numbers.get_quantiles(cols=("x", "dt"), num_quantiles=5) is positional
    assert spark_jobs.new() == 0


# --- statistics of several columns in one pass ------------------------------------------------------

PASS_FIELDS = [
    ("x", DoubleType()), ("f", FloatType()), ("n", IntegerType()), ("l", LongType()), ("s", StringType()),
    ("b", BooleanType()),
]
PASS_ROWS = [
    (1.0, 0.5, 3, 10, "a", True), (NAN, NAN, None, 7, None, None), (None, 0.5, 3, -2, "b", False),
    (4.5, None, -1, 2**40, "a", True), (1.0, 2.0, 8, 10, "", True), (NAN, -1.0, 0, None, "a", False),
]


@pytest.fixture(scope="module")
def several(spark):
    return SparkDataInterface(_frame(spark, PASS_FIELDS, PASS_ROWS))


def _values(col):
    return [row[[name for name, _ in PASS_FIELDS].index(col)] for row in PASS_ROWS]


def test_categories_of_several_columns_in_one_pass_are_each_columns_own(several, spark_jobs):
    cols = [name for name, _ in PASS_FIELDS]
    spark_jobs.new()
    counts = several._count_categories(cols)
    assert spark_jobs.new() <= 2
    for col in cols:
        # The plain rule: every value counted, nulls under None and all NaN under one key.
        assert {_key(value): count for value, count in counts[col].items()} == Counter(map(_key, _values(col)))


def test_differences_of_several_columns_in_one_pass_are_each_columns_own(several):
    cols = ["x", "f", "n", "l"]
    diffs = several._unique_diffs(cols)
    for col in cols:
        ordered = sorted(value for value in _values(col) if value is not None and not math.isnan(value))
        assert sorted(diffs[col]) == sorted({high - low for low, high in zip(ordered, ordered[1:])})
    assert all(isinstance(value, int) for value in diffs["n"] + diffs["l"])


def _profile_block(copies):
    """`copies` times: a double with gaps, a text, a boolean, a few-valued and an all-distinct integer."""
    fields, rows = [], [[] for _ in range(12)]
    for copy in range(copies):
        fields += [(f"x{copy}", DoubleType()), (f"s{copy}", StringType()), (f"b{copy}", BooleanType()),
                   (f"n{copy}", IntegerType()), (f"id{copy}", LongType())]
        for i, row in enumerate(rows):
            row += [None if i % 5 == 0 else NAN if i % 7 == 0 else i * 0.5 + copy, f"t{i % 3}", i % 2 == 0,
                    i % 4, 3 * i + copy]
    return fields, [tuple(row) for row in rows]


def _dated_block(copies):
    """`copies` times: a timestamp with gaps and a date, beside one text column."""
    fields, rows = [("s", StringType())], [[f"t{i % 3}"] for i in range(12)]
    for copy in range(copies):
        fields += [(f"ts{copy}", TimestampType()), (f"d{copy}", DateType())]
        for i, row in enumerate(rows):
            row += [None if i % 5 == 0 else dt.datetime(2024, 1 + i % 3, 1 + i, i + copy, tzinfo=UTC),
                    dt.date(2020 + copy, 1 + i % 12, 1 + i % 4)]
    return fields, [tuple(row) for row in rows]


@pytest.mark.parametrize("block", [_profile_block, _dated_block], ids=["mixed-columns", "datetime-columns"])
def test_profiling_runs_as_many_jobs_for_many_columns_as_for_few(spark, spark_jobs, block):
    # Datetime columns' calendar parts are counted with the table's categories, not a grouping each.
    jobs = {}
    for copies in (1, 3):
        df = _frame(spark, *block(copies))
        df.count()
        spark_jobs.new()
        profilebook = MetaCollection.from_rowgate(rowgate=SparkDataInterface(df))
        jobs[copies] = spark_jobs.new()
        assert [meta.name for meta in profilebook.metas] == df.columns
        if block is _dated_block:
            assert sorted(profilebook["d0"].month_meta.categories) == list(range(1, 13))
    assert jobs[3] == jobs[1]


def _first_questions(rowgate, block):
    """Profiling's first questions of quantiles, grids, differences and categories of a two-copy block."""
    if block is _profile_block:
        continuous, spaced, grid, category = ("x0", "id0", "x1", "id1"), "id0", "x0", "s0"
    else:
        continuous, spaced, grid, category = ("ts0", "d0", "ts1", "d1"), "d0", "ts0", "s"
    return (
        rowgate.get_quantiles(continuous, 100), rowgate.get_granularity(grid), rowgate.get_unique_diff(spaced),
        rowgate.get_categories(category), rowgate.get_frequencies(category),
    )


@pytest.mark.parametrize("block", [_profile_block, _dated_block], ids=["mixed-columns", "datetime-columns"])
def test_the_passes_run_beside_the_distinct_count_answer_as_their_own_jobs(spark, spark_jobs, block):
    df = _frame(spark, *block(2))
    ahead, alone = SparkDataInterface(df), SparkDataInterface(df)
    whole = "n0" if block is _profile_block else "d0"
    for rowgate in (ahead, alone):
        rowgate.get_nunique(whole)
    # What `alone` worked out beside its count is dropped: each of its questions runs its own job.
    alone._passes_ahead.clear()
    del alone.__dict__["_quantiles_ahead"], alone.__dict__["_grid_flags"]
    spark_jobs.new()
    answers = _first_questions(ahead, block)
    assert spark_jobs.new() == 0
    assert _first_questions(alone, block) == answers
    assert spark_jobs.new() > 0


def test_a_columns_quantiles_are_the_same_whatever_columns_share_its_job(spark):
    # Enough rows for the summaries to approximate, in one partition: Spark merges the summaries of
    # several in the order their tasks finish, which with tied values can move a quantile.
    rows = [(math.sin(i) * 100, (i * 7919) % 1000, None if i % 9 == 0 else float(i % 97)) for i in range(3000)]
    df = _frame(spark, [("a", DoubleType()), ("b", LongType()), ("c", DoubleType())], rows).coalesce(1)
    rowgate = SparkDataInterface(df, auto_repartition=False)
    together = rowgate._quantiles_of(["a", "b", "c"], 100)
    for col in together:
        assert rowgate._quantiles_of([col], 100)[col] == together[col]


def test_a_calendar_frame_takes_its_rows_and_gaps_from_its_column_and_counts_its_parts_at_once(spark, spark_jobs):
    stamps = [dt.datetime(2024, 3, 1 + i % 9, i % 5, tzinfo=UTC) for i in range(20)] + [None, None]
    rowgate = SparkDataInterface(_frame(spark, [("ts", TimestampType())], [(stamp,) for stamp in stamps]))
    calendar = SparkDataInterface(rowgate.expand_datetime("ts", ["hour", "day", "month"]))
    spark_jobs.new()
    assert calendar.num_rows == 22 and calendar.get_missing_value_count("ts_hour") == 2
    assert spark_jobs.new() == 0
    assert sorted(calendar.get_categories("ts_day")) == list(range(1, 10))
    assert spark_jobs.new() > 0
    assert sorted(calendar.get_categories("ts_hour")) == list(range(5)) and calendar.get_categories("ts_month") == [3]
    assert spark_jobs.new() == 0


def test_a_copy_without_rows_keeps_no_frame_and_nothing_counted_ahead(spark):
    rowgate = SparkDataInterface(_frame(spark, *_profile_block(1)))
    rowgate.get_categories("s0")
    rowgate.get_unique_diff("x0")
    assert rowgate._category_counts and rowgate._pending_diffs
    empty = rowgate.without_rows()
    assert [name for name, value in vars(empty).items() if isinstance(value, DataFrame)] == []
    assert empty._category_counts == {} and empty._pending_diffs == {}


# --- missing values -----------------------------------------------------------------------------

@pytest.fixture(scope="module")
def gaps(spark):
    values = [NAN, NAN, NAN, None, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0]
    rows = [(x, i, i + 0.5 if i != 2 else None, "ts") for i, x in enumerate(values)]
    df = _frame(spark, [("x", DoubleType()), ("full", IntegerType()), ("y", DoubleType()), ("s", StringType())], rows)
    return SparkDataInterface(df.withColumn("t", df["y"].cast("timestamp")))


def test_missing_value_statistics_come_from_one_pass(spark, gaps, spark_jobs):
    spark_jobs.new()
    assert gaps.get_missing_value_count("x") == 4
    # Counted by construction's one pass already, with the rows and the whole-number columns.
    assert spark_jobs.new() == 0
    unique = gaps.get_unique_missing_values("x")
    assert math.isnan(unique[0]) and unique[1:] == [None]
    assert gaps.get_missing_value_frequencies("x") == [0.75, 0.25]
    assert gaps.get_unique_missing_values("y") == [None] and gaps.get_missing_value_frequencies("y") == [1.0]
    assert list(gaps._missing_value_frequency_map["y"].values()) == [0.0, 1.0]
    assert gaps.get_unique_missing_values("t") == [None]
    assert gaps.get_missing_value_count("full") == 0
    assert gaps.get_missing_value_count(col="x") == 4
    assert spark_jobs.new() == 0
    counts = gaps._missing_value_count_map["x"]
    assert list(counts.values()) == [3, 1]


@pytest.mark.parametrize("method", ["get_unique_missing_values", "get_missing_value_frequencies"])
def test_a_column_without_missing_values_has_no_kinds(gaps, method):
    with pytest.raises(KeyError, match="full"):
        getattr(gaps, method)("full")


def test_nunique_leaves_missing_values_out(spark):
    rowgate = SparkDataInterface(spark.createDataFrame([(1.0,), (1.0,), (NAN,), (None,), (2.0,)], "x float"))
    assert rowgate.get_nunique("x") == 2


def test_column_dtypes_are_those_of_the_input(typed):
    assert {col: typed.get_column_dtype(col) for col in typed.columns} == {
        "i": ColumnType.INTEGER, "l": ColumnType.LONG, "f": ColumnType.FLOAT, "d_d": ColumnType.DOUBLE,
        "s": ColumnType.STRING, "b": ColumnType.BOOLEAN, "ts": ColumnType.DATETIME, "ntz": ColumnType.DATETIME,
        "dt": ColumnType.DATE, "iv": ColumnType.LONG,
    }


# --- temporal conversion ------------------------------------------------------------------------

def test_temporal_columns_become_numbers_and_come_back(spark, typed_df):
    typed = SparkDataInterface(typed_df, auto_repartition=False)
    rows = typed._df.select("ts", "ntz", "dt", "iv").collect()
    assert [tuple(row) for row in rows][2:4] == [
        (0.0, None, 86400, None),
        (951865200.0, 951782400.0, 951782400, 7),
    ]
    assert rows[0]["iv"] == 86400 * 1_000_000 + 3_250_000
    assert rows[1]["ntz"] == -1.0 and rows[1]["iv"] == -1_000_000
    back = typed._apply_spark_postprocessing(typed._df)
    assert back.schema == typed.raw_dataframe.schema
    assert _multiset(back.collect()) == _multiset(typed.raw_dataframe.collect())


def test_interval_microseconds_convert_back_to_the_same_interval(spark, typed):
    df = spark.createDataFrame([(93_603_250_000,), (-1,), (None,)], "iv long")
    back = SparkDataInterface._postprocess_timedelta_column(df, "iv").collect()
    assert [row["iv"] for row in back] == [
        dt.timedelta(days=1, hours=2, seconds=3.25), dt.timedelta(microseconds=-1), None,
    ]


@pytest.mark.parametrize(
    "convert, df_schema, message",
    [
        (lambda df: SparkDataInterface._preprocess_datetime_column(df, "a", StringType()), "a string",
         "Cannot run datetime preprocessing on column a of type StringType()"),
        (lambda df: SparkDataInterface._preprocess_timedelta_column(df, "a"), "a long",
         "Cannot run timedelta preprocessing on column a of type LongType()"),
        (lambda df: SparkDataInterface._postprocess_timedelta_column(df, "a"), "a double",
         "Cannot run timedelta postprocessing on column a of type DoubleType()"),
    ],
    ids=["datetime-pre", "timedelta-pre", "timedelta-post"],
)
def test_temporal_conversions_check_their_column_type(spark, convert, df_schema, message):
    with pytest.raises(AssertionError, match=message.replace("(", r"\(").replace(")", r"\)")):
        convert(spark.createDataFrame([], df_schema))


def test_expand_datetime_matches_the_in_memory_calendar(spark):
    instants = [
        dt.datetime(2024, 1, 1, 13, 45, 10, tzinfo=UTC),  # a Monday
        dt.datetime(2024, 1, 7, 0, 0, 59, tzinfo=UTC),  # a Sunday
        dt.datetime(1969, 12, 31, 23, 59, 59, 500000, tzinfo=UTC),
        dt.datetime(2000, 2, 29, 23, 30, tzinfo=UTC),
        None,
    ]
    df = spark.createDataFrame([(t, t.date() if t else None) for t in instants], "ts timestamp, d date")
    rowgate = SparkDataInterface(df, auto_repartition=False)
    features = ["second", "minute", "hour", "dow", "day", "month", "year"]
    expected = pd.Series([t.replace(tzinfo=None) if t else None for t in instants], dtype="datetime64[ns]")
    expected_rows = [
        tuple(None if pd.isna(v) else int(v) for v in row)
        for row in zip(expected.dt.second, expected.dt.minute, expected.dt.hour, expected.dt.dayofweek,
                       expected.dt.day, expected.dt.month, expected.dt.year)
    ]
    spark.conf.set("spark.sql.session.timeZone", "America/New_York")
    try:
        expanded = rowgate.expand_datetime(col="ts", exogenous_features=features)
        rows = [tuple(row) for row in expanded.collect()]
    finally:
        spark.conf.set("spark.sql.session.timeZone", "UTC")
    assert expanded.columns == [f"ts_{feature}" for feature in features]
    assert rows == expected_rows
    assert {field.dataType for field in expanded.schema.fields} == {IntegerType()}
    dates = [tuple(row) for row in rowgate.expand_datetime("d", ["hour", "dow", "day", "month", "year"]).collect()]
    assert dates == [(0,) + row[3:] if row[0] is not None else row[2:] for row in expected_rows]


def test_expand_datetime_names_and_order(spark):
    df = spark.createDataFrame([(dt.date(2024, 1, 6), 1)], "ts date, ts_month int")
    rowgate = SparkDataInterface(df)
    expanded = rowgate.expand_datetime("ts", ["month", "dow"])
    assert expanded.columns == ["ts_month_1", "ts_dow"]
    assert [tuple(row) for row in expanded.collect()] == [(1, 5)]
    empty = rowgate.expand_datetime("ts", [])
    assert empty.columns == [] and empty.count() == 1


@pytest.mark.parametrize(
    "col, features, message",
    [
        ("s", ["day"], "^Cannot expand column s which has type string$"),
        ("iv", ["day"], "^Cannot expand column iv which has type daytimeinterval$"),
        ("ts", ["week"], r"^Cannot expand column ts with exogenous features \['week'\]. Valid exogenous features are "
                         r"\['second', 'minute', 'hour', 'dow', 'day', 'month', 'year'\]$"),
    ],
    ids=["string", "interval", "unknown-feature"],
)
def test_expand_datetime_errors(typed, col, features, message):
    with pytest.raises(ValueError, match=message):
        typed.expand_datetime(col, features)


# --- batches ------------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def ten(spark):
    return SparkDataInterface(spark.range(10).withColumnRenamed("id", "n"), auto_repartition=False)


@pytest.mark.parametrize("batch_size, batches", [(4, [[0, 1, 2, 3], [4, 5, 6, 7]]), (10, [list(range(10))])])
def test_batches_are_whole(ten, batch_size, batches):
    got = [batch["n"].tolist() for batch in ten._generate_data(profilebook={"n": NO_GAP}, batch_size=batch_size)]
    assert got == batches


@pytest.mark.parametrize(
    "batch_size, message",
    [
        (11, r"^Batch size 11 is larger than the number of rows in the dataset \(10\).$"),
        (0, "^Batch size 0 is smaller than 1. Please pass a batch size of at least 1.$"),
        (-3, "^Batch size -3 is smaller than 1. Please pass a batch size of at least 1.$"),
    ],
    ids=["too-large", "zero", "negative"],
)
def test_bad_batch_sizes_fail_on_the_first_request_without_a_scan(spark, ten, batch_size, message, spark_jobs):
    generator = ten._generate_data(profilebook={"n": NO_GAP}, batch_size=batch_size)
    spark_jobs.new()
    with pytest.raises(ValueError, match=message):
        next(generator)
    assert spark_jobs.new() == 0


def test_partitions_fetched_ahead_come_in_row_order_and_a_pass_may_stop_early(spark):
    rowgate = SparkDataInterface(spark.range(0, 40, 1, 9).withColumnRenamed("id", "n"), auto_repartition=False)
    rows = [row.n for row in rowgate._df.toLocalIterator(prefetchPartitions=False)]
    for batch_size in (3, 7, 40):
        got = [batch["n"].tolist() for batch in rowgate._generate_data(profilebook={"n": NO_GAP}, batch_size=batch_size)]
        assert got == [rows[start:start + batch_size] for start in range(0, 40 - 40 % batch_size, batch_size)]
    stopped = rowgate._generate_data(profilebook={"n": NO_GAP}, batch_size=4)
    assert next(stopped)["n"].tolist() == rows[:4]
    stopped.close()
    assert len(list(rowgate._generate_data(profilebook={"n": NO_GAP}, batch_size=4))) == 10


@pytest.mark.parametrize(
    "kind, value, possible, expected",
    [
        (DoubleType(), None, [None], (0.0, 1)),
        (DoubleType(), NAN, [NAN], (0.0, 1)),
        (DoubleType(), NAN, [NAN, None], (0.0, 1)),
        (DoubleType(), None, [NAN, None], (0.0, 2)),
        (DoubleType(), 2.5, [NAN, None], (2.5, 0)),
        (IntegerType(), None, [None], (0, 1)),
        (LongType(), None, [None], (0, 1)),
        (StringType(), None, [None], ("\ufffd", 1)),
        (BooleanType(), None, [None], (False, 1)),
    ],
    ids=["double-null", "double-nan", "nan-of-both", "null-of-both", "present", "int", "date-as-long",
         "string", "bool"],
)
def test_rows_code_their_missing_values(kind, value, possible, expected):
    record = SparkDataInterface.process_data_row(
        {"c": value, "other": None}, {"c": kind, "other": LongType()}, {"c": _gap("c_mv", possible), "other": NO_GAP}
    )
    assert list(record) == ["c", "c_mv", "other"]
    assert (record["c"], record["c_mv"]) == expected and record["other"] is None


def _gap_profilebook(rowgate, possible):
    profilebook = {col: NO_GAP for col in rowgate.columns}
    profilebook.update({col: _gap(f"{col}_mv", possible) for col in ("x", "y", "t")})
    profilebook["s"] = _gap("s_mv", [None])
    return profilebook


@pytest.mark.parametrize(
    "possible", [[NAN, None], [None, NAN], [None], [NAN, None, 4.0]],
    ids=["nan-null", "null-nan", "null", "with-a-value"],
)
def test_batches_are_the_rows_coded_one_by_one(gaps, possible):
    profilebook = _gap_profilebook(gaps, possible)
    (batch,) = gaps._generate_data(profilebook=profilebook, batch_size=10)
    expected = aggregate_records([
        SparkDataInterface.process_data_row(row.asDict(), gaps._schema, profilebook)
        for row in gaps._df.toLocalIterator(prefetchPartitions=False)
    ])
    signature = gaps._get_tf_signature(profilebook)
    assert list(batch) == list(expected) == list(signature)
    for name, values in batch.items():
        assert values.dtype == _numpy_dtype(signature[name].dtype)
        assert [_key(v) for v in values.tolist()] == [_key(v) for v in expected[name]]


def _numpy_dtype(tf_dtype):
    return np.dtype(object) if tf_dtype == tf.string else np.dtype(tf_dtype.as_numpy_dtype)


def test_nulls_that_the_meta_does_not_list_are_refused_naming_the_column(gaps):
    # A row would carry the null on, and TensorFlow would fail on it at the first batch.
    with pytest.raises(ValueError, match="Column x holds nulls, but its missing values \\[nan\\] do not list None"):
        list(gaps._generate_data(profilebook=_gap_profilebook(gaps, [NAN]), batch_size=10))


def test_the_block_coder_codes_partitions_on_the_executors_as_rows_are_coded(spark, typed_df):
    from quorvel3.meta.profilebook import MetaCollection

    rowgate = SparkDataInterface(typed_df)
    profilebook = MetaCollection.from_rowgate(rowgate=rowgate)
    coder = pickle.loads(pickle.dumps(rowgate.get_block_coder(profilebook)))

    def blocks(batches):
        for block in coder(batches):
            yield pa.RecordBatch.from_pydict({"block": [pickle.dumps(block)]})

    packed = rowgate._df.mapInArrow(blocks, "block binary").collect()
    coded = [pickle.loads(row.block) for row in packed]
    expected = aggregate_records([
        SparkDataInterface.process_data_row(row.asDict(), rowgate._schema, profilebook)
        for row in rowgate._df.toLocalIterator(prefetchPartitions=False)
    ])
    signature = rowgate._get_tf_signature(profilebook)
    assert all(list(block) == list(signature) for block in coded)
    for name, spec in signature.items():
        values = np.concatenate([block[name] for block in coded])
        assert values.dtype == _numpy_dtype(spec.dtype)
        assert [_key(v) for v in values.tolist()] == [_key(v) for v in expected[name]]


def test_batches_through_tf_data(gaps):
    profilebook = {col: NO_GAP for col in gaps.columns}
    profilebook["x"] = _gap("x_missing_values", [NAN, None])
    profilebook["y"] = _gap("y_missing_values", [None])
    profilebook["t"] = _gap("t_missing_values", [None])
    batches = list(gaps.get_tf_dataset(profilebook=profilebook, batch_size=5))
    assert len(batches) == 2
    assert list(batches[0]) == ["x", "x_missing_values", "full", "y", "y_missing_values", "s", "t",
                                "t_missing_values"]
    assert batches[0]["x_missing_values"].dtype == tf.int32
    codes = sorted(np.concatenate([batch["x_missing_values"].numpy() for batch in batches]).tolist())
    assert codes == [0] * 6 + [1, 1, 1, 2]


# --- from tensors -------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def small(spark):
    df = spark.createDataFrame([(1, "x", 0.5)], ["a b", "s", "d"])
    return SparkDataInterface(df)


def test_from_tensors_restores_codes_strings_and_names(spark, small):
    profilebook = {"a_b": _gap("a_b_missing_values", [None]), "s": _gap("s_mv", [None]), "d": NO_GAP}
    tensors = {
        "a_b": tf.constant([7, 8, 9], dtype=tf.int64),
        "a_b_missing_values": tf.constant([0, 1, 3]),
        "s": tf.constant(["é", "y", "z"]),
        "s_mv": tf.constant([1, 0, 0]),
        "d": tf.constant([0.25, 1.0, 2.0], dtype=tf.float64),
    }
    df = small.from_tensors(tensors, profilebook, spark=spark, seed=3)
    assert df.columns == ["a b", "s", "d"]
    assert [tuple(row) for row in df.collect()] == [(7, None, 0.25), (None, "y", 1.0), (9, "z", 2.0)]


def test_from_tensors_needs_the_session(small):
    with pytest.raises(ValueError, match="^SparkSession required to create a PySpark Dataframe. Please supply"):
        small.from_tensors({}, {})


def test_from_tensors_refuses_unequal_lengths(spark, small):
    profilebook = {"a_b": _gap("a_b_missing_values", [None]), "s": NO_GAP, "d": NO_GAP}
    tensors = {
        "a_b": tf.constant([7, 8], dtype=tf.int64), "a_b_missing_values": tf.constant([0, 0, 0]),
        "s": tf.constant(["x", "y"]), "d": tf.constant([0.5, 1.0], dtype=tf.float64),
    }
    with pytest.raises(ValueError, match=r"differ in length: \{'a_b': 2, 'a_b_missing_values': 3, 's': 2, 'd': 2\}"):
        small.from_tensors(tensors, profilebook, spark=spark)


# --- the whole way: profile, batch, rebuild -----------------------------------------------------

def test_every_supported_type_round_trips_through_metas_and_batches(spark, typed_df):
    from quorvel3.meta.profilebook import MetaCollection

    rowgate = SparkDataInterface(typed_df)
    profilebook = MetaCollection.from_rowgate(rowgate=rowgate)
    assert list(profilebook.keys()) == rowgate.columns
    assert all(profilebook[col].gapprofile is not None for col in rowgate.columns)
    (batch,) = list(rowgate.get_tf_dataset(profilebook=profilebook, batch_size=5))
    out = rowgate.from_tensors(batch, profilebook, spark=spark)
    assert out.schema == typed_df.schema
    assert _multiset(out.collect()) == _multiset(typed_df.collect())


# --- hostile tables -----------------------------------------------------------------------------

ROUND_TRIP = "round trip"


def _refused(error, column_text):
    return error, column_text


def _sentinel(kind):
    end = dt.datetime(9999, 12, 31, 23, 59, 59, 999999)
    return end.replace(tzinfo=UTC) if kind == "timestamp" else end


HOSTILE_TABLES = [
    pytest.param("d date", [(dt.date(2024, 1, 1),)], ROUND_TRIP, id="one-row-date"),
    pytest.param("s string", [("a\x00",), ("b\x00\x00",), ("a",), (None,)], ROUND_TRIP, id="trailing-nul"),
    pytest.param("s string", [("x" * 200_000,)] + [(str(i),) for i in range(30)], ROUND_TRIP, id="one-long-value"),
    pytest.param(
        "t timestamp, n timestamp_ntz",
        [(_sentinel("timestamp"), _sentinel("ntz")), (dt.datetime(2024, 5, 6, tzinfo=UTC), dt.datetime(2024, 5, 6)),
         (None, None)],
        ROUND_TRIP, id="open-end-sentinel",
    ),
    pytest.param(
        "d interval day, hm interval hour to minute",
        [(dt.timedelta(days=3), dt.timedelta(hours=1, minutes=30)), (dt.timedelta(days=-1), None),
         (None, dt.timedelta(minutes=-5))],
        ROUND_TRIP, id="day-time-interval-fields",
    ),
    pytest.param("Name int, name int", [(1, 2)], _refused(ValueError, r"\['Name', 'name'\]"), id="names-differ-in-case"),
    pytest.param("d decimal(5,2)", [(Decimal("1.25"),)], _refused(KeyError, "Column 'd' has it"), id="decimal"),
    pytest.param("b binary", [(bytearray(b"x"),)], _refused(KeyError, "Column 'b' has it"), id="binary"),
    pytest.param("a array<int>", [([1],)], _refused(KeyError, "Column 'a' has it"), id="array"),
    pytest.param("m map<string,int>", [({"k": 1},)], _refused(KeyError, "Column 'm' has it"), id="map"),
    pytest.param("st struct<x:int>", [((1,),)], _refused(KeyError, "Column 'st' has it"), id="struct"),
    pytest.param("by byte", [(1,)], _refused(KeyError, "Column 'by' has it"), id="byte"),
    pytest.param("sh short", [(1,)], _refused(KeyError, "Column 'sh' has it"), id="short"),
    pytest.param("v void", [(None,)], _refused(KeyError, "Column 'v' has it"), id="null"),
]


def _round_trip(spark, df):
    from quorvel3.meta.profilebook import MetaCollection

    rowgate = SparkDataInterface(df)
    profilebook = MetaCollection.from_rowgate(rowgate=rowgate)
    batches = list(rowgate.get_tf_dataset(profilebook=profilebook, batch_size=rowgate.num_rows))
    return rowgate.from_tensors(batches[0], profilebook, spark=spark)


@pytest.mark.parametrize("schema, rows, outcome", HOSTILE_TABLES)
def test_hostile_tables(spark, spark_jobs, schema, rows, outcome):
    df = spark.createDataFrame(rows, schema)
    if outcome == ROUND_TRIP:
        out = _round_trip(spark, df)
        assert out.schema == df.schema
        assert _multiset(out.collect()) == _multiset(df.collect())
    else:
        error, column_text = outcome
        spark_jobs.new()
        with pytest.raises(error, match=column_text):
            SparkDataInterface(df)
        assert spark_jobs.new() == 0


# Float columns of whole numbers are worked on as integers, as in memory: their storage type, and
# the way back to the input's type and gaps.
WHOLE_NUMBERS = [
    pytest.param("x double", [(1.0,), (NAN,), (3.0,), (-2.0,)], ColumnType.INTEGER, id="nan-gaps"),
    pytest.param("x double", [(1.0,), (None,), (3.0,), (4.0,)], ColumnType.INTEGER, id="null-gaps"),
    pytest.param("x float", [(1.0,), (2.0,), (-7.0,)], ColumnType.INTEGER, id="float"),
    pytest.param("x double", [(2.0**31 - 1,), (-(2.0**31),)], ColumnType.INTEGER, id="32-bit-bounds"),
    pytest.param("x double", [(2.0**31,), (1.0,), (None,)], ColumnType.LONG, id="beyond-32-bits"),
    pytest.param("x double", [(1.0,), (None,), (NAN,), (3.0,)], ColumnType.DOUBLE, id="nan-and-null-gaps"),
    pytest.param("x double", [(2.0**63,), (1.0,)], ColumnType.DOUBLE, id="beyond-64-bits"),
    pytest.param("x double", [(1.5,), (2.0,)], ColumnType.DOUBLE, id="a-fraction"),
]


@pytest.mark.parametrize("schema, rows, column_type", WHOLE_NUMBERS)
def test_whole_number_floats_are_worked_on_as_integers(spark, schema, rows, column_type):
    df = spark.createDataFrame(rows, schema)
    assert SparkDataInterface(df).get_column_dtype("x") == column_type
    out = _round_trip(spark, df)
    assert out.schema == df.schema
    assert _multiset(out.collect()) == _multiset(df.collect())


@pytest.fixture
def session_zone(spark):
    """Switches the session time zone for one test and restores it after."""
    previous = spark.conf.get("spark.sql.session.timeZone")

    def switch(zone):
        spark.conf.set("spark.sql.session.timeZone", zone)

    yield switch
    spark.conf.set("spark.sql.session.timeZone", previous)


@pytest.mark.parametrize("zone", ["Asia/Tokyo", "Europe/Berlin", "America/Los_Angeles"])
def test_dates_and_wall_clock_times_keep_their_own_calendar_in_any_session_zone(spark, session_zone, zone):
    session_zone(zone)
    # 2024-03-31 02:30 does not exist on Berlin's clocks; 2024-01-01 was a Monday.
    rows = [(dt.date(2024, 1, 1), dt.datetime(2024, 3, 31, 2, 30)), (dt.date(1969, 12, 31), dt.datetime(1969, 12, 31, 23, 0))]
    df = spark.createDataFrame(rows, "d date, n timestamp_ntz")
    rowgate = SparkDataInterface(df, auto_repartition=False)
    parts = ["hour", "dow", "day", "month", "year"]
    assert [tuple(row) for row in rowgate.expand_datetime("d", parts).collect()] == [(0, 0, 1, 1, 2024), (0, 2, 31, 12, 1969)]
    assert [tuple(row) for row in rowgate.expand_datetime("n", parts).collect()] == [(2, 6, 31, 3, 2024), (23, 2, 31, 12, 1969)]
    out = _round_trip(spark, df)
    assert _multiset(out.collect()) == _multiset(rows)
