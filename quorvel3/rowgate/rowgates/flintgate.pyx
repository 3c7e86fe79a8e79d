"""The table backend over a Spark DataFrame, for tables larger than the driver's memory.

Every statistic is a Spark job that brings only aggregates to the driver; batches
stream partition by partition. Temporal columns are worked on as numbers: dates as
epoch seconds (long), timestamps of both kinds as epoch seconds with a fraction
(double), day-time intervals as microseconds (long).
"""
import copy
import functools
import math
import struct
import weakref
from collections import deque
from concurrent.futures import ThreadPoolExecutor
from contextlib import contextmanager

import numpy as np
import pandas as pd
import pyarrow as pa
import tensorflow as tf
from pyspark import SparkContext
from pyspark.rdd import _load_from_socket
from pyspark.serializers import NoOpSerializer
from pyspark.sql import Window
from pyspark.sql import functions as F
from pyspark.sql.pandas.types import to_arrow_schema
from pyspark.sql.types import (
    BooleanType,
    DateType,
    DayTimeIntervalType,
    DoubleType,
    FloatType,
    IntegerType,
    LongType,
    StringType,
    TimestampNTZType,
    TimestampType,
)
from pyspark.util import inheritable_thread_target

from quorvel3.fieldkind import CALENDAR_PARTS, ColumnType
from quorvel3.rowgate.rowgate import DataInterface, _replace_spaces
from quorvel3.rowgate.rowgates.flintblocks import BlockCoder, ColumnCoder
from quorvel3.utils.gridtools import GRID_TOLERANCE, NUMBER_GRIDS, TIME_GRIDS, decimal_scale
from quorvel3.utils.holetools import get_index, isin

_NUMERIC_TYPE_NAMES = (
    "integer", "long", "float", "double", "timestamp", "timestamp_ntz", "date", "daytimeinterval",
)
_DATETIME_TYPE_NAMES = ("timestamp", "date", "timestamp_ntz")
_SECONDS_PER_DAY = 86400
_MICROS_PER_DAY = 86400000000
_MICROS_PER_SECOND = 1000000
# The calendar Spark can hold: 0001-01-01 to 9999-12-31 23:59:59.999999.
_MIN_DAY = -719162
_MAX_DAY = 2932896
_MIN_MICROS = _MIN_DAY * _MICROS_PER_DAY
_MAX_MICROS = (_MAX_DAY + 1) * _MICROS_PER_DAY - 1
# Partitions fetched ahead of the one the driver works on. Past about four cores the driver's
# coding, not the executors, sets the pace, and more would only hold more of the table in memory.
_PARTITIONS_AHEAD = 4


def _quoted(name):
    """A column's literal name quoted for Spark SQL (dots and other characters taken as they stand).

    Only cleaned names reach here, and cleaning turns a backtick into an underscore; the check
    keeps any other name from breaking out of the quoting.
    """
    if "`" in name:
        raise ValueError(f"Column name {name!r} cannot contain character '`'")
    return f"`{name}`"


def _column(name):
    """Reference a column by its literal name (see `_quoted`)."""
    return F.col(_quoted(name))


# The statistics passes write their expressions as Spark SQL text, handed over in one call per
# pass (`selectExpr`): building them as Column objects takes several calls into the JVM for every
# function and literal, thousands for a table of a few dozen columns. Each text gives the same
# expression tree as the Column functions would (a Python float is a double literal there too).
def _double(value) -> str:
    """A Spark SQL double literal that reads back as exactly `value`, as `F.lit` of a float does."""
    return repr(float(value)).upper() + "D"


def _missing_condition_sql(column: str, missing_values) -> str:
    """`_missing_condition` as Spark SQL text, over a quoted column name or an expression."""
    conditions = [f"{column} IS NULL" if value is None else f"isnan({column})" for value in missing_values]
    return "(" + " OR ".join(["false", *conditions]) + ")"


def _missing_condition(column, missing_values):
    """Boolean column expression: true where the value is one of `missing_values`, never null.

    A None entry matches only nulls and a NaN entry only NaN, as the NaN-aware membership
    test does for single values; evaluated natively by Spark, without Python workers.
    """
    condition = F.lit(False)
    for missing_value in missing_values:
        # The type map lists only None and NaN; NaN is never null, so neither is the condition.
        condition = condition | (column.isNull() if missing_value is None else F.isnan(column))
    return condition


def _is_numeric(dtype) -> bool:
    return dtype.typeName() in _NUMERIC_TYPE_NAMES


def _holds_nan(dtype) -> bool:
    return dtype == FloatType() or dtype == DoubleType()


def _is_whole(dtype) -> bool:
    return dtype == IntegerType() or dtype == LongType()


def _null_count(column, dtype):
    return f"count(CASE WHEN {column} IS NULL THEN true END)"


def _nan_count(column, dtype):
    return f"count(CASE WHEN isnan({column}) THEN true END)" if _holds_nan(dtype) else None


def _smallest(column, dtype):
    # Spark ranks NaN above every number, so it wins no minimum while a number is present.
    return f"min({column})" if _is_numeric(dtype) else None


def _largest(column, dtype):
    if not _is_numeric(dtype):
        return None
    return f"max(CASE WHEN NOT isnan({column}) THEN {column} END)" if _holds_nan(dtype) else f"max({column})"


# The statistics that one aggregation gathers for every column, by kind: each kind gives the
# expression, as Spark SQL text, over a column of the working frame (its quoted name and its
# working type), or None where the kind does not apply to that type.
_AGGREGATES = {
    "nulls": _null_count,
    "nans": _nan_count,
    "min": _smallest,
    "max": _largest,
}
# Whole-number columns with at most this many distinct values have their categories counted in
# the pass that counts those of the text and boolean columns, in case they are asked: they bring
# few rows to the driver.
_FEW_DISTINCT = 1024
# What profiling asks unless told otherwise (`MetaCollection.from_rowgate`): the number of quantiles of
# the continuous columns, and the fewest distinct values of a whole-number column that is not a
# category. The distinct count works out ahead the passes these say profiling asks next.
_PROFILED_QUANTILES = 100
_PROFILED_MIN_UNIQUE = 10


class _CalendarSource:
    """What a calendar frame shares with the column it was read from: its rows, its gaps, and the
    counts of its parts that the column's own interface gathered in its category grouping."""

    def __init__(self, num_rows: int, missing_rows: int, interface=None, parts=None):
        self.num_rows = num_rows
        self.missing_rows = missing_rows
        self._interface = interface
        # Calendar column to the (column, feature) it holds.
        self._parts = parts or {}

    def category_counts(self, names: list) -> dict:
        """Calendar column to the counts of its values, for those of `names` that the column's
        interface counts with its categories (a grouping it runs now if it has not yet); each
        handed out once."""
        wanted = {name: self._parts[name] for name in names if name in self._parts}
        if self._interface is None or not wanted:
            return {}
        return self._interface._hand_out_calendar_counts(wanted)


# Calendar frames made by `expand_datetime`, to what they share with their column; an interface
# over one of them needs no job to learn either.
_CALENDAR_SOURCES = weakref.WeakKeyDictionary()


