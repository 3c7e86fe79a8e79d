"""The data interface over a pandas DataFrame held in memory."""
import copy
import datetime
import typing as ty
import weakref
from functools import cached_property, wraps

import numpy as np
import pandas as pd
import tensorflow as tf
from pandas.api.types import (
    is_bool_dtype,
    is_datetime64_any_dtype,
    is_integer_dtype,
    is_timedelta64_dtype,
    is_unsigned_integer_dtype,
)

from quorvel3.fieldkind import ColumnType
from quorvel3.rowgate.rowgate import DataInterface, _replace_spaces

from ...utils.clocktools import np_timedelta64_to_timedelta
from ...utils.gridtools import GRID_TOLERANCE, NUMBER_GRIDS, TIME_GRIDS, coarsest_grid
from ...utils.holetools import get_index, isnan
from . import frametools

_DATETIME = "datetime64[ns]"
_TIMEDELTA = "timedelta64[ns]"
_TEMPORAL = (_DATETIME, _TIMEDELTA)
_TEXT_DTYPES = (pd.CategoricalDtype, pd.StringDtype)
# What to do with an input dtype that the dtype tables lack, by the start of its name.
_UNSUPPORTED_ADVICE = (
    (("int8", "int16", "uint8", "uint16", "Int8", "Int16", "UInt8", "UInt16"),
     "Please cast it to a supported width, for example with .astype('int32') (or 'Int32' to keep its gaps)."),
    (("float16",), "Please cast it to 'float32' or 'float64'."),
    (("complex",), "Please split it into two float64 columns, its real and imaginary parts."),
    (("Sparse",), "Please make it dense first, for example with .sparse.to_dense()."),
)


def _memoised(method):
    """Memoises a method per instance, keyed by its arguments.

    Each instance's answers are held under a weak reference to it, so they go when it goes: one
    cache shared by all instances (a method's LRU cache) would hold every interface it answered,
    and so a copy of every table profiled, for as long as the process runs. Arguments that cannot
    be hashed bypass the memo, so the method's own argument checks answer them.
    """
    memos = weakref.WeakKeyDictionary()

    @wraps(method)
    def wrapper(self, *args, **kwargs):
        key = (args, tuple(kwargs.items()))
        try:
            hash(key)
        except TypeError:
            return method(self, *args, **kwargs)
        memo = memos.setdefault(self, {})
        if key not in memo:
            memo[key] = method(self, *args, **kwargs)
        return memo[key]

    return wrapper


