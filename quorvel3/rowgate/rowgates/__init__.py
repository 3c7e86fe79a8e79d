"""The concrete table backends, and the coder of the Spark backend's column blocks.

Names are imported on first use: the block coder's module needs only NumPy and pyarrow.
"""
from quorvel3 import _lazy_exports

_EXPORTS = {
    "BlockCoder": "quorvel3.rowgate.rowgates.flintblocks",
    "ColumnCoder": "quorvel3.rowgate.rowgates.flintblocks",
    "PandasDataInterface": "quorvel3.rowgate.rowgates.framegate",
    "SparkDataInterface": "quorvel3.rowgate.rowgates.flintgate",
}

__all__ = sorted(_EXPORTS)

__getattr__, __dir__ = _lazy_exports(__name__, _EXPORTS)