def _stacked(df, values: list):
    """The values of several columns in one long frame, and the field that holds each one's values.

    `values` lists (expression, working type) pairs: a quoted column name or another Spark SQL
    expression over `df`. Every row of `df` gives one row per pair: the pair's position in `values`
    under "position" and its value in the field of its type ("value_0", ...), the other fields
    null. A grouping or a window over this frame then treats all columns in one job.
    """
    dtypes = list(dict.fromkeys(dtype for _, dtype in values))
    fields = {dtype: f"value_{index}" for index, dtype in enumerate(dtypes)}
    rows = []
    for position, (expression, dtype) in enumerate(values):
        entries = [f"'position', {position}"] + [
            f"'{fields[other]}', " + (expression if other == dtype else f"CAST(NULL AS {other.simpleString()})")
            for other in dtypes
        ]
        rows.append(f"named_struct({', '.join(entries)})")
    return df.selectExpr(f"inline(array({', '.join(rows)}))"), [fields[dtype] for _, dtype in values]


# Each calendar part, as Spark SQL text over a column's whole seconds since the epoch, its whole
# days and its UTC date.
_CALENDAR_SQL = {
    "second": "pmod({seconds}, 60)",
    "minute": "pmod(floor({seconds} / 60), 60)",
    "hour": "pmod(floor({seconds} / 3600), 24)",
    # 1970-01-01 was a Thursday, day 3 when Monday is 0.
    "dow": "pmod({days} + 3, 7)",
    "day": "dayofmonth({date})",
    "month": "month({date})",
    "year": "year({date})",
}


def _calendar_part(column: str, feature: str):
    """Spark SQL text of one calendar part of a date or timestamp column of the working frame (its
    quoted name), as an int, or None for a feature that is no calendar part: see `expand_datetime`."""
    if feature not in _CALENDAR_SQL:
        return None
    seconds = f"CAST(floor({column}) AS BIGINT)"
    days = f"CAST(floor({seconds} / {_SECONDS_PER_DAY}) AS BIGINT)"
    date = f"date_from_unix_date(CAST({days} AS INT))"
    return f"CAST({_CALENDAR_SQL[feature].format(seconds=seconds, days=days, date=date)} AS INT)"


