import numpy as np
import pandas as pd
import pytest

from quorvel3.utils.holetools import get_index, isin, isnan, remove_nan_duplicates

NAN = float("nan")


@pytest.mark.parametrize(
    "value, expected",
    [
        (None, False),
        (0, False),
        ("", False),
        ("nan", False),
        ([NAN], False),
        (NAN, True),
        (np.float32("nan"), True),
        (pd.NaT, True),
        (np.datetime64("NaT"), True),
        (np.timedelta64("NaT"), True),
        (pd.NA, True),
    ],
    ids=["none", "zero", "empty", "text-nan", "list", "nan", "float32-nan", "nat", "np-nat", "np-td-nat", "na"],
)
def test_isnan(value, expected):
    assert isnan(value) is expected


@pytest.mark.parametrize(
    "value, sequence, expected",
    [
        (NAN, [pd.NA], True),
        (pd.NaT, [NAN], True),
        (None, [NAN], False),
        (NAN, [None], False),
        (None, [None, 1], True),
        (1, [True], True),
        (1, [], False),
        (None, [], False),
        ("a", ("b", "a"), True),
        (2, {1, NAN}, False),
    ],
    ids=[
        "nan-in-na", "nat-in-nan", "none-not-in-nan", "nan-not-in-none", "none-in-none",
        "one-in-true", "empty", "none-empty", "tuple", "set",
    ],
)
def test_isin(value, sequence, expected):
    assert isin(value, sequence) is expected


def test_isin_na_against_plain_values_raises():
    with pytest.raises(TypeError, match="boolean value of NA is ambiguous"):
        isin(pd.NA, [1, 2])


@pytest.mark.parametrize(
    "value, sequence, expected",
    [
        (NAN, [None, NAN], 1),
        (NAN, [np.float64("nan")], 0),
        (1, [True, 1], 0),
        ("b", ["a", "b", "b"], 1),
        (pd.NA, [NAN, pd.NA], 1),
    ],
    ids=["nan-after-none", "float-at-float64", "int-at-bool", "first-match", "na-at-na"],
)
def test_get_index(value, sequence, expected):
    assert get_index(value, sequence) == expected


@pytest.mark.parametrize(
    "value, sequence, message",
    [
        (np.float64("nan"), [NAN], "nan is not in [nan]"),
        (1, [1.0], "1 is not in [1.0]"),
        (True, [1], "True is not in [1]"),
        (pd.NA, [NAN], "<NA> is not in [nan]"),
        ("x", [], "x is not in []"),
    ],
    ids=["float64-among-floats", "int-among-floats", "bool-among-ints", "na-among-nan", "empty"],
)
def test_get_index_missing(value, sequence, message):
    with pytest.raises(KeyError) as info:
        get_index(value, sequence)
    assert info.value.args[0] == message


def test_remove_nan_duplicates_list():
    result = remove_nan_duplicates([NAN, 1, pd.NaT, None, 1.0, None, pd.NA])
    assert type(result) is list and len(result) == 3
    assert result[0] is NAN and result[1] == 1 and type(result[1]) is int and result[2] is None


def test_remove_nan_duplicates_keeps_container_type():
    assert remove_nan_duplicates((1, 1)) == (1,)
    assert remove_nan_duplicates(["b", "a", "b"]) == ["b", "a"]
