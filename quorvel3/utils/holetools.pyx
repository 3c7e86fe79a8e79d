"""What a missing value matches: NaN-aware membership, lookup and de-duplication.

NaN-like values (float NaN of any width, NaT, pandas' NA) all match each other;
None is kept apart and matches only None; everything else matches by equality.
"""
from typing import Any, Collection, Iterable, Sequence

import numpy as np
import pandas as pd


def isnan(value: Any) -> bool:
    """Return whether a scalar is NaN-like: missing to pandas, but not None."""
    if value is None:
        return False
    try:
        result = pd.isna(value)
    except TypeError:
        return False
    # pandas answers a container with an array: a container is not a NaN-like scalar.
    if isinstance(result, (bool, np.bool_)):
        return bool(result)
    return False


def isin(value: Any, sequence: Collection[Any]) -> bool:
    """Return whether `value` is a member of `sequence`, NaN-like values matching each other."""
    value_is_nan = isnan(value)
    sequence_has_nan = any(isnan(element) for element in sequence)
    value_is_none = value is None
    sequence_has_none = any(element is None for element in sequence)
    if value_is_nan and sequence_has_nan:
        return True
    if value_is_none and sequence_has_none:
        return True
    return value in [element for element in sequence if not _is_missing(element)]


def _is_missing(element) -> bool:
    result = pd.isna(element)
    return isinstance(result, (bool, np.bool_)) and bool(result)


def get_index(value, sequence: Sequence) -> int:
    """Return the position of the first element of `sequence` that matches `value`.

    Only elements that are instances of the value's class are compared.
    """
    value_class = type(value)
    value_is_nan = isnan(value)
    for position, element in enumerate(sequence):
        if not isinstance(element, value_class):
            continue
        if (value_is_nan and isnan(element)) or value == element:
            return position
    raise KeyError(f"{value} is not in {sequence}")


def missing_value_code(value, possible_missing_values: list) -> int:
    """0 for a present value, else the 1-based position of the value among the possible missing values."""
    if not isin(value=value, sequence=possible_missing_values):
        return 0
    return get_index(value=value, sequence=possible_missing_values) + 1


def remove_nan_duplicates(values: Iterable[Any]):
    """Return the values without repeats, in first-seen order, in the input's own container type."""
    seen = set()
    kept = []
    for value in values:
        if not isin(value, seen):
            kept.append(value)
            seen.add(value)
    return type(values)(kept)
