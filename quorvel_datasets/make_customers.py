"""Writes customers.csv, the example table shipped with this package. Run once; the CSV is committed.

    .venv/bin/python quorvel_datasets/make_customers.py
"""
import pathlib

import numpy as np
import pandas as pd

NUM_ROWS = 300


def make_customers(seed: int = 20240611) -> pd.DataFrame:
    rng = np.random.default_rng(seed)
    age = rng.integers(18, 80, NUM_ROWS)
    income = np.round(rng.lognormal(mean=10.5, sigma=0.4, size=NUM_ROWS), 2)
    income[rng.random(NUM_ROWS) < 0.08] = np.nan
    segment = rng.choice(["bronze", "silver", "gold"], size=NUM_ROWS, p=[0.5, 0.35, 0.15])
    base_spend = np.select([segment == "gold", segment == "silver"], [900.0, 450.0], 150.0)
    spend = np.round(base_spend * rng.gamma(2.0, 0.5, NUM_ROWS), 2)
    visits = rng.poisson(6, NUM_ROWS)
    signup_date = pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 4 * 365, NUM_ROWS), unit="D")
    return pd.DataFrame(
        {
            "age": age,
            "income": income,
            "spend": spend,
            "visits": visits,
            "segment": segment,
            "signup_date": signup_date.strftime("%Y-%m-%d"),
        }
    )


if __name__ == "__main__":
    out = pathlib.Path(__file__).resolve().parent / "customers.csv"
    make_customers().to_csv(out, index=False)
    print(f"wrote {out}")