class PandasDataInterface(DataInterface):
    """Data interface for pandas DataFrames, letting the library work with pandas DataFrames.

    Where the statistics differ from the contract of `DataInterface`: a column the table lacks
    raises the KeyError of its lookup; answers are memoised per interface (see `_memoised`).

    Example:
        >>> from quorvel3.utils import get_example_pandas_df
        >>> rowgate = PandasDataInterface(get_example_pandas_df())
        >>> rowgate.columns
    """

    _type_map_tf: ty.Dict[str, tf.dtypes.DType] = {
        "boolean": tf.bool,
        "Int32": tf.int32,
        "Int64": tf.int64,
        "UInt32": tf.uint32,
        "UInt64": tf.uint64,
        "Float32": tf.float32,
        "Float64": tf.float64,
        "string": tf.string,
        "bool": tf.bool,
        "int32": tf.int32,
        "int64": tf.int64,
        "float32": tf.float32,
        "float64": tf.float64,
        _DATETIME: tf.float64,
        _TIMEDELTA: tf.int64,
    }
    _fieldkind_map: ty.Dict[str, ColumnType] = {
        "boolean": ColumnType.BOOLEAN,
        "Int32": ColumnType.INTEGER,
        "Int64": ColumnType.LONG,
        "UInt32": ColumnType.INTEGER,
        "UInt64": ColumnType.LONG,
        "Float32": ColumnType.FLOAT,
        "Float64": ColumnType.DOUBLE,
        "string": ColumnType.STRING,
        "bool": ColumnType.BOOLEAN,
        "int32": ColumnType.INTEGER,
        "int64": ColumnType.LONG,
        "float32": ColumnType.FLOAT,
        "float64": ColumnType.DOUBLE,
        _DATETIME: ColumnType.DATETIME,
        _TIMEDELTA: ColumnType.LONG,
    }
    _missing_values_type_map: ty.Dict[str, ty.List[ty.Any]] = {
        "boolean": [pd.NA],
        "Int32": [pd.NA],
        "Int64": [pd.NA],
        "UInt32": [pd.NA],
        "UInt64": [pd.NA],
        "Float32": [pd.NA],
        "Float64": [pd.NA],
        "string": [pd.NA],
        "bool": [],
        "int32": [],
        "int64": [],
        "uint32": [],
        "uint64": [],
        "float32": [np.float32("nan")],
        "float64": [np.float64("nan")],
        _DATETIME: [np.datetime64("NaT", "ns")],
        _TIMEDELTA: [np.timedelta64("NaT", "ns")],
    }
    _missing_value_type_replacement: ty.Dict[str, ty.Any] = {
        "boolean": False,
        "Int32": 0,
        "Int64": 0,
        "UInt32": 0,
        "UInt64": 0,
        "Float32": 0.0,
        "Float64": 0.0,
        "string": "\ufffd",
        "bool": False,
        "int32": 0,
        "int64": 0,
        "uint32": 0,
        "uint64": 0,
        "float32": 0.0,
        "float64": 0.0,
        _DATETIME: 0.0,
        _TIMEDELTA: 0,
    }

    _batch_size_too_large_text = "Batch size {batch_size} is larger than the number of rows {num_rows}"

    def __init__(self, df: pd.DataFrame):
        if df.empty:
            raise ValueError("df can't be empty")
        self._check_column_labels(df)
        self._check_column_names(list(df.columns))
        for position, label in enumerate(df.columns):
            self._check_input_column(label, df.iloc[:, position])
        self._schema_raw = {str(col): str(df[col].dtype.name) for col in df.columns}
        # A category column is learned as text and comes back in its own categorical dtype.
        self._categorical_dtypes = {
            str(col): df[col].dtype for col in df.columns if isinstance(df[col].dtype, pd.CategoricalDtype)
        }
        self._df = self._apply_pandas_preprocessing(df.copy(deep=True))
        self.column_name_mapping = dict(zip(self._df.columns, df.columns))
        self._check_text_is_utf8()
        super().__init__(df)

    @staticmethod
    def _check_column_labels(df: pd.DataFrame) -> None:
        for label in df.columns:
            if not isinstance(label, str):
                raise TypeError(
                    f"Column label {label!r} is of type {type(label).__name__}, not a string. Please give every column "
                    "a string name, for example with df.columns = df.columns.astype(str)."
                )

    @classmethod
    def _check_input_column(cls, label: str, column: pd.Series) -> None:
        """Refuse, before anything is copied, a column that could not come back as it went in."""
        dtype = column.dtype
        if dtype == object or isinstance(dtype, _TEXT_DTYPES):
            if isinstance(dtype, pd.CategoricalDtype):
                if not _category_texts(dtype).is_unique:
                    raise ValueError(
                        f"Column '{label}' has categories that share one text, {list(dtype.categories)}. "
                        "Please give every category a distinct text."
                    )
            return
        if frametools.is_temporal(dtype):
            cls._check_nanosecond_range(label, column)
            return
        name = str(dtype.name)
        advice = next(
            (text for prefixes, text in _UNSUPPORTED_ADVICE if name.startswith(prefixes)),
            "Please cast it to one of the supported dtypes: " + ", ".join(cls._missing_values_type_map) + ".",
        )
        if dtype.kind == "f" and name not in cls._missing_values_type_map:
            raise ValueError(
                f"Expected series with float-like dtype. Received dtype: {dtype}. Column '{label}' has this dtype. {advice}"
            )
        if dtype.kind == "O":
            raise TypeError(
                f"Column '{label}' has dtype {name}, whose values cannot be rebuilt from their text. Please "
                "convert it to text (.astype(str)) or to columns of supported dtypes (for an interval, its ends)."
            )
        if name not in cls._missing_values_type_map:
            raise KeyError(f"Unknown dtype '{name}'; dtype not supported. Column '{label}' has this dtype. {advice}")

    @staticmethod
    def _check_nanosecond_range(label: str, column: pd.Series) -> None:
        """Timestamps and durations are held in nanoseconds: refuse a column beyond their range."""
        low, high = column.min(), column.max()
        try:
            for bound in (low, high):
                if pd.notna(bound):
                    bound.as_unit("ns")
        except (OverflowError, pd.errors.OutOfBoundsDatetime, pd.errors.OutOfBoundsTimedelta) as error:
            raise ValueError(
                f"Column '{label}' holds values from {low} to {high}, beyond the nanosecond range "
                f"({pd.Timestamp.min} to {pd.Timestamp.max} for timestamps). Please clip or drop the values "
                "outside it, or store them as text."
            ) from error

    def _check_text_is_utf8(self) -> None:
        """Text travels through training as UTF-8: refuse a lone surrogate, which has no UTF-8 form."""
        for col in self._df.columns:
            column = self._df[col]
            if not isinstance(column.dtype, pd.StringDtype):
                continue
            values = column.dropna().to_numpy(dtype=object)
            try:
                "".join(values).encode("utf-8")
            except UnicodeEncodeError:
                bad = next(value for value in values if not _encodes_as_utf8(value))
                raise ValueError(
                    f"Column '{self.column_name_mapping[col]}' holds text that cannot be written as UTF-8, "
                    f"such as {bad!r} (a lone surrogate). Please repair or drop such values, for example with "
                    ".str.encode('utf-8', 'replace').str.decode('utf-8')."
                ) from None

    @property
    def inv_column_name_mapping(self) -> dict:
        return {value: key for key, value in self.column_name_mapping.items()}

    def _non_nan_missing_values(self, col: str) -> list:
        if col not in self.missing_values_column_map:
            raise KeyError(f"Column {col} not found in missing_values_column_map")
        return [value for value in self.missing_values_column_map[col] if pd.notna(value)]

    @staticmethod
    def _remove_timezones(df: pd.DataFrame) -> pd.DataFrame:
        """Drop the zone of every zoned datetime column, keeping each timestamp's wall-clock time."""
        for position in range(df.shape[1]):
            column = df.iloc[:, position]
            if isinstance(column.dtype, pd.DatetimeTZDtype):
                df.isetitem(position, column.dt.tz_localize(None))
        return df

    def _apply_pandas_preprocessing(self, df: pd.DataFrame) -> pd.DataFrame:
        df = frametools.apply_all_casts(df)
        df.columns = [_replace_spaces(col) for col in df.columns]
        return self._remove_timezones(df)

    @property
    def raw_dataframe(self) -> pd.DataFrame:
        return self._df

    @property
    def columns(self) -> ty.List[str]:
        return list(self._df.columns)

    def without_rows(self) -> "PandasDataInterface":
        empty = copy.copy(self)
        # Rebuilding a table reads only the frame's columns and dtypes. A copy, not a view: a view
        # would keep the arrays of the whole table alive.
        empty._df = self._df.iloc[:0].copy()
        return empty

    @property
    def num_rows(self) -> int:
        return len(self._df)

    def expand_datetime(self, col: str, exogenous_features: list) -> pd.DataFrame:
        """One column per requested calendar feature of the datetime column, in request order."""
        stamps = self._df[col]
        feature_methods = {
            "second": lambda x: x.dt.second,
            "minute": lambda x: x.dt.minute,
            "hour": lambda x: x.dt.hour,
            "day": lambda x: x.dt.day,
            "dow": lambda x: x.dt.dayofweek,
            "month": lambda x: x.dt.month,
            "year": lambda x: x.dt.year,
        }
        if any(feature not in feature_methods for feature in exogenous_features):
            raise ValueError(
                f"Cannot expand column {col} with exogenous features {exogenous_features}. "
                f"Valid exogenous features are {list(feature_methods.keys())}"
            )
        expanded = {}
        for feature in exogenous_features:
            name = f"{col}_{feature}"
            if name not in expanded:
                expanded[name] = feature_methods[feature](stamps)
        return pd.DataFrame(expanded)

    @staticmethod
    def _infer_datetime_format_from_sample(col, sample_size=10):
        for value in col.dropna().unique()[:sample_size]:
            try:
                return pd.to_datetime(value, errors="raise").strftime("%Y-%m-%d")
            except (ValueError, TypeError):
                continue
        return None

    @_memoised
    def get_column_dtype(self, col: str) -> ColumnType:
        if col not in self._df.columns:
            raise KeyError(f"Cannot get ColumnType for {col} as it is not in dataframe")
        dtype_name = str(self._df[col].dtype.name)
        if dtype_name not in self._fieldkind_map:
            raise TypeError(f"Cannot get ColumnType for {col} as dtype {dtype_name} is not supported.")
        return self._fieldkind_map[dtype_name]

    def _get_tf_signature(
        self, profilebook: "MetaCollection", batch_size: ty.Optional[int] = None
    ) -> ty.Dict[str, tf.TensorSpec]:
        """Specs in collection order: each column, then its missing-value codes where it has any."""
        if batch_size is not None:
            # A batch larger than the table is refused when the first batch is asked for.
            self._check_batch_size(batch_size, within_rows=False)
        signature = {}
        output_shape = () if batch_size is None else (batch_size,)
        for col, meta in profilebook.items():
            dtype = self._type_map_tf[self._df[col].dtype.name]
            signature[col] = tf.TensorSpec(shape=output_shape, dtype=dtype)
            if meta.gapprofile:
                signature[meta.gapprofile.name] = tf.TensorSpec(shape=output_shape, dtype=tf.int32)
        return signature

    # ----------------------------------------------------------------------------------------------
    # Column statistics
    # ----------------------------------------------------------------------------------------------

    def get_quantiles(self, cols: tuple, num_quantiles: int) -> ty.Dict[str, ty.List[float]]:
        """Linearly interpolated, at probabilities evenly spaced from 0 to 1 (both ends included, at most one a row);
        temporal columns in seconds. Spikes become missing values of the column."""
        return {
            col: self._get_quantiles(col, num_quantiles, tuple(self.missing_values_column_map[col])) for col in cols
        }

    @_memoised
    def _get_quantiles(self, col: str, num_quantiles: int, possible_missing_values: tuple) -> ty.List[float]:
        if num_quantiles <= 0:
            raise ValueError("num_quantiles must be greater than 0")
        num_quantiles = min(num_quantiles, self.num_rows)
        if self.get_nunique(col) == 0:
            raise ValueError(
                f"Cannot calculate quantiles for column '{col}' which contains no numerical values."
            )
        dtype = self._df[col].dtype
        if is_bool_dtype(dtype) or not (frametools.is_numeric(dtype) or frametools.is_temporal(dtype)):
            raise TypeError("Column must be numerical or interpretable as a datetime/timestamp.")
        values = frametools.comparable_values(self._df[col])
        listed = frametools.listed_values(dtype, possible_missing_values)
        if listed:
            values = values[~values.isin(listed)]
        if is_integer_dtype(values.dtype):
            values = values.astype("float64")
        values = values.dropna()
        if np.isinf(values.to_numpy(dtype=np.float64)).any():
            raise ValueError(
                f"Column '{self.column_name_mapping.get(col, col)}' holds infinite values, which have no place "
                "among its quantiles. Please replace them, for example with NaN "
                "(.replace([np.inf, -np.inf], np.nan)), or drop those rows."
            )
        positions = np.linspace(0, 1, num_quantiles)
        quantiles = values.quantile(positions).tolist()
        return self._post_process_quantiles(col, quantiles)

    @_memoised
    def get_categories(self, col: str) -> list:
        """In order of first appearance; datetimes in seconds, durations in whole seconds, as batches
        carry them."""
        return self._distinct_values(col).tolist()

    @_memoised
    def _distinct_values(self, col: str) -> np.ndarray:
        """The categories as an array, which the count of distinct values reads: as a list, the
        categories of a column of a million distinct numbers would hold some 30 MB of Python numbers."""
        return self._get_categories(col, self._df)

    def _get_categories(self, col: str, df) -> np.ndarray:
        non_nan = self._non_nan_missing_values(col)
        column = df[col]
        values = frametools.comparable_values(column).dropna()
        listed = frametools.listed_values(column.dtype, non_nan)
        if listed:
            values = values[~values.isin(listed)]
        values = frametools.as_category_values(column.dtype, values)
        if isinstance(values.dtype, pd.StringDtype) or values.dtype == object:
            # pandas' hashing of text stops at a NUL character; Python's keeps such texts apart.
            return np.fromiter(dict.fromkeys(values), dtype=object)
        return np.asarray(pd.unique(values))

    @_memoised
    def get_frequencies(self, col: str) -> ty.List[float]:
        column = self._df[col]
        counted = frametools.as_category_values(column.dtype, frametools.comparable_values(column).dropna())
        frequencies = counted.value_counts(normalize=True, dropna=True, sort=False)
        categories = self._get_categories(col, self._df)
        return frequencies.reindex(categories).astype("float64").tolist()

    def get_unique_diff(self, col: str) -> list:
        """Successive in row order; temporal columns in seconds. Unsigned integer columns are refused."""
        if self.get_nunique(col) == 0:
            raise ValueError(
                f"Cannot calculate unique diff for column '{col}' which contains no numerical values."
            )
        dtype = self._df[col].dtype
        # Differences of unsigned integers would wrap around.
        if (
            is_bool_dtype(dtype)
            or is_unsigned_integer_dtype(dtype)
            or not (frametools.is_numeric(dtype) or frametools.is_temporal(dtype))
        ):
            raise TypeError(f"Cannot calculate unique diff for column '{col}' which has dtype `{dtype.name}`.")
        differences = self._df[col].dropna().diff(1).iloc[1:]
        unique_differences = pd.unique(differences)
        if frametools.is_temporal(dtype):
            unique_differences = np.asarray(unique_differences, dtype="timedelta64[ns]") / np.timedelta64(1, "s")
        return unique_differences.tolist()

    @_memoised
    def get_min_value(self, col: str):
        if self.get_nunique(col) == 0:
            raise ValueError(
                f"Cannot get minimum value for column '{col}' which contains no numerical values."
            )
        dtype = self._df[col].dtype
        if is_bool_dtype(dtype) or not (frametools.is_numeric(dtype) or frametools.is_temporal(dtype)):
            raise TypeError(f"Cannot calculate min value for column '{col}' which has dtype `{dtype.name}`.")
        minimum = self._df[col].min(skipna=True)
        if frametools.is_temporal(dtype):
            return int(minimum.value) / 1000000000
        return minimum.item() if isinstance(minimum, np.generic) else minimum

    @_memoised
    def get_granularity(self, col: str):
        """Over every value but gaps: values that quantiles turned into missing ones are values of the
        column, on its grid like the others."""
        column = self._df[col]
        dtype = column.dtype
        if is_datetime64_any_dtype(dtype):
            grids, width = TIME_GRIDS, 64
        elif dtype.kind == "f":
            grids, width = NUMBER_GRIDS, 8 * dtype.itemsize
        else:
            return None
        values = frametools.comparable_values(column).to_numpy(dtype=np.float64, na_value=np.nan)
        return coarsest_grid(values[~np.isnan(values)], grids, GRID_TOLERANCE[width])

    # ----------------------------------------------------------------------------------------------
    # Missing-value statistics
    # ----------------------------------------------------------------------------------------------

    @_memoised
    def get_missing_value_frequencies(self, col: str) -> ty.List[float]:
        """Memoised by column alone: values appended to the column's list later do not change it."""
        unique_missing_values = self.get_unique_missing_values(col)
        total_missing_values = self.get_missing_value_count(col)
        column = self._df[col]
        comparable = frametools.comparable_values(column)
        missing_value_frequencies = []
        for missing_value in unique_missing_values:
            if pd.isna(missing_value):
                count = column.isna().sum()
            else:
                count = comparable.isin(frametools.listed_values(column.dtype, [missing_value])).sum()
            missing_value_frequencies.append(count * 1.0 / total_missing_values)
        return missing_value_frequencies

    def get_unique_missing_values(self, col: str) -> ty.List:
        potential_missing_values = self.missing_values_column_map[col]
        return self._get_unique_missing_values(col, tuple(potential_missing_values))

    @_memoised
    def _get_unique_missing_values(self, col: str, potential_missing_values: tuple) -> ty.List:
        """Memoised under the tuple of candidates, so a value appended to the column's list gives a
        fresh answer."""
        column = self._df[col]
        has_missing_entry = bool(column.isna().any())
        non_nan_unique_values = pd.unique(frametools.comparable_values(column).dropna())
        present_missing_values = []
        for value in potential_missing_values:
            if pd.isna(value):
                if has_missing_entry:
                    present_missing_values.append(value)
            elif frametools.listed_values(column.dtype, [value])[0] in non_nan_unique_values:
                present_missing_values.append(value)
        return present_missing_values

    def get_missing_value_count(self, col: str) -> int:
        non_nan_missing_values = self._non_nan_missing_values(col=col)
        return self._get_all_missing_value_count(col, tuple(non_nan_missing_values))

    @_memoised
    def _get_all_missing_value_count(self, col: str, non_nan_missing_values: tuple):
        column = self._df[col]
        listed = frametools.listed_values(column.dtype, non_nan_missing_values)
        count = np.sum(column.isna()) + np.sum(frametools.comparable_values(column).isin(listed))
        return count.item()

    @_memoised
    def get_nunique(self, col: str) -> int:
        return len(self._distinct_values(col))

    @cached_property
    def _schema(self) -> ty.Dict[str, str]:
        return {str(col): str(self._df[col].dtype.name) for col in self._df.columns}

    @property
    def _schema_raw(self) -> dict:
        return self._schema_raw_

    @_schema_raw.setter
    def _schema_raw(self, schema: dict):
        self._schema_raw_ = schema

    # ----------------------------------------------------------------------------------------------
    # Training batches
    # ----------------------------------------------------------------------------------------------

    @staticmethod
    def _cast_value_to_tf_acceptable_type(value):
        """One cell as a number of seconds where it is a date-time or a duration."""
        if isinstance(value, pd.DatetimeTZDtype) or isinstance(getattr(value, "dtype", None), pd.DatetimeTZDtype):
            return value.to_pydatetime().timestamp()
        if is_timedelta64_dtype(value):
            return np_timedelta64_to_timedelta(value).total_seconds()
        if isinstance(value, np.datetime64) and value.dtype == np.dtype(_DATETIME):
            return value.item() / 1e9
        if isinstance(value, datetime.datetime):
            return value.timestamp()
        if isinstance(value, datetime.timedelta):
            return value.total_seconds()
        return value

    def _prepare_df_for_tensorflow(self, profilebook: "MetaCollection") -> pd.DataFrame:
        """A copy of the table with missing values coded and replaced, temporal cells in seconds."""
        # Changed columns are new arrays; unchanged ones are shared with `_df` without copying, so the
        # prepared table is only read.
        prepared = {col: self._df[col] for col in self._df.columns}
        for col, meta in profilebook.items():
            if meta.gapprofile:
                self._check_float_nan_assumption(meta.gapprofile.possible_missing_values)
            if self._schema[col] in _TEMPORAL:
                prepared.update(self._prepare_temporal_column(col, meta.gapprofile))
            elif meta.gapprofile:
                prepared.update(self._prepare_gappy_column(col, meta.gapprofile))
        return pd.DataFrame(prepared, copy=False)

    def _prepare_gappy_column(self, col: str, gapprofile) -> dict:
        """The codes of a column with missing values, and the column with its missing values replaced."""
        column = self._df[col]
        possible_missing_values = gapprofile.possible_missing_values
        return {
            gapprofile.name: self._get_missing_value_representation(
                column_values=column, possible_missing_values=possible_missing_values
            ),
            col: self._replace_missing_values(
                column_values=column,
                possible_missing_values=possible_missing_values,
                replacement=self._missing_value_type_replacement[self._schema[col]],
            ),
        }

    def _prepare_temporal_column(self, col: str, gapprofile) -> dict:
        """A datetime or duration column in seconds, coded and replaced as seconds: the same values,
        and the conversion is made once."""
        column = frametools.comparable_values(self._df[col])
        seconds = column.to_numpy(copy=True)
        prepared = {}
        if gapprofile:
            possible_missing_values = gapprofile.possible_missing_values
            prepared[gapprofile.name] = self._get_missing_value_representation(
                column_values=column, possible_missing_values=possible_missing_values
            )
            listed = frametools.listed_values(self._schema[col], possible_missing_values)
            replaced = np.isnan(seconds) | np.isin(seconds, listed)
            seconds[replaced] = self._missing_value_type_replacement[self._schema[col]]
        elif np.isnan(seconds).any():
            raise ValueError(
                f"Column {col} holds missing timestamps or durations, but its meta has no "
                "missing-value meta. Please profile the table again."
            )
        prepared[col] = pd.Series(seconds, index=column.index)
        return prepared

    @staticmethod
    def _check_float_nan_assumption(possible_missing_values: list):
        for entry in possible_missing_values:
            if frametools.is_nan_like(entry) and get_index(entry, possible_missing_values) != 0:
                raise ValueError(
                    "If a float-type nan is in the possible missing values, it must be first\n"
                    "                        in the list."
                )

    @staticmethod
    def _map_missing_values(value, missing_value_repr_map: dict) -> int:
        if frametools.is_nan_like(value):
            return 1
        return missing_value_repr_map.get(value, 0)

    @staticmethod
    def _replace_missing_values(column_values: pd.Series, possible_missing_values: list, replacement) -> pd.Series:
        non_nan_missing_values = [value for value in possible_missing_values if pd.notna(value)]
        series_filled = column_values.fillna(replacement)
        if non_nan_missing_values:
            series_filled[series_filled.isin(non_nan_missing_values)] = replacement
        return series_filled

    @staticmethod
    def _get_missing_value_representation(column_values: pd.Series, possible_missing_values: list) -> pd.Series:
        """The code of every cell: 0 when present, else the 1-based position of its missing value.

        Every missing cell (NaN, NA, NaT) takes the code of the first missing marker of the list;
        other cells match the listed values by equality (temporal cells by their seconds).
        """
        # In the batches' own type: int64 codes would be a second whole column per coded column, and
        # each group of batches would be cast on its way into TensorFlow.
        codes = np.zeros(len(column_values), dtype=np.int32)
        missing = column_values.isna().to_numpy()
        if missing.any():
            codes[missing] = _marker_code(possible_missing_values)
        listed_codes = [
            (value, get_index(value, possible_missing_values) + 1)
            for value in possible_missing_values
            if not pd.isna(value)
        ]
        if listed_codes:
            _code_listed_values(codes, column_values, listed_codes, ~missing)
        return pd.Series(codes, index=column_values.index)

    def _generate_data(self, profilebook: "MetaCollection", batch_size: int):
        """Whole batches of the prepared table in row order; a last partial batch is dropped."""
        self._check_batch_size(batch_size)
        max_batches = self.num_rows // batch_size
        prepared_df = self._prepare_df_for_tensorflow(profilebook=profilebook)
        # One contiguous array per column, with the element types a record array of the table
        # would have; batches are slices of them, so nothing is copied per batch.
        fields = {col: np.asarray(prepared_df[col]) for col in prepared_df.columns}
        for batch_num in range(max_batches):
            start = batch_num * batch_size
            yield {col: values[start : start + batch_size] for col, values in fields.items()}

    # ----------------------------------------------------------------------------------------------
    # Rebuilding a table
    # ----------------------------------------------------------------------------------------------

    def from_tensors(self, tensors: dict, profilebook: "MetaCollection", **kwargs) -> pd.DataFrame:
        """A DataFrame under the input's column names and dtypes from generated column tensors.

        Missing values come back from their codes and byte strings are decoded; generated numbers
        of datetime and duration columns are seconds (a datetime counted from the Unix epoch).
        """
        columns = {}
        for col, meta in profilebook.items():
            output_col = self.column_name_mapping[col]
            tensor = tensors[col]
            values = tensor.numpy()
            codes = None
            possible_missing_values = []
            if meta.gapprofile:
                codes = np.asarray(tensors[meta.gapprofile.name].numpy())
                possible_missing_values = meta.gapprofile.possible_missing_values
                length = min(len(values), len(codes))
                values, codes = values[:length], codes[:length]
            normalised = self._schema[self.inv_column_name_mapping[output_col]]
            series = self._rebuild_column(
                values, codes, possible_missing_values, normalised, tensor.dtype == tf.dtypes.string
            )
            categorical = self._categorical_dtypes.get(str(output_col))
            if categorical is not None:
                columns[output_col] = _restore_categories(series, categorical)
            else:
                columns[output_col] = self._restore_input_dtype(series, self._schema_raw[output_col])
        # Unconsolidated: gathering columns of one dtype into one block would copy them all, and
        # each column of its own can be released alone when chunks of rows are put together.
        return pd.DataFrame(columns, copy=False)

    @staticmethod
    def _rebuild_column(values, codes, possible_missing_values: list, normalised: str, is_string: bool) -> pd.Series:
        """Generated values in the normalised dtype, the coded missing values put back in place."""
        markers, restored = _coded_missing_values(len(values), codes, possible_missing_values)
        if is_string:
            return _rebuild_strings(values, markers, restored, normalised)
        if normalised in _TEMPORAL:
            return _rebuild_temporal(values, markers, restored, normalised)
        return _rebuild_values(values, markers, restored, normalised, codes, possible_missing_values)

    @staticmethod
    def _restore_input_dtype(series: pd.Series, raw_dtype: str) -> pd.Series:
        """Cast a rebuilt column to its input dtype; a zoned datetime gets its zone back on the wall clock."""
        target = pd.api.types.pandas_dtype(raw_dtype)
        if isinstance(target, pd.DatetimeTZDtype) and not isinstance(series.dtype, pd.DatetimeTZDtype):
            # Wall-clock times repeated by a clock change take the first (summer-time) reading; times
            # skipped by one move forward to the first valid time.
            localised = series.dt.tz_localize(
                target.tz, ambiguous=np.ones(len(series), dtype=bool), nonexistent="shift_forward"
            )
            return localised.astype(target)
        return series.astype(raw_dtype)