class SparkDataInterface(DataInterface):
    """Data interface over a Spark DataFrame, answering statistics with Spark jobs.

    Where the statistics differ from the contract of `DataInterface`: each refuses a column the
    table lacks with KeyError, naming the column and the statistic; values come in the working
    frame's numbers (day-time intervals in microseconds); a missing value is a null, or in a float or
    double column (timestamps included) a NaN.

    Profiling asks its questions column by column, but the answers come from a few passes over the
    table, each for all columns at once, so that the number of Spark jobs does not grow with the
    number of columns: one aggregation, which construction runs (the rows, the float columns that
    hold whole numbers, and `_AGGREGATES`: missing values, minimum, maximum), one distinct count of
    the whole-number columns and, run beside it, one aggregation that tests the grids of the others,
    one quantile job for all the columns asked together, one
    grouping that counts the categories of the columns likely to be asked and the calendar parts of
    every date and timestamp column, and one window for the differences of the whole-number columns
    whose every value differs. They read the frame as it came, before the repartition that spreads
    the batches. An interface over a calendar frame of `expand_datetime` learns its rows and gaps
    from the column's, and the counts of its parts from the column's interface: it runs no job.
    """

    _type_map_tf = {
        IntegerType(): tf.dtypes.int32,
        LongType(): tf.dtypes.int64,
        FloatType(): tf.dtypes.float32,
        DoubleType(): tf.dtypes.float64,
        StringType(): tf.dtypes.string,
        BooleanType(): tf.dtypes.bool,
        TimestampType(): tf.dtypes.float64,
        TimestampNTZType(): tf.dtypes.float64,
        DateType(): tf.dtypes.int64,
    }
    _type_map_np = {
        IntegerType(): np.int32,
        LongType(): np.int64,
        FloatType(): np.float32,
        DoubleType(): np.float64,
        StringType(): np.string_,
        BooleanType(): np.bool_,
        TimestampType(): np.float64,
        TimestampNTZType(): np.float64,
        DateType(): np.int64,
    }
    _fieldkind_map = {
        IntegerType(): ColumnType.INTEGER,
        LongType(): ColumnType.LONG,
        FloatType(): ColumnType.FLOAT,
        DoubleType(): ColumnType.DOUBLE,
        StringType(): ColumnType.STRING,
        BooleanType(): ColumnType.BOOLEAN,
        TimestampType(): ColumnType.DATETIME,
        TimestampNTZType(): ColumnType.DATETIME,
        DateType(): ColumnType.DATE,
        DayTimeIntervalType(): ColumnType.LONG,
    }
    # NaN stands before None: a missing value's code is its position in this order.
    _missing_values_type_map = {
        IntegerType(): [None],
        LongType(): [None],
        FloatType(): [np.nan, None],
        DoubleType(): [np.nan, None],
        StringType(): [None],
        BooleanType(): [None],
        DayTimeIntervalType(): [None],
        TimestampType(): [None],
        TimestampNTZType(): [None],
        DateType(): [None],
    }
    _missing_value_type_replacement = {
        IntegerType(): 0,
        LongType(): 0,
        FloatType(): 0.0,
        DoubleType(): 0.0,
        StringType(): "\ufffd",
        BooleanType(): False,
        TimestampType(): 0.0,
        TimestampNTZType(): 0.0,
        DateType(): 0.0,
        DayTimeIntervalType(): 0,
    }

    _batch_size_too_large_text = (
        "Batch size {batch_size} is larger than the number of rows in the dataset ({num_rows})."
    )

    def __init__(self, df, auto_repartition=True, quantile_error=0.1):
        quantile_error = float(quantile_error)
        if quantile_error >= 1 or quantile_error <= 0:
            raise ValueError(f"`quantile_error` must obey 0 < x < 1. Provided: {quantile_error}")
        self._quantile_error = quantile_error
        calendar_of = _CALENDAR_SOURCES.get(df)
        # Spark resolves names without regard to case unless the session says otherwise.
        case_sensitive = df.sparkSession.conf.get("spark.sql.caseSensitive", "false").lower() == "true"
        self._check_column_names(df.columns, case_sensitive=case_sensitive)
        columns = list(df.columns)
        self.column_name_mapping = {_replace_spaces(col): col for col in columns}
        if list(self.column_name_mapping) != columns:
            # One projection renames them all: each rename of its own would add a step to the plan.
            df = df.toDF(*self.column_name_mapping)
        self._df_raw = df
        self._whole_number_columns = {}
        # The working frame is only a plan until a job runs: unsupported types are refused
        # before the first one.
        self._set_working_frame()
        self._get_missing_values_column_map()
        if calendar_of is None:
            self._num_rows = self._first_pass()
            if self.num_rows < 1:
                raise ValueError("The PySpark DataFrame is empty. Cannot create SparkDataInterface.")
            if self._whole_number_columns:
                self._set_working_frame()
        else:
            # Each part of a calendar frame has the rows and the gaps of the column it was read from.
            self._num_rows = calendar_of.num_rows
        self._calendar_of = calendar_of
        # Statistics do not depend on how rows are spread: read before any repartition, they spare
        # every statistic job a shuffle of the whole table, and take as many tasks as the count.
        self._df_source = self._df
        ideal_num_partitions = self._get_ideal_num_partitions()
        if auto_repartition and not _is_spread_round_robin(self._df_raw, ideal_num_partitions):
            self._df_raw = self._df_raw.repartition(ideal_num_partitions)
            # The same projection over the spread rows: the working schema stays as it is.
            self._df = self._apply_spark_preprocessing(self._df_raw)
        self._count_all_missing_values_map = None
        self._missing_value_count_map = None
        self._missing_value_frequency_map = None
        # Counted ahead of their question, each handed out once (the memos keep the answers).
        self._category_counts = {}
        self._categories_counted = set()
        self._pending_diffs = {}
        self._diffs_gathered = set()
        self._quantile_answers = {}
        # Grouping and window passes worked out ahead, under the arguments of the one each stands for.
        self._passes_ahead = {}
        # Calendar parts of this interface's datetime columns, (column, feature) to the counts of their
        # values, counted with the categories for the calendar frames of `expand_datetime`.
        self._calendar_counts = {}
        self._calendar_parts_counted = set()
        super().__init__()

    @property
    def raw_dataframe(self):
        return self._df_raw

    @functools.cached_property
    def columns(self):
        return list(self._schema.keys())

    @property
    def num_rows(self):
        return self._num_rows

    @functools.cached_property
    def _schema_raw(self):
        return {field.name: field.dataType for field in self._df_raw.schema.fields}

    @property
    def _schema(self):
        return self._working_schema

    def _set_working_frame(self):
        """Derive the working frame from the raw one, and keep its schema, which every column
        statistic and batch reads and in which generated rows are made."""
        self._df = self._apply_spark_preprocessing(self._df_raw)
        self._working_struct = self._df.schema
        self._working_schema = {field.name: field.dataType for field in self._working_struct.fields}

    def _first_pass(self):
        """The number of rows, the float columns worked on as integers, and the aggregates of every
        column (`_aggregates`), all from one job over the working frame before any float is cast.

        A float column whose present values are all whole numbers within 64 bits is worked on
        as an integer column (32 bits wide when they fit), as the in-memory backend casts it,
        so that both profile it alike and its values come back whole. A column that holds both
        NaN and null stays a float column: only a float column can tell them apart. Each such
        column maps to its integer type and whether its gaps are NaN. The aggregates of such a
        column as an integer follow from the ones that tell it is whole: its nulls are the float
        column's gaps, its extremes those of its present values.
        """
        floats = [col for col, dtype in self._schema_raw.items() if _holds_nan(dtype)]
        keys, expressions = self._aggregate_expressions()
        row = _aggregated(self._df, ["count(1)", *[_fractional_count(_quoted(col)) for col in floats], *expressions])
        num_rows, fractional_counts = row[0], row[1 : 1 + len(floats)]
        aggregates = _read_aggregates(keys, row[1 + len(floats):])
        for col, fractional_rows in zip(floats, fractional_counts):
            # A float column's minimum is NaN when NaN is all it holds besides nulls; its maximum
            # leaves NaN out already.
            nan_rows, null_rows, low, high = (aggregates[kind][col] for kind in ("nans", "nulls", "min", "max"))
            low = None if low is None or math.isnan(low) else low
            integer_type = _whole_number_type(nan_rows, null_rows, fractional_rows, low, high)
            if integer_type is not None:
                self._whole_number_columns[col] = (integer_type, nan_rows > 0)
                aggregates["nulls"][col] = nan_rows + null_rows
                del aggregates["nans"][col]
                aggregates["min"][col] = None if low is None else int(low)
                aggregates["max"][col] = None if high is None else int(high)
        # What `_aggregates` would find: no job of its own is needed.
        self.__dict__["_aggregates"] = aggregates
        return num_rows

    @contextmanager
    def persisted(self):
        """Keeps the working frame cached while the block runs: every pass over an uncached frame
        runs its whole plan again, from reading the source on. A frame cached already stays so."""
        frame = self._df
        cached = frame.is_cached
        if not cached:
            frame.persist()
        try:
            yield self
        finally:
            if not cached:
                frame.unpersist()

    def without_rows(self) -> "SparkDataInterface":
        # The frames are plans bound to a live session, which cannot be pickled either: the copy
        # keeps their schemas, all that rebuilding a table reads of them.
        for name in ("columns", "_schema_raw"):
            getattr(self, name)  # cached now, while the frames are there
        empty = copy.copy(self)
        empty._df = empty._df_raw = empty._df_source = None
        # Statistics counted ahead of their question are the table's, and never asked of the copy.
        empty._category_counts = {}
        empty._calendar_counts = {}
        empty._pending_diffs = {}
        empty._passes_ahead = {}
        if empty._calendar_of is not None:
            # Without the interface of the calendar frame's column, which holds frames.
            empty._calendar_of = _CalendarSource(empty._calendar_of.num_rows, empty._calendar_of.missing_rows)
        empty._num_rows = 0
        return empty

    def expand_datetime(self, col: str, exogenous_features: list):
        """Calendar parts of a date or timestamp column, one column per feature asked for.

        Parts are those of the UTC instant of the column's epoch seconds, whatever the session
        time zone, with the day of the week counted Monday 0 to Sunday 6: the same numbers the
        in-memory backend and the datetime transformer give.
        """
        type_name = self._schema_raw[col].typeName()
        if type_name not in _DATETIME_TYPE_NAMES:
            raise ValueError(f"Cannot expand column {col} which has type {type_name}")
        if any(_calendar_part(_quoted(col), feature) is None for feature in exogenous_features):
            raise ValueError(
                f"Cannot expand column {col} with exogenous features {exogenous_features}. "
                f"Valid exogenous features are {list(_CALENDAR_SQL)}"
            )
        parts = {self.get_safe_name(col=col, name_postfix=feature): (col, feature) for feature in exogenous_features}
        calendar = self._df_source.selectExpr(
            *[f"{_calendar_part(_quoted(col), feature)} AS {_quoted(name)}" for name, (col, feature) in parts.items()]
        )
        _CALENDAR_SOURCES[calendar] = _CalendarSource(self.num_rows, self.get_missing_value_count(col), self, parts)
        return calendar

    def get_quantiles(self, cols: tuple, num_quantiles: int):
        """Approximate, all columns in one job: probabilities 1/n, 2/n, ..., 1 with a relative error of
        `quantile_error / n`; one quantile is the maximum. No spike becomes a missing value."""
        # Memoised by the arguments themselves, not by the form of the call: profiling asks in both forms.
        key = (cols, num_quantiles)
        if key in self._quantile_answers:
            return self._quantile_answers[key]
        if num_quantiles <= 0:
            raise ValueError(f"`num_quantiles` must be greater than 0. Provided: {num_quantiles}")
        self.assert_column_names_exist(cols, "Cannot fetch quantiles for columns that are not in the dataset.")
        value_error_messages = []
        for col in cols:
            type_name = self._schema[col].typeName()
            if type_name not in _NUMERIC_TYPE_NAMES:
                value_error_messages.append(
                    f"Cannot calculate quantiles for column '{col}' which has type {type_name}."
                )
            if not self._has_numerical_values(col):
                raise ValueError(
                    f"Cannot calculate quantiles for column '{col}' which contains no numerical values."
                )
        if value_error_messages:
            raise ValueError("\n".join(value_error_messages))
        ahead = self.__dict__.get("_quantiles_ahead", {}) if num_quantiles == _PROFILED_QUANTILES else {}
        if num_quantiles == 1:
            answer = {col: [self.get_max_value(col=col)] for col in cols}
        elif cols and all(col in ahead for col in cols):
            answer = {col: ahead[col] for col in cols}
        else:
            answer = self._quantiles_of(cols, num_quantiles)
        self._quantile_answers[key] = answer
        return answer

    def _quantiles_of(self, cols, num_quantiles: int) -> dict:
        """Column to its quantiles (see `get_quantiles`), for all of `cols` in one job."""
        probabilities = [i / num_quantiles for i in range(1, num_quantiles + 1)]
        relative_error = self._quantile_error / num_quantiles
        quantiles = _approx_quantiles(self._df_source, [_quoted(col) for col in cols], probabilities, relative_error)
        return dict(zip(cols, quantiles))

    @functools.cached_property
    def _quantiles_ahead(self) -> dict:
        """Column to its `_PROFILED_QUANTILES` quantiles, for every numeric column with values: one job,
        which the distinct count runs beside its own (`_distinct_counts`). Spark sums up each column from
        its own values alone, in row order, so a column's quantiles are the same whatever columns share
        its job: `get_quantiles` answers any of them from here."""
        cols = [
            col for col, dtype in self._schema.items()
            if dtype.typeName() in _NUMERIC_TYPE_NAMES and self._has_numerical_values(col)
        ]
        return self._quantiles_of(cols, _PROFILED_QUANTILES) if cols else {}

    def _get_quantiles(self, col: str, num_quantiles: int, possible_missing_values: tuple):
        """Never asked: `get_quantiles` removes no spikes."""
        return []

    @functools.lru_cache
    def get_categories(self, col: str):
        """In the order of Spark's grouped rows."""
        self.assert_column_names_exist([col], "Cannot fetch categories for columns that are not in the dataset.")
        return list(self._get_frequencies_as_dict(col).keys())

    @functools.lru_cache
    def get_frequencies(self, col: str):
        """A column holding only missing values is refused with ValueError."""
        self.assert_column_names_exist([col], "Cannot fetch frequencies for columns that are not in the dataset.")
        if self.num_rows - self.get_missing_value_count(col) == 0:
            raise ValueError(f"Cannot get frequencies for column '{col}' which only contains missing values.")
        return list(self._get_frequencies_as_dict(col).values())

    @functools.lru_cache
    def _get_frequencies_as_dict(self, col: str):
        if col not in self._category_counts and self._calendar_of is not None:
            # The parts of a calendar frame come counted with the categories of their column's table.
            handed = self._calendar_of.category_counts([name for name in self.columns if name not in self._categories_counted])
            self._category_counts.update(handed)
            self._categories_counted.update(handed)
        if col not in self._category_counts:
            self._count_ahead(self._category_columns(col))
        category_counts = self._category_counts.pop(col)
        for missing_value in self._missing_values_type_map[self._schema[col]]:
            if isin(missing_value, category_counts):
                # A NaN key is not the type map's NaN object: find the key the count is under.
                categories = list(category_counts)
                del category_counts[categories[get_index(missing_value, categories)]]
        present_total = sum(category_counts.values())
        return {value: count / present_total for value, count in category_counts.items()}

    def _category_columns(self, col=None, distinct_counts=None) -> list:
        """`col` and the columns not counted yet whose categories profiling asks or could ask: every
        part of a calendar frame; else text and boolean columns, and whole-number columns of few
        distinct values (by `distinct_counts`, `_distinct_counts` unless given)."""
        if self._calendar_of is not None:
            likely = self.columns
        else:
            if distinct_counts is None:
                distinct_counts = self._distinct_counts
            likely = [
                name for name, dtype in self._schema.items()
                if dtype == StringType() or dtype == BooleanType()
                or distinct_counts.get(name, math.inf) <= _FEW_DISTINCT
            ]
        first = [] if col is None else [col]
        return first + [name for name in likely if name != col and name not in self._categories_counted]

    def _calendar_parts_to_count(self) -> list:
        """The (column, feature) calendar parts not counted yet that profiling asks of this table's date
        and timestamp columns (`CALENDAR_PARTS`), for the calendar frames of `expand_datetime`."""
        if self._calendar_of is not None:
            return []
        return [
            (col, feature)
            for col, dtype in self._schema_raw.items() if _is_datetime_type(dtype)
            for feature in CALENDAR_PARTS[self.get_column_dtype(col)]
            if (col, feature) not in self._calendar_parts_counted
        ]

    def _count_ahead(self, cols: list) -> None:
        """Count the categories of `cols` and of the calendar parts not counted yet, in one grouping job,
        and keep them until asked."""
        parts = self._calendar_parts_to_count()
        counts = self._pass_ahead_or_run(("categories", tuple(cols), tuple(parts)), lambda: self._count_categories(cols, parts))
        self._categories_counted.update(cols)
        self._calendar_parts_counted.update(parts)
        for part in parts:
            self._calendar_counts[part] = counts.pop(part)
        self._category_counts.update(counts)

    def _hand_out_calendar_counts(self, wanted: dict) -> dict:
        """Of `wanted`, calendar column to its (column, feature) part, those whose counts this interface
        has, counted ahead with its categories (now, if not yet); each handed out once."""
        to_count = self._calendar_parts_to_count()
        if any(part in to_count for part in wanted.values()):
            self._count_ahead(self._category_columns())
        return {name: self._calendar_counts.pop(part) for name, part in wanted.items() if part in self._calendar_counts}

    def _count_categories(self, cols: list, parts=None) -> dict:
        """Column to each of its values (nulls under None, all NaN under one NaN) to the rows holding it,
        in the order of Spark's grouped rows; one grouping job for all of `cols`, and for the calendar
        parts `parts` of datetime columns, (column, feature) pairs, under those pairs."""
        parts = list(parts or [])
        values = [(_quoted(col), self._schema[col]) for col in cols]
        values += [(_calendar_part(_quoted(col), feature), IntegerType()) for col, feature in parts]
        stacked, fields = _stacked(self._df_source, values)
        rows = stacked.groupby("position", *dict.fromkeys(fields)).count().collect()
        keys = [*cols, *parts]
        category_counts = {key: {} for key in keys}
        for row in rows:
            position = row["position"]
            category_counts[keys[position]][row[fields[position]]] = row["count"]
        return category_counts

    def _pass_ahead_or_run(self, key: tuple, run):
        """The result of the pass worked out ahead under `key` (`_distinct_counts`), handed out once, or
        else that of `run()`."""
        if key in self._passes_ahead:
            return self._passes_ahead.pop(key)
        return run()

    @functools.cached_property
    def _aggregates(self) -> dict:
        """Kind of `_AGGREGATES` to column to value, for every column the kind applies to: one job, which
        the first pass of construction (`_first_pass`) runs already."""
        keys, expressions = self._aggregate_expressions()
        return _read_aggregates(keys, _aggregated(self._df_source, expressions))

    def _aggregate_expressions(self):
        """The (kind, column) of every aggregate of `_aggregates` and their expressions, in that order, as
        Spark SQL text over the working frame."""
        keys = []
        expressions = []
        for kind, aggregate in _AGGREGATES.items():
            for col, dtype in self._schema.items():
                expression = aggregate(_quoted(col), dtype)
                if expression is not None:
                    expressions.append(expression)
                    keys.append((kind, col))
        return keys, expressions

    @functools.cached_property
    def _grid_flags(self) -> dict:
        """Column that can have a grid to one flag per candidate grid (`_grids`): 1 when every present
        value lies on it, 0 when one does not, None without present values. One job for all columns,
        which the distinct count runs beside its own when it runs first (`_distinct_counts`)."""
        grid_cols, expressions = [], []
        for col, dtype in self._schema.items():
            candidates = self._grids(col)
            if candidates is not None:
                grids, tolerance = candidates
                expressions.append(_on_grids_everywhere(_quoted(col), self._missing_values_type_map[dtype], grids, tolerance))
                grid_cols.append((col, len(grids)))
        if not grid_cols:
            return {}
        masks = _aggregated(self._df_source, expressions)
        return {
            col: [None if mask is None else mask >> bit & 1 for bit in range(num_grids)]
            for (col, num_grids), mask in zip(grid_cols, masks)
        }

    @functools.cached_property
    def _distinct_counts(self) -> dict:
        """Whole-number column to its number of distinct present values: one job for all of them.

        Only these columns, the ones profiling asks: Spark counts several distinct values by copying
        every row once per column, and with other aggregates in the same job each copy would carry all
        of theirs too.

        Profiling asks these counts first, and the passes it asks next run beside them, each from a
        thread of its own: on a fresh session most of each job is the JVM planning and compiling it,
        work that the driver's idle cores take on side by side. The grid tests (`_grid_flags`) and the
        quantiles (`_quantiles_ahead`) start with the count; once it is in, the differences and the
        category grouping that profiling's first questions of those kinds would run
        (`_passes_worked_ahead`). A question answers from a pass worked out ahead only when it would
        run that very pass, so every answer is the one its own job gives. All of them have finished
        when the counts are given.
        """
        whole = [col for col, dtype in self._schema.items() if _is_whole(dtype)]
        if not whole:
            return {}
        pool = ThreadPoolExecutor(max_workers=4, thread_name_prefix="profiling-pass")
        try:
            # Wrapped, so that the jobs keep the job group and properties of the thread asking.
            passes = [
                pool.submit(inheritable_thread_target(lambda name=name: getattr(self, name)))
                for name in ("_grid_flags", "_quantiles_ahead") if name not in self.__dict__
            ]
            row = _aggregated(self._df_source, [f"count(DISTINCT {_quoted(col)})" for col in whole])
            counts = dict(zip(whole, row))
            worked = {
                key: pool.submit(inheritable_thread_target(run)) for key, run in self._passes_worked_ahead(counts).items()
            }
            for profiling_pass in passes:
                profiling_pass.result()
            self._passes_ahead.update({key: future.result() for key, future in worked.items()})
        finally:
            pool.shutdown(wait=True)
        return counts

    def _passes_worked_ahead(self, distinct_counts: dict) -> dict:
        """The passes that profiling's first questions of differences and categories run, by the key they
        are kept under (`_pass_ahead_or_run`) to the call that runs each. Profiling asks in column order:
        the differences of the all-distinct whole-number columns first of the first of them; the
        categories first of the first text, boolean or few-valued whole-number column, unless a date or
        timestamp column comes before it, whose calendar parts ask them of no column in particular."""
        if self._calendar_of is not None:
            return {}
        passes = {}
        all_distinct = self._diff_columns(distinct_counts)
        if all_distinct:
            passes[("diffs", tuple(all_distinct))] = lambda: self._unique_diffs(all_distinct)
        for col, dtype in self._schema.items():
            if _is_datetime_type(self._schema_raw[col]):
                first = None
            elif dtype == StringType() or dtype == BooleanType() or distinct_counts.get(col, math.inf) < _PROFILED_MIN_UNIQUE:
                first = col
            else:
                continue
            cols = self._category_columns(first, distinct_counts)
            parts = self._calendar_parts_to_count()
            passes[("categories", tuple(cols), tuple(parts))] = lambda: self._count_categories(cols, parts)
            break
        return passes

    def _check_numeric_values(self, col, operation, no_values_text):
        type_name = self._schema[col].typeName()
        if type_name not in _NUMERIC_TYPE_NAMES:
            raise ValueError(f"Cannot calculate {operation} for column '{col}' which has type {type_name}.")
        if not self._has_numerical_values(col):
            raise ValueError(no_values_text)

    def _has_numerical_values(self, col):
        # Some value is none of its type's missing values exactly when not every row is missing:
        # the single missing-value pass answers this for every column without a job of its own.
        return self.get_missing_value_count(col) < self.num_rows

    def get_unique_diff(self, col: str):
        """Successive in ascending order of the column.

        The first question also works out, in the same job, the differences of the other whole-number
        columns whose every value differs (profiling asks them next); each is handed out once.
        """
        self.assert_column_names_exist([col], "Cannot fetch diffs for columns that are not in the dataset.")
        self._check_numeric_values(
            col, "diffs", f"Cannot calculate diffs for column '{col}' which contains no numerical values."
        )
        if col not in self._pending_diffs:
            cols = self._diff_columns(self._distinct_counts, col)
            self._pending_diffs.update(self._pass_ahead_or_run(("diffs", tuple(cols)), lambda: self._unique_diffs(cols)))
            self._diffs_gathered.update(cols)
        return self._pending_diffs.pop(col)

    def _diff_columns(self, distinct_counts: dict, first=None) -> list:
        """`first` (when given), then the whole-number columns whose every value differs and whose
        differences are not gathered yet: the columns of one differences pass."""
        rest = [
            name for name, count in distinct_counts.items()
            if count == self.num_rows and name != first and name not in self._diffs_gathered
        ]
        return rest if first is None else [first] + rest

    def _unique_diffs(self, cols: list) -> dict:
        """Column to the distinct differences between its successive values, for all of `cols` in one
        job: a window over each column's values in ascending order (nulls first, NaN last)."""
        stacked, fields = _stacked(self._df_source, [(_quoted(col), self._schema[col]) for col in cols])
        distinct_fields = list(dict.fromkeys(fields))
        window = Window.partitionBy("position").orderBy(*distinct_fields)
        differences = stacked.select(
            "position", *[(F.col(field) - F.lag(F.col(field), 1).over(window)).alias(field) for field in distinct_fields]
        )
        diffs = {col: [] for col in cols}
        for row in differences.distinct().collect():
            position = row["position"]
            value = row[fields[position]]
            # The smallest value and nulls have no predecessor, NaN none that is a number.
            if value is not None and value == value:
                diffs[cols[position]].append(value)
        return diffs

    @functools.lru_cache
    def get_min_value(self, col: str):
        self.assert_column_names_exist([col], "Cannot get min value for columns that are not in the dataset.")
        self._check_numeric_values(
            col, "min", f"Cannot get min for column '{col}' which contains no numerical values."
        )
        return self._aggregates["min"][col]

    @functools.lru_cache
    def get_max_value(self, col: str):
        self.assert_column_names_exist([col], "Cannot get max value for columns that are not in the dataset.")
        self._check_numeric_values(
            col, "max", f"Cannot get max for column '{col}' which contains no numerical values."
        )
        return self._aggregates["max"][col]

    @functools.lru_cache
    def get_missing_value_frequencies(self, col: str):
        """A column without missing rows raises KeyError with its name."""
        self.assert_column_names_exist(
            [col], "Cannot fetch missing value frequencies for columns that are not in the dataset."
        )
        return list(self._present_missing_value_frequencies(col).values())

    def get_unique_missing_values(self, col: str):
        """A column without missing rows raises KeyError with its name."""
        self.assert_column_names_exist(
            [col], "Cannot fetch unique missing values for columns that are not in the dataset."
        )
        return list(self._present_missing_value_frequencies(col))

    def _present_missing_value_frequencies(self, col):
        """The missing values that occur in the column, in list order, to their shares of its missing rows."""
        if not self._missing_value_frequency_map:
            self._extract_missing_value_count_and_frequency_map()
        return {
            missing_value: frequency
            for missing_value, frequency in self._missing_value_frequency_map[col].items()
            if frequency != 0
        }

    def get_granularity(self, col: str):
        """Answered by the scan of the missing-value statistics."""
        self.assert_column_names_exist([col], "Cannot fetch granularity for columns that are not in the dataset.")
        candidates = self._grids(col)
        if candidates is None:
            return None
        # Coarsest first: a column's grid is the first one every present value lies on.
        on_grids = self._grid_flags[col]
        return next((grid for grid, everywhere in zip(candidates[0], on_grids) if everywhere), None)

    def _grids(self, col: str):
        """The candidate grids of a column and its tolerance, or None where the column has no grid."""
        raw_type = self._schema_raw[col]
        if _is_datetime_type(raw_type):
            return TIME_GRIDS, GRID_TOLERANCE[64]
        if col in self._whole_number_columns:
            return None
        if raw_type == DoubleType():
            return NUMBER_GRIDS, GRID_TOLERANCE[64]
        if raw_type == FloatType():
            return NUMBER_GRIDS, GRID_TOLERANCE[32]
        return None

    def _extract_missing_value_count_and_frequency_map(self):
        """Fill the three missing-value maps of every column from one scan of the working frame."""
        missing_value_count_map = self._count_missing_values()
        count_all_missing_values_map = {
            col: sum(counts.values()) for col, counts in missing_value_count_map.items()
        }
        self._missing_value_count_map = missing_value_count_map
        self._count_all_missing_values_map = count_all_missing_values_map
        self._missing_value_frequency_map = _shares_of_missing_rows(
            missing_value_count_map, count_all_missing_values_map
        )

    def _count_missing_values(self) -> dict:
        """Column to each of its possible missing values, in list order, to the rows holding it."""
        if self._calendar_of is not None:
            # A part is null where its column is, and never NaN: the one count needed is known.
            return {col: {None: self._calendar_of.missing_rows} for col in self._schema}
        nulls, nans = self._aggregates["nulls"], self._aggregates["nans"]
        return {
            col: {
                missing_value: nulls[col] if missing_value is None else nans[col]
                for missing_value in self._missing_values_type_map[dtype]
            }
            for col, dtype in self._schema.items()
        }

    @functools.lru_cache
    def get_nunique(self, col: str):
        """Whole-number columns are answered by the one aggregation, others by a job of their own."""
        self.assert_column_names_exist([col], "Cannot fetch nunique for columns that are not in the dataset.")
        if _is_whole(self._schema[col]):
            return self._distinct_counts[col]
        column = _column(col)
        present = ~_missing_condition(column, self._missing_values_type_map[self._schema[col]])
        return (
            self._df_source.select(column)
            .filter(present)
            .select(F.count_distinct(column))
            .collect()[0][0]
        )

    def get_column_dtype(self, col: str):
        self.assert_column_names_exist([col], "Cannot fetch dtype for columns that are not in the dataset.")
        dtype = self._schema_raw[col]
        if col in self._whole_number_columns:
            dtype, _ = self._whole_number_columns[col]
        if isinstance(dtype, DayTimeIntervalType):
            # Its fields only say how an interval is shown.
            dtype = DayTimeIntervalType()
        if dtype not in self._fieldkind_map:
            raise ValueError(
                f"Cannot fetch dtype for column {col} of spark dataType {dtype} as internal mapping "
                "for this dataType is not supported."
            )
        return ColumnType(self._fieldkind_map[dtype])

    @functools.lru_cache
    def get_missing_value_count(self, col: str):
        self.assert_column_names_exist([col], "Cannot fetch nan count for columns that are not in the dataset.")
        if not self._count_all_missing_values_map:
            self._extract_missing_value_count_and_frequency_map()
        return self._count_all_missing_values_map[col]

    def _get_ideal_num_partitions(self):
        return SparkContext.getOrCreate().defaultParallelism * 5

    def _apply_spark_preprocessing(self, df):
        """`df`, a frame of the columns of `_schema_raw`, with every column in its working type, in one
        projection: a `withColumn` per column would add a step to the plan each, and every step is
        analysed anew."""
        columns = []
        for col, col_spark_type in self._schema_raw.items():
            column = _column(col)
            if col in self._whole_number_columns:
                integer_type, _ = self._whole_number_columns[col]
                column = F.when(~F.isnan(column), column).cast(integer_type).alias(col)
            elif _is_datetime_type(col_spark_type):
                column = _datetime_seconds(column, col_spark_type).alias(col)
            elif isinstance(col_spark_type, DayTimeIntervalType):
                column = _interval_micros(column.cast(DayTimeIntervalType())).alias(col)
            columns.append(column)
        return df.select(columns)

    @staticmethod
    def _preprocess_timedelta_column(df, col: str):
        _assert_column_type(df, col, DayTimeIntervalType, "timedelta preprocessing", "timedelta")
        # Every day-time interval counts microseconds; its fields only say how it is shown.
        return df.withColumn(col, _interval_micros(_column(col).cast(DayTimeIntervalType())))

    @staticmethod
    def _preprocess_datetime_column(df, col: str, col_spark_type):
        _assert_column_type(df, col, (DateType, TimestampType, TimestampNTZType), "datetime preprocessing", "datetime")
        return df.withColumn(col, _datetime_seconds(_column(col), col_spark_type))

    def _apply_spark_postprocessing(self, df):
        for col, col_spark_type in self._schema_raw.items():
            if col in self._whole_number_columns:
                column = _column(col)
                restored = column.cast(col_spark_type)
                _, nan_gaps = self._whole_number_columns[col]
                if nan_gaps:
                    # Not `coalesce`, which would make the column non-nullable.
                    restored = F.when(column.isNull(), F.lit(float("nan")).cast(col_spark_type)).otherwise(restored)
                df = df.withColumn(col, restored)
            elif _is_datetime_type(col_spark_type):
                df = self._postprocess_datetime_column(df, col)
            elif isinstance(col_spark_type, DayTimeIntervalType):
                df = SparkDataInterface._postprocess_timedelta_column(df, col)
                if col_spark_type != DayTimeIntervalType():
                    df = df.withColumn(col, _column(col).cast(col_spark_type))
        return df

    @staticmethod
    def _postprocess_timedelta_column(df, col: str):
        _assert_column_type(df, col, LongType, "timedelta postprocessing", "long")
        return df.withColumn(col, _micros_interval(_column(col)))

    def _postprocess_datetime_column(self, df, col: str):
        working_type = self._schema[col]
        if working_type not in (DoubleType(), FloatType(), LongType()):
            raise NotImplementedError(
                f"Unsupported type {working_type} for column conversion to TimestampType()/\n"
                "                DateType().Only supported for FloatType() and DoubleType(), LongType()."
            )
        input_type = self._schema_raw[col]
        column = _column(col)
        if input_type == DateType():
            days = F.floor(column / F.lit(_SECONDS_PER_DAY))
            return df.withColumn(col, F.date_from_unix_date(_clamped(days, _MIN_DAY, _MAX_DAY).cast("int")))
        # Generated seconds are rounded to the microsecond and kept inside the calendar.
        # Clamped as longs: near the bounds a double cannot hold every microsecond.
        rounded = F.round(column * F.lit(float(_MICROS_PER_SECOND))).cast("long")
        micros = F.when(~_missing_condition(column, [np.nan]), _clamped(rounded, _MIN_MICROS, _MAX_MICROS))
        if input_type == TimestampType():
            return df.withColumn(col, F.timestamp_micros(micros))
        return df.withColumn(col, _ntz_epoch() + _micros_interval(micros))

    @staticmethod
    def process_data_row(row: dict, schema: dict, profilebook: "MetaCollection") -> dict:
        """One row of the working frame as a record, missing values coded beside their column."""
        record = {}
        for col, value in row.items():
            record.update(_column_coder(col, schema, profilebook[col]).code_cell(value))
        return record

    def get_block_coder(self, profilebook: "MetaCollection") -> BlockCoder:
        """A picklable callable that codes Arrow batches of the working frame into column blocks.

        Called with an iterator of Arrow RecordBatches of the working frame `_df` (what
        `_df.mapInArrow(function, schema)` hands `function` for each partition on the executors),
        it yields one block per batch: a dictionary from every name of the batch signature
        (`_get_tf_signature`: each column and, after a column with a missing-value meta, its
        missing-value codes) to a NumPy array of that signature's dtype, text as an object array
        of `str`. The blocks hold what `process_data_row` gives row by row and `aggregate_records`
        gathers. The coder holds only plain values and imports neither TensorFlow nor Spark, so
        executors can run it; it reads columns by name, so a projection of `_df` that keeps the
        columns of `profilebook` serves as well.
        """
        return BlockCoder([_column_coder(col, self._schema, profilebook[col]) for col in self._schema])

    def _generate_batch_groups(self, profilebook: "MetaCollection", batch_size: int):
        """Groups of whole batches, shaped (batches, batch_size), in the working frame's row order.

        Each partition arrives coded into blocks, one per Arrow batch; its blocks, after the rows
        the previous partition left over, are joined and cut into one group of batches. The last
        rows that fill no batch are dropped.
        """
        self._check_batch_size(batch_size)
        coder = self.get_block_coder(profilebook)
        pending = []
        for blocks in self._coded_partitions(coder):
            blocks = pending + blocks
            num_rows = sum(_block_length(block) for block in blocks)
            whole = num_rows - num_rows % batch_size
            if not whole:
                pending = blocks
                continue
            joined = {name: _joined([block[name] for block in blocks]) for name in blocks[0]}
            yield {name: values[:whole].reshape(-1, batch_size) for name, values in joined.items()}
            pending = [{name: values[whole:] for name, values in joined.items()}]

    def _coded_partitions(self, coder: BlockCoder):
        """The working frame's partitions in row order, each as the list of its coded Arrow batches.

        The executors convert their partitions to Arrow inside the JVM, without Python workers
        (Spark's own Arrow conversion of a Dataset, the one `toPandas` collects through). Every
        partition is fetched and coded by a job of its own, on a thread of its own: while the
        caller works on one partition, the next ones (one per core, at most
        `_PARTITIONS_AHEAD`) are converted, fetched and coded, so that every core stays busy and
        neither side waits for the other. The driver holds at most that many partitions more
        than the one it hands out.
        """
        context = self._df.sparkSession.sparkContext
        schema = to_arrow_schema(self._df.schema)
        java_batches = self._df._jdf.toArrowBatchRdd().toJavaRDD()
        num_partitions = java_batches.getNumPartitions()

        def fetch(partition):
            sock_info = context._jvm.PythonRDD.runJob(context._jsc.sc(), java_batches, [partition])
            return [
                coder.code_batch(pa.ipc.read_record_batch(pa.py_buffer(data), schema))
                for data in _load_from_socket(sock_info, NoOpSerializer())
            ]

        ahead = max(1, min(context.defaultParallelism, _PARTITIONS_AHEAD))
        pool = ThreadPoolExecutor(max_workers=ahead, thread_name_prefix="partition-fetch")
        # Wrapped here, so that the jobs keep the job group and properties of the thread asking.
        fetch = inheritable_thread_target(fetch)
        fetches = deque(pool.submit(fetch, partition) for partition in range(min(ahead, num_partitions)))
        try:
            for partition in range(ahead, num_partitions + ahead):
                blocks = fetches.popleft().result()
                if partition < num_partitions:
                    fetches.append(pool.submit(fetch, partition))
                yield blocks
        finally:
            # A caller that stops early leaves the jobs already running to finish on their own.
            for pending_fetch in fetches:
                pending_fetch.cancel()
            pool.shutdown(wait=False)

    def _generate_data(self, profilebook: "MetaCollection", batch_size: int):
        """Whole batches of the working frame in row order, as NumPy arrays; a last partial batch is dropped."""
        for group in self._generate_batch_groups(profilebook=profilebook, batch_size=batch_size):
            for position in range(len(next(iter(group.values())))):
                yield {name: values[position] for name, values in group.items()}

    def from_tensors(self, tensors: dict, profilebook: "MetaCollection", spark=None, **kwargs):
        """A Spark DataFrame of generated rows, with the input's column types and names.

        The generated columns reach Spark as Arrow batches of a pandas frame of masked arrays,
        which keep a null apart from NaN.
        """
        if spark is None:
            raise ValueError(
                "SparkSession required to create a PySpark Dataframe. "
                "Please supply via the 'spark' key word argument."
            )
        # Columns pair by position with the working schema, so walk its columns in order.
        metas = [(col, profilebook[col]) for col in self.columns]
        self._assert_equal_lengths(tensors, metas)
        columns = {col: self._rebuild_column(tensors, col, meta) for col, meta in metas}
        with _arrow_transfer(spark):
            df = spark.createDataFrame(pd.DataFrame(columns), schema=self._working_struct)
        df = self._apply_spark_postprocessing(df)
        for existing, new in self.column_name_mapping.items():
            if new != existing:
                df = df.withColumnRenamed(existing=existing, new=new)
        return df

    def _rebuild_column(self, tensors: dict, col: str, meta):
        """Generated values of one column in its working type, the coded missing values put back."""
        tensor = tensors[col]
        values = tensor.numpy()
        if tensor.dtype == tf.string:
            # Decoded one by one: a fixed-width copy would pad every value to the longest one
            # and drop trailing NUL characters.
            values = np.fromiter(map(bytes.decode, values), dtype=object, count=len(values))
        else:
            values = np.array(values, dtype=_block_dtype(self._schema[col]))
        nulls = np.zeros(len(values), dtype=bool)
        if meta.gapprofile is not None:
            codes = tensors[meta.gapprofile.name].numpy()
            for code, missing_value in enumerate(meta.gapprofile.possible_missing_values, start=1):
                cells = codes == code
                if missing_value is None:
                    nulls |= cells
                elif cells.any():
                    values[cells] = missing_value
        if values.dtype.kind in "iu":
            return pd.arrays.IntegerArray(values, nulls)
        if values.dtype.kind == "f":
            return pd.arrays.FloatingArray(values, nulls)
        if values.dtype.kind == "b":
            return pd.arrays.BooleanArray(values, nulls)
        values[nulls] = None
        return values

    @staticmethod
    def _assert_equal_lengths(tensors, metas):
        # Rows are zipped across columns: unequal lengths would silently drop generated rows.
        names = []
        for col, meta in metas:
            names.append(col)
            if meta.gapprofile is not None:
                names.append(meta.gapprofile.name)
        lengths = {name: int(tensors[name].shape[0]) for name in names}
        if len(set(lengths.values())) > 1:
            raise ValueError(
                f"Generated tensors differ in length: {lengths}. "
                "Please pass tensors holding one value per row for every column."
            )


