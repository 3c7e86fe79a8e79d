"""Abstract base of the value transformers: Keras layers between column values and model features."""
from abc import ABC, abstractmethod
from typing import Any, Dict, Generic, Optional, Sequence, TypeVar

import tensorflow as tf

from quorvel3.layer.common.layertools import keep_untracked
from quorvel3.layer.engines.widecore import DEFAULT_TF_DTYPE
from quorvel3.meta.meta import Meta
from quorvel3.utils.kindtools import get_registry

TransformerT = TypeVar("TransformerT", bound="Transformer")
MetaT = TypeVar("MetaT", bound=Meta)


def _rebuild(cls, config: dict, inverse):
    """Unpickle a transformer: rebuild it from its configuration for its direction."""
    return cls.from_dict(config, inverse)


class Transformer(ABC, tf.keras.layers.Layer, Generic[MetaT]):
    """Base class for non-trainable processing layer."""

    def __init__(self, col: str, inverse, dtype, sub_transformers: Optional[Sequence["Transformer"]] = None):
        # Set outside Keras' attribute tracking: the sub-transformer list must stay the very
        # object the caller passed, and Keras would wrap it.
        keep_untracked(self, "_col", col)
        keep_untracked(self, "inverse", inverse)
        keep_untracked(self, "_engine_dtype", DEFAULT_TF_DTYPE)
        keep_untracked(self, "_sub_transformers", sub_transformers if sub_transformers else [])
        name = type(self).__name__ + "_" + "_".join(self.features if self.inverse else self.columns)
        if dtype is None:
            raise TypeError(
                f"None supplied for argument dtype for Transformer '{name}'. "
                "A tf.dtypes.DType must be supplied, e.g. tf.float64."
            )
        super().__init__(dtype=dtype, name=name, trainable=False)
        # Keras would cast every float64 input of a float32 layer to float32 before `call`:
        # timestamps would lose their seconds, and members that hand back the whole batch
        # would write the cast copies back. Transformers take their inputs as they come.
        self._autocast = False

    @property
    @abstractmethod
    def columns(self) -> Sequence[str]:
        raise NotImplementedError

    @property
    @abstractmethod
    def features(self) -> Sequence[str]:
        raise NotImplementedError

    @property
    def sub_transformers(self) -> Optional[Sequence["Transformer"]]:
        return self._sub_transformers

    @abstractmethod
    def call(self, xs: dict, *args, **kwargs) -> Dict[str, tf.Tensor]:
        raise NotImplementedError

    def get_config(self) -> Dict[str, Any]:
        config = super().get_config()
        config.update({"__class__": type(self).__name__, "col": self._col, "dtype": self.dtype})
        config["sub_transformers"] = {t.name: t.get_config() for t in self._sub_transformers}
        return config

    def __reduce__(self):
        # Pickled as configuration and direction, never as layer state: after a first call
        # that state holds lookup-table resources and traced tensors, which do not pickle.
        # Spark training pickles the forward collection after the driver has used it.
        return _rebuild, (type(self), self.get_config(), self.inverse)

    @staticmethod
    def _get_sub_transformers(d: dict, inverse) -> Sequence["Transformer"]:
        registry = get_registry(Transformer)
        return [registry[value["__class__"]].from_dict(value, inverse) for value in d.values()]

    @classmethod
    @abstractmethod
    def from_dict(cls, d: dict, inverse) -> "Transformer":
        raise NotImplementedError

    @classmethod
    @abstractmethod
    def from_meta(cls, meta, inverse) -> "Transformer":
        raise NotImplementedError