# --------------------------------------------------------------------------------------------------
# Missing-value codes, one function per path
# --------------------------------------------------------------------------------------------------


def _marker_code(possible_missing_values: list) -> int:
    """The code of every missing cell: the position of the first missing marker of the list."""
    marker_positions = [i for i, value in enumerate(possible_missing_values) if isnan(value)]
    if not marker_positions:
        raise ValueError(
            f"The column holds missing values, but none of its possible missing values "
            f"{possible_missing_values} is a missing marker."
        )
    return marker_positions[0] + 1


def _code_listed_values(codes: np.ndarray, column_values: pd.Series, listed_codes: list, present: np.ndarray) -> None:
    """Give every present cell equal to a listed value that value's code (the first one it equals)."""
    comparable = frametools.comparable_values(column_values)
    listed = pd.Index(frametools.listed_values(column_values.dtype, [value for value, _ in listed_codes]))
    listed_code_array = np.array([code for _, code in listed_codes])
    if listed.is_unique:
        # One hash lookup per cell finds which listed value, if any, it equals.
        positions = listed.get_indexer(comparable)
        matches = (positions >= 0) & present
        codes[matches] = listed_code_array[positions[matches]]
        return
    for value, code in zip(listed, listed_code_array):
        matches = comparable.isin([value]).to_numpy() & present & (codes == 0)
        codes[matches] = code


