"""Table backends: the abstract data interface and its implementations.

Names are imported on first use, so that a Spark executor that unpickles a block coder
starts neither TensorFlow nor pandas' backend.
"""
from quorvel3 import _lazy_exports

_EXPORTS = {
    "DataInterface": "quorvel3.rowgate.rowgate",
    "DataInterfaceFactory": "quorvel3.rowgate.gatewright",
    "PandasDataInterface": "quorvel3.rowgate.rowgates.framegate",
    "SparkDataInterface": "quorvel3.rowgate.rowgates.flintgate",
    "pass_through": "quorvel3.rowgate.rowgate",
}

__all__ = sorted(_EXPORTS)

__getattr__, __dir__ = _lazy_exports(__name__, _EXPORTS)
