"""Assigns every column of a table to one model: overrides first, then per-column models, then the deep model."""
from typing import Any, Dict, List, Optional, Type

import numpy as np

from quorvel3.meta.meta import Meta
from quorvel3.meta.metas.labelprofile import CategoricalMeta
from quorvel3.meta.metas.scaleprofile import AffineMeta, is_one_sequence
from quorvel3.meta.profilebook import MetaCollection
from quorvel3.model.learnerbook import ModelCollection
from quorvel3.model.models.learnerplan import (
    DeepTableModelSchema,
    EnumerationModelSchema,
    ModelSchema,
    SamplingModelSchema,
)
from quorvel3.schema import type_tag
from quorvel3.utils import get_registry


class ModelFactory:
    """Builds the models of a meta collection, each owning a disjoint group of its columns."""

    def __init__(
        self,
        default_model_type: Type[ModelSchema] = DeepTableModelSchema,
        default_model_kwargs: Optional[dict] = None,
        max_deep_categories: int = 10,
        category_threshold_multiplier: float = 2.5,
    ):
        self.default_model_type = default_model_type
        self.default_model_kwargs = default_model_kwargs or {}
        self.max_deep_categories = max_deep_categories
        self.category_threshold_multiplier = category_threshold_multiplier

    def build_learnerbook(
        self, profilebook: MetaCollection, model_overrides: Optional[List[Dict[str, Any]]] = None
    ) -> ModelCollection:
        return ModelCollection(models=self.from_profilebook(profilebook=profilebook, model_overrides=model_overrides))

    def from_profilebook(self, profilebook: MetaCollection, model_overrides: Optional[List[Dict[str, Any]]] = None) -> list:
        metas_dict = {meta.name: meta for meta in profilebook.metas}
        num_rows = profilebook.num_rows
        model_overrides = model_overrides or []

        override_models = self.get_override_models(model_overrides=model_overrides, metas_dict=metas_dict, num_rows=num_rows)
        self._meta_dict_deletion(override_models, metas_dict)
        inferred_models = self.get_inferred_models(metas_dict=metas_dict, num_rows=num_rows)
        self._meta_dict_deletion(inferred_models, metas_dict)
        default_models = self.get_default_model(metas_dict=metas_dict, num_rows=num_rows)
        return override_models + inferred_models + default_models

    def get_override_models(self, model_overrides: list, metas_dict: dict, num_rows: int) -> list:
        registry = get_registry(ModelSchema)
        schema_of_tag = {type_tag(schema): schema for schema in registry.values()}
        models = []
        for given in model_overrides:
            # A copy: the caller's records stay as given, for a second build or another reader.
            record = dict(given)
            metas = [metas_dict[name] for name in record["columns"]]
            profilebook = MetaCollection(metas=metas, num_rows=num_rows)
            schema_class = record.pop("type")
            if isinstance(schema_class, str):
                schema_class = schema_of_tag[schema_class]
            columns = record.pop("columns")
            schema = schema_class(columns=columns, **record)
            models.append(schema.get_model(profilebook=profilebook))
        return models

    def get_inferred_models(self, metas_dict: dict, num_rows: int) -> list:
        models = []
        for name, meta in metas_dict.items():
            if isinstance(meta, CategoricalMeta) and self._use_drawlearner(meta, num_rows):
                profilebook = MetaCollection(metas=[meta], num_rows=num_rows)
                models.append(SamplingModelSchema(columns=[name]).get_model(profilebook=profilebook))
            if isinstance(meta, AffineMeta) and self._use_countlearner(meta):
                profilebook = MetaCollection(metas=[meta], num_rows=num_rows)
                step = meta.intervals[0]
                start = meta.min_value or 0
                if step < 0:
                    # A descending column starts at its largest value, its first row.
                    start = start + abs(step) * (num_rows - 1)
                schema = EnumerationModelSchema(columns=[name], start=start, step=step)
                models.append(schema.get_model(profilebook=profilebook))
        return models

    def get_default_model(self, metas_dict: dict, num_rows: int) -> list:
        if not metas_dict:
            return []
        columns = list(metas_dict.keys())
        profilebook = MetaCollection(metas=list(metas_dict.values()), num_rows=num_rows)
        return [self.default_model_type(columns=columns, **self.default_model_kwargs).get_model(profilebook=profilebook)]

    @staticmethod
    def _meta_dict_deletion(models: list, metas_dict: dict) -> None:
        for model in models:
            for meta in model.profilebook.metas:
                del metas_dict[meta.name]

    def _use_drawlearner(self, meta: Meta, num_rows: int) -> bool:
        threshold = max(self.max_deep_categories, self.category_threshold_multiplier * np.log(num_rows))
        return len(meta.categories) > threshold

    @staticmethod
    def _use_countlearner(meta: Meta) -> bool:
        return is_one_sequence(meta)
