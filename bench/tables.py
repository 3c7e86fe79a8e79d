"""The generated benchmark table: 50,000 rows whose columns depend on each other."""
import numpy as np
import pandas as pd


def make_generated_table(num_rows: int = 50_000, seed: int = 0) -> pd.DataFrame:
    """Columns that depend on each other, as a real customer table's do."""
    rng = np.random.default_rng(seed)
    segment = rng.choice(["student", "worker", "family", "retired", "business"], num_rows, p=[0.15, 0.4, 0.25, 0.15, 0.05])
    log_base = pd.Series(segment).map({"student": 9.6, "worker": 10.6, "family": 10.9, "retired": 10.2, "business": 11.6})
    income = np.round(np.exp(log_base.to_numpy() + rng.normal(0, 0.35, num_rows)), 2)
    age = np.clip(
        np.round(pd.Series(segment).map({"student": 22, "worker": 38, "family": 42, "retired": 70, "business": 48}).to_numpy()
                 + rng.normal(0, 6, num_rows)), 18, 95,
    ).astype("int64")
    spend = np.round(0.08 * income * rng.lognormal(0, 0.3, num_rows), 2)
    signup = pd.Timestamp("2019-01-01") + pd.to_timedelta(rng.integers(0, 5 * 365, num_rows), unit="D")
    tenure_days = (pd.Timestamp("2024-06-30") - signup).days.to_numpy()
    last_order = pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 180, num_rows), unit="D")
    weekend = last_order.dayofweek.to_numpy() >= 5
    order_amount = np.round(rng.gamma(4.0, np.where(weekend, 30.0, 15.0)), 2)
    # Gaps that depend on another column: businesses rarely state a household size.
    household = rng.poisson(pd.Series(segment).map({"family": 2.5}).fillna(0.3).to_numpy()) + 1.0
    household[rng.random(num_rows) < np.where(segment == "business", 0.8, 0.05)] = np.nan
    churn_p = 1 / (1 + np.exp(-(-1.0 - tenure_days / 800 + (spend < np.median(spend)) * 1.2)))
    return pd.DataFrame(
        {
            "customer_id": [f"C{value:07d}" for value in rng.permutation(num_rows * 3)[:num_rows]],
            "segment": segment.astype(object),
            "age": age,
            "income": income,
            "spend": spend,
            "household": household,
            "signup": signup,
            "tenure_days": tenure_days.astype("int64"),
            "last_order": last_order,
            "order_amount": order_amount,
            "churned": rng.random(num_rows) < churn_p,
        }
    )
