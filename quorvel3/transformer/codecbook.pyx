"""Transformer collection: every column of a batch to model features, or sampled features back."""
from typing import Any, Dict, List, Optional, Sequence, Set

import tensorflow as tf

from quorvel3.meta.profilebook import MetaCollection, iter_column_metas
from quorvel3.schema import type_tag
from quorvel3.transformer.codecwright import TransformerFactory
from quorvel3.transformer.transformer import Transformer
from quorvel3.transformer.transformers import PassThroughTransformer
from quorvel3.utils.kindtools import assert_dict_is_config_for_class, get_registry

_ENUMERATION = "EnumerationModel"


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


class TransformerCollection(tf.keras.layers.Layer):
    """Callable container for column transformers

    Args:
        transformers: collection of column transformers applied to a tf.data.Dataset
    """

    def __init__(self, transformers: Sequence[Transformer]):
        super().__init__()
        # Members get their inputs as they come; see the base transformer.
        self._autocast = False
        self._transformers = transformers

    @property
    def transformers(self) -> List[Transformer]:
        return list(self._transformers)

    @property
    def columns(self) -> Set[str]:
        return {col for t in self._transformers for col in t.columns}

    @property
    def features(self) -> Set[str]:
        return {feature for t in self._transformers for feature in t.features}

    def call(self, inputs: dict, *args, **kwargs) -> Dict[str, tf.Tensor]:
        xs = inputs
        for transformer in self._transformers:
            xs.update(_apply(transformer, xs))
        # First place of a name, last value written under it.
        return {feature: xs[feature] for t in self._transformers for feature in t.features}

    def get_config(self) -> Dict[str, Any]:
        return {
            "__class__": type(self).__name__,
            "columns": list(self.columns),
            "features": list(self.features),
            "transformers": {t.name: t.get_config() for t in self._transformers},
        }

    def __reduce__(self):
        # The members pickle as configurations (see the base transformer), never as layer state.
        return TransformerCollection, (self.transformers,)

    @classmethod
    def from_dict(cls, d: dict, inverse) -> "TransformerCollection":
        assert_dict_is_config_for_class(d, cls)
        registry = get_registry(Transformer)
        members = [registry[config["__class__"]].from_dict(config, inverse) for config in d["transformers"].values()]
        return TransformerCollection(transformers=members)

    @classmethod
    def from_profilebook(
        cls,
        profilebook: MetaCollection,
        inverse=False,
        quantile_distribution: str = "normal",
        model_overrides: Optional[list] = None,
    ) -> "TransformerCollection":
        by_name: Dict[str, List[Transformer]] = {}
        # Columns an override gives to a model other than an enumeration model: the deep model
        # must see their quantile features, never their raw integers.
        not_enumerated = set()
        for record in model_overrides or []:
            if type_tag(record["type"]) == _ENUMERATION:
                column = record["columns"][0]
                by_name[column] = [PassThroughTransformer.from_meta(profilebook[column])]
            else:
                not_enumerated.update(record.get("columns") or [])

        factory = TransformerFactory(quantile_distribution=quantile_distribution)
        for meta in profilebook.metas:
            if meta.name in by_name:
                continue
            for column_meta in iter_column_metas(meta):
                by_name[column_meta.name] = factory.get_transformer(
                    column_meta, inverse, pass_through=column_meta.name not in not_enumerated
                )
        return TransformerCollection([t for members in by_name.values() for t in members])
