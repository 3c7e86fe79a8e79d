"""The metadata records of one table, in column order, with their configuration round trip."""
from typing import Any, Dict, Iterator, List, Mapping, Optional, Sequence

from quorvel3.rowgate import DataInterface
from quorvel3.utils import assert_dict_is_config_for_class, get_registry
from quorvel3.meta.meta import Meta
from quorvel3.meta.profilewright import MetaFactory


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
