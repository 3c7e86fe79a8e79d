"""Metadata of a column that holds a single non-missing value."""
from typing import Any, List, Literal, Optional

from pydantic import Field

from quorvel3.meta.meta import Meta, from_dict_by_keys, lazily_set, lazy_alias_tables
from quorvel3.meta.metas.gapprofile import MissingValueMeta  # noqa: F401  (resolves gapprofile below)
from quorvel3.nature import Nature

_FIELDS, _ALIAS_TO_FIELDS = lazy_alias_tables("observed_dtype", "categories")


class ConstantMeta(Meta):
    """The one value of a constant column."""

    categories_: Optional[List[Any]] = Field(
        None, min_items=1, max_items=1, description="The unique value in the column"
    )
    nature: Literal[Nature.CATEGORICAL] = Nature.CATEGORICAL

    config_keys = Meta.config_keys + ("categories",)

    class Config:
        fields = _FIELDS
        alias_to_fields = _ALIAS_TO_FIELDS

    categories = lazily_set("categories")

    def set_categories(self, categories: list) -> None:
        self.categories_ = categories

    from_dict = classmethod(from_dict_by_keys)


ConstantMeta.update_forward_refs()
