"""The base of every privacy mask and its column-by-column application to pandas and Spark frames."""
import re
import string
from abc import ABC, abstractmethod
from typing import List, Literal, Optional, TypeVar

import cython
import numpy as np
import pandas as pd
import pyspark.sql as ps
from pydantic import BaseModel, Extra, Field
from pyspark.sql import functions as F
from pyspark.sql.types import ByteType, DataType, IntegerType, LongType, ShortType, StringType

DataT = TypeVar("DataT", pd.DataFrame, ps.DataFrame)

_SPARK_INTEGRAL = (ByteType, ShortType, IntegerType, LongType)
# Object columns whose values compare equal only when their texts are equal can be
# masked once per distinct value; 1, 1.0 and True (or 0.0 and -0.0) would collapse.
_FACTORIZABLE_OBJECTS = frozenset({"string", "bytes", "integer", "boolean", "date", "empty"})
# Distinct values a Spark worker remembers across the Arrow batches of one task.
_SPARK_MEMO_LIMIT = 250_000


def quote_spark_name(name: str) -> str:
    """The column reference that Spark reads as exactly `name` (no struct fields, no wildcards)."""
    return "`" + name.replace("`", "``") + "`"


def pattern_is_regex(cls, value: str) -> str:
    """Field check shared by the masks that take a `pattern`: it must compile as a regular expression."""
    try:
        re.compile(value)
    except re.error as error:
        raise ValueError(f"{value} is not a valid regex pattern") from error
    return value


# The characters of the format-preserving masks' alphabets, and their default alphabet: the order
# matters, since a character stands for its position.
ALLOWED_CHARACTERS = string.ascii_letters + string.digits + " " + string.punctuation


def check_alphabet_value(val, alphabet: str) -> None:
    """Refuse a value that a format-preserving mask cannot rewrite over `alphabet`.

    Each failure is a `ValueError` naming the whole value: characters outside ASCII, then
    the first character outside the alphabet, then fewer than two characters.
    """
    # The usual value passes in one scan: stripping the alphabet's characters leaves nothing.
    if val.isascii() and len(val) >= 2 and not val.strip(alphabet):
        return
    if not val.isascii():
        raise ValueError(f"Value {val} contains characters not in ASCII")
    for char in val:
        if char not in alphabet:
            raise ValueError(f"Value {val} contains characters not in alphabet {alphabet}")
    if len(val) < 2:
        raise ValueError(f"Value {val} contains less than 2 characters")


def factorize(values: pd.Series):
    """Codes and distinct values of a column without missing values, or None when unsafe.

    The distinct values come as the Python objects that iterating the column yields.
    None is returned when equal-comparing values of the column could mask differently.
    """
    array = values.array
    dtype = values.dtype
    if isinstance(dtype, pd.api.extensions.ExtensionDtype) and dtype.kind in "iuf":
        array = values.to_numpy(dtype=dtype.numpy_dtype)
        dtype = array.dtype
    if dtype.kind == "f":
        # Factorize the bits: 0.0 and -0.0 have different texts.
        bits = np.asarray(array).view(np.dtype(f"i{dtype.itemsize}"))
        codes, uniques = pd.factorize(bits)
        return codes, uniques.view(dtype).tolist()
    if dtype.kind in "iub":
        codes, uniques = pd.factorize(np.asarray(array))
        return codes, uniques.tolist()
    if dtype.kind == "O" and pd.api.types.infer_dtype(values, skipna=False) not in _FACTORIZABLE_OBJECTS:
        return None
    if dtype.kind == "O":
        return _factorize_objects(values.to_numpy(dtype=object).tolist())
    codes, uniques = pd.factorize(values)
    return codes, list(uniques)


def _factorize_objects(values: list):
    """Codes and distinct values of Python objects, told apart by their own equality.

    Not pandas' factorize: its string table reads a text only up to its first NUL, so
    "a", "a\\x00" and "a\\x00b" would become one value. A dict is as fast here.
    """
    index: dict = {}
    codes = np.empty(len(values), dtype=np.intp)
    out: cython.Py_ssize_t[::1] = codes
    i: cython.Py_ssize_t
    for i in range(len(values)):
        val = values[i]
        code = index.get(val)
        if code is None:
            code = len(index)
            index[val] = code
        out[i] = code
    return codes, list(index)


def split_text(text: str, lengths) -> list:
    """The consecutive slices of `text` of the given lengths: texts made in one buffer, apart again."""
    parts = []
    start = 0
    for length in lengths:
        parts.append(text[start:start + length])
        start += length
    return parts


def from_values(values: list, index) -> pd.Series:
    """An object series holding exactly the given Python values."""
    array = np.empty(len(values), dtype=object)
    array[:] = values
    return pd.Series(array, index=index, dtype=object)


