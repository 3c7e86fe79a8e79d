"""The concrete table backends."""
from quorvel3.rowgate.rowgates.framegate import PandasDataInterface

__all__ = [
    "PandasDataInterface",
]
from quorvel3.rowgate.rowgates.flintgate import SparkDataInterface  # noqa: E402

__all__.append("SparkDataInterface")
