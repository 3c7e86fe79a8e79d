"""Small metas of the model tests: one builder per kind of column the models meet."""
from types import SimpleNamespace
from typing import List, Optional

import pytest

from quorvel3.fieldkind import ColumnType
from quorvel3.meta import AffineMeta, BooleanMeta, CategoricalMeta, MissingValueMeta
from quorvel3.meta.profilebook import MetaCollection


def gaps(name: str, proportion: float = 0.3, frequencies: Optional[List[float]] = None) -> MissingValueMeta:
    frequencies = frequencies or [1.0]
    return MissingValueMeta(
        name=f"{name}_missing_values",
        missing_value_indices=list(range(1, len(frequencies) + 1)),
        possible_missing_values=[None, float("nan")][: len(frequencies)],
        frequencies=frequencies,
        proportion_missing=proportion,
    )


def categorical(name, categories, frequencies=None, dtype=ColumnType.STRING, gapprofile=None) -> CategoricalMeta:
    frequencies = frequencies or [1 / len(categories)] * len(categories)
    return CategoricalMeta(
        name=name, observed_dtype=dtype, categories=categories, frequencies=frequencies, gapprofile=gapprofile
    )


def integer(name, intervals=(1,), min_value=1, dtype=ColumnType.INTEGER, gapprofile=None) -> AffineMeta:
    return AffineMeta(
        name=name,
        observed_dtype=dtype,
        quantiles=[0.0, 50.0, 100.0],
        intervals=None if intervals is None else list(intervals),
        min_value=min_value,
        gapprofile=gapprofile,
    )


def continuous(name, gapprofile=None) -> AffineMeta:
    return AffineMeta(name=name, observed_dtype=ColumnType.DOUBLE, quantiles=[-1.0, 0.0, 2.0], gapprofile=gapprofile)


def boolean(name, gapprofile=None) -> BooleanMeta:
    return BooleanMeta(
        name=name, observed_dtype=ColumnType.BOOLEAN, categories=[False, True], frequencies=[0.4, 0.6], gapprofile=gapprofile
    )


def book(*metas, num_rows: int = 100) -> MetaCollection:
    return MetaCollection(metas=list(metas), num_rows=num_rows)


@pytest.fixture(scope="session")
def make():
    """The builders of small metas and tables: `make.book(make.integer("id"), make.continuous("x"))`.

    `gaps`, `categorical`, `integer`, `continuous` and `boolean` build a meta of their kind, with
    `gapprofile=make.gaps(name)` for missing values; `book` a table of them (100 rows by default).
    """
    return SimpleNamespace(
        gaps=gaps, categorical=categorical, integer=integer, continuous=continuous, boolean=boolean, book=book
    )


@pytest.fixture(scope="module")
def small_profilebook() -> MetaCollection:
    """A table the deep model can learn: continuous with gaps, categorical, boolean."""
    return book(
        continuous("amount", gapprofile=gaps("amount", 0.2)),
        categorical("colour", ["red", "green", "blue"], [0.5, 0.3, 0.2]),
        boolean("flag"),
    )
