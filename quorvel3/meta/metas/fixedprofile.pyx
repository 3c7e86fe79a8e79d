"""Metadata of a column that holds a single non-missing value."""
from typing import Any, Dict, List, Literal, Optional

from pydantic import Field

from quorvel3.meta.meta import Meta, lazily_set, lazy_alias_tables
from quorvel3.meta.metas.gapprofile import MissingValueMeta  # noqa: F401  (resolves gapprofile below)
from quorvel3.nature import Nature
from quorvel3.utils import assert_dict_is_config_for_class

_FIELDS, _ALIAS_TO_FIELDS = lazy_alias_tables("observed_dtype", "categories")


class ConstantMeta(Meta):
    """The one value of a constant column."""

    categories_: Optional[List[Any]] = Field(
        None, min_items=1, max_items=1, description="The unique value in the column"
    )
    nature: Literal[Nature.CATEGORICAL] = Nature.CATEGORICAL

    class Config:
        fields = _FIELDS
        alias_to_fields = _ALIAS_TO_FIELDS

    categories = lazily_set("categories")

    def set_categories(self, categories: list) -> None:
        self.categories_ = categories

    def get_config(self) -> Dict[str, Any]:
        config = super().get_config()
        config.update({"categories": self.categories})
        return config

    @classmethod
    def from_dict(cls, d: dict) -> "ConstantMeta":
        assert_dict_is_config_for_class(d, cls)
        return ConstantMeta(
            name=d["name"],
            observed_dtype=d["observed_dtype"],
            categories=d["categories"],
            gapprofile=d["gapprofile"],
        )


ConstantMeta.update_forward_refs()
