"""The metadata records of one table, in column order, with their configuration round trip."""
from typing import Any, Dict, Iterator, List, Mapping, Optional, Sequence

from quorvel3.rowgate import DataInterface
from quorvel3.utils import assert_dict_is_config_for_class, get_registry
from quorvel3.meta.meta import Meta
from quorvel3.meta.metas.clockprofile import DatetimeMeta
from quorvel3.meta.metas.fixedprofile import ConstantMeta
from quorvel3.meta.profilewright import MetaFactory


def iter_value_metas(meta: Meta, generated_only: bool = False) -> Iterator[Meta]:
    """The metas of one column's value features, in feature order; its missing values are not among them.

    A datetime column's features are its UNIX seconds (`unix_meta`), then each calendar
    part (hour when set, day of week, day, month, year) that is not constant: a constant
    part carries no information. With `generated_only`, the calendar parts are left out,
    since they follow from the seconds when rows are generated. Any other meta is its
    column's only value feature.
    """
    if not isinstance(meta, DatetimeMeta):
        yield meta
        return
    yield meta.unix_meta
    if generated_only:
        return
    if meta.hour_meta is not None and not isinstance(meta.hour_meta, ConstantMeta):
        yield meta.hour_meta
    for part in (meta.dow_meta, meta.day_meta, meta.month_meta, meta.year_meta):
        if not isinstance(part, ConstantMeta):
            yield part


def iter_column_metas(meta: Meta) -> Iterator[Meta]:
    """One column's meta, then its missing-value meta if it has one: the metas of the columns of a
    table's batches that stand for the column (its values, then its missing-value codes)."""
    yield meta
    if meta.gapprofile is not None:
        yield meta.gapprofile


def missing_value_col_of(meta: Meta) -> Optional[str]:
    """The name of the meta's missing-value column, or None when the column has none."""
    gapprofile = meta.gapprofile
    return None if gapprofile is None else gapprofile.name


def iter_feature_metas(meta: Meta, generated_only: bool = False) -> Iterator[Meta]:
    """The metas of every feature of one column: its value features, then its missing-value meta if it has one.

    Each yielded meta names its feature: the network's inputs, heads and samplers and the
    transformers' outputs are all named after these metas.
    """
    for column_meta in iter_column_metas(meta):
        yield from iter_value_metas(column_meta, generated_only)


class MetaCollection(Mapping[str, Meta]):
    """Read-only mapping from column name to the column's meta, in the table's column order."""

    def __init__(self, metas: Sequence[Meta], num_rows: int):
        names = {meta.name for meta in metas}
        if len(names) != len(metas):
            raise ValueError(f"Cannot create MetaCollection from Metas with the same name. Names given: {names}.")
        self._metas = {meta.name: meta for meta in metas}
        if num_rows < 1:
            raise ValueError(f"Cannot create MetaCollection with num_rows={num_rows}. Must be strictly greater than 0.")
        self._num_rows = num_rows

    def __getitem__(self, key: str) -> Meta:
        return self._metas[key]

    def __len__(self) -> int:
        return len(self._metas)

    def __iter__(self) -> Iterator[str]:
        return iter(self._metas.keys())

    @property
    def metas(self) -> List[Meta]:
        return list(self._metas.values())

    @property
    def num_rows(self) -> int:
        return self._num_rows

    def iter_feature_metas(self, generated_only: bool = False) -> Iterator[Meta]:
        """The feature metas of every column (`iter_feature_metas`), column by column in the collection's order."""
        for meta in self._metas.values():
            yield from iter_feature_metas(meta, generated_only)

    def get_config(self) -> Dict[str, Any]:
        return {
            "__class__": self.__class__.__name__,
            "metas": {name: meta.get_config() for name, meta in self._metas.items()},
            "num_rows": self.num_rows,
        }

    @classmethod
    def from_dict(cls, d: dict) -> "MetaCollection":
        assert_dict_is_config_for_class(d, cls)
        meta_name_to_class_map = get_registry(Meta)
        metas = []
        # Each meta takes its name from its own dictionary, not from the key it is filed under.
        for meta_dict in d["metas"].values():
            meta_class = meta_name_to_class_map[meta_dict["__class__"]]
            metas.append(meta_class.from_dict(meta_dict))
        num_rows = d["num_rows"]
        return cls(metas=metas, num_rows=num_rows)

    @classmethod
    def from_rowgate(
        cls,
        rowgate: DataInterface,
        meta_overrides: Optional[List[Dict[str, Any]]] = None,
        num_quantiles: int = 100,
        min_num_unique: int = 10,
    ) -> "MetaCollection":
        if len(rowgate.columns) == 0:
            raise ValueError("Cannot extract meta information from a dataset with no columns")
        if not meta_overrides:
            meta_overrides = []
        rowgate.assert_column_names_exist(
            [override["name"] for override in meta_overrides], "Passed in via meta_overrides."
        )
        factory = MetaFactory(rowgate=rowgate, num_quantiles=num_quantiles, min_num_unique=min_num_unique)
        metas = factory.get_metas(meta_overrides)
        return MetaCollection(metas=metas, num_rows=rowgate.num_rows)
