"""The bucketing mask: numbers become the labels of the buckets they fall into."""
import math
from typing import List, Optional, Union

import numpy as np
import pandas as pd
from pydantic import BaseModel, Field, PositiveFloat, PositiveInt, StrictFloat, StrictInt, confloat, conint, root_validator
from pyspark.sql.types import StringType

from quorvel3.mask.mask import Mask, from_values

# Integers stay integers and floats stay floats (a size of 2.5 is not truncated to 2);
# texts are read as integers first, as before.
Number = Union[StrictInt, StrictFloat, int, float]
PositiveNumber = Union[conint(gt=0, strict=True), confloat(gt=0, strict=True), PositiveInt, PositiveFloat]

# Beyond this, int64 values and edges no longer convert to doubles exactly, so the
# vectorised comparisons could differ from the interpreter's exact ones.
_EXACT = 2 ** 53


class CustomisedBucket(BaseModel):
    """Custom bucket class used to specify bucket edges and an alias for the bucket."""

    min: Number = Field(..., description="Value of lower bucket edge.")
    max: Number = Field(..., description="Value of upper bucket edge.")
    replacement_value: Optional[str] = Field(
        None, description="Optional string identifier for the bucket. Defaults to lower_bound-upper_bound"
    )


class BucketingMask(Mask):
    """Replaces every number by the label of its bucket.

    Global mode (`bucket_size`, `lower_bound`, `upper_bound`): equal-width buckets from
    `lower_bound`, labelled "{lower}:{upper}", with "<{lower_bound}" and ">{upper_bound}"
    outside the bounds. Custom mode (`bucket_config`): the first bucket that holds the
    value, both edges included, labelled by its `replacement_value` or "{min}:{max}".
    For example::

        BucketingMask(columns=["age"], bucket_config=[
            {"min": 0, "max": 10, "replacement_value": "Low"},
            {"min": 20, "max": 30, "replacement_value": "Medium"},
            {"min": 30, "max": 40, "replacement_value": "High"},
        ])
    """

    bucket_size: Optional[PositiveNumber] = Field(
        None, description="Width of each bucket. Only used in global bucketing mode."
    )
    lower_bound: Optional[Union[float, int]] = Field(
        None,
        description="Lower bound for bucketing. Values below this are set to the lower bound. Only used in global bucketing mode.",
    )
    upper_bound: Optional[Union[float, int]] = Field(
        None,
        description="Upper bound for bucketing. Values above this are set to the upper bound. Only used in global bucketing mode.",
    )
    bucket_config: Optional[List[CustomisedBucket]] = Field(
        None, description="List of CustomisedBuckets. Only used in custom bucketing mode. "
    )

    @root_validator(skip_on_failure=True)
    def validate_config_or_global(cls, values):
        got_global = all(values.get(name) is not None for name in ("bucket_size", "lower_bound", "upper_bound"))
        got_bucket_config = values.get("bucket_config") is not None
        if got_global and values["lower_bound"] >= values["upper_bound"]:
            raise ValueError(
                f"lower_bound ({values['lower_bound']}) must be less than\n"
                f"                    upper_bound ({values['upper_bound']})"
            )
        message = (
            "Please provide either a customised bucket_config or all global bucketing\n"
            "                arguments (bucket_size, lower_bound and upper_bound)"
        )
        if not got_global and not got_bucket_config:
            raise ValueError(message)
        if got_global and got_bucket_config:
            raise ValueError(message + ", not both")
        return values

    @property
    def pd_output_type(self):
        return np.object_

    @property
    def ps_output_type(self):
        return StringType()

    def _mask(self, val, *args) -> str:
        if self.bucket_config is not None:
            return self._transform_custom(val)
        return self._transform_global(val)

    def _transform_global(self, val) -> str:
        if val < self.lower_bound:
            return f"<{self.lower_bound}"
        if val > self.upper_bound:
            return f">{self.upper_bound}"
        n = math.floor((val - self.lower_bound) / self.bucket_size)
        return self._global_label(n, val)

    def _global_label(self, n, val=None) -> str:
        lower_bound = self.lower_bound
        size = self.bucket_size
        lower = lower_bound + size * n
        upper = lower_bound + size * (n + 1)
        if val is not None:
            # The division may round across an edge: move one bucket at most.
            if val < lower:
                upper = lower
                lower = lower_bound + size * (n - 1)
            elif val > upper:
                lower = upper
                upper = lower_bound + size * (n + 2)
        return f"{lower}:{upper}"

    def _transform_custom(self, val) -> str:
        for bucket in self.bucket_config:
            if bucket.min <= val <= bucket.max:
                return self._custom_label(bucket)
        raise ValueError(f"Value {val} is not in any bucket range. Please check your bucket_config.")

    @staticmethod
    def _custom_label(bucket) -> str:
        if bucket.replacement_value:
            return bucket.replacement_value
        return f"{bucket.min}:{bucket.max}"

    def _mask_column(self, values: pd.Series, *exogenous, memo=None) -> pd.Series:
        present = values.notna().to_numpy()
        complete = present.all()
        known = values if complete else values[present]
        numbers = _exact_doubles(known)
        if numbers is None or not self._edges_are_exact():
            return super()._mask_column(values, *exogenous, memo=memo)
        if self.bucket_config is not None:
            labels = self._custom_labels(numbers, known)
        else:
            labels = self._global_labels(numbers)
        if not complete:
            out = np.full(len(values), None, dtype=object)
            out[present] = labels
            labels = out
        return pd.Series(labels, index=values.index, dtype=object)

    def _edges_are_exact(self) -> bool:
        if self.bucket_config is None:
            return not isinstance(self.bucket_size, int) or self.bucket_size <= _EXACT
        return all(
            not isinstance(edge, int) or abs(edge) <= _EXACT
            for bucket in self.bucket_config
            for edge in (bucket.min, bucket.max)
        )

    def _global_labels(self, v: np.ndarray) -> np.ndarray:
        lower_bound = self.lower_bound
        upper_bound = self.upper_bound
        size = self.bucket_size
        below = v < lower_bound
        above = v > upper_bound
        outside = below | above
        everything_inside = not outside.any()
        if not everything_inside:
            v = v[~outside]
        # The same edge arithmetic and one-bucket fix-up as for one value, in place on the
        # whole column: n = floor((v - lower_bound) / size), lower = lower_bound + size * n,
        # upper = lower_bound + size * (n + 1).
        n = v - lower_bound
        n /= size
        np.floor(n, out=n)
        # Past this the interpreter's exact integer products could differ from doubles.
        if len(n) and np.abs(n).max() * (size if isinstance(size, int) else 1) > _EXACT:
            labels = np.asarray([self._transform_global(val) for val in v.tolist()], dtype=object)
        else:
            edge = n * size
            edge += lower_bound
            moved_down = v < edge
            np.add(n, 1, out=edge)
            edge *= size
            edge += lower_bound
            moved_up = v > edge
            # At most one holds: the upper edge is never below the lower one.
            n -= moved_down
            n += moved_up
            codes, buckets = pd.factorize(n.astype(np.int64))
            labels = np.asarray([self._global_label(bucket) for bucket in buckets.tolist()], dtype=object)[codes]
        if everything_inside:
            return labels
        out = np.empty(len(outside), dtype=object)
        out[below] = f"<{lower_bound}"
        out[above] = f">{upper_bound}"
        out[~outside] = labels
        return out

    def _custom_labels(self, v: np.ndarray, values: pd.Series) -> np.ndarray:
        chosen = np.full(len(v), -1, dtype=np.int64)
        for position, bucket in enumerate(self.bucket_config):
            hit = (chosen == -1) & (bucket.min <= v) & (v <= bucket.max)
            chosen[hit] = position
        outside = np.flatnonzero(chosen == -1)
        if len(outside):
            val = values.iloc[outside[0]]
            raise ValueError(f"Value {val} is not in any bucket range. Please check your bucket_config.")
        labels = np.asarray([self._custom_label(bucket) for bucket in self.bucket_config], dtype=object)
        return labels[chosen]


def _exact_doubles(values: pd.Series):
    """The values as doubles when every value converts exactly, else None."""
    dtype = values.dtype
    if isinstance(dtype, pd.api.extensions.ExtensionDtype):
        if dtype.kind not in "iuf":
            return None
        dtype = dtype.numpy_dtype
    if dtype.kind == "f":
        return values.to_numpy(dtype=np.float64)
    if dtype.kind in "iu":
        ints = values.to_numpy(dtype=dtype)
        if len(ints) and np.abs(ints.astype(np.float64)).max() > _EXACT:
            return None
        return ints.astype(np.float64)
    return None
