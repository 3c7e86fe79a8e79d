import numpy as np
import pandas as pd
import pytest


@pytest.fixture(scope="module")
def small_frame():
    """Numbers (one with gaps), a skewed category, counts, dates and flags: 600 rows."""
    rng = np.random.default_rng(7)
    n = 600
    amount = rng.lognormal(3.0, 0.5, n)
    amount[rng.random(n) < 0.1] = np.nan
    return pd.DataFrame(
        {
            "amount": amount,
            "kind": rng.choice(["a", "b", "c"], n, p=[0.6, 0.3, 0.1]).astype(object),
            "count": rng.poisson(3, n).astype("int64"),
            "day": pd.Timestamp("2023-01-01") + pd.to_timedelta(rng.integers(0, 365, n), unit="D"),
            "flag": rng.random(n) < 0.3,
        }
    )
