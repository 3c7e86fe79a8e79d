"""The table backend over a Spark DataFrame, for tables larger than the driver's memory.

Every statistic is a Spark job that brings only aggregates to the driver; batches
stream partition by partition. Temporal columns are worked on as numbers: dates as
epoch seconds (long), timestamps of both kinds as epoch seconds with a fraction
(double), day-time intervals as microseconds (long).
"""
import copy
import functools
from collections import defaultdict

import numpy as np
import tensorflow as tf
from pyspark import SparkContext
from pyspark.sql import Window
from pyspark.sql import functions as F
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

from quorvel3.fieldkind import ColumnType
from quorvel3.rowgate.rowgate import DataInterface, _replace_spaces
from quorvel3.utils.holetools import get_index, isin

_NUMERIC_TYPE_NAMES = (
    "integer", "long", "float", "double", "timestamp", "timestamp_ntz", "date", "daytimeinterval",
)
_DATETIME_TYPE_NAMES = ("timestamp", "date", "timestamp_ntz")
_SECONDS_PER_DAY = 86400
_MICROS_PER_DAY = 86400000000
_MICROS_PER_SECOND = 1000000


def _column(name):
    """Reference a column by its literal name (dots and other characters taken as they stand).

    Only cleaned names reach here, and construction refuses any that holds a backtick, so the
    quoting cannot be broken out of.
    """
    if "`" in name:
        raise ValueError(f"Column name {name!r} cannot contain character '`'")
    return F.col(f"`{name}`")


def _not_missing(column, missing_values):
    """Boolean column expression: true where the value is none of `missing_values`.

    A None entry matches only nulls and a NaN entry only NaN, as the NaN-aware membership
    test does for single values; evaluated natively by Spark, without Python workers.
    """
    condition = F.lit(True)
    for missing_value in missing_values:
        # The type map lists only None and NaN.
        if missing_value is None:
            condition = condition & column.isNotNull()
        else:
            condition = condition & ~F.isnan(column)
    return condition


def _is_missing(column, missing_value):
    """Boolean column expression: true where the value is the one missing value given."""
    return ~_not_missing(column, [missing_value])