# --------------------------------------------------------------------------------------------------
# Rebuilding a column, one function per path
# --------------------------------------------------------------------------------------------------


def _coded_missing_values(length: int, codes, possible_missing_values: list):
    """Where the codes put a missing marker back, and the (mask, value) pairs of the other listed values."""
    markers = np.zeros(length, dtype=bool)
    restored = []
    if codes is None:
        return markers, restored
    for code, value in enumerate(possible_missing_values, start=1):
        mask = codes == code
        if not mask.any():
            continue
        if pd.isna(value):
            markers |= mask
        else:
            restored.append((mask, value))
    return markers, restored


def _rebuild_strings(values, markers: np.ndarray, restored: list, normalised: str) -> pd.Series:
    # Only generated values are decoded; the values put back in place stay as they are.
    kept = ~markers
    for mask, _ in restored:
        kept &= ~mask
    decoded = np.empty(len(values), dtype=object)
    # Each distinct value is decoded once, and its cells share the one text.
    codes, distinct = pd.factorize(values[kept])
    texts = np.fromiter(map(bytes.decode, distinct), dtype=object, count=len(distinct))
    decoded[kept] = texts[codes]
    for mask, value in restored:
        decoded[mask] = value
    decoded[markers] = None
    return pd.Series(decoded, dtype=normalised)


