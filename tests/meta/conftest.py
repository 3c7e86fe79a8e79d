"""Fixtures of the column-metadata tests: sample records and a tiny logging data interface."""
import math
from datetime import datetime, timezone

import numpy as np
import pytest

from quorvel3.fieldkind import ColumnType
from quorvel3.rowgate.rowgate import DataInterface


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


def _sample_metas():
    from quorvel3.meta import (
        AffineMeta,
        BooleanMeta,
        CategoricalMeta,
        ConstantMeta,
        DatetimeMeta,
        MissingValueMeta,
    )

    def gaps(name):
        return MissingValueMeta(
            name=f"{name}_missing_values",
            missing_value_indices=[1, 2],
            possible_missing_values=[math.nan, None],
            frequencies=[0.25, 0.75],
            proportion_missing=0.5,
        )

    def part(name, categories):
        if len(categories) == 1:
            return ConstantMeta(name=name, observed_dtype=ColumnType.LONG, categories=categories)
        share = 1 / len(categories)
        return CategoricalMeta(
            name=name, observed_dtype=ColumnType.LONG, categories=categories, frequencies=[share] * len(categories)
        )

    stamp = DatetimeMeta(
        name="stamp",
        observed_dtype=ColumnType.DATETIME,
        unix_meta=AffineMeta(name="stamp", observed_dtype=ColumnType.DOUBLE, quantiles=[1.5e9, 1.6e9], gapprofile=gaps("stamp")),
        hour_meta=part("hour", [0, 23]),
        dow_meta=part("dow", [0, 6]),
        day_meta=part("day", [1, 31]),
        month_meta=part("month", [12]),
        year_meta=part("year", [2024]),
        gapprofile=gaps("stamp"),
    )
    return {
        "missing": gaps("m"),
        "affine": AffineMeta(name="age", observed_dtype=ColumnType.LONG, quantiles=[1, 5, 9], intervals=[1, 2], min_value=1),
        "affine-gaps": AffineMeta(name="height", observed_dtype=ColumnType.DOUBLE, quantiles=[1.5], gapprofile=gaps("height")),
        "categorical": CategoricalMeta(name="colour", observed_dtype=ColumnType.STRING, categories=["red", "blue"], frequencies=[0.3, 0.7], gapprofile=gaps("colour")),
        "boolean": BooleanMeta(name="flag", observed_dtype=ColumnType.BOOLEAN, categories=[False, True], frequencies=[0.25, 0.75]),
        "constant": ConstantMeta(name="k", observed_dtype=ColumnType.STRING, categories=["x"], gapprofile=gaps("k")),
        "timestamp": stamp,
        "date": DatetimeMeta(
            name="day",
            observed_dtype=ColumnType.DATE,
            unix_meta=AffineMeta(name="day", observed_dtype=ColumnType.LONG, quantiles=[0, 86400], intervals=[86400], min_value=0),
            dow_meta=part("dow", [0, 1]),
            day_meta=part("day", [1, 2]),
            month_meta=part("month", [1]),
            year_meta=part("year", [1970]),
        ),
    }


@pytest.fixture
def sample_metas():
    """One fully set record of every kind, keyed by a readable id."""
    return _sample_metas()
