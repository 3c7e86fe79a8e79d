"""Fixtures of the layer tests: one table of metas, one kind of column per entry."""
import pytest

from quorvel3.fieldkind import ColumnType
from quorvel3.meta import (
    AffineMeta,
    BooleanMeta,
    CategoricalMeta,
    ConstantMeta,
    DatetimeMeta,
    MissingValueMeta,
)
from quorvel3.meta.profilebook import MetaCollection


def make_gapprofile(name: str) -> MissingValueMeta:
    """Two kinds of missing value, None thrice as often as NaN, in a fifth of the rows."""
    return MissingValueMeta(
        name=name,
        missing_value_indices=[1, 2],
        possible_missing_values=[None, float("nan")],
        frequencies=[0.75, 0.25],
        proportion_missing=0.2,
    )


def _categorical(name, dtype, categories, frequencies=None):
    if frequencies is None:
        frequencies = [1 / len(categories)] * len(categories)
    return CategoricalMeta(
        name=name, observed_dtype=dtype, categories=categories, frequencies=frequencies
    )


def _stamp() -> DatetimeMeta:
    # Hour, day of week and month vary; day and year are constant and feed no input.
    return DatetimeMeta(
        name="stamp",
        observed_dtype=ColumnType.DATETIME,
        unix_meta=AffineMeta(name="stamp", observed_dtype=ColumnType.DOUBLE, quantiles=[0.0, 1e9]),
        hour_meta=_categorical("stamp_hour", ColumnType.INTEGER, [0, 6, 12, 18]),
        dow_meta=_categorical("stamp_dow", ColumnType.INTEGER, list(range(7))),
        day_meta=ConstantMeta(name="stamp_day", observed_dtype=ColumnType.INTEGER, categories=[1]),
        month_meta=_categorical("stamp_month", ColumnType.INTEGER, [1, 2]),
        year_meta=ConstantMeta(name="stamp_year", observed_dtype=ColumnType.INTEGER, categories=[2024]),
    )


def build_table() -> dict:
    """Column name to meta, in table order: continuous, categorical, boolean, datetime,
    continuous with missing values, constant."""
    metas = [
        AffineMeta(name="amount", observed_dtype=ColumnType.DOUBLE, quantiles=[0.0, 1.0, 2.0]),
        _categorical("colour", ColumnType.STRING, ["red", "green", "blue"], [0.5, 0.3, 0.2]),
        BooleanMeta(
            name="flag",
            observed_dtype=ColumnType.BOOLEAN,
            categories=[False, True],
            frequencies=[0.25, 0.75],
        ),
        _stamp(),
        AffineMeta(
            name="income",
            observed_dtype=ColumnType.FLOAT,
            quantiles=[0.0, 10.0],
            gapprofile=make_gapprofile("income_missing"),
        ),
        ConstantMeta(name="country", observed_dtype=ColumnType.STRING, categories=["NL"]),
    ]
    return {meta.name: meta for meta in metas}


@pytest.fixture
def table() -> dict:
    return build_table()


@pytest.fixture
def profilebook(table) -> MetaCollection:
    return MetaCollection(metas=list(table.values()), num_rows=100)
