"""Writes orders.csv, the table the demo synthesizes. Run once; the CSV is committed.

    .venv/bin/python quorvel_datasets/make_orders.py

Its columns depend on each other as a real shop's do, so that a synthetic copy can be judged on
more than its marginals: the region shifts the amount and the channel mix, the channel sets the
number of items and whether a discount code exists (its gaps), weekends raise the amount, large
orders come back more often, and the age of the customer is sometimes unknown.
"""
import pathlib

import numpy as np
import pandas as pd

NUM_ROWS = 5000
REGIONS = ["north", "south", "east", "west", "islands"]
REGION_SHARES = [0.35, 0.25, 0.2, 0.15, 0.05]
REGION_PRICE = {"north": 28.0, "south": 22.0, "east": 35.0, "west": 30.0, "islands": 45.0}
CHANNELS = ["web", "store", "phone"]


def make_orders(seed: int = 20251219) -> pd.DataFrame:
    rng = np.random.default_rng(seed)
    region = rng.choice(REGIONS, size=NUM_ROWS, p=REGION_SHARES)
    web_share = np.where(np.isin(region, ["north", "islands"]), 0.7, 0.45)
    draw = rng.random(NUM_ROWS)
    channel = np.where(draw < web_share, "web", np.where(draw < web_share + 0.4 * (1 - web_share), "phone", "store"))
    order_date = pd.Timestamp("2022-01-01") + pd.to_timedelta(rng.integers(0, 2 * 365, NUM_ROWS), unit="D")
    weekend = order_date.dayofweek.to_numpy() >= 5
    items = 1 + rng.poisson(np.where(channel == "store", 3.5, 1.5))
    unit_price = np.array([REGION_PRICE[r] for r in region]) * rng.lognormal(0.0, 0.35, NUM_ROWS)
    amount = np.round(items * unit_price * np.where(weekend, 1.25, 1.0), 2)
    # Discount codes are a web thing: the other channels mostly have none (a gap, not a zero).
    has_code = rng.random(NUM_ROWS) < np.where(channel == "web", 0.6, 0.1)
    discount = np.where(has_code, np.round(rng.choice([5.0, 10.0, 15.0, 20.0], NUM_ROWS, p=[0.4, 0.3, 0.2, 0.1]), 1), np.nan)
    # Whole percentages, written as integers: a reader that infers types (Spark's CSV reader) then
    # sees four codes, as pandas does, not a continuous double.
    age = np.clip(np.round(rng.normal(np.where(channel == "web", 34, 48), 11)), 18, 90)
    age = np.where(rng.random(NUM_ROWS) < 0.07, np.nan, age)
    returned = rng.random(NUM_ROWS) < np.clip(0.03 + amount / 2500, 0, 0.6)
    return pd.DataFrame(
        {
            "order_date": order_date.strftime("%Y-%m-%d"),
            "region": region,
            "channel": channel,
            "items": items,
            "amount": amount,
            "discount": pd.array(discount, dtype="Int64"),
            "customer_age": pd.array(age, dtype="Int64"),
            "returned": returned,
        }
    )


if __name__ == "__main__":
    out = pathlib.Path(__file__).resolve().parent / "orders.csv"
    make_orders().to_csv(out, index=False)
    print(f"wrote {out}")
