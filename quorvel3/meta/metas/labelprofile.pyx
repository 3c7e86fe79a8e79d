"""Metadata of a column whose values are treated as categories."""
from typing import Any, List, Literal, Optional

from pydantic import Field, root_validator

from quorvel3.meta.meta import Meta, from_dict_by_keys, frequencies_sum_to_one, lazily_set, lazy_alias_tables
from quorvel3.meta.metas.gapprofile import MissingValueMeta  # noqa: F401  (resolves gapprofile below)
from quorvel3.nature import Nature

_FIELDS, _ALIAS_TO_FIELDS = lazy_alias_tables("observed_dtype", "categories", "frequencies")


class CategoricalMeta(Meta):
    """The distinct values of a categorical column and the relative frequency of each."""

    categories_: Optional[List[Any]] = Field(
        None, min_items=2, description="List of distinct categories in the column."
    )
    frequencies_: Optional[List[float]] = Field(
        None, min_items=2, description="List of frequencies of categories in the column."
    )
    nature: Literal[Nature.CATEGORICAL] = Nature.CATEGORICAL

    config_keys = Meta.config_keys + ("categories", "frequencies")

    class Config:
        fields = _FIELDS
        alias_to_fields = _ALIAS_TO_FIELDS

    categories = lazily_set("categories")
    frequencies = lazily_set("frequencies")

    def set_categories(self, categories) -> None:
        self.categories_ = categories

    def set_frequencies(self, frequencies) -> None:
        self.frequencies_ = frequencies

    @property
    def num_categories(self) -> int:
        return len(self.categories)

    def value_slot_frequencies(self) -> List[float]:
        """The share of each value slot of the column's one-hot feature (slots 1 to K, the
        categories in their order), among the present values."""
        return list(self.frequencies)

    freqs_sum_to_one = root_validator(skip_on_failure=True, allow_reuse=True)(frequencies_sum_to_one)

    @root_validator(skip_on_failure=True, allow_reuse=True)
    def len_freqs_categs_equal(cls, values):
        frequencies, categories = values["frequencies_"], values["categories_"]
        if frequencies is None or categories is None:
            return values
        assert len(frequencies) == len(categories), (
            f"len of frequencies and categories used to create CategoricalMeta '{values['name']}' are not equal"
        )
        return values

    from_dict = classmethod(from_dict_by_keys)


CategoricalMeta.update_forward_refs()
