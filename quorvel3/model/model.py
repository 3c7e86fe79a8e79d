"""Base class of every model of a table: the contract the model collection and the factory rely on."""
from abc import ABC, abstractmethod
from typing import Any, Dict, List, Optional


class Model(ABC):
    """A model of one group of columns: trained with `fit` or `fit_spark`, sampled with `sample`.

    The deep table model inherits from Keras's functional model first and from this class second,
    so Keras's `name`, `fit` and weight methods win there; this base stores nothing under names
    Keras uses, and its constructor must leave Keras's own initialisation possible afterwards.
    """

    def __init__(self, profilebook, name: Optional[str] = None):
        self._profilebook = profilebook
        self._model_name = name

    @property
    def profilebook(self):
        """The meta collection of the model's columns, in column order."""
        return self._profilebook

    @property
    def name(self) -> Optional[str]:
        return self._model_name

    @property
    @abstractmethod
    def cols(self) -> List[str]:
        """Names of the tensors the model samples."""
        raise NotImplementedError

    @abstractmethod
    def fit(self, data, epochs=None, steps_per_epoch=None, callbacks=None, verbose=0):
        raise NotImplementedError

    @abstractmethod
    def fit_spark(
        self,
        rowgate=None,
        codecbook=None,
        profilebook=None,
        batch_size=None,
        epochs=None,
        steps_per_epoch=None,
        num_workers=None,
        callbacks=None,
        verbose=0,
    ):
        raise NotImplementedError

    @abstractmethod
    def sample(self, num_rows, seed=None):
        raise NotImplementedError

    def get_callbacks(self, distributed: bool = False) -> list:
        """Callbacks the model adds to the caller's during training; the simple models need none."""
        return []

    def get_config(self) -> Dict[str, Any]:
        return {"name": self.name}

    @classmethod
    @abstractmethod
    def from_config(cls, config, custom_objects=None):
        raise NotImplementedError


class ColumnModel(Model):
    """A per-column model that learns all it needs from its column's meta and reads no rows.

    Training on Spark is therefore the same as `fit`: a subclass writes only `fit`.
    """

    @property
    def cols(self) -> List[str]:
        """The column's features, named after their metas (the value, then its missing-value codes)."""
        return [meta.name for meta in self.profilebook.iter_feature_metas()]

    def fit_spark(
        self,
        rowgate=None,
        codecbook=None,
        profilebook=None,
        batch_size=None,
        epochs=None,
        steps_per_epoch=None,
        num_workers=None,
        callbacks=None,
        verbose=0,
    ):
        return self.fit(data=None, epochs=epochs, steps_per_epoch=steps_per_epoch)