class Mask(ABC, BaseModel):
    """A privacy mask: rewrites its columns of a pandas or Spark DataFrame value by value.

    A concrete mask supplies `_mask` (and `_inverse_mask` when it can be undone) and its
    output types. Masks apply column by column, so every value reaches the mask in its
    own column's type; deterministic masks compute once per distinct value. Masks that
    can do better on a whole column override `_mask_column` or `_spark_column`.
    """

    columns: List[str] = Field(..., description="List of columns to be masked.")
    type: str = "Mask"

    class Config:
        # A misspelt field (a "tweek") would otherwise be dropped silently, and the
        # mask would run without it.
        extra = Extra.forbid

    # Same value, same output: compute once per distinct value and memoise on Spark.
    _deterministic = True

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        # The field table is the subclass's own copy, so the base keeps its "Mask" tag.
        cls.__fields__["type"].default = cls.__name__
        cls.__fields__["type"].type_ = Literal[cls.__name__]

    @classmethod
    def get_subclasses(cls):
        """Reports the subclasses of the parent"""
        return tuple(cls.__subclasses__())

    @property
    @abstractmethod
    def ps_output_type(self) -> Optional[DataType]:
        raise NotImplementedError

    @property
    @abstractmethod
    def pd_output_type(self) -> type:
        raise NotImplementedError

    @property
    def enable_none_passthrough(self) -> bool:
        return True

    @property
    def exogenous_cols(self) -> List[str]:
        return []

    @abstractmethod
    def _mask(self, val, *args):
        raise NotImplementedError

    def _inverse_mask(self, val, *args):
        raise NotImplementedError("This mask is not invertible.")

    @staticmethod
    def _allow_none_passthrough(mask_fn, val, *args):
        if pd.isna(val):
            return None
        return mask_fn(val, *args)

    def transform(self, data: DataT) -> DataT:
        return self._transform(data, inverse=False)

    def inverse_transform(self, data: DataT) -> DataT:
        return self._transform(data, inverse=True)

    def _transform(self, data, inverse: bool):
        if not self.columns:
            return data
        if isinstance(data, ps.DataFrame):
            return self._spark_select(data, self.columns, inverse)
        if isinstance(data, pd.DataFrame):
            for col in self.columns:
                data = self._transform_pandas(data=data, col=col, inverse=inverse)
            return data
        raise NotImplementedError(
            f"Data type {type(data)} not supported. Currently only PySpark or Pandas\n"
            "                        DataFrames are supported."
        )

    # pandas

    def _transform_pandas(self, data, col: str, inverse: bool = False):
        output_type = self.pd_output_type or data.dtypes[col]
        values = data[col]
        exogenous = [data[c] for c in self.exogenous_cols]
        column_fn = self._inverse_mask_column if inverse else self._mask_column
        result = cast_pandas(column_fn(values, *exogenous), output_type)
        masked = data.copy(deep=False)
        masked.isetitem(masked.columns.get_loc(col), result)
        return masked

    def _mask_column(self, values: pd.Series, *exogenous, memo=None) -> pd.Series:
        """The masked column; missing values stay None while passthrough is on.

        `memo` (a dict or None) remembers masked distinct values across calls.
        """
        return self._apply(values, exogenous, self._mask, self._mask_values, memo)

    def _inverse_mask_column(self, values: pd.Series, *exogenous, memo=None) -> pd.Series:
        return self._apply(values, exogenous, self._inverse_mask, self._inverse_mask_values, memo)

    def _mask_values(self, values: list) -> list:
        """Masked form of distinct present values, in order; masks build their ciphers here once."""
        return [self._mask(val) for val in values]

    def _inverse_mask_values(self, values: list) -> list:
        return [self._inverse_mask(val) for val in values]

    def _apply(self, values: pd.Series, exogenous, value_fn, values_fn, memo):
        if self.enable_none_passthrough:
            present = values.notna().to_numpy()
            if not present.all():
                out = np.full(len(values), None, dtype=object)
                if present.any():
                    subset = values[present]
                    others = [column[present] for column in exogenous]
                    out[present] = self._apply(subset, others, value_fn, values_fn, memo).to_numpy()
                return pd.Series(out, index=values.index, dtype=object)
        if self._deterministic and not exogenous:
            factors = factorize(values)
            if factors is not None:
                codes, uniques = factors
                masked = np.empty(len(uniques), dtype=object)
                masked[:] = remember(values_fn, uniques, memo)
                return pd.Series(masked[codes], index=values.index, dtype=object)
        rows = zip(values, *exogenous) if exogenous else ((val,) for val in values)
        return from_values([value_fn(*row) for row in rows], values.index)

    # Spark

    def _spark_memoises(self, arguments: list) -> bool:
        """Whether a Spark worker remembers masked values across batches: only where dict
        keys tell values apart as their texts do (strings and integers, not 1.0 and 1)."""
        return self._deterministic and len(arguments) == 1 and (
            isinstance(arguments[0][1], (StringType,) + _SPARK_INTEGRAL)
        )

    def _transform_spark(self, data, col: str, inverse: bool = False):
        return self._spark_select(data, [col], inverse)

    def _spark_select(self, data, columns: list, inverse: bool):
        """One projection of `data` in which each of `columns` is masked in turn."""
        schema = data.schema
        exprs = {name: F.col(quote_spark_name(name)) for name in data.columns}
        types = {field.name: field.dataType for field in schema.fields}
        for col in columns:
            value_type = schema[col].dataType if col not in types else types[col]
            output_type = self.ps_output_type or value_type
            arguments = [(exprs[col], value_type)]
            for name in self.exogenous_cols:
                arguments.append((exprs[name], schema[name].dataType if name not in types else types[name]))
            exprs[col] = self._spark_column(arguments, output_type, inverse, col)
            types[col] = output_type
        return data.select(*[exprs[name].alias(name) for name in data.columns])

    def _spark_column(self, arguments: list, output_type, inverse: bool, name: str):
        """The Spark expression of the masked column `name`: one Arrow UDF running the pandas kernels.

        `arguments` holds the (expression, data type) of the masked column, then of each
        exogenous column. Integer columns travel as their values with nulls set to 0 plus
        a null flag, since Arrow would hand a nullable integer column over as floats.
        """
        from pyspark.sql.functions import pandas_udf

        args = []
        integral = []
        for expr, data_type in arguments:
            if isinstance(data_type, _SPARK_INTEGRAL):
                args.append(F.coalesce(expr, F.lit(0).cast(data_type)))
                args.append(expr.isNull())
                integral.append(True)
            else:
                args.append(expr)
                integral.append(False)
        kernel = _SparkColumnKernel(self, inverse, integral, output_type, self._spark_memoises(arguments), name)
        udf = pandas_udf(kernel, returnType=output_type)
        if not self._deterministic:
            udf = udf.asNondeterministic()
        return udf(*args)


