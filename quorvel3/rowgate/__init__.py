"""Table backends: the abstract data interface and its implementations."""
from quorvel3.rowgate.rowgate import DataInterface, _replace_spaces, pass_through
from quorvel3.rowgate.rowgates import PandasDataInterface

__all__ = [
    "DataInterface",
    "PandasDataInterface",
    "pass_through",
]
from quorvel3.rowgate.rowgates import SparkDataInterface  # noqa: E402
from quorvel3.rowgate.gatewright import DataInterfaceFactory  # noqa: E402

__all__ += ["SparkDataInterface", "DataInterfaceFactory"]
