"""Inference of one metadata record per column from a data interface's statistics."""
import inspect
import warnings
from typing import Any, Dict, List, Optional, Sequence, Type

from quorvel3.fieldkind import CALENDAR_PARTS, ColumnType
from quorvel3.rowgate import DataInterface
from quorvel3.utils import get_registry
from quorvel3.meta.meta import Meta
from quorvel3.meta.metas.scaleprofile import AffineMeta
from quorvel3.meta.metas.flagprofile import BooleanMeta
from quorvel3.meta.metas.labelprofile import CategoricalMeta
from quorvel3.meta.metas.fixedprofile import ConstantMeta
from quorvel3.meta.metas.clockprofile import DatetimeMeta
from quorvel3.meta.metas.gapprofile import MissingValueMeta

# Calendar parts of a datetime column and the storage type of its epoch values.
_DATETIME_PARTS = {
    ColumnType.DATE: (list(CALENDAR_PARTS[ColumnType.DATE]), ColumnType.LONG),
    ColumnType.DATETIME: (list(CALENDAR_PARTS[ColumnType.DATETIME]), ColumnType.DOUBLE),
}


def _warn_unknown_override_type(column_name: str, meta_overrides: list, meta_registry: dict) -> None:
    """A misspelt type would otherwise pass unnoticed: the column's meta is inferred instead."""
    # The last override of a column is the one that counts.
    type_name = [override["type"] for override in meta_overrides if override["name"] == column_name][-1]
    known = ", ".join(sorted(name for name, cls in meta_registry.items() if not inspect.isabstract(cls)))
    # Compiled functions have no frames of their own: the warning points at the nearest
    # Python caller, the user's code.
    warnings.warn(
        f"meta_overrides gives column '{column_name}' the type {type_name!r}, which names no meta class, "
        f"so the column's meta is inferred instead. Known meta classes: {known}.",
        UserWarning,
    )


