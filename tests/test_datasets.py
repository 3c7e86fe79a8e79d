import io
import json
import pathlib

import pandas as pd
import pytest

import quorvel_datasets
from quorvel_datasets import customers

ROOT = pathlib.Path(__file__).resolve().parent.parent


@pytest.fixture(scope="module")
def frame():
    return customers.load()


def test_pandas_form(frame):
    assert quorvel_datasets.load is customers.load
    assert frame.shape == (300, 6)
    assert frame.dtypes.astype(str).to_dict() == {
        "age": "int64",
        "income": "float64",
        "spend": "float64",
        "visits": "int64",
        "segment": "object",
        "signup_date": "datetime64[ns]",
    }
    assert frame.isna().sum().to_dict() == {
        "age": 0, "income": 20, "spend": 0, "visits": 0, "segment": 0, "signup_date": 0
    }
    assert set(frame["segment"]) == {"bronze", "silver", "gold"}
    pd.testing.assert_frame_equal(customers.load(), frame)  # fixed, not drawn anew


def test_spark_form_matches_pandas_form(spark, frame):
    sdf = customers.load_spark(spark=spark)
    assert sdf.sparkSession is spark
    assert sdf.dtypes == [
        ("age", "bigint"), ("income", "double"), ("spend", "double"),
        ("visits", "bigint"), ("segment", "string"), ("signup_date", "date"),
    ]
    back = sdf.toPandas()
    assert back["income"].isna().sum() == 20
    assert sdf.filter(sdf["income"].isNull()).count() == 20  # nulls, not NaN
    assert (pd.to_datetime(back["signup_date"]) == frame["signup_date"]).all()
    pd.testing.assert_frame_equal(back.drop(columns="signup_date"), frame.drop(columns="signup_date"))


def test_csv_is_installed_with_the_package():
    plan = json.loads((ROOT / "build/cp311/meson-info/intro-install_plan.json").read_text())
    destinations = [entry["destination"] for section in plan.values() for entry in section.values()]
    assert "{py_platlib}/quorvel_datasets/customers.csv" in destinations


def test_orders_table_is_reproduced_by_its_generator():
    import importlib.util

    spec = importlib.util.spec_from_file_location("make_orders", ROOT / "quorvel_datasets/make_orders.py")
    make_orders = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(make_orders)
    regenerated = pd.read_csv(io.StringIO(make_orders.make_orders().to_csv(index=False)))
    pd.testing.assert_frame_equal(pd.read_csv(quorvel_datasets.orders.path()), regenerated)
    frame = quorvel_datasets.orders.load()
    assert frame.shape == (5000, 8)
    assert frame["order_date"].dtype == "datetime64[ns]" and frame["customer_age"].dtype == "Int64"
    assert frame["discount"].dtype == "Int64" and set(frame["discount"].dropna()) == {5, 10, 15, 20}
    assert 0.5 < frame["discount"].isna().mean() < 0.7 and 0.03 < frame["customer_age"].isna().mean() < 0.1
