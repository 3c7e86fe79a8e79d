"""Metadata of a column whose values are treated as continuous numbers."""
from typing import List, Literal, Optional

from pydantic import Field

from quorvel3.meta.meta import Meta, from_dict_by_keys, lazily_set, lazy_alias_tables
from quorvel3.meta.metas.gapprofile import MissingValueMeta  # noqa: F401  (resolves gapprofile below)
from quorvel3.nature import Nature

_FIELDS, _ALIAS_TO_FIELDS = lazy_alias_tables("observed_dtype", "quantiles")


class AffineMeta(Meta):
    """Quantile bin edges of a continuous column and, for integer columns, its smallest
    value and the distinct gaps between neighbouring values.

    `granularity` is the spacing of the grid every value of the column lies on, so that
    generated values can be put back on it: 10**-k for numbers of at most k decimals (k up to 6),
    1 for whole numbers, and for the seconds of a date or timestamp column also 60, 3600 or 86400
    (whole minutes, hours or days). It is None where the values are finer, or where no profile said.
    """

    quantiles_: Optional[List[float]] = Field(
        None, min_items=1, description="Quantile bin edges used in feature pipeline preprocessing."
    )
    nature: Literal[Nature.CONTINUOUS] = Nature.CONTINUOUS
    min_value: Optional[int] = Field(None, description="Minimum value present in column.")
    intervals: Optional[List[int]] = Field(
        None, min_items=1, description="List of the unique intervals between entries within the column."
    )
    granularity: Optional[float] = Field(
        None, gt=0, description="Spacing of the grid that every value of the column lies on."
    )

    # Configurations saved before the grid was profiled have none.
    config_keys = Meta.config_keys + ("quantiles", "intervals", "min_value", ("granularity", None))

    class Config:
        fields = _FIELDS
        alias_to_fields = _ALIAS_TO_FIELDS

    quantiles = lazily_set("quantiles")

    def set_quantiles(self, quantiles: list) -> None:
        self.quantiles_ = quantiles

    from_dict = classmethod(from_dict_by_keys)


AffineMeta.update_forward_refs()


def is_one_sequence(meta) -> bool:
    """Whether an affine meta describes an integer column that is one arithmetic sequence without
    missing values (a row number): the model factory gives such a column to an enumeration model,
    and the transformer factory passes it through."""
    return meta.intervals is not None and len(meta.intervals) == 1 and meta.gapprofile is None
