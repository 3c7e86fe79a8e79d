"""Synthetic copies of tabular data from pandas and Spark DataFrames."""
import os as _os
from importlib.metadata import PackageNotFoundError, version as _version

# TensorFlow's start-up log lines drown the package's own output; a value the
# user set wins.
_os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")

from tensorflow.python.autograph.core import config as _autograph_config

try:
    __version__ = _version("quorvel3")
except PackageNotFoundError:  # a build tree that was never installed
    __version__ = "0.1.0"

# AutoGraph cannot read the source of compiled functions; it would try, warn,
# and call them unconverted anyway. Tell it up front to leave this package alone.
_autograph_config.CONVERSION_RULES = (
    _autograph_config.DoNotConvert("quorvel3"),
    *_autograph_config.CONVERSION_RULES,
)
