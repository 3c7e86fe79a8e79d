"""Storage types of table columns and the tensor dtype of each type's values."""
from enum import Enum

import tensorflow as tf


class ColumnType(str, Enum):
    """Class to define the internal dtypes that can be handled."""

    BOOLEAN = "bool"
    DATETIME = "datetime"
    DATE = "date"
    FLOAT = "float32"
    DOUBLE = "float64"
    INTEGER = "int32"
    LONG = "int64"
    STRING = "string"


# Not one-to-one: date-times travel as float64 and dates as int64 numbers, so a
# tensor dtype never tells the storage type back.
fieldkind_to_tf_type_map = {
    ColumnType.BOOLEAN: tf.bool,
    ColumnType.DATETIME: tf.float64,
    ColumnType.DATE: tf.int64,
    ColumnType.FLOAT: tf.float32,
    ColumnType.DOUBLE: tf.float64,
    ColumnType.INTEGER: tf.int32,
    ColumnType.LONG: tf.int64,
    ColumnType.STRING: tf.string,
}


# The calendar parts that profiling models of a column of each datetime storage type, in order.
# Backends that count them ahead of their question (the Spark interface) read them here too.
CALENDAR_PARTS = {
    ColumnType.DATE: ("dow", "day", "month", "year"),
    ColumnType.DATETIME: ("hour", "dow", "day", "month", "year"),
}
