import logging
import os
import warnings

import pytest
import tensorflow as tf
from absl import logging as absl_logging

from quorvel3.utils.alerttools import apply_third_party_warnings_env_var


@pytest.fixture
def clean_state(monkeypatch):
    """Restore the warning filters and log levels the switch changes."""
    monkeypatch.setenv("TF_CPP_MIN_LOG_LEVEL", "2")
    tf_level = tf.get_logger().level
    absl_level = absl_logging.get_verbosity()
    with warnings.catch_warnings():
        warnings.resetwarnings()
        yield
    tf.get_logger().setLevel(tf_level)
    absl_logging.set_verbosity(absl_level)


def _shown(category, module):
    with warnings.catch_warnings(record=True) as caught:
        warnings.warn_explicit("probe", category, "probe.py", 1, module=module)
    return len(caught) == 1


@pytest.mark.parametrize("value", ["on", "ON", "On"])
def test_on_in_any_case_changes_nothing(clean_state, monkeypatch, value):
    monkeypatch.setenv("QUORVEL_THIRD_PARTY_WARNINGS", value)
    tf.get_logger().setLevel(logging.INFO)
    before = list(warnings.filters)
    apply_third_party_warnings_env_var()
    assert warnings.filters == before
    assert tf.get_logger().level == logging.INFO
    assert os.environ["TF_CPP_MIN_LOG_LEVEL"] == "2"


@pytest.mark.parametrize("value", [None, "off", "", "1", "yes", " on"], ids=["unset", "off", "empty", "1", "yes", "blank-on"])
def test_other_values_silence_third_parties(clean_state, monkeypatch, value):
    if value is None:
        monkeypatch.delenv("QUORVEL_THIRD_PARTY_WARNINGS", raising=False)
    else:
        monkeypatch.setenv("QUORVEL_THIRD_PARTY_WARNINGS", value)
    warnings.simplefilter("always", FutureWarning)  # asked for earlier: the switch still wins
    apply_third_party_warnings_env_var()

    assert os.environ["TF_CPP_MIN_LOG_LEVEL"] == "3"
    assert tf.get_logger().level == logging.ERROR
    assert absl_logging.get_verbosity() == absl_logging.ERROR
    assert not _shown(FutureWarning, "quorvel3.utils.somewhere")
    assert not _shown(UserWarning, "tensorflow.python.framework")
    assert not _shown(UserWarning, "tensorflow_probability.python")
    assert not _shown(UserWarning, "keras.src.engine")
    assert _shown(UserWarning, "quorvel3.meta.meta")


def test_repeated_calls_add_no_filter_twice(clean_state, monkeypatch):
    monkeypatch.delenv("QUORVEL_THIRD_PARTY_WARNINGS", raising=False)
    apply_third_party_warnings_env_var()
    once = list(warnings.filters)
    warnings.simplefilter("default", UserWarning)
    apply_third_party_warnings_env_var()
    assert warnings.filters[0][2] is FutureWarning
    assert len(warnings.filters) == len(once) + 1
