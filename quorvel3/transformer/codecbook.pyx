"""Transformer collection: every column of a batch to model features, or sampled features back."""
from typing import Any, Dict, List, Optional, Sequence, Set

import tensorflow as tf

from quorvel3.layer.common.layertools import keep_untracked
from quorvel3.meta.profilebook import MetaCollection, iter_column_metas
from quorvel3.schema import type_tag
from quorvel3.transformer.codecwright import TransformerFactory
from quorvel3.transformer.transformer import Transformer, grouped
from quorvel3.transformer.transformers import PassThroughTransformer
from quorvel3.utils.kindtools import assert_dict_is_config_for_class, get_registry

_ENUMERATION = "EnumerationModel"


def _stages(transformers: Sequence[Transformer]) -> List[List[List[Transformer]]]:
    """The members in stages, each stage's members in groups of equal keys (a member of no key alone),
    in the order of their first members.

    Every stage computes from the batch as the stages before it left it, so its groups compute from
    one batch at once and give what the calls one after another would: a member comes after every
    earlier member whose outputs it reads or writes again, and no earlier than an earlier member that
    reads what it writes (a member's gap codes before the one-hot of those codes replaces them).
    """
    written: Dict[str, int] = {}
    read: Dict[str, int] = {}
    stages: List[dict] = []
    for position, transformer in enumerate(transformers):
        inputs, outputs = list(transformer.inputs), list(transformer.outputs)
        stage = max(
            [written[name] + 1 for name in inputs + outputs if name in written]
            + [read[name] for name in outputs if name in read],
            default=0,
        )
        if stage == len(stages):
            stages.append({})
        key = transformer.group_key
        stages[stage].setdefault(("alone", position) if key is None else key, []).append(transformer)
        for name in inputs:
            read[name] = max(read.get(name, 0), stage)
        for name in outputs:
            written[name] = stage
    return [list(groups.values()) for groups in stages]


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
        # Made on the first call; a copy rebuilds them from its members.
        keep_untracked(self, "_plan", None)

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
        """Every member's outputs, the members of one kind and settings computed together: a wide
        table's hundreds of columns in a few dozen steps rather than one step per column."""
        if self._plan is None:
            # Eagerly: the groups' tables must outlive a traced function of the first call.
            with tf.init_scope():
                plan = [[grouped(members) for members in stage] for stage in _stages(self._transformers)]
                keep_untracked(self, "_plan", plan)
        xs = inputs
        for stage in self._plan:
            before = dict(xs)
            for step in stage:
                xs.update(step(before))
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
