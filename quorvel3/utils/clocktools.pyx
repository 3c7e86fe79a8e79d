"""Conversions between NumPy and standard-library durations."""
import datetime

import numpy as np


def np_timedelta64_to_timedelta(np_timedelta: np.timedelta64) -> datetime.timedelta:
    """Return `np_timedelta` as a standard-library duration, rounded to the microsecond."""
    seconds = np_timedelta / np.timedelta64(1, "s")
    return datetime.timedelta(seconds=float(seconds))
