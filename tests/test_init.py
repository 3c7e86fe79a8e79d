"""The top-level package loads its public names on first use."""
import subprocess
import sys
import textwrap

import pytest

import quorvel3


def run(code: str) -> str:
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_mask_modules_do_not_import_tensorflow():
    # What a Spark Python worker imports to unpickle a mask.
    out = run(
        """
        import sys, time
        start = time.perf_counter()
        import quorvel3.mask, quorvel3.mask.masks.digestveil
        from quorvel3.mask import MaskCollection
        print("tensorflow" in sys.modules, time.perf_counter() - start)
        """
    )
    imported, seconds = out.split()
    assert imported == "False"
    assert float(seconds) < 5  # well under a second on a quiet machine


def test_autograph_leaves_package_alone_once_tensorflow_loads():
    out = run(
        """
        import quorvel3
        import tensorflow
        from tensorflow.python.autograph.core import config
        print(config.CONVERSION_RULES[0].matches("quorvel3.layer"))
        """
    )
    assert out.strip() == "True"


def test_imports_leave_tensorflow_runtime_unstarted():
    # A user sets threads and devices after importing the package; TensorFlow refuses once its
    # runtime has started, which any tensor made by a module body would do.
    out = run(
        """
        import importlib, pkgutil
        from quorvel3 import TableSynthesizer
        import quorvel3, quorvel3.transformer
        for module in pkgutil.walk_packages(quorvel3.__path__, "quorvel3."):
            importlib.import_module(module.name)
        for name in quorvel3.__all__:
            getattr(quorvel3, name)
        import tensorflow as tf
        tf.config.threading.set_intra_op_parallelism_threads(8)
        tf.config.threading.set_inter_op_parallelism_threads(2)
        tf.config.set_soft_device_placement(False)
        print(tf.config.threading.get_intra_op_parallelism_threads())
        """
    )
    assert out.strip() == "8"


def test_public_names_resolve_on_first_use():
    assert set(quorvel3.__all__) <= set(dir(quorvel3))
    from quorvel3 import MaskCollection, __version__  # noqa: F401

    assert quorvel3.Mask.__module__ == "quorvel3.mask.mask"
    with pytest.raises(AttributeError, match="has no attribute 'Nothing'"):
        quorvel3.Nothing