class SparkDataInterface(DataInterface):
    """Data interface over a Spark DataFrame, answering statistics with Spark jobs."""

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

    def __init__(self, df, auto_repartition=True, quantile_error=0.1):
        quantile_error = float(quantile_error)
        if quantile_error >= 1 or quantile_error <= 0:
            raise ValueError(f"`quantile_error` must obey 0 < x < 1. Provided: {quantile_error}")
        self._quantile_error = quantile_error
        self._assert_no_colliding_names(df.columns)
        self.column_name_mapping = {_replace_spaces(col): col for col in df.columns}
        for new_name, old_name in self.column_name_mapping.items():
            if old_name != new_name:
                df = df.withColumnRenamed(existing=old_name, new=new_name)
        self._df_raw = df
        invalid_names = self._get_any_invalid_names(df)
        if invalid_names:
            raise ValueError(f"columns {invalid_names} cannot contain character '`'")
        if self.num_rows < 1:
            raise ValueError("The PySpark DataFrame is empty. Cannot create SparkDataInterface.")
        ideal_num_partitions = self._get_ideal_num_partitions()
        if auto_repartition and not _is_spread_round_robin(self._df_raw, ideal_num_partitions):
            self._df_raw = self._df_raw.repartition(ideal_num_partitions)
        self._df = self._apply_spark_preprocessing(self._df_raw)
        self._type_to_missing_value_filter_map = {
            dtype: functools.partial(_not_missing, missing_values=missing_values)
            for dtype, missing_values in self._missing_values_type_map.items()
        }
        self._count_all_missing_values_map = None
        self._missing_value_count_map = None
        self._missing_value_frequency_map = None
        super().__init__()

    @staticmethod
    def _assert_no_colliding_names(input_names):
        # Two input columns under one internal name would lose one of them, or leave two
        # columns of one name behind, and break the way back to the input names.
        groups = defaultdict(list)
        for name in input_names:
            groups[_replace_spaces(name)].append(name)
        collisions = {cleaned: names for cleaned, names in groups.items() if len(names) > 1}
        if collisions:
            described = "; ".join(
                f"{names} all become '{cleaned}'" for cleaned, names in collisions.items()
            )
            raise ValueError(
                f"Input columns clash once their names are cleaned: {described}. "
                "Please rename these columns so that each keeps a distinct name."
            )

    def _get_missing_values_column_map(self):
        missing_values_column_map = {}
        for col in self.columns:
            dtype = self._schema[col]
            if dtype not in self._missing_values_type_map:
                raise KeyError(f"Unknown dtype '{dtype}'; dtype not supported.")
            missing_values_column_map[col] = copy.deepcopy(self._missing_values_type_map[dtype])
        return missing_values_column_map

    @property
    def raw_dataframe(self):
        return self._df_raw

    @staticmethod
    def _not_in_missing_values(col, missing_values: list) -> bool:
        return not isin(col, missing_values)

    @functools.cached_property
    def columns(self):
        return list(self._schema.keys())

    @functools.cached_property
    def num_rows(self):
        return self._df_raw.count()

    @functools.cached_property
    def _schema_raw(self):
        return {field.name: field.dataType for field in self._df_raw.schema.fields}

    @functools.cached_property
    def _schema(self):
        return {field.name: field.dataType for field in self._df.schema.fields}

    def expand_datetime(self, col: str, exogenous_features: list):
        """Calendar parts of a date or timestamp column, one column per feature asked for.

        Parts are those of the UTC instant of the column's epoch seconds, whatever the session
        time zone, with the day of the week counted Monday 0 to Sunday 6: the same numbers the
        in-memory backend and the datetime transformer give.
        """
        type_name = self._schema_raw[col].typeName()
        if type_name not in _DATETIME_TYPE_NAMES:
            raise ValueError(f"Cannot expand column {col} which has type {type_name}")
        seconds = F.floor(_column(col)).cast("long")
        days = F.floor(seconds / F.lit(_SECONDS_PER_DAY)).cast("long")
        utc_date = F.date_from_unix_date(days.cast("int"))
        feature_methods = {
            "second": F.pmod(seconds, F.lit(60)),
            "minute": F.pmod(F.floor(seconds / F.lit(60)), F.lit(60)),
            "hour": F.pmod(F.floor(seconds / F.lit(3600)), F.lit(24)),
            # 1970-01-01 was a Thursday, day 3 when Monday is 0.
            "dow": F.pmod(days + F.lit(3), F.lit(7)),
            "day": F.dayofmonth(utc_date),
            "month": F.month(utc_date),
            "year": F.year(utc_date),
        }
        if any(feature not in feature_methods for feature in exogenous_features):
            raise ValueError(
                f"Cannot expand column {col} with exogenous features {exogenous_features}. "
                f"Valid exogenous features are {list(feature_methods.keys())}"
            )
        return self._df.select(
            [
                feature_methods[feature]
                .cast("int")
                .alias(self.get_safe_name(col=col, name_postfix=feature))
                for feature in exogenous_features
            ]
        )

    @functools.lru_cache
    def get_quantiles(self, cols: tuple, num_quantiles: int):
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
        if num_quantiles == 1:
            return {col: [self.get_max_value(col=col)] for col in cols}
        probs = [i / num_quantiles for i in range(1, num_quantiles + 1)]
        relative_error = self._quantile_error / num_quantiles
        quantiles = self._df.approxQuantile(
            col=[f"`{col}`" for col in cols], probabilities=probs, relativeError=relative_error
        )
        return {col: column_quantiles for col, column_quantiles in zip(cols, quantiles)}

    def _get_quantiles(self, col: str, num_quantiles: int, possible_missing_values: tuple):
        return []

    @functools.lru_cache
    def get_categories(self, col: str):
        self.assert_column_names_exist([col], "Cannot fetch categories for columns that are not in the dataset.")
        return list(self._get_frequencies_as_dict(col).keys())

    @functools.lru_cache
    def get_frequencies(self, col: str):
        self.assert_column_names_exist([col], "Cannot fetch frequencies for columns that are not in the dataset.")
        if self.num_rows - self.get_missing_value_count(col) == 0:
            raise ValueError(f"Cannot get frequencies for column '{col}' which only contains missing values.")
        return list(self._get_frequencies_as_dict(col).values())

    @functools.lru_cache
    def _get_frequencies_as_dict(self, col: str):
        column = _column(col)
        rows = self._df.select(column).groupby(column).count().collect()
        category_counts = {row[0]: row[1] for row in rows}
        for missing_value in self._missing_values_type_map[self._schema[col]]:
            if isin(missing_value, category_counts):
                mv_key_idx = get_index(missing_value, list(category_counts))
                mv_key = list(category_counts)[mv_key_idx]
                del category_counts[mv_key]
        non_mv_total = sum(category_counts.values())
        return {value: count / non_mv_total for value, count in category_counts.items()}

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
        self.assert_column_names_exist([col], "Cannot fetch diffs for columns that are not in the dataset.")
        self._check_numeric_values(
            col, "diffs", f"Cannot calculate diffs for column '{col}' which contains no numerical values."
        )
        column = _column(col)
        window = Window.orderBy(column)
        diffs = self._df.withColumn(col, column - F.lag(column, 1).over(window))
        rows = (
            diffs.where(column.isNotNull() & ~F.isnan(column))
            .select(column)
            .distinct()
            .collect()
        )
        return [row[0] for row in rows]

    @functools.lru_cache
    def get_min_value(self, col: str):
        self.assert_column_names_exist([col], "Cannot get min value for columns that are not in the dataset.")
        self._check_numeric_values(
            col, "min", f"Cannot get min for column '{col}' which contains no numerical values."
        )
        return self._df.agg(F.min(_column(col))).collect()[0][0]

    @functools.lru_cache
    def get_max_value(self, col: str):
        self.assert_column_names_exist([col], "Cannot get max value for columns that are not in the dataset.")
        self._check_numeric_values(
            col, "max", f"Cannot get max for column '{col}' which contains no numerical values."
        )
        column = _column(col)
        # Spark ranks NaN above every number: fill it (and nulls) with -inf first.
        return self._df.select(column).fillna(float("-inf")).select(F.max(column)).first()[0]

    @functools.lru_cache
    def get_missing_value_frequencies(self, col: str):
        self.assert_column_names_exist(
            [col], "Cannot fetch missing value frequencies for columns that are not in the dataset."
        )
        if not self._missing_value_frequency_map:
            self._extract_missing_value_count_and_frequency_map()
        return [
            frequency
            for frequency in self._missing_value_frequency_map[col].values()
            if frequency != 0
        ]

    def _extract_missing_value_count_and_frequency_map(self):
        # One scan answers every column: one count per (column, possible missing value) pair.
        expressions = []
        for col in self._df.columns:
            for missing_value in self._missing_values_type_map[self._schema[col]]:
                expressions.append(
                    F.count(F.when(_is_missing(_column(col), missing_value), True))
                    .alias(f"missing_{len(expressions)}")
                )
        results_row = self._df.select(expressions).collect()[0]
        missing_value_count_map = {}
        current_idx = 0
        for col in self._df.columns:
            possible_missing_values = self._missing_values_type_map[self._schema[col]]
            num_possible_missing_values = len(possible_missing_values)
            missing_value_counts = results_row[current_idx:current_idx + num_possible_missing_values]
            missing_value_count_map[col] = dict(zip(possible_missing_values, missing_value_counts))
            current_idx += num_possible_missing_values
        count_all_missing_values_map = {
            col: sum(counts.values()) for col, counts in missing_value_count_map.items()
        }
        missing_value_frequency_map = {
            col: {
                missing_value: count / count_all_missing_values_map[col]
                for missing_value, count in counts.items()
            }
            for col, counts in missing_value_count_map.items()
            if count_all_missing_values_map[col] != 0
        }
        self._missing_value_count_map = missing_value_count_map
        self._count_all_missing_values_map = count_all_missing_values_map
        self._missing_value_frequency_map = missing_value_frequency_map

    @functools.lru_cache
    def get_nunique(self, col: str):
        self.assert_column_names_exist([col], "Cannot fetch nunique for columns that are not in the dataset.")
        column = _column(col)
        missing_value_filter = self._type_to_missing_value_filter_map[self._schema[col]](column)
        return (
            self._df.select(column)
            .filter(missing_value_filter)
            .select(F.count_distinct(column))
            .collect()[0][0]
        )

    def get_column_dtype(self, col: str):
        self.assert_column_names_exist([col], "Cannot fetch dtype for columns that are not in the dataset.")
        dtype = self._schema_raw[col]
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

    def get_unique_missing_values(self, col: str):
        self.assert_column_names_exist(
            [col], "Cannot fetch unique missing values for columns that are not in the dataset."
        )
        if not self._missing_value_frequency_map:
            self._extract_missing_value_count_and_frequency_map()
        return [
            missing_value
            for missing_value, frequency in self._missing_value_frequency_map[col].items()
            if frequency != 0
        ]

    @staticmethod
    def _get_any_invalid_names(df):
        return [name for name in df.columns if "`" in name]

    def _get_ideal_num_partitions(self):
        return SparkContext.getOrCreate().defaultParallelism * 5

    def _apply_spark_preprocessing(self, df):
        for col, col_spark_type in self._schema_raw.items():
            if _is_datetime_type(col_spark_type):
                df = SparkDataInterface._preprocess_datetime_column(df, col, col_spark_type)
            elif col_spark_type == DayTimeIntervalType():
                df = SparkDataInterface._preprocess_timedelta_column(df, col)
        return df

    @staticmethod
    def _preprocess_timedelta_column(df, col: str):
        assert isinstance(df.schema[col].dataType, DayTimeIntervalType), (
            f"Cannot run timedelta preprocessing on column {col} of type {df.schema[col].dataType} "
            "as this is not a timedelta column."
        )
        # A plain cast keeps whole seconds only: take the fraction apart so nothing is lost.
        column = _column(col)
        whole_seconds = column.cast("long").cast(DayTimeIntervalType())
        sub_second = column - whole_seconds
        seconds_part = column.cast("long") * F.lit(_MICROS_PER_SECOND)
        micros_part = (sub_second * F.lit(_MICROS_PER_SECOND)).cast("long")
        return df.withColumn(col, seconds_part + micros_part)

    @staticmethod
    def _preprocess_datetime_column(df, col: str, col_spark_type):
        assert isinstance(df.schema[col].dataType, (DateType, TimestampType, TimestampNTZType)), (
            f"Cannot run datetime preprocessing on column {col} of type {df.schema[col].dataType} "
            "as this is not a datetime column."
        )
        column = _column(col)
        if col_spark_type == DateType():
            df = df.withColumn(col, F.unix_timestamp(column))
        elif col_spark_type == TimestampType():
            df = df.withColumn(col, column.cast("double"))
        elif col_spark_type == TimestampNTZType():
            # The wall-clock value read in the session time zone.
            df = df.withColumn(col, column.cast(TimestampType()).cast("double"))
        return df

    def _apply_spark_postprocessing(self, df):
        for col, col_spark_type in self._schema_raw.items():
            if _is_datetime_type(col_spark_type):
                df = self._postprocess_datetime_column(df, col)
            elif col_spark_type == DayTimeIntervalType():
                df = SparkDataInterface._postprocess_timedelta_column(df, col)
        return df

    @staticmethod
    def _postprocess_timedelta_column(df, col: str):
        assert isinstance(df.schema[col].dataType, LongType), (
            f"Cannot run timedelta postprocessing on column {col} of type {df.schema[col].dataType} "
            "as this is not a long column."
        )
        column = _column(col)
        rest_of_day = column % F.lit(_MICROS_PER_DAY)
        # Exact integer division: the difference is a multiple of a day.
        days = F.round((column - rest_of_day) / F.lit(_MICROS_PER_DAY)).cast("int")
        seconds = rest_of_day.cast("decimal(18,0)") / F.lit(_MICROS_PER_SECOND)
        return df.withColumn(col, F.make_dt_interval(days, F.lit(0), F.lit(0), seconds))

    def _postprocess_datetime_column(self, df, col: str):
        working_type = self._schema[col]
        if working_type not in (DoubleType(), FloatType(), LongType()):
            raise NotImplementedError(
                f"Unsupported type {working_type} for column conversion to TimestampType()/\n"
                "                DateType().Only supported for FloatType() and DoubleType(), LongType()."
            )
        input_type = self._schema_raw[col]
        column = _column(col)
        if input_type == TimestampType():
            return df.withColumn(col, column.cast(TimestampType()))
        if input_type == DateType():
            return df.withColumn(col, F.from_unixtime(column).cast(DateType()))
        # Without time zone: the inverse of reading the wall clock in the session time zone.
        return df.withColumn(col, column.cast(TimestampType()).cast(TimestampNTZType()))

    @staticmethod
    def process_data_row(row: dict, schema: dict, profilebook: "MetaCollection") -> dict:
        """One row of the working frame as a record, missing values coded beside their column."""
        record = {}
        for col, value in row.items():
            gapprofile = profilebook[col].gapprofile
            if gapprofile is None:
                record[col] = value
            else:
                record.update(
                    DataInterface._process_missing_value_row(
                        col=col,
                        missing_value_col=gapprofile.name,
                        value=value,
                        possible_missing_values=gapprofile.possible_missing_values,
                        missing_value_replacement=SparkDataInterface._missing_value_type_replacement[
                            schema[col]
                        ],
                    )
                )
        return record

    def _generate_data(self, profilebook: "MetaCollection", batch_size: int):
        if batch_size < 1:
            raise ValueError(f"Batch size {batch_size} is not valid. Please use a batch size of at least 1.")
        if batch_size > self.num_rows:
            raise ValueError(
                f"Batch size {batch_size} is larger than the number of rows in the dataset ({self.num_rows})."
            )
        encoders = _column_encoders(self._schema, profilebook)
        rows = []
        for row in self._df.toLocalIterator(prefetchPartitions=False):
            rows.append(row)
            if len(rows) == batch_size:
                yield _encode_batch(rows, encoders)
                rows = []

    def from_tensors(self, tensors: dict, profilebook: "MetaCollection", spark=None, **kwargs):
        """A Spark DataFrame of generated rows, with the input's column types and names."""
        if spark is None:
            raise ValueError(
                "SparkSession required to create a PySpark Dataframe. "
                "Please supply via the 'spark' key word argument."
            )
        # Rows pair values by position with the working schema, so walk its columns in order.
        metas = [(col, profilebook[col]) for col in self.columns]
        self._assert_equal_lengths(tensors, metas)
        processed = {}
        for col, meta in metas:
            values = tensors[col].numpy()
            required = self._type_map_np[self._schema[col]]
            if values.dtype != required:
                values = values.astype(required)
            processed[col] = values.tolist()
            if meta.gapprofile is not None:
                processed[col] = DataInterface.impute_missing_values(
                    values=processed[col],
                    missing_value_reprs=tensors[meta.gapprofile.name].numpy().tolist(),
                    possible_missing_values=meta.gapprofile.possible_missing_values,
                )
            if tensors[col].dtype == tf.string:
                processed[col] = DataInterface.decode_byte_strings(values=processed[col])
        df = spark.createDataFrame(zip(*processed.values()), schema=self._df.schema)
        df = self._apply_spark_postprocessing(df)
        for existing, new in self.column_name_mapping.items():
            if new != existing:
                df = df.withColumnRenamed(existing=existing, new=new)
        return df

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


