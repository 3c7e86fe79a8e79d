"""Small shared helpers: registries, NaN-aware membership, seeding, numeric and record functions.

Names are imported on first use, so that taking the class registry does not start
TensorFlow (the seeding helpers need it) or Spark.
"""
from quorvel3 import _lazy_exports

_EXPORTS = {
    "aggregate_records": "quorvel3.utils.aggregate",
    "allclose_with_zeros": "quorvel3.utils.calculation",
    "apply_third_party_warnings_env_var": "quorvel3.utils.alerttools",
    "assert_dict_is_config_for_class": "quorvel3.utils.kindtools",
    "derive_seed": "quorvel3.utils.random",
    "get_example_pandas_df": "quorvel3.utils.docs",
    "get_example_spark_df": "quorvel3.utils.docs",
    "get_example_spark_session": "quorvel3.utils.docs",
    "get_index": "quorvel3.utils.holetools",
    "get_random_seed": "quorvel3.utils.random",
    "get_registry": "quorvel3.utils.kindtools",
    "isin": "quorvel3.utils.holetools",
    "isnan": "quorvel3.utils.holetools",
    "missing_value_code": "quorvel3.utils.holetools",
    "np_timedelta64_to_timedelta": "quorvel3.utils.clocktools",
    "pandas_flintcast_df": "quorvel3.utils.flintcast",
    "remove_nan_duplicates": "quorvel3.utils.holetools",
    "set_random_seed": "quorvel3.utils.random",
    "track": "quorvel3.utils.analytics",
}

__all__ = sorted(_EXPORTS)

__getattr__, __dir__ = _lazy_exports(__name__, _EXPORTS)