def _on_grid(column, grid, tolerance) -> str:
    """Whether a value lies on the grid (`utils.gridtools.on_grid`, the same test in the same double
    arithmetic), as Spark SQL text; never null for a value that is not."""
    scale = decimal_scale(grid)
    if scale is None:
        return f"({column} % {_double(grid)}) = 0"
    scaled = f"({column} * {_double(scale)})"
    return f"abs({scaled} - rint({scaled})) <= abs({scaled}) * {_double(tolerance)}"


def _on_grids_everywhere(column, missing_values, grids, tolerance):
    """Aggregate, as Spark SQL text over a quoted column: bit k set when every present value lies on
    `grids[k]`, null without present values. One aggregate for all candidates keeps the aggregation's
    buffer narrow (Spark compiles a pass of at most 100 fields into one function)."""
    mask = " + ".join(f"CASE WHEN {_on_grid(column, grid, tolerance)} THEN {1 << bit} ELSE 0 END" for bit, grid in enumerate(grids))
    return f"bit_and(CASE WHEN NOT {_missing_condition_sql(column, missing_values)} THEN {mask} END)"


def _fractional_count(column):
    """Aggregate, as Spark SQL text over a float column's quoted name: its present values that are not
    whole numbers."""
    present = f"NOT {_missing_condition_sql(column, [np.nan, None])}"
    return f"count(CASE WHEN {present} AND ({column} != rint({column})) THEN true END)"


