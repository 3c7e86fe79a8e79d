"""Metadata of a column's missing values: their kinds, codes and shares."""
from typing import Any, List, Literal

import numpy as np
from pydantic import Field, root_validator, validator

from quorvel3.fieldkind import ColumnType
from quorvel3.meta.meta import Meta, from_dict_by_keys
from quorvel3.nature import Nature


class MissingValueMeta(Meta):
    """Which values count as missing in a column, the code of each and how often each occurs.

    It is a categorical record whose categories are the codes of the column's
    missing-value representation column, which is also its name.
    """

    observed_dtype_: Literal[ColumnType.BOOLEAN] = ColumnType.BOOLEAN
    nature: Literal[Nature.CATEGORICAL] = Nature.CATEGORICAL
    gapprofile: None = None
    missing_value_indices: List[int] = Field(
        ..., min_items=1, description="Internal representation of missing types."
    )
    possible_missing_values: List[Any] = Field(
        ...,
        min_items=1,
        description=(
            "List of possible missing values. The length of this list is equal to the number "
            "of missing value types."
        ),
    )
    frequencies: List[float] = Field(
        ...,
        min_items=1,
        description="Frequency of missing value types as a proportion of total number of missing values.",
    )
    proportion_missing: float = Field(
        ..., ge=0, le=1, description="Proportion of values that are missing in column."
    )

    config_keys = Meta.config_keys + (
        "missing_value_indices", "frequencies", "proportion_missing", "possible_missing_values"
    )
    fixed_keys = ("observed_dtype", "gapprofile")

    @validator("missing_value_indices")
    def missing_values_must_be_unique(cls, missing_value_indices):
        # min_items has already refused an empty list.
        if len(set(missing_value_indices)) != len(missing_value_indices):
            raise ValueError("Missing value indices must be unique.")
        return missing_value_indices

    @validator("frequencies")
    def frequencies_must_sum_to_one(cls, frequencies):
        # A quarter of float32's spacing at one per kind of missing value, so that
        # frequencies worked out in single precision still pass.
        tolerance = 0.25 * len(frequencies) * float(np.spacing(np.float32(1.0)))
        total = sum(frequencies)
        if not np.isclose(total, 1.0, rtol=0.0, atol=tolerance):
            raise ValueError(f"The frequencies must sum to one, got {total}.")
        return frequencies

    @root_validator(skip_on_failure=True)
    def frequencies_must_have_same_length_as_missing_value_indices(cls, values):
        if len(values["frequencies"]) != len(values["missing_value_indices"]):
            raise ValueError("The number of frequencies must be equal to the number of missing values.")
        return values

    from_dict = classmethod(from_dict_by_keys)

    def slot_frequencies(self) -> List[float]:
        """The share of all rows of each code of the representation column: code 0 (present) first,
        then each kind's share of the missing rows as a share of all rows."""
        proportion_missing = self.proportion_missing
        return [1.0 - proportion_missing] + [f * proportion_missing for f in self.frequencies]

    @property
    def categories(self) -> List[int]:
        return self.missing_value_indices

    @property
    def num_categories(self) -> int:
        return len(self.categories)
