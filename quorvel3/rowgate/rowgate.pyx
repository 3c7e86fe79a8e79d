"""The abstract table backend through which the rest of the library reads a table."""
import contextlib
import copy
import math
import re
import weakref
from abc import ABC, abstractmethod
from collections import Counter, defaultdict
from functools import partial
from typing import Any, Dict, List, Optional

import numpy as np
import tensorflow as tf

from quorvel3.fieldkind import ColumnType
from quorvel3.utils.holetools import isin, missing_value_code

_QUOTES_AT_ENDS = re.compile(r'^"+|"+$')
_WHITESPACE_RUNS = re.compile(r"\s+")
_DISALLOWED_CHARACTER = re.compile(r"[^A-Za-z0-9_.\\/>-]")
_UNDERSCORE_RUNS = re.compile(r"__+")
_ALLOWED_START = re.compile(r"^[A-Za-z0-9.]")
_ROWS_PER_GROUP = 16384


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


def _describe_collision(labels: list) -> str:
    cleaned = [_replace_spaces(label) for label in labels]
    if len(set(cleaned)) == 1:
        return f"{labels} all become '{cleaned[0]}'"
    return f"{labels} all become '{cleaned[0].lower()}' when case is ignored"


class DataInterface(ABC):
    """Abstract table backend: column statistics, batches for training and the way back to a table.

    A backend sets up its own state first and calls this constructor last, which asks the backend
    for the possible missing values of every column.

    The column statistics (`get_quantiles` to `get_unique_missing_values`) take internal column
    names and promise what their docstrings here say; a backend documents only where it differs.
    Callers pass only names the table has (names that come from users are checked first with
    `assert_column_names_exist`); what a backend does with another name is its own. A column's
    missing values are the values of its list in `missing_values_column_map`, its present values
    all others.
    """

    _type_map_tf: Dict[str, tf.dtypes.DType]
    _missing_value_type_replacement: Dict[str, Any]
    _missing_values_type_map: Dict[str, List[Any]]
    column_name_mapping: Dict[str, str]
    missing_values_column_map: Dict[str, List[Any]]

    def __init__(self, df=None):
        self.missing_values_column_map = self._get_missing_values_column_map()

    @staticmethod
    def _check_column_names(labels: list, case_sensitive: bool = True) -> None:
        """Refuse text labels that would leave two columns under one name.

        Two labels collide when they are equal, when they clean to one internal name, or, for a
        backend that ignores case, when their internal names differ only in case.
        """
        groups = defaultdict(list)
        for label in labels:
            cleaned = _replace_spaces(label)
            groups[cleaned if case_sensitive else cleaned.lower()].append(label)
        collisions = [names for names in groups.values() if len(names) > 1]
        if collisions:
            described = "; ".join(_describe_collision(names) for names in collisions)
            raise ValueError(
                f"Input columns clash once their names are cleaned: {described}. "
                "Please rename these columns so that each keeps a distinct name."
            )

    def _get_missing_values_column_map(self) -> Dict[str, List[Any]]:
        """The possible missing values of every column, after its type; a type without them is refused."""
        missing_values_column_map = {}
        for col, dtype in self._schema.items():
            if dtype not in self._missing_values_type_map:
                raise KeyError(
                    f"Unknown dtype '{dtype}'; dtype not supported. Column "
                    f"'{self.column_name_mapping.get(col, col)}' has it: please {self._dtype_advice(dtype)}."
                )
            missing_values_column_map[col] = copy.deepcopy(self._missing_values_type_map[dtype])
        return missing_values_column_map

    def _dtype_advice(self, dtype) -> str:
        """What to do with a column of an unsupported type, as the end of a sentence."""
        return "cast the column to a supported type, or drop it"

    @contextlib.contextmanager
    def persisted(self):
        """Keeps what every pass over the table reads at hand while the block runs. A table held in
        memory already is; a backend whose passes recompute their source says otherwise."""
        yield self

    @property
    @abstractmethod
    def raw_dataframe(self):
        """The table the interface reads, in the backend's own kind."""
        raise NotImplementedError

    @property
    @abstractmethod
    def columns(self):
        """The internal (cleaned) column names, in column order."""
        raise NotImplementedError

    @property
    @abstractmethod
    def num_rows(self) -> int:
        """The number of rows of the table."""
        raise NotImplementedError

    @abstractmethod
    def expand_datetime(self, col: str, exogenous_features: list):
        """A new table of the backend's kind, one column per calendar feature asked for of the datetime
        column `col`, fit to be wrapped by the same backend class."""
        raise NotImplementedError

    def get_tf_dataset(self, profilebook: "MetaCollection", batch_size: int) -> tf.data.Dataset:
        """A dataset whose elements are whole batches of the table, with missing-value codes.

        The batches cross TensorFlow's generator bridge in groups and are split again, so the
        bridge's fixed cost per crossing is paid once per group instead of once per batch.
        """
        signature = self._get_tf_signature(profilebook=profilebook, batch_size=batch_size)
        group_signature = {
            name: tf.TensorSpec(shape=(None, *spec.shape), dtype=spec.dtype) for name, spec in signature.items()
        }
        groups = partial(self._generate_batch_groups, profilebook=profilebook, batch_size=batch_size)
        # TensorFlow keeps the callable of a generator dataset for as long as the process runs (its
        # py_funcs join the global graph), and with it the interface and its table: it gets the
        # batches through a weak reference. The dataset holds them, as every iterator of it holds
        # the dataset, so they live exactly as long as something can still read batches.
        source = weakref.ref(groups)
        dataset = tf.data.Dataset.from_generator(lambda: source()(), output_signature=group_signature).unbatch()
        dataset._batch_groups = groups
        return dataset

    def _generate_batch_groups(self, profilebook: "MetaCollection", batch_size: int):
        """The batches of `_generate_data`, stacked a few at a time (about 16384 rows a group)."""
        group_size = max(1, _ROWS_PER_GROUP // batch_size)
        group = []
        for batch in self._generate_data(profilebook=profilebook, batch_size=batch_size):
            group.append(batch)
            if len(group) == group_size:
                yield {name: np.stack([member[name] for member in group]) for name in batch}
                group = []
        if group:
            yield {name: np.stack([member[name] for member in group]) for name in group[0]}

    @abstractmethod
    def get_column_dtype(self, col: str) -> ColumnType:
        """The storage type of the column in the caller's table; a type without one is refused."""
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
        """Column name to the column's quantiles at evenly spaced probabilities, in ascending order,
        for every column of `cols` in that order.

        Columns must be numerical or temporal, and a temporal column gives numbers (a point in time
        counted from the Unix epoch, a duration by its length); `num_quantiles` must be greater than 0
        (ValueError). The grid of probabilities, the unit of temporal columns and the treatment of
        missing values are the backend's. A backend
        that removes spikes computes each column with `_get_quantiles(col, num_quantiles,
        tuple(missing_values_column_map[col]))`.
        """
        raise NotImplementedError

    @abstractmethod
    def _get_quantiles(self, col: str, num_quantiles: int, possible_missing_values: tuple) -> list:
        """The quantiles of one column over the values not in `possible_missing_values`.

        A backend that removes spikes returns `_post_process_quantiles(col, quantiles)`; the tuple,
        being an argument, makes a memoised answer fresh whenever the column's list has grown.
        """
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
            if len(missing_values) < math.sqrt(self.get_nunique(col)) and count > quantile_bound:
                missing_values.append(quantile)
                re_calculate = True
        if re_calculate:
            return self._get_quantiles(col, len(quantiles), tuple(self.missing_values_column_map[col]))
        return quantiles

    @abstractmethod
    def get_categories(self, col: str):
        """The distinct present values of the column, without NaN, in the backend's order."""
        raise NotImplementedError

    @abstractmethod
    def get_frequencies(self, col: str):
        """The relative frequency of each category among the present values, in the order of
        `get_categories`; they add up to 1."""
        raise NotImplementedError

    @abstractmethod
    def get_unique_diff(self, col: str):
        """The distinct differences between successive present values, successive in the backend's
        order; for dates and timestamps in seconds."""
        raise NotImplementedError

    @abstractmethod
    def get_missing_value_frequencies(self, col: str):
        """The share of each missing value among the column's missing rows (not among all rows), in
        the order of `get_unique_missing_values`."""
        raise NotImplementedError

    @abstractmethod
    def get_nunique(self, col: str) -> int:
        """The number of distinct present values."""
        raise NotImplementedError

    @abstractmethod
    def get_min_value(self, col: str):
        """The smallest present value of the column; for dates and timestamps in seconds since the
        Unix epoch."""
        raise NotImplementedError

    @abstractmethod
    def get_granularity(self, col: str):
        """The coarsest grid on which every present value lies, by the rule of `utils.gridtools`:
        of `TIME_GRIDS` for dates and timestamps (in seconds), of `NUMBER_GRIDS` for float columns;
        None when there is none, for a column without present values and for any other column."""
        raise NotImplementedError

    @abstractmethod
    def get_missing_value_count(self, col: str) -> int:
        """The number of rows whose value is a missing value."""
        raise NotImplementedError

    @abstractmethod
    def get_unique_missing_values(self, col: str):
        """The missing values that occur in the column, in the order of its list of possible missing
        values; those that do not occur are left out."""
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
        """Whole batches of `batch_size` rows in row order, each a dictionary with the names and dtypes
        of `_get_tf_signature`; a last partial batch is left out."""
        raise NotImplementedError

    # The text of the backend's refusal of a batch larger than the table, with `{batch_size}` and
    # `{num_rows}` in it.
    _batch_size_too_large_text: str

    def _check_batch_size(self, batch_size: int, within_rows: bool = True) -> None:
        """Refuse a batch size below 1 and, unless `within_rows` is False, one above the row count."""
        if batch_size < 1:
            raise ValueError(f"Batch size {batch_size} is smaller than 1. Please pass a batch size of at least 1.")
        if within_rows and batch_size > self.num_rows:
            raise ValueError(self._batch_size_too_large_text.format(batch_size=batch_size, num_rows=self.num_rows))

    @property
    def _tf_dtypes(self) -> Dict[str, tf.dtypes.DType]:
        return {name: self._type_map_tf[dtype] for name, dtype in self._schema.items()}

    @property
    @abstractmethod
    def _schema(self) -> dict:
        """Each column's dtype key in the table the interface reads, in column order; `_tf_dtypes` looks
        every one up in `_type_map_tf`."""
        raise NotImplementedError

    @property
    @abstractmethod
    def _schema_raw(self) -> dict:
        """Each column's data type in the caller's table, before any normalisation."""
        raise NotImplementedError

    @abstractmethod
    def from_tensors(self, tensors: dict, profilebook: "MetaCollection", **kwargs):
        """A table of the backend's kind from generated column tensors keyed by internal name.

        Missing values come back from their code columns, byte strings are decoded, and every column
        gets its data type in the caller's table and its name there. Extra keyword arguments are the
        backend's options.
        """
        raise NotImplementedError

    @abstractmethod
    def without_rows(self) -> "DataInterface":
        """A copy of the interface that holds none of the table's rows, for `from_tensors` only.

        A trained synthesizer keeps it in place of the interface of its training table when it
        is pickled or copied, so that a saved model does not carry the table it was trained on.
        """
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
        return missing_value_code(value, possible_missing_values)

    @staticmethod
    def _is_missing_value_repr(possible_missing_values: list, missing_value_repr: int) -> bool:
        return 1 <= missing_value_repr <= len(possible_missing_values)