def _whole_number_type(nan_rows, null_rows, fractional_rows, low, high):
    """The integer type a float column is worked on as (see `_first_pass`),
    or None. A column without present values counts as whole and narrow, as it does in memory."""
    if fractional_rows or (nan_rows and null_rows):
        return None
    if low is None or (low >= -(2**31) and high <= 2**31 - 1):
        return IntegerType()
    # An infinity is its own rint: the range leaves it out.
    if low >= -(2.0**63) and high < 2.0**63:
        return LongType()
    return None


def _approx_quantiles(df, cols: list, probabilities: list, relative_error: float) -> list:
    """`DataFrame.approxQuantile` of several columns (quoted names): the same job and answers, the
    probabilities and answers crossing to and from the JVM as bytes in a few calls, where PySpark's own
    method takes a call for each probability and each answer (thousands for many columns)."""
    jvm = df.sparkSession.sparkContext._jvm
    gateway = df.sparkSession.sparkContext._gateway
    names = gateway.new_array(jvm.java.lang.String, len(cols))
    for position, col in enumerate(cols):
        names[position] = col
    asked = gateway.new_array(jvm.double, len(probabilities))
    jvm.java.nio.ByteBuffer.wrap(bytearray(struct.pack(f">{len(probabilities)}d", *probabilities))).asDoubleBuffer().get(asked)
    answers = df._jdf.stat().approxQuantile(names, asked, float(relative_error))
    # Every column has an answer per probability, or none at all (no present values).
    lengths = [len(answer) for answer in (answers[position] for position in range(len(cols)))]
    buffer = jvm.java.nio.ByteBuffer.allocate(8 * sum(lengths))
    doubles = buffer.asDoubleBuffer()
    for position in range(len(cols)):
        doubles.put(answers[position])
    values = struct.unpack(f">{sum(lengths)}d", bytes(buffer.array()))
    starts = np.cumsum([0, *lengths])
    return [list(values[start:stop]) for start, stop in zip(starts[:-1], starts[1:])]


