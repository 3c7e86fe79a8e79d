"""Metadata of a column whose values are treated as continuous numbers."""
from typing import Any, Dict, List, Literal, Optional

from pydantic import Field

from quorvel3.meta.meta import Meta, lazily_set, lazy_alias_tables
from quorvel3.meta.metas.gapprofile import MissingValueMeta  # noqa: F401  (resolves gapprofile below)
from quorvel3.nature import Nature
from quorvel3.utils import assert_dict_is_config_for_class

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

    class Config:
        fields = _FIELDS
        alias_to_fields = _ALIAS_TO_FIELDS

    quantiles = lazily_set("quantiles")

    def set_quantiles(self, quantiles: list) -> None:
        self.quantiles_ = quantiles

    def get_config(self) -> Dict[str, Any]:
        config = super().get_config()
        config.update(
            {
                "quantiles": self.quantiles,
                "intervals": self.intervals,
                "min_value": self.min_value,
                "granularity": self.granularity,
            }
        )
        return config

    @classmethod
    def from_dict(cls, d: dict) -> "AffineMeta":
        assert_dict_is_config_for_class(d, cls)
        return AffineMeta(
            name=d["name"],
            observed_dtype=d["observed_dtype"],
            quantiles=d["quantiles"],
            gapprofile=d["gapprofile"],
            intervals=d["intervals"],
            min_value=d["min_value"],
            # Configurations saved before the grid was profiled have none.
            granularity=d.get("granularity"),
        )


AffineMeta.update_forward_refs()


def is_one_sequence(meta) -> bool:
    """Whether an affine meta describes an integer column that is one arithmetic sequence without
    missing values (a row number): the model factory gives such a column to an enumeration model,
    and the transformer factory passes it through."""
    return meta.intervals is not None and len(meta.intervals) == 1 and meta.gapprofile is None
