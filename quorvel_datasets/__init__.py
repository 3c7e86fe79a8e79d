"""Example data sets for the documentation of quorvel3."""
from quorvel_datasets import customers, orders
from quorvel_datasets.customers import load, load_spark

__all__ = ["customers", "load", "load_spark", "orders"]
