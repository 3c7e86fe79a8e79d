"""The abstract table backend through which the rest of the library reads a table."""
import math
import re
from abc import ABC, abstractmethod
from collections import Counter
from functools import partial
from typing import Any, Dict, List, Optional

import tensorflow as tf

from quorvel3.fieldkind import ColumnType
from quorvel3.utils.holetools import get_index, isin

_QUOTES_AT_ENDS = re.compile(r'^"+|"+$')
_WHITESPACE_RUNS = re.compile(r"\s+")
_DISALLOWED_CHARACTER = re.compile(r"[^A-Za-z0-9_.\\/>-]")
_UNDERSCORE_RUNS = re.compile(r"__+")
_ALLOWED_START = re.compile(r"^[A-Za-z0-9.]")


def pass_through(x):
    """Return the argument itself; for places that want an identity function."""
    return x


def _replace_spaces(col_name: str) -> str:
    """Clean a column name into the internal name a backend works under.

    The result matches the column-name pattern Spark accepts: quotes at the ends are dropped,
    whitespace runs and other characters become single underscores, and a name that does not
    begin with a letter, digit or full stop gets an "A" in front.
    """
    name = _QUOTES_AT_ENDS.sub("", col_name)
    name = _WHITESPACE_RUNS.sub("_", name)
    name = _DISALLOWED_CHARACTER.sub("_", name)
    name = _UNDERSCORE_RUNS.sub("_", name)
    if _ALLOWED_START.match(name) is None:
        name = "A" + name
    return name


