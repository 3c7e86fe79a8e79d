"""Small shared helpers: registries, NaN-aware membership, seeding, numeric and record functions."""
from quorvel3.utils.aggregate import aggregate_records
from quorvel3.utils.alerttools import apply_third_party_warnings_env_var
from quorvel3.utils.analytics import track
from quorvel3.utils.calculation import allclose_with_zeros
from quorvel3.utils.clocktools import np_timedelta64_to_timedelta
from quorvel3.utils.docs import get_example_pandas_df, get_example_spark_df, get_example_spark_session
from quorvel3.utils.flintcast import pandas_flintcast_df
from quorvel3.utils.holetools import get_index, isin, isnan, remove_nan_duplicates
from quorvel3.utils.kindtools import assert_dict_is_config_for_class, get_registry
from quorvel3.utils.random import derive_seed, get_random_seed, set_random_seed

__all__ = [
    "aggregate_records",
    "allclose_with_zeros",
    "apply_third_party_warnings_env_var",
    "assert_dict_is_config_for_class",
    "derive_seed",
    "get_example_pandas_df",
    "get_example_spark_df",
    "get_example_spark_session",
    "get_index",
    "get_random_seed",
    "get_registry",
    "isin",
    "isnan",
    "np_timedelta64_to_timedelta",
    "pandas_flintcast_df",
    "remove_nan_duplicates",
    "set_random_seed",
    "track",
]
