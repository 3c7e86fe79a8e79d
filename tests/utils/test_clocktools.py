import datetime

import numpy as np
import pytest

from quorvel3.utils.clocktools import np_timedelta64_to_timedelta


@pytest.mark.parametrize(
    "value, expected",
    [
        (np.timedelta64(90, "s"), datetime.timedelta(seconds=90)),
        (np.timedelta64(1500, "ms"), datetime.timedelta(seconds=1.5)),
        (np.timedelta64(1, "ns"), datetime.timedelta(0)),
        (np.timedelta64(-1, "s"), datetime.timedelta(seconds=-1)),
        (np.timedelta64(2, "D"), datetime.timedelta(days=2)),
        (np.timedelta64(1500, "ns"), datetime.timedelta(microseconds=2)),
        (np.timedelta64(2500, "ns"), datetime.timedelta(microseconds=2)),
    ],
    ids=["90s", "1500ms", "1ns", "minus-1s", "2-days", "half-rounds-even-up", "half-rounds-even-down"],
)
def test_conversion(value, expected):
    result = np_timedelta64_to_timedelta(value)
    assert type(result) is datetime.timedelta
    assert result == expected


def test_keyword_and_not_a_time():
    assert np_timedelta64_to_timedelta(np_timedelta=np.timedelta64(3, "m")) == datetime.timedelta(minutes=3)
    with pytest.raises(ValueError):
        np_timedelta64_to_timedelta(np.timedelta64("NaT"))
