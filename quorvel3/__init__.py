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

from quorvel3.fieldkind import ColumnType  # noqa: E402
from quorvel3.meta import (  # noqa: E402
    AffineMeta,
    BooleanMeta,
    CategoricalMeta,
    ConstantMeta,
    DatetimeMeta,
    Meta,
    MetaCollection,
    MetaFactory,
    MissingValueMeta,
)
from quorvel3.nature import Nature  # noqa: E402
from quorvel3.rowgate import (  # noqa: E402
    DataInterface,
    DataInterfaceFactory,
    PandasDataInterface,
    SparkDataInterface,
)
from quorvel3.utils import (  # noqa: E402
    get_example_pandas_df,
    get_example_spark_df,
    get_example_spark_session,
    set_random_seed,
)

__all__ = [
    "AffineMeta",
    "BooleanMeta",
    "CategoricalMeta",
    "ColumnType",
    "ConstantMeta",
    "DataInterface",
    "DataInterfaceFactory",
    "DatetimeMeta",
    "Meta",
    "MetaCollection",
    "MetaFactory",
    "MissingValueMeta",
    "Nature",
    "PandasDataInterface",
    "SparkDataInterface",
    "get_example_pandas_df",
    "get_example_spark_df",
    "get_example_spark_session",
    "set_random_seed",
]
