"""Fixtures of the column-metadata tests: a tiny logging data interface."""
import math
from datetime import datetime, timezone

import numpy as np
import pytest

from quorvel3.fieldkind import ColumnType
from quorvel3.rowgate.rowgate import DataInterface
from quorvel3.utils.gridtools import GRID_TOLERANCE, NUMBER_GRIDS, TIME_GRIDS, coarsest_grid


_GRIDS = {
    ColumnType.FLOAT: NUMBER_GRIDS,
    ColumnType.DOUBLE: NUMBER_GRIDS,
    ColumnType.DATE: TIME_GRIDS,
    ColumnType.DATETIME: TIME_GRIDS,
}


def _is_missing(value) -> bool:
    return value is None or (isinstance(value, float) and math.isnan(value))


class FakeGate:
    """A data interface over plain lists that logs every question it is asked, with its form.

    `data` maps a column name to (ColumnType, values); None and NaN are its missing values.
    Dates and timestamps are given as seconds since the epoch. The log is shared by every
    instance of the class, so the questions to the interface that the factory builds for
    calendar parts land in the same log, tagged with that interface's label.
    """

    log: list = []

    def __init__(self, data, label="calendar"):
        self._data = data
        self.label = label

    # The real check, so that its message is the one users see.
    assert_column_names_exist = DataInterface.assert_column_names_exist

    def _ask(self, method, *args, **kwargs):
        self.log.append((self.label, method, args, kwargs))

    def _values(self, col):
        return self._data[col][1]

    def _present(self, col):
        return [v for v in self._values(col) if not _is_missing(v)]

    @property
    def columns(self):
        return list(self._data)

    @property
    def num_rows(self):
        self._ask("num_rows")
        return len(next(iter(self._data.values()))[1])

    def get_column_dtype(self, *args, **kwargs):
        self._ask("get_column_dtype", *args, **kwargs)
        return self._data[_col(args, kwargs)][0]

    def get_nunique(self, *args, **kwargs):
        self._ask("get_nunique", *args, **kwargs)
        return len(self._distinct(_col(args, kwargs)))

    def _distinct(self, col):
        seen = []
        for value in self._present(col):
            if value not in seen:
                seen.append(value)
        return seen

    def get_categories(self, *args, **kwargs):
        self._ask("get_categories", *args, **kwargs)
        return self._distinct(_col(args, kwargs))

    def get_frequencies(self, *args, **kwargs):
        self._ask("get_frequencies", *args, **kwargs)
        col = _col(args, kwargs)
        present = self._present(col)
        return [present.count(v) / len(present) for v in self._distinct(col)]

    def get_quantiles(self, *args, **kwargs):
        self._ask("get_quantiles", *args, **kwargs)
        cols = args[0] if args else kwargs["cols"]
        num_quantiles = args[1] if len(args) > 1 else kwargs["num_quantiles"]
        result = {}
        for col in cols:
            present = self._present(col)
            if not present:
                raise ValueError(f"Cannot calculate quantiles for column '{col}' which contains no numerical values.")
            positions = np.linspace(0, 1, min(num_quantiles, len(present)))
            result[col] = np.quantile(present, positions).tolist()
        return result

    def get_unique_diff(self, *args, **kwargs):
        self._ask("get_unique_diff", *args, **kwargs)
        present = self._present(_col(args, kwargs))
        diffs = []
        for before, after in zip(present, present[1:]):
            if after - before not in diffs:
                diffs.append(after - before)
        return diffs

    def get_min_value(self, *args, **kwargs):
        self._ask("get_min_value", *args, **kwargs)
        return min(self._present(_col(args, kwargs)))

    def get_granularity(self, *args, **kwargs):
        self._ask("get_granularity", *args, **kwargs)
        col = _col(args, kwargs)
        grids = _GRIDS.get(self._data[col][0])
        if grids is None:
            return None
        return coarsest_grid(np.array(self._present(col), dtype=np.float64), grids, GRID_TOLERANCE[64])

    def get_missing_value_count(self, *args, **kwargs):
        self._ask("get_missing_value_count", *args, **kwargs)
        return sum(_is_missing(v) for v in self._values(_col(args, kwargs)))

    def get_unique_missing_values(self, *args, **kwargs):
        self._ask("get_unique_missing_values", *args, **kwargs)
        values = self._values(_col(args, kwargs))
        kinds = []
        if any(isinstance(v, float) and math.isnan(v) for v in values):
            kinds.append(math.nan)
        if any(v is None for v in values):
            kinds.append(None)
        return kinds

    def get_missing_value_frequencies(self, *args, **kwargs):
        self._ask("get_missing_value_frequencies", *args, **kwargs)
        values = [v for v in self._values(_col(args, kwargs)) if _is_missing(v)]
        nans = sum(v is not None for v in values)
        return [count / len(values) for count in (nans, len(values) - nans) if count]

    def get_safe_name(self, *args, **kwargs):
        self._ask("get_safe_name", *args, **kwargs)
        col, postfix = args
        candidate, i = f"{col}_{postfix}", 1
        while candidate in self.columns:
            candidate, i = f"{col}_{postfix}_{i}", i + 1
        return candidate

    def _get_missing_value_repr(self, *args, **kwargs):
        self._ask("_get_missing_value_repr", *args, **kwargs)
        kinds, value = args
        for position, kind in enumerate(kinds):
            if kind is value or (_is_missing(kind) and _is_missing(value) and type(kind) is type(value)):
                return position + 1
        return 0

    def expand_datetime(self, *args, **kwargs):
        self._ask("expand_datetime", *args, **kwargs)
        col, parts = kwargs["col"], kwargs["exogenous_features"]
        stamps = [None if _is_missing(v) else datetime.fromtimestamp(v, timezone.utc) for v in self._values(col)]
        readers = {
            "hour": lambda s: s.hour,
            "dow": lambda s: s.weekday(),
            "day": lambda s: s.day,
            "month": lambda s: s.month,
            "year": lambda s: s.year,
        }
        return {part: (ColumnType.LONG, [None if s is None else readers[part](s) for s in stamps]) for part in parts}


def _col(args, kwargs):
    return args[0] if args else kwargs["col"]


@pytest.fixture
def fake_gate():
    """A FakeGate class with a log of its own."""
    return type("FakeGate", (FakeGate,), {"log": []})
