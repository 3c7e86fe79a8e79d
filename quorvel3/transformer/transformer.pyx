"""Abstract base of the value transformers: Keras layers between column values and model features."""
import functools
import itertools
from abc import ABC, abstractmethod
from typing import Any, Callable, Dict, Generic, List, Optional, Sequence, TypeVar

import tensorflow as tf

from quorvel3.layer.common.layertools import keep_untracked
from quorvel3.layer.engines.widecore import DEFAULT_TF_DTYPE
from quorvel3.meta.meta import Meta
from quorvel3.utils.kindtools import get_registry

TransformerT = TypeVar("TransformerT", bound="Transformer")
MetaT = TypeVar("MetaT", bound=Meta)


def clear_gaps(ids: tf.Tensor, xs: dict, missing_value_cols: Sequence[Optional[str]]) -> tf.Tensor:
    """Slot indices `ids` (one row per column) with slot 0 wherever the row's column is missing: where
    the missing-value codes under `missing_value_cols[i]` flag it (None: column i has no gaps)."""
    present = [col for col in missing_value_cols if col is not None]
    if not present:
        return ids
    codes = [xs[col] for col in present]
    none = tf.zeros_like(codes[0]) if len(present) < len(missing_value_cols) else None
    remaining = iter(codes)
    gaps = tf.stack([none if col is None else next(remaining) for col in missing_value_cols]) > 0
    return tf.where(gaps, tf.zeros_like(ids), ids)


def one_hots(ids: tf.Tensor, widths: Sequence[int], dtype) -> List[tf.Tensor]:
    """The one-hot features of slot indices `ids` (one row per column), row i over `widths[i]` slots:
    one one-hot per run of equal widths, so that columns of the same width lie next to each other."""
    runs = [(width, len(list(run))) for width, run in itertools.groupby(widths)]
    parts = [ids] if len(runs) == 1 else tf.split(ids, [count for _, count in runs])
    return [
        feature for (width, _), part in zip(runs, parts) for feature in tf.unstack(tf.one_hot(part, width, dtype=dtype))
    ]


def slot_inputs(transformer) -> List[str]:
    """What a transformer whose features are one-hots of slots (its column's and missing-value
    column's) reads: its column, and forward its missing-value codes, which send a missing row to
    slot 0 whatever its value."""
    if transformer.missing_value_col and not transformer.inverse:
        return [transformer._col, transformer.missing_value_col]
    return [transformer._col]


def slot_features(members: Sequence["Transformer"], ids: tf.Tensor, widths: Sequence[int], xs: dict) -> dict:
    """The one-hot features of such `members` from slot indices `ids` (row i member i's, over
    `widths[i]` slots), slot 0 wherever a member's row is missing."""
    ids = clear_gaps(ids, xs, [member.missing_value_col or None for member in members])
    features = one_hots(ids, widths, members[0]._engine_dtype)
    return {member._col: feature for member, feature in zip(members, features)}


def _apply(transformer: Transformer, xs: dict) -> dict:
    """`transformer(xs)` without Keras's bookkeeping of a layer's first call.

    On a layer's first call Keras records the shape and dtype of every input, for saving the layer
    as a SavedModel. Every member gets the whole batch, so that costs members × features: for a
    table of 300 columns, 180,000 records and seconds before a pipeline's first batch or a
    sample's first chunk. Members are never saved that way: they pickle as configurations.
    """
    if not transformer.built:
        transformer.build(None)
    return transformer.call(xs)


def _one_by_one(transformers: Sequence["Transformer"], xs: dict) -> dict:
    outputs = {}
    for transformer in transformers:
        # On a copy: a call may write into the batch it gets, which the others still read.
        result = _apply(transformer, dict(xs))
        outputs.update({name: result[name] for name in transformer.outputs})
    return outputs


def grouped(members: Sequence["Transformer"]) -> Callable[[dict], Dict[str, tf.Tensor]]:
    """One function of a batch giving the outputs of `members`, of one group key and reading nothing
    that another of them writes: their class's group, or their calls one by one where they have no
    key. Only reads the batch."""
    if members[0].group_key is None:
        return functools.partial(_one_by_one, list(members))
    return type(members[0]).group(members)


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

    @property
    def inputs(self) -> Sequence[str]:
        """The names of the batch that `call` reads."""
        return self.columns

    @property
    def outputs(self) -> Sequence[str]:
        """The names of the batch that `call` writes; a member may hand back the whole batch."""
        return self.features

    @property
    def group_key(self):
        """Members of a collection with equal keys compute together, through their class's `group`;
        None: this member computes alone, through `call`."""
        return None

    @classmethod
    def group(cls, members: Sequence["Transformer"]) -> Callable[[dict], Dict[str, tf.Tensor]]:
        """One function of a batch giving the outputs of `members`, which share a key and read nothing
        that another of them writes, as their calls one after another would give them. It only reads
        the batch. To be made eagerly (a collection makes its groups under `tf.init_scope`): its
        tables must outlive any traced function that calls it."""
        raise NotImplementedError(f"{cls.__name__} computes each member alone.")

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