def _rebuild_temporal(values, markers: np.ndarray, restored: list, normalised: str) -> pd.Series:
    seconds = np.array(values, dtype=np.float64)
    for mask, value in restored:
        seconds[mask] = frametools.listed_values(normalised, [value])[0]
    seconds[markers] = np.nan
    return frametools.seconds_to_temporal(seconds, normalised)


def _rebuild_values(values, markers: np.ndarray, restored: list, normalised: str, codes, possible_missing_values: list) -> pd.Series:
    series = pd.Series(values, dtype=normalised)
    for mask, value in restored:
        # The value takes the dtype as it would in a column built from the generated values.
        series = series.mask(mask, pd.Series([value], dtype=normalised).iloc[0])
    if not markers.any():
        return series
    dtype = series.dtype
    if not isinstance(dtype, pd.api.extensions.ExtensionDtype) and dtype.kind in "iub":
        # A NumPy integer or boolean column holds no gap: pandas decides what becomes of one.
        cells = series.to_numpy(dtype=object)
        cells[markers] = [possible_missing_values[code - 1] for code in codes[markers]]
        return pd.Series(cells, dtype=normalised)
    return series.mask(markers)


def _restore_categories(series: pd.Series, dtype: pd.CategoricalDtype) -> pd.Series:
    """A rebuilt column in its input's categorical dtype: texts go back to the categories they were
    made of, so that each value keeps its own type."""
    if not isinstance(series.dtype, pd.StringDtype):
        return series.astype(object).astype(dtype)
    by_text = dict(zip(_category_texts(dtype), dtype.categories))
    return pd.Series(pd.Categorical(series.astype(object).map(by_text), dtype=dtype))


def _category_texts(dtype: pd.CategoricalDtype) -> pd.Series:
    """The text of each category, as the casts write it for a column of that dtype."""
    return frametools.cast_object_to_string(pd.Series(pd.Categorical(dtype.categories, dtype=dtype)))


def _encodes_as_utf8(text: str) -> bool:
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True