def remember(values_fn, values: list, memo):
    """`values_fn(values)`, computing only the values that `memo` (if any) does not hold."""
    if memo is None:
        return values_fn(values)
    if len(memo) + len(values) > _SPARK_MEMO_LIMIT:
        memo.clear()
    new = [val for val in values if val not in memo]
    if new:
        memo.update(zip(new, values_fn(new)))
    return [memo[val] for val in values]


def cast_pandas(result: pd.Series, output_type) -> pd.Series:
    """The masked column in its output type; under a text type missing values stay None."""
    if output_type is np.str_ or output_type is str:
        output_type = object
    if result.dtype == output_type:
        return result
    return result.astype(output_type)


class _SparkColumnKernel:
    """The Arrow UDF of one masked Spark column: rebuilds the pandas columns and masks them.

    Pickled with the frame's plan to the Python workers; the memo of distinct values
    lives in the worker's copy only.
    """

    def __init__(self, mask, inverse: bool, integral: list, output_type, memoise: bool, name: str):
        self.mask = mask
        self.name = name
        self.inverse = inverse
        self.integral = integral
        self.output_type = output_type
        self.memoise = memoise
        self.__name__ = type(mask).__name__
        self._memo = None

    def __getstate__(self):
        state = dict(self.__dict__)
        state["_memo"] = None
        return state

    def __call__(self, *series):
        columns = []
        position = 0
        for is_integral in self.integral:
            column = series[position]
            position += 1
            if is_integral:
                nulls = series[position].to_numpy(dtype=bool)
                position += 1
                data = pd.arrays.IntegerArray(column.to_numpy(dtype=np.int64), nulls)
                column = pd.Series(data, index=column.index)
            columns.append(column)
        # Named as on pandas, so that errors name the column.
        columns[0] = columns[0].rename(self.name)
        if self.memoise and self._memo is None:
            self._memo = {}
        column_fn = self.mask._inverse_mask_column if self.inverse else self.mask._mask_column
        return to_spark_ready(column_fn(*columns, memo=self._memo), self.output_type)


def to_spark_ready(result: pd.Series, output_type) -> pd.Series:
    """A masked pandas column in a form Arrow converts to `output_type` without loss."""
    if result.dtype == object and isinstance(output_type, _SPARK_INTEGRAL):
        return result.astype("Int64")
    return result
