"""The switch that silences the log output and warnings of TensorFlow, Keras and absl."""
import os
import warnings


def apply_third_party_warnings_env_var() -> None:
    """Silence third-party logs and warnings unless QUORVEL_THIRD_PARTY_WARNINGS is "on".

    Nothing is undone later; calling it again adds no filter twice.
    """
    if os.environ.get("QUORVEL_THIRD_PARTY_WARNINGS", "off").lower() == "on":
        return
    os.environ["TF_CPP_MIN_LOG_LEVEL"] = "3"

    import tensorflow as tf

    tf.get_logger().setLevel("ERROR")
    tf.autograph.set_verbosity(0)
    tf.compat.v1.logging.set_verbosity(tf.compat.v1.logging.ERROR)
    # Appended, so that filters the user installed earlier keep precedence.
    for module in ("tensorflow", "keras"):
        warnings.filterwarnings("ignore", module=module, append=True)
    warnings.filterwarnings("ignore", category=FutureWarning)

    from absl import logging as absl_logging

    absl_logging.set_verbosity(absl_logging.ERROR)
