"""Synthetic copies of tabular data from pandas and Spark DataFrames.

The public names below are imported on first use (PEP 562). Importing a submodule
therefore costs only what that submodule needs: a Spark Python worker that unpickles
a privacy mask never starts TensorFlow.
"""
import importlib
import importlib.machinery
import os as _os
import sys as _sys

# TensorFlow's start-up log lines drown the package's own output; a value the
# user set wins.
_os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")


def _lazy_exports(package: str, exports: dict):
    """`__getattr__` and `__dir__` for a package whose public names live in submodules.

    `exports` maps each public name to the module that defines it; the module is
    imported when the name is first read, and the name is then cached in the package.
    """
    namespace = _sys.modules[package].__dict__

    def __getattr__(name):
        try:
            module = exports[name]
        except KeyError:
            raise AttributeError(f"module {package!r} has no attribute {name!r}") from None
        value = getattr(importlib.import_module(module), name)
        namespace[name] = value
        return value

    def __dir__():
        return sorted(set(namespace) | set(exports))

    return __getattr__, __dir__


def _leave_package_to_autograph():
    # AutoGraph cannot read the source of compiled functions; it would try, warn,
    # and call them unconverted anyway. Tell it up front to leave this package alone.
    # The public `tf.autograph.experimental.do_not_convert` marks one function at a time and
    # cannot reach the methods Keras converts for us; only the private rule table covers a package.
    from tensorflow.python.autograph.core import config

    config.CONVERSION_RULES = (config.DoNotConvert("quorvel3"), *config.CONVERSION_RULES)


class _WhenTensorFlowLoads:
    """Import hook that configures AutoGraph right after TensorFlow is first imported."""

    def find_spec(self, name, path=None, target=None):
        if name != "tensorflow":
            return None
        _sys.meta_path.remove(self)
        spec = importlib.machinery.PathFinder.find_spec(name, path)
        if spec is None or spec.loader is None:
            return spec
        exec_module = spec.loader.exec_module

        def exec_then_configure(module):
            exec_module(module)
            _leave_package_to_autograph()

        spec.loader.exec_module = exec_then_configure
        return spec


if "tensorflow" in _sys.modules:
    _leave_package_to_autograph()
else:
    _sys.meta_path.insert(0, _WhenTensorFlowLoads())


_EXPORTS = {
    "ColumnType": "quorvel3.fieldkind",
    "AffineMeta": "quorvel3.meta",
    "BooleanMeta": "quorvel3.meta",
    "CategoricalMeta": "quorvel3.meta",
    "ConstantMeta": "quorvel3.meta",
    "DatetimeMeta": "quorvel3.meta",
    "Meta": "quorvel3.meta",
    "MetaCollection": "quorvel3.meta",
    "MetaFactory": "quorvel3.meta",
    "MissingValueMeta": "quorvel3.meta",
    "Nature": "quorvel3.nature",
    "DataInterface": "quorvel3.rowgate",
    "DataInterfaceFactory": "quorvel3.rowgate",
    "PandasDataInterface": "quorvel3.rowgate",
    "SparkDataInterface": "quorvel3.rowgate",
    "Mask": "quorvel3.mask",
    "MaskCollection": "quorvel3.mask",
    "get_example_pandas_df": "quorvel3.utils",
    "get_example_spark_df": "quorvel3.utils",
    "get_example_spark_session": "quorvel3.utils",
    "set_random_seed": "quorvel3.utils",
    "TableSynthesizer": "quorvel3.synthesizer",
}

__all__ = sorted(_EXPORTS)

_getattr, __dir__ = _lazy_exports(__name__, _EXPORTS)


def __getattr__(name):
    if name == "__version__":
        # Written once, in meson.build's project(version:). The package is only ever imported
        # installed (its modules are compiled by the install), so its metadata is always there.
        from importlib.metadata import version

        globals()["__version__"] = value = version("quorvel3")
        return value
    return _getattr(name)
