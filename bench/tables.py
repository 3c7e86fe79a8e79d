"""The generated benchmark table: customers and their last order, with columns that depend on each other.

Independent random columns would let any per-column sampler look good. Here, as in a real table,
most columns follow others:

- `segment` (skewed frequencies) shifts the distributions of `age`, `income` and `household`;
- `income` rises with `age` up to the mid-fifties, and `spend` follows `income` (correlated numbers);
- `channel` follows `age` (the young order on the web);
- `discount` has gaps that depend on `channel`: only web orders carry one, and not all of them;
- `household` has gaps that depend on `segment`: businesses rarely state one;
- `tenure_days` is fixed by `signup`, as derived columns are;
- `last_order`'s weekday drives `order_amount` (weekend baskets are twice as large), which also
  grows with `spend`;
- `churned` follows `tenure_days` and `spend`;
- `customer_id` is a high-cardinality ID.
"""
import numpy as np
import pandas as pd

SEGMENTS = ["student", "worker", "family", "retired", "business"]
_SEGMENT_SHARES = [0.15, 0.40, 0.25, 0.15, 0.05]
_AGE = {"student": (22, 3), "worker": (38, 9), "family": (42, 7), "retired": (71, 6), "business": (48, 9)}
_LOG_INCOME = {"student": 9.4, "worker": 10.6, "family": 10.9, "retired": 10.2, "business": 11.6}
_HOUSEHOLD = {"student": 0.3, "worker": 0.8, "family": 2.5, "retired": 0.6, "business": 1.0}
_SNAPSHOT = pd.Timestamp("2024-06-30")

# The column's sdtype for the scorer; an ID carries no distribution to compare.
SCORER_METADATA = {
    "columns": {
        "customer_id": {"sdtype": "id"},
        "segment": {"sdtype": "categorical"},
        "age": {"sdtype": "numerical"},
        "income": {"sdtype": "numerical"},
        "spend": {"sdtype": "numerical"},
        "channel": {"sdtype": "categorical"},
        "discount": {"sdtype": "numerical"},
        "household": {"sdtype": "categorical"},
        "signup": {"sdtype": "datetime"},
        "tenure_days": {"sdtype": "numerical"},
        "last_order": {"sdtype": "datetime"},
        "order_amount": {"sdtype": "numerical"},
        "churned": {"sdtype": "boolean"},
    }
}


def make_generated_table(num_rows: int = 50_000, seed: int = 0) -> pd.DataFrame:
    """`num_rows` rows, the same for the same seed."""
    rng = np.random.default_rng(seed)
    segment = rng.choice(SEGMENTS, num_rows, p=_SEGMENT_SHARES)
    by_segment = pd.Series(segment)

    age_mean, age_sd = (by_segment.map({k: v[i] for k, v in _AGE.items()}).to_numpy() for i in (0, 1))
    age = np.clip(np.round(age_mean + age_sd * rng.normal(size=num_rows)), 18, 95).astype("int64")
    log_income = by_segment.map(_LOG_INCOME).to_numpy() + 0.02 * (np.minimum(age, 55) - 40)
    income = np.round(np.exp(log_income + rng.normal(0, 0.3, num_rows)), 2)
    spend = np.round(0.06 * income * rng.lognormal(0, 0.25, num_rows), 2)

    web_share = 1 / (1 + np.exp(0.08 * (age - 40)))
    draw = rng.random(num_rows)
    channel = np.where(draw < web_share, "web", np.where(draw < web_share + (1 - web_share) * 0.7, "store", "phone"))
    discount = np.where(
        (channel == "web") & (rng.random(num_rows) < 0.8), np.round(rng.uniform(5, 30, num_rows)), np.nan
    )

    household = (rng.poisson(by_segment.map(_HOUSEHOLD).to_numpy()) + 1).astype("float64")
    household[rng.random(num_rows) < np.where(segment == "business", 0.8, 0.05)] = np.nan

    signup = pd.Timestamp("2019-01-01") + pd.to_timedelta(rng.integers(0, 5 * 365, num_rows), unit="D")
    tenure_days = (_SNAPSHOT - signup).days.to_numpy().astype("int64")
    last_order = pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 180, num_rows), unit="D")
    weekend = last_order.dayofweek.to_numpy() >= 5
    order_amount = np.round(
        rng.gamma(4.0, np.where(weekend, 30.0, 15.0)) * np.sqrt(spend / np.median(spend)), 2
    )

    churn_logit = 0.5 - tenure_days / 600 + 1.5 * (spend < np.median(spend))
    churned = rng.random(num_rows) < 1 / (1 + np.exp(-churn_logit))
    # Customers order more than once, so IDs repeat, but most are rare.
    customer_id = np.array([f"C{value:07d}" for value in rng.integers(0, num_rows, num_rows)], dtype=object)
    return pd.DataFrame(
        {
            "customer_id": customer_id,
            "segment": segment.astype(object),
            "age": age,
            "income": income,
            "spend": spend,
            "channel": channel.astype(object),
            "discount": discount,
            "household": household,
            "signup": signup,
            "tenure_days": tenure_days,
            "last_order": last_order,
            "order_amount": order_amount,
            "churned": churned,
        }
    )
