"""Metadata of a boolean column: its two values and the relative frequency of each."""
from typing import Any, List, Literal, Optional

from pydantic import Field, root_validator

from quorvel3.meta.meta import Meta, from_dict_by_keys, frequencies_sum_to_one, lazily_set, lazy_alias_tables
from quorvel3.meta.metas.gapprofile import MissingValueMeta  # noqa: F401  (resolves gapprofile below)
from quorvel3.nature import Nature

_FIELDS, _ALIAS_TO_FIELDS = lazy_alias_tables("observed_dtype", "categories", "frequencies")


class BooleanMeta(Meta):
    """The two distinct values of a boolean column and the relative frequency of each."""

    categories_: Optional[List[Any]] = Field(
        None,
        min_items=2,
        max_items=2,
        description="List of distinct categories in the column. Length two for BooleanMeta.",
    )
    frequencies_: Optional[List[float]] = Field(
        None,
        min_items=2,
        max_items=2,
        description="List of frequencies of categories in the column. Length two for BooleanMeta.",
    )
    nature: Literal[Nature.CATEGORICAL] = Nature.CATEGORICAL

    config_keys = Meta.config_keys + ("categories", "frequencies")

    class Config:
        fields = _FIELDS
        alias_to_fields = _ALIAS_TO_FIELDS

    categories = lazily_set("categories")
    frequencies = lazily_set("frequencies")

    def set_categories(self, categories: list) -> None:
        self.categories_ = categories

    def set_frequencies(self, frequencies: list) -> None:
        self.frequencies_ = frequencies

    def value_slot_frequencies(self) -> List[float]:
        """The share of each value slot of the column's one-hot feature, among the present values:
        False's (slot 1), then True's (slot 2), whatever the order the backend listed them in."""
        shares = dict(zip((bool(category) for category in self.categories), self.frequencies))
        return [shares.get(False, 0.0), shares.get(True, 0.0)]

    freqs_sum_to_one = root_validator(skip_on_failure=True, allow_reuse=True)(frequencies_sum_to_one)

    from_dict = classmethod(from_dict_by_keys)


BooleanMeta.update_forward_refs()
