"""Turning a list of row records into one dictionary of columns."""
from collections import defaultdict
from typing import Dict, List, Mapping, TypeVar

K = TypeVar("K")
V = TypeVar("V")


def aggregate_records(records: List[Mapping[K, V]]) -> Dict[K, List[V]]:
    """Return a dictionary from each key to the list of its values over `records`, in record order.

    Keys come in the order of their first appearance; a key missing from a record simply
    gets a shorter list.
    """
    columns = defaultdict(list)
    for record in records:
        for key, value in record.items():
            columns[key].append(value)
    return dict(columns)