class DataInterface(ABC):
    """Abstract table backend: column statistics, batches for training and the way back to a table.

    A backend sets up its own state first and calls this constructor last, which asks the backend
    for the possible missing values of every column.
    """

    _type_map_tf: Dict[str, tf.dtypes.DType]
    _missing_value_type_replacement: Dict[str, Any]
    _missing_values_type_map: Dict[str, List[Any]]
    column_name_mapping: Dict[str, str]
    missing_values_column_map: Dict[str, List[Any]]

    def __init__(self, df=None):
        self.missing_values_column_map = self._get_missing_values_column_map()

    @abstractmethod
    def _get_missing_values_column_map(self) -> Dict[str, List[Any]]:
        raise NotImplementedError

    @property
    @abstractmethod
    def raw_dataframe(self):
        raise NotImplementedError

    @property
    @abstractmethod
    def columns(self):
        raise NotImplementedError

    @property
    @abstractmethod
    def num_rows(self) -> int:
        raise NotImplementedError

    @abstractmethod
    def expand_datetime(self, col: str, exogenous_features: list):
        raise NotImplementedError

    def get_tf_dataset(self, profilebook: "MetaCollection", batch_size: int) -> tf.data.Dataset:
        """A dataset whose elements are whole batches of the table, with missing-value codes."""
        generator = partial(self._generate_data, profilebook=profilebook, batch_size=batch_size)
        signature = self._get_tf_signature(profilebook=profilebook, batch_size=batch_size)
        return tf.data.Dataset.from_generator(generator, output_signature=signature)

    @abstractmethod
    def get_column_dtype(self, col: str) -> ColumnType:
        raise NotImplementedError

    def assert_column_names_exist(self, column_names, optional_text: Optional[str] = "") -> None:
        """Raise KeyError naming every given column the table does not have."""
        column_names_that_do_not_exist = set(column_names) - set(self.columns)
        if column_names_that_do_not_exist:
            raise KeyError(
                f"The following column names do not exist in the data interface: "
                f"{column_names_that_do_not_exist}. {optional_text}"
            )

    @abstractmethod
    def get_quantiles(self, cols: tuple, num_quantiles: int):
        raise NotImplementedError

    @abstractmethod
    def _get_quantiles(self, col: str, num_quantiles: int, possible_missing_values: tuple) -> list:
        raise NotImplementedError

    def _post_process_quantiles(self, col: str, quantiles: list) -> list:
        """Turn heavily repeated quantile values (spikes) into possible missing values of the column.

        When a value was added, the quantiles are computed again without the listed values.
        """
        unique_quantile_counter = Counter(quantiles)
        re_calculate = False
        quantile_bound = math.sqrt(len(quantiles))
        for quantile, count in sorted(unique_quantile_counter.items(), key=lambda pair: pair[1]):
            missing_values = self.missing_values_column_map[col]
            if len(missing_values) < math.sqrt(len(self.get_categories(col))) and count > quantile_bound:
                missing_values.append(quantile)
                re_calculate = True
        if re_calculate:
            return self._get_quantiles(col, len(quantiles), tuple(self.missing_values_column_map[col]))
        return quantiles

    @abstractmethod
    def get_categories(self, col: str):
        raise NotImplementedError

    @abstractmethod
    def get_frequencies(self, col: str):
        raise NotImplementedError

    @abstractmethod
    def get_unique_diff(self, col: str):
        raise NotImplementedError

    @abstractmethod
    def get_missing_value_frequencies(self, col: str):
        raise NotImplementedError

    @abstractmethod
    def get_nunique(self, col: str) -> int:
        raise NotImplementedError

    @abstractmethod
    def get_min_value(self, col: str):
        raise NotImplementedError

    @abstractmethod
    def get_missing_value_count(self, col: str) -> int:
        raise NotImplementedError

    @abstractmethod
    def get_unique_missing_values(self, col: str):
        raise NotImplementedError

    def _get_tf_signature(
        self, profilebook: "MetaCollection", batch_size: Optional[int] = None
    ) -> Dict[str, tf.TensorSpec]:
        """One tensor spec per column and, after a column with missing values, one for its codes."""
        signature = {}
        output_shape = () if batch_size is None else (batch_size,)
        for name, dtype in self._tf_dtypes.items():
            signature[name] = tf.TensorSpec(shape=output_shape, dtype=dtype)
            gapprofile = profilebook[name].gapprofile
            if gapprofile is not None:
                signature[gapprofile.name] = tf.TensorSpec(shape=output_shape, dtype=tf.int32)
        return signature

    @abstractmethod
    def _generate_data(self, profilebook: "MetaCollection", batch_size: int):
        raise NotImplementedError

    @property
    def _tf_dtypes(self) -> Dict[str, tf.dtypes.DType]:
        return {name: self._type_map_tf[dtype] for name, dtype in self._schema.items()}

    @property
    @abstractmethod
    def _schema(self) -> dict:
        raise NotImplementedError

    @property
    @abstractmethod
    def _schema_raw(self) -> dict:
        raise NotImplementedError

    def get_safe_name(self, col: str, name_postfix: str) -> str:
        """A name for a column derived from `col` that collides with no column of the table."""
        if col not in self.columns:
            raise ValueError(
                f"Column {col} is not in the data interface but an extension is being attempted to be created"
            )
        candidate = f"{col}_{name_postfix}"
        i = 1
        while candidate in self.columns:
            candidate = f"{col}_{name_postfix}_{i}"
            i += 1
        return candidate

    @staticmethod
    def _process_missing_value_row(
        col: str,
        missing_value_col: str,
        value: Any,
        possible_missing_values: list,
        missing_value_replacement: Any,
    ) -> Dict[str, Any]:
        """Encode one cell: the value (or its replacement) and its missing-value code."""
        row = {}
        row[col] = missing_value_replacement if isin(value, possible_missing_values) else value
        row[missing_value_col] = DataInterface._get_missing_value_repr(
            possible_missing_values=possible_missing_values, value=value
        )
        return row

    @staticmethod
    def impute_missing_values(
        values: list, missing_value_reprs: list, possible_missing_values: list
    ) -> List[Any]:
        """Put back the missing value that each code names; other codes keep the generated value."""
        result = []
        for value, code in zip(values, missing_value_reprs):
            if DataInterface._is_missing_value_repr(
                missing_value_repr=code, possible_missing_values=possible_missing_values
            ):
                result.append(
                    DataInterface._get_missing_value_from_repr(
                        missing_value_repr=code, possible_missing_values=possible_missing_values
                    )
                )
            else:
                result.append(value)
        return result

    @staticmethod
    def decode_byte_strings(values: list) -> List[Any]:
        """Decode every byte string as UTF-8; other elements pass unchanged."""
        return [value.decode("utf-8") if isinstance(value, bytes) else value for value in values]

    @staticmethod
    def _get_missing_value_from_repr(possible_missing_values: list, missing_value_repr: int):
        if 1 <= missing_value_repr <= len(possible_missing_values):
            return possible_missing_values[missing_value_repr - 1]
        raise ValueError(
            f"repr must be in {list(range(1, len(possible_missing_values) + 1))}, got\n"
            f"            {missing_value_repr}"
        )

    @staticmethod
    def _get_missing_value_repr(possible_missing_values: list, value: Any) -> int:
        """0 for a present value, else the 1-based position of the value among the possible missing values."""
        if not isin(value=value, sequence=possible_missing_values):
            return 0
        return get_index(value=value, sequence=possible_missing_values) + 1

    @staticmethod
    def _is_missing_value_repr(possible_missing_values: list, missing_value_repr: int) -> bool:
        return 1 <= missing_value_repr <= len(possible_missing_values)