def _aggregated(df, expressions: list):
    """The one row of the aggregates `expressions` (Spark SQL text) over `df`: one job."""
    return df.selectExpr(*[f"{expression} AS a{position}" for position, expression in enumerate(expressions)]).collect()[0]


def _read_aggregates(keys: list, values) -> dict:
    """The aggregates of `SparkDataInterface._aggregates` from the values of its expressions, in order."""
    aggregates = {kind: {} for kind in _AGGREGATES}
    for (kind, col), value in zip(keys, values):
        aggregates[kind][col] = value
    return aggregates


def _shares_of_missing_rows(missing_value_count_map: dict, count_all_missing_values_map: dict) -> dict:
    """Column to each possible missing value's count divided by the column's missing rows (0.0 for one
    that does not occur); columns without missing rows are left out."""
    return {
        col: {missing_value: count / count_all_missing_values_map[col] for missing_value, count in counts.items()}
        for col, counts in missing_value_count_map.items()
        if count_all_missing_values_map[col] != 0
    }


def _is_spread_round_robin(df, num_partitions):
    """True when `df` only projects a frame already spread round-robin over `num_partitions`.

    Such a frame (the calendar columns of another interface's working frame, for one) is
    already spread as evenly over as many partitions as a repartition would spread it; a second
    repartition would only add a shuffle to every later job. Read from the analysed plan: no
    Spark job runs.
    """
    plan = df._jdf.queryExecution().analyzed()
    while plan.nodeName() == "Project":
        plan = plan.child()
    return plan.nodeName() == "Repartition" and plan.shuffle() and plan.numPartitions() == num_partitions