# The data interfaces memoise their statistics per argument list, and asking for
# quantiles may move heavily repeated values into a column's missing values, so the
# order and the form (positional or keyword) of every question below is deliberate.
class MetaFactory:
    """Factory for creating Meta objects"""

    def __init__(self, rowgate: DataInterface, num_quantiles: int, min_num_unique: int):
        self.rowgate = rowgate
        self.num_quantiles = num_quantiles
        self.min_num_unique = min_num_unique
        self._continuous_meta_columns = None

    def get_metas(self, meta_overrides: Optional[List[Dict[str, Any]]] = None) -> Sequence[Meta]:
        if not meta_overrides:
            meta_overrides = []
        observed_dtype_map = {name: self.rowgate.get_column_dtype(name) for name in self.rowgate.columns}
        meta_registry = get_registry(Meta)
        meta_override_map = {override["name"]: meta_registry.get(override["type"]) for override in meta_overrides}
        meta_class_map = {}
        for name in self.rowgate.columns:
            meta_class = meta_override_map.get(name)
            if meta_class is None:
                if name in meta_override_map:
                    _warn_unknown_override_type(name, meta_overrides, meta_registry)
                meta_class = self._infer_meta(observed_dtype_map[name], name)
            meta_class_map[name] = meta_class
        # Every quantile question names all continuous columns, so that a backend
        # answers them in one pass; they must be known before the first record.
        self._continuous_meta_columns = tuple(
            name for name, meta_class in meta_class_map.items() if self._is_continuous(meta_class)
        )
        return [
            self._build_meta(
                meta_class=meta_class_map[name], column_name=name, observed_dtype=observed_dtype_map[name]
            )
            for name in self.rowgate.columns
        ]

    def extract_exogenous_datetime_features(
        self, column_name: str, exogenous_features: List[str]
    ) -> Dict[str, Meta]:
        df = self.rowgate.expand_datetime(col=column_name, exogenous_features=exogenous_features)
        calendar_rowgate = type(self.rowgate)(df)
        overrides = [{"name": name, "type": "CategoricalMeta"} for name in calendar_rowgate.columns]
        calendar_factory = MetaFactory(
            rowgate=calendar_rowgate, num_quantiles=self.num_quantiles, min_num_unique=self.min_num_unique
        )
        metas = calendar_factory.get_metas(overrides)
        return dict(zip(exogenous_features, metas))

    def _build_meta(self, meta_class: Type[Meta], column_name: str, observed_dtype: ColumnType) -> Meta:
        if self._is_continuous(meta_class):
            return self._create_continuous_meta(
                meta_class=meta_class, column_name=column_name, observed_dtype=observed_dtype
            )
        return self._create_labelprofile(meta_class=meta_class, column_name=column_name, observed_dtype=observed_dtype)

    @staticmethod
    def _is_continuous(meta_class: Type[Meta]) -> bool:
        return meta_class == AffineMeta or meta_class == DatetimeMeta

    def _infer_meta(self, observed_dtype: ColumnType, column_name: str) -> Type[Meta]:
        if observed_dtype == ColumnType.INTEGER or observed_dtype == ColumnType.LONG:
            if self.rowgate.get_nunique(column_name) < self.min_num_unique:
                return CategoricalMeta
            return AffineMeta
        if observed_dtype == ColumnType.FLOAT or observed_dtype == ColumnType.DOUBLE:
            return AffineMeta
        if observed_dtype == ColumnType.DATETIME or observed_dtype == ColumnType.DATE:
            return DatetimeMeta
        if observed_dtype == ColumnType.BOOLEAN:
            return BooleanMeta
        return CategoricalMeta

    def _assert_continuous_columns_are_known(self) -> None:
        if self._continuous_meta_columns is None:
            raise ValueError(
                "Quantile extraction cannot occur since the _continuous_meta_columns variable has not been set "
                "in the MetaFactory."
            )

    def _create_gapprofile(self, column_name: str, is_continuous: bool = False) -> MissingValueMeta:
        if is_continuous:
            self._assert_continuous_columns_are_known()
            # Only asked for its effect: it may move repeated values into the column's
            # missing values before they are counted below.
            self.rowgate.get_quantiles(cols=self._continuous_meta_columns, num_quantiles=self.num_quantiles)
        possible_missing_values = self.rowgate.get_unique_missing_values(col=column_name)
        missing_value_indices = [
            self.rowgate._get_missing_value_repr(list(possible_missing_values), value)
            for value in possible_missing_values
        ]
        name = self.rowgate.get_safe_name(column_name, "missing_values")
        frequencies = self.rowgate.get_missing_value_frequencies(column_name)
        proportion_missing = self.rowgate.get_missing_value_count(column_name) / self.rowgate.num_rows
        return MissingValueMeta(
            name=name,
            missing_value_indices=missing_value_indices,
            possible_missing_values=possible_missing_values,
            frequencies=frequencies,
            proportion_missing=proportion_missing,
        )

    def _gapprofile_if_missing(self, column_name: str, is_continuous: bool = False) -> Optional[MissingValueMeta]:
        if self.rowgate.get_missing_value_count(column_name) == 0:
            return None
        return self._create_gapprofile(column_name, is_continuous=is_continuous)

    def _create_continuous_meta(self, meta_class: Type[Meta], column_name: str, observed_dtype: ColumnType) -> Meta:
        if meta_class is DatetimeMeta:
            return self._create_clockprofile(observed_dtype, column_name)
        self._assert_continuous_columns_are_known()
        quantiles = self.rowgate.get_quantiles(self._continuous_meta_columns, self.num_quantiles)[column_name]
        intervals = None
        min_value = None
        if observed_dtype == ColumnType.INTEGER or observed_dtype == ColumnType.LONG:
            # Gaps and minimum describe evenly spaced integers, so only a column whose
            # every row holds a different value gets them.
            if self.rowgate.get_nunique(column_name) == self.rowgate.num_rows:
                intervals, min_value = self._integer_steps(column_name)
        # Where the values lie on a grid (cents, whole hours), generated ones are put back on it.
        granularity = self.rowgate.get_granularity(column_name)
        gapprofile = self._gapprofile_if_missing(column_name, is_continuous=True)
        return AffineMeta(
            name=column_name,
            observed_dtype=observed_dtype,
            quantiles=quantiles,
            gapprofile=gapprofile,
            intervals=intervals,
            min_value=min_value,
            granularity=granularity,
        )

    def _integer_steps(self, column_name: str):
        """The distinct gaps and the minimum of an integer column, or (None, None) where they are not
        whole numbers (durations in fractions of a second) or the backend has none (unsigned columns,
        whose differences would wrap around): a meta's step is the column's own or none."""
        try:
            intervals = self.rowgate.get_unique_diff(column_name)
        except TypeError:
            return None, None
        min_value = self.rowgate.get_min_value(column_name)
        if not all(float(value).is_integer() for value in [*intervals, min_value]):
            return None, None
        # A single row has no gaps: it then has no step either.
        return intervals or None, min_value

    def _create_labelprofile(self, meta_class: Type[Meta], column_name: str, observed_dtype: ColumnType) -> Meta:
        categories = self.rowgate.get_categories(column_name)
        if len(categories) == 0:
            # Nothing to describe: say so rather than fail a record's validation.
            raise ValueError(
                f"Column '{column_name}' holds only missing values, so no meta information can be inferred "
                "for it. Please drop the column or fill in its values before profiling the table."
            )
        gapprofile = self._gapprofile_if_missing(column_name)
        if len(categories) < 2:
            return ConstantMeta(
                name=column_name, observed_dtype=observed_dtype, categories=categories, gapprofile=gapprofile
            )
        frequencies = self.rowgate.get_frequencies(column_name)
        return meta_class(
            name=column_name,
            observed_dtype=observed_dtype,
            categories=categories,
            frequencies=frequencies,
            gapprofile=gapprofile,
        )

    def _create_clockprofile(self, observed_dtype: ColumnType, column_name: str) -> DatetimeMeta:
        if observed_dtype not in _DATETIME_PARTS:
            raise ValueError(f"Unsupported observed_dtype {observed_dtype} for DatetimeMeta.")
        exogenous_features, unix_meta_observed_dtype = _DATETIME_PARTS[observed_dtype]
        unix_meta = self._create_continuous_meta(
            meta_class=AffineMeta, column_name=column_name, observed_dtype=unix_meta_observed_dtype
        )
        exogenous_metas = self.extract_exogenous_datetime_features(
            column_name=column_name, exogenous_features=list(exogenous_features)
        )
        # The calendar parts are missing exactly where the column is.
        for exogenous_meta in exogenous_metas.values():
            exogenous_meta.gapprofile = unix_meta.gapprofile
        exogenous_meta_kwargs = {f"{part}_meta": meta for part, meta in exogenous_metas.items()}
        gapprofile = self._gapprofile_if_missing(column_name, is_continuous=True)
        return DatetimeMeta(
            name=column_name,
            observed_dtype=observed_dtype,
            gapprofile=gapprofile,
            unix_meta=unix_meta,
            **exogenous_meta_kwargs,
        )
