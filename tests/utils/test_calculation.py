import numpy as np
import pytest

from quorvel3.utils.calculation import allclose_with_zeros


@pytest.mark.parametrize(
    "a, b, kwargs, expected",
    [
        ([0.0, 1.0], [1e-6, 1.0], {}, True),
        ([0.0], [2e-5], {}, False),
        ([0.0], [2e-5], {"rtol": 1e-4}, True),
        ([2e-5], [0.0], {}, False),
        ([0.0, 5.0], [1e-9, 5.0], {"rtol": 0, "atol": 1.0}, False),
        ([0.0, 5.0], [0.0, 5.0], {"rtol": 0}, True),
        ([-0.0], [0.0], {}, True),
        ([100.0], [100.0005], {}, True),
        ([1.0], [1.0001], {}, False),
        ([1.0], [1.5], {"atol": 1.0}, True),
        ([], [], {}, True),
        ([np.nan], [np.nan], {}, False),
        ([0.0, np.inf], [0.0, np.inf], {}, True),
        ([1.0, 0.0, 3.0], [1.0, 0.0, 3.1], {}, False),
    ],
    ids=[
        "zero-near-zero", "zero-beyond-rtol", "zero-within-larger-rtol", "zero-on-second-side",
        "rtol-zero-ignores-atol", "zeros-equal", "negative-zero", "relative-close",
        "relative-not-close", "atol-away-from-zero", "empty", "nan", "infinities", "rest-not-close",
    ],
)
def test_allclose_with_zeros(a, b, kwargs, expected):
    result = allclose_with_zeros(np.array(a, dtype=float), np.array(b, dtype=float), **kwargs)
    assert result is expected


def test_keywords_and_integer_arrays():
    assert allclose_with_zeros(a_arr=np.array([0, 3]), b_arr=np.array([0, 3]), rtol=0.0, atol=0.0) is True