def _assert_column_type(df, col, types, conversion, kind):
    dtype = df.schema[col].dataType
    assert isinstance(dtype, types), (
        f"Cannot run {conversion} on column {col} of type {dtype} as this is not a {kind} column."
    )


def _datetime_seconds(column, col_spark_type):
    """The working numbers of a date or timestamp column: epoch seconds (see the module's docstring)."""
    if col_spark_type == DateType():
        # The date's own day, whatever the session time zone.
        return F.unix_date(column).cast("long") * F.lit(_SECONDS_PER_DAY)
    if col_spark_type == TimestampType():
        return column.cast("double")
    # The wall clock read as UTC: no session time zone can skip or repeat one of its times.
    micros = _interval_micros(column - _ntz_epoch())
    return micros.cast("double") / F.lit(float(_MICROS_PER_SECOND))


def _interval_micros(interval):
    """The microseconds of a DAY TO SECOND interval column, as a long column."""
    # A plain cast keeps whole seconds only: take the fraction apart so nothing is lost.
    whole_seconds = interval.cast("long")
    sub_second = interval - whole_seconds.cast(DayTimeIntervalType())
    return whole_seconds * F.lit(_MICROS_PER_SECOND) + (sub_second * F.lit(_MICROS_PER_SECOND)).cast("long")


