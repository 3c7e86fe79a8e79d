"""The grids a column's values lie on: the candidate grids, the test of a value and its tolerance.

A column of prices in cents or of hourly timestamps should come back on its own grid. The data
interfaces find the coarsest grid of a column when it is profiled (the pandas backend with
`coarsest_grid`, the Spark backend with the same test as column expressions), and the quantile
transformer puts generated values back on it.
"""
import numpy as np

# Coarsest first: numbers of at most six decimals and, for the seconds of dates and timestamps,
# whole days, hours and minutes as well.
NUMBER_GRIDS = (1.0, 0.1, 0.01, 0.001, 0.0001, 1e-05, 1e-06)
TIME_GRIDS = (86400.0, 3600.0, 60.0, *NUMBER_GRIDS)
# A value x lies on the grid 10**-k when x * 10**k is a whole number to within this share of
# itself, by the width of x's float: twice the relative error that storing a decimal in that width
# and the scaling leave. On a grid of whole units (1, 60, ...) it must divide without remainder.
GRID_TOLERANCE = {64: 2.0**-51, 32: 2.0**-23}


def decimal_scale(grid: float):
    """10**k for the decimal grid 10**-k, None for a grid of whole units.

    Scaling by the exact 10**k (then dividing by it) puts a value on a decimal grid as the float
    nearest to its decimal, which a division by 10**-k, itself inexact, would miss.
    """
    if grid >= 1:
        return None
    return float(round(1 / grid))


def on_grid(values: np.ndarray, grid: float, tolerance: float) -> np.ndarray:
    """Whether each value (float64) lies on the grid."""
    scale = decimal_scale(grid)
    if scale is None:
        return np.fmod(values, grid) == 0
    scaled = values * scale
    return np.abs(scaled - np.rint(scaled)) <= np.abs(scaled) * tolerance


def coarsest_grid(values: np.ndarray, grids: tuple, tolerance: float):
    """The first of `grids` on which every one of `values` (float64, none missing) lies, or None;
    None for no values."""
    if len(values) == 0:
        return None
    with np.errstate(invalid="ignore"):  # infinities lie on no grid
        return next((grid for grid in grids if on_grid(values, grid, tolerance).all()), None)