def _is_datetime_type(dtype):
    return dtype == DateType() or dtype == TimestampType() or dtype == TimestampNTZType()


# Batches are encoded column by column, with one coder per column prepared once per pass:
# this is the driver's hot loop, and it gives exactly what `process_data_row` and
# `aggregate_records` give row by row.
def _column_encoders(schema, profilebook):
    encoders = []
    for col, dtype in schema.items():
        gapprofile = profilebook[col].gapprofile
        if gapprofile is None:
            encoders.append((col, None, None, None))
        else:
            encoders.append((
                col,
                gapprofile.name,
                _missing_value_coder(gapprofile.possible_missing_values),
                SparkDataInterface._missing_value_type_replacement[dtype],
            ))
    return encoders


def _encode_batch(rows, encoders):
    batch = {}
    for (col, code_col, coder, replacement), values in zip(encoders, zip(*rows)):
        if code_col is None:
            batch[col] = list(values)
        else:
            codes = [coder(value) for value in values]
            batch[col] = [replacement if code else value for value, code in zip(values, codes)]
            batch[code_col] = codes
    return batch


def _missing_value_coder(possible_missing_values):
    """The missing-value code of one cell, for a column whose possible missing values are given."""

    def general(value):
        return DataInterface._get_missing_value_repr(possible_missing_values=possible_missing_values, value=value)

    if not all(value is None or _is_float_nan(value) for value in possible_missing_values):
        return general
    # Only nulls and NaN are listed: a null takes the first null's code, a float NaN the first
    # NaN's, and a plain int, str, bool or other float is never missing.
    none_code = next((i + 1 for i, value in enumerate(possible_missing_values) if value is None), 0)
    nan_code = next((i + 1 for i, value in enumerate(possible_missing_values) if value is not None), 0)

    def fast(value):
        if value is None:
            return none_code
        kind = type(value)
        if kind is float:
            return nan_code if value != value else 0
        if kind is int or kind is str or kind is bool:
            return 0
        return general(value)

    return fast


def _is_float_nan(value):
    return type(value) is float and value != value