def _micros_interval(micros):
    """A DAY TO SECOND interval column of a long column of microseconds."""
    rest_of_day = micros % F.lit(_MICROS_PER_DAY)
    # Exact integer division: the difference is a multiple of a day.
    days = F.round((micros - rest_of_day) / F.lit(_MICROS_PER_DAY)).cast("int")
    seconds = rest_of_day.cast("decimal(18,0)") / F.lit(_MICROS_PER_SECOND)
    return F.make_dt_interval(days, F.lit(0), F.lit(0), seconds)


def _ntz_epoch():
    return F.lit("1970-01-01 00:00:00").cast(TimestampNTZType())


def _clamped(column, lowest, highest):
    # `least` and `greatest` skip nulls: a null must stay null.
    return F.when(column.isNotNull(), F.least(F.greatest(column, F.lit(lowest)), F.lit(highest)))


def _is_datetime_type(dtype):
    return dtype == DateType() or dtype == TimestampType() or dtype == TimestampNTZType()


def _column_coder(col: str, schema: dict, meta) -> ColumnCoder:
    """The coder of one working-frame column, from its working type and its meta."""
    gapprofile = meta.gapprofile
    if gapprofile is None:
        dtype = _block_dtype(schema.get(col))
        return ColumnCoder(col, None, [], None, dtype)
    dtype = schema[col]
    return ColumnCoder(
        col,
        gapprofile.name,
        gapprofile.possible_missing_values,
        SparkDataInterface._missing_value_type_replacement[dtype],
        _block_dtype(dtype),
    )


def _block_length(block: dict) -> int:
    return len(next(iter(block.values())))


def _joined(arrays: list) -> np.ndarray:
    return arrays[0] if len(arrays) == 1 else np.concatenate(arrays)


def _block_dtype(dtype):
    """The NumPy dtype of a working type in a column block: text is kept as `str` objects."""
    if dtype == StringType():
        return np.object_
    return SparkDataInterface._type_map_np.get(dtype, np.object_)


@contextmanager
def _arrow_transfer(spark):
    """Let PySpark move pandas frames to the JVM as Arrow batches, restoring the setting after."""
    key = "spark.sql.execution.arrow.pyspark.enabled"
    previous = spark.conf.get(key, None)
    spark.conf.set(key, "true")
    try:
        yield
    finally:
        if previous is None:
            spark.conf.unset(key)
        else:
            spark.conf.set(key, previous)
