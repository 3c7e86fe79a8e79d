"""The grid test of values and the coarsest grid of a column."""
import numpy as np
import pytest

from quorvel3.utils.gridtools import GRID_TOLERANCE, NUMBER_GRIDS, TIME_GRIDS, coarsest_grid, decimal_scale

HOUR = 3600.0
STAMP = 1699999200.0  # 2023-11-14 22:00:00 UTC


@pytest.mark.parametrize(
    "values, grids, width, expected",
    [
        pytest.param([559.0, -3.0, 0.0, 2.0**60], NUMBER_GRIDS, 64, 1.0, id="whole-numbers"),
        # 0.1 + 0.2: the rounding noise of sums of tenths is no decimal of its own.
        pytest.param([0.1, 0.2, 0.30000000000000004], NUMBER_GRIDS, 64, 0.1, id="a-sum-of-tenths"),
        pytest.param([19.99, 0.07, -1234567.89, 1.1], NUMBER_GRIDS, 64, 0.01, id="cents"),
        pytest.param([0.123456, 1e-06, 98765.4], NUMBER_GRIDS, 64, 1e-06, id="six-decimals"),
        pytest.param([0.1234567], NUMBER_GRIDS, 64, None, id="seven-decimals"),
        pytest.param(np.float32([1.1, 2.7, 100.3]), NUMBER_GRIDS, 32, 0.1, id="float32-tenths"),
        pytest.param(np.float32([1.1, 2.7, 100.3]), NUMBER_GRIDS, 64, None, id="float32-read-as-float64"),
        pytest.param([1.5, np.inf], NUMBER_GRIDS, 64, None, id="an-infinity"),
        pytest.param([], NUMBER_GRIDS, 64, None, id="no-values"),
        pytest.param([0.0, 86400.0 * 19000, -86400.0], TIME_GRIDS, 64, 86400.0, id="midnights"),
        pytest.param([STAMP, STAMP + 7 * HOUR, -HOUR], TIME_GRIDS, 64, HOUR, id="hours"),
        pytest.param([STAMP + 60, STAMP - 13 * 60, -60.0], TIME_GRIDS, 64, 60.0, id="minutes"),
        pytest.param([STAMP, STAMP + 1.0], TIME_GRIDS, 64, 1.0, id="seconds"),
        pytest.param([STAMP + 0.125, STAMP + 0.5], TIME_GRIDS, 64, 0.001, id="milliseconds"),
    ],
)
def test_coarsest_grid(values, grids, width, expected):
    assert coarsest_grid(np.asarray(values, dtype=np.float64), grids, GRID_TOLERANCE[width]) == expected


@pytest.mark.parametrize(
    "grid, expected", [(86400.0, None), (1.0, None), (0.1, 10.0), (1e-06, 1e6)], ids=["days", "units", "tenths", "millionths"]
)
def test_decimal_grids_scale_by_an_exact_power_of_ten(grid, expected):
    assert decimal_scale(grid) == expected
