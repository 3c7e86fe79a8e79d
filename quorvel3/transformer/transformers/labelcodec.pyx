"""Categorical transformer: category values to one-hot features, category indices back to values."""
import functools
from typing import Any, Callable, Dict, Optional, Sequence

import numpy as np
import tensorflow as tf

from quorvel3.fieldkind import fieldkind_to_tf_type_map
from quorvel3.layer.common.layertools import keep_untracked
from quorvel3.meta.metas.gapprofile import MissingValueMeta  # noqa: F401  (served by from_meta)
from quorvel3.meta.metas.labelprofile import CategoricalMeta  # noqa: F401  (served by from_meta)
from quorvel3.meta.profilebook import missing_value_col_of
from quorvel3.transformer.transformer import Transformer, slot_features, slot_inputs


def _own_index(values, bound):
    """Categories 1..`bound` that are their own indices: the value where it is one of them, else 0."""
    return tf.where((values >= 1) & (values <= bound), values, tf.zeros_like(values))


class _Lookup:
    """The category indices of several categorical columns in two lookups for all of them.

    A value's place among all the members' categories (1.., 0 for none of them) first, then the
    member's index of the category at that place (0 where the member has no such category), under
    the key place + member × (places + 1): every member's index as its own table would give it,
    in tables as long as the members' categories together.
    """

    def __init__(self, members: Sequence["CategoricalTransformer"]):
        dtype = tf.as_dtype(members[0].dtype)
        # As the tables hold them: texts as bytes, whichever way the members got them.
        categories = [tf.constant(member.categories, dtype).numpy().tolist() for member in members]
        places: Dict[Any, int] = {}
        for own in categories:
            for category in own:
                places.setdefault(category, len(places) + 1)
        stride = len(places) + 1
        keys = [row * stride + places[category] for row, own in enumerate(categories) for category in own]
        indices = [index for own in categories for index in range(1, len(own) + 1)]
        self._places = tf.lookup.StaticHashTable(
            # int32 places: TensorFlow has no table from int32 keys to int64 values.
            tf.lookup.KeyValueTensorInitializer(tf.constant(list(places), dtype), tf.range(1, stride, dtype=tf.int32)),
            tf.constant(0, tf.int32),
        )
        self._indices = tf.lookup.StaticHashTable(
            tf.lookup.KeyValueTensorInitializer(tf.constant(keys, tf.int64), tf.constant(indices, tf.int32)),
            tf.constant(0, tf.int32),
        )
        self._offsets = tf.constant(np.arange(len(members), dtype=np.int64)[:, np.newaxis] * stride)

    def __call__(self, values):
        """The indices of `values`, one row per member."""
        return self._indices.lookup(tf.cast(self._places.lookup(values), tf.int64) + self._offsets)


class _Categories:
    """The categories at indices of several categorical columns in one lookup for all of them.

    Under the key index + member × (most categories + 1) for the member's indices 1..its number of
    categories, and other indices to 0, whose keys the table lacks: every member's category, or
    the default, as its own table would give it.
    """

    def __init__(self, members: Sequence["CategoricalTransformer"]):
        dtype = tf.as_dtype(members[0].dtype)
        stride = max(len(member.categories) for member in members) + 1
        keys = [
            row * stride + index
            for row, member in enumerate(members) for index in range(1, len(member.categories) + 1)
        ]
        self._table = tf.lookup.StaticHashTable(
            tf.lookup.KeyValueTensorInitializer(
                tf.constant(keys, tf.int64), tf.constant([c for member in members for c in member.categories], dtype)
            ),
            tf.constant(CategoricalTransformer._default_values_per_dtype[dtype], dtype),
        )
        self._bounds = [[len(member.categories)] for member in members]
        self._offsets = tf.constant(np.arange(len(members), dtype=np.int64)[:, np.newaxis] * stride)

    def __call__(self, indices):
        """The categories at `indices`, one row per member."""
        return self._table.lookup(_own_index(tf.cast(indices, tf.int64), self._bounds) + self._offsets)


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

    inputs = property(slot_inputs)

    def _lookup(self, values):
        if self._own_indices:
            return _own_index(values, len(self.categories))
        assert self.table is not None, f"{type(self)} object is being called but has not yet been fit."
        return self.table.lookup(values)

    def call(self, xs: dict, *args, **kwargs) -> Dict[str, tf.Tensor]:
        if self.inverse:
            xs[self._col] = self._lookup(xs[self._col])
            return xs
        xs.update(self._one_hots([self], self._lookup, xs))
        return xs

    @property
    def group_key(self):
        return type(self), self.inverse, tf.as_dtype(self.dtype), self._own_indices

    @classmethod
    def group(cls, members: Sequence["CategoricalTransformer"]) -> Callable[[dict], Dict[str, tf.Tensor]]:
        """The features (inverse: the values) of `members`: their columns the rows of one matrix,
        looked up at once, forward in one one-hot per width. Categories that are their own indices
        take one range test, the others one table of every member's categories (see `_Lookup` and
        `_Categories`)."""
        first = members[0]
        if not first.inverse:
            # By width, so that each width's rows lie together.
            members = sorted(members, key=lambda member: len(member.categories))
        if first._own_indices:
            lookup = functools.partial(_own_index, bound=[[len(member.categories)] for member in members])
        elif len(members) == 1:
            if not first.built:
                first.build(None)
            lookup = first._lookup
        else:
            lookup = (_Categories if first.inverse else _Lookup)(members)
        return functools.partial(cls._values if first.inverse else cls._one_hots, members, lookup)

    @staticmethod
    def _values(members: Sequence["CategoricalTransformer"], lookup, xs: dict) -> Dict[str, tf.Tensor]:
        """The values of `members`, their columns' indices looked up as one matrix by `lookup`."""
        values = lookup(tf.stack([xs[member._col] for member in members]))
        return {member._col: value for member, value in zip(members, tf.unstack(values))}

    @staticmethod
    def _one_hots(members: Sequence["CategoricalTransformer"], lookup, xs: dict) -> Dict[str, tf.Tensor]:
        """The features of `members`, ordered by width, their columns looked up as one matrix by `lookup`."""
        ids = lookup(tf.stack([xs[member._col] for member in members]))
        widths = [len(member.categories) + 1 for member in members]
        return slot_features(members, ids, widths, xs)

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
