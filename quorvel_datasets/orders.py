"""A shop's orders: 5,000 rows of dates, categories, counts, amounts and gaps whose columns depend
on each other (see make_orders.py). The table the demo synthesizes."""
from importlib import resources

import pandas as pd

_CSV = "orders.csv"
_DTYPES = {
    "region": "object",
    "channel": "object",
    "items": "int64",
    "amount": "float64",
    "discount": "Int64",
    "customer_age": "Int64",
    "returned": "bool",
}


def path():
    """The CSV file, for tools that read files (such as the `synthesize` command)."""
    return resources.files(__package__).joinpath(_CSV)


def load() -> pd.DataFrame:
    """The table as a pandas DataFrame; order_date is datetime64[ns], gaps are NaN or <NA>."""
    with path().open("r") as f:
        return pd.read_csv(f, dtype=_DTYPES, parse_dates=["order_date"])
