"""Categorical transformer: category values to one-hot features, category indices back to values."""
from typing import Any, Dict, Optional, Sequence

import tensorflow as tf

from quorvel3.fieldkind import fieldkind_to_tf_type_map
from quorvel3.layer.common.layertools import keep_untracked
from quorvel3.meta.metas.gapprofile import MissingValueMeta  # noqa: F401  (served by from_meta)
from quorvel3.meta.metas.labelprofile import CategoricalMeta  # noqa: F401  (served by from_meta)
from quorvel3.meta.profilebook import missing_value_col_of
from quorvel3.transformer.transformer import Transformer


class CategoricalTransformer(Transformer):
    """Looks category values up as indices 1..N (0: no category, or missing) and back."""

    _default_values_per_dtype = {tf.string: "\ufffd", tf.int32: 0, tf.int64: 0}

    def __init__(
        self,
        col: str,
        inverse,
        categories: Sequence[Any],
        dtype,
        missing_value_col: Optional[str] = None,
    ):
        super().__init__(col=col, dtype=dtype, inverse=inverse)
        # Kept out of Keras' tracking: the list keeps its type for the configuration, and the
        # table, a resource, is rebuilt after unpickling rather than tracked.
        keep_untracked(self, "categories", list(categories))
        self.missing_value_col = missing_value_col
        keep_untracked(self, "table", None)
        # Categories 1..N of an integer column (every missing-value column) are their own
        # indices: a range test replaces both lookups, exactly and at a fraction of the cost.
        keep_untracked(
            self,
            "_own_indices",
            tf.as_dtype(self.dtype).is_integer and self.categories == list(range(1, len(self.categories) + 1)),
        )

    def build(self, input_shape) -> None:
        if self._own_indices:
            super().build(input_shape)
            return
        # Made eagerly even when the first call is traced inside `Dataset.map`: a table made
        # in a traced function would die with that function's graph, and the next pipeline
        # (or an eager call) would find a dangling resource.
        with tf.init_scope():
            categories = tf.constant(self.categories, dtype=self.dtype)
            index_dtype = tf.int64 if categories.dtype == tf.int64 else tf.int32
            indices = tf.range(1, tf.size(categories, out_type=index_dtype) + 1, dtype=index_dtype)
            if self.inverse:
                initializer = tf.lookup.KeyValueTensorInitializer(indices, categories)
                default = self._default_values_per_dtype[categories.dtype]
                name = "inverse_categorical_lookup" + self._col
            else:
                initializer = tf.lookup.KeyValueTensorInitializer(categories, indices)
                default = self._default_values_per_dtype[index_dtype]
                name = "categorical_lookup" + self._col
            keep_untracked(self, "table", tf.lookup.StaticHashTable(initializer, default, name=name))
        super().build(input_shape)

    @property
    def columns(self):
        return [self._col]

    @property
    def features(self):
        return [self._col]

    def _lookup(self, values):
        if self._own_indices:
            return tf.where((values >= 1) & (values <= len(self.categories)), values, tf.zeros_like(values))
        assert self.table is not None, f"{type(self)} object is being called but has not yet been fit."
        return self.table.lookup(values)

    def call(self, xs: dict, *args, **kwargs) -> Dict[str, tf.Tensor]:
        if self.inverse:
            xs[self._col] = self._lookup(xs[self._col])
            return xs
        ids = self._lookup(xs[self._col])
        if self.missing_value_col:
            ids = tf.where(xs[self.missing_value_col] > 0, tf.zeros_like(ids), ids)
        xs[self._col] = tf.one_hot(ids, len(self.categories) + 1, dtype=self._engine_dtype)
        return xs

    def get_config(self) -> Dict[str, Any]:
        config = super().get_config()
        config.update({"categories": list(self.categories), "missing_value_col": self.missing_value_col})
        return config

    @classmethod
    def from_dict(cls, d: dict, inverse) -> "CategoricalTransformer":
        return cls(
            col=d["col"],
            inverse=inverse,
            categories=d["categories"],
            dtype=d["dtype"],
            missing_value_col=d["missing_value_col"],
        )

    @classmethod
    def from_meta(cls, meta, inverse) -> "CategoricalTransformer":
        missing_value_col = missing_value_col_of(meta)
        categories = meta.categories
        dtype = fieldkind_to_tf_type_map[meta.observed_dtype]
        if dtype not in cls._default_values_per_dtype:
            dtype = tf.int32
        return cls(
            col=meta.name,
            inverse=inverse,
            categories=categories,
            dtype=dtype,
            missing_value_col=missing_value_col,
        )
