"""Constant transformer: a placeholder feature forward, the column's one value inverse."""
import functools
from typing import Any, Callable, Dict, Optional, Sequence

import tensorflow as tf

from quorvel3.fieldkind import fieldkind_to_tf_type_map
from quorvel3.layer.common.layertools import keep_untracked
from quorvel3.meta.metas.fixedprofile import ConstantMeta
from quorvel3.transformer.transformer import Transformer
from quorvel3.utils.kindtools import assert_dict_is_config_for_class


class ConstantTransformer(Transformer):
    """Writes 0.0 for every row forward and the column's constant for every row inverse."""

    def __init__(
        self,
        col: str,
        inverse,
        dtype,
        constant: Any,
        sub_transformers: Optional[Sequence["Transformer"]] = None,
    ):
        super().__init__(col=col, inverse=inverse, dtype=dtype, sub_transformers=sub_transformers)
        self.default_value = 0.0
        keep_untracked(self, "constant", constant)

    @property
    def columns(self):
        return [self._col]

    @property
    def features(self):
        return [self._col]

    def call(self, xs: dict, *args: Any, **kwargs: Any) -> Dict[str, tf.Tensor]:
        if self.inverse:
            # Every tensor of a generated batch has the batch's length; the column itself
            # need not be there.
            rows = tf.shape(list(xs.values())[0])[:1]
            xs[self._col] = tf.fill(rows, tf.constant(self.constant, dtype=self.dtype))
            return xs
        xs.update(self._placeholders([self], xs))
        return xs

    @property
    def group_key(self):
        return None if self.inverse else type(self)

    @classmethod
    def group(cls, members: Sequence["ConstantTransformer"]) -> Callable[[dict], Dict[str, tf.Tensor]]:
        """The placeholder features of `members`: one tensor serves them all."""
        return functools.partial(cls._placeholders, list(members))

    @staticmethod
    def _placeholders(members: Sequence["ConstantTransformer"], xs: dict) -> Dict[str, tf.Tensor]:
        zeros = tf.fill(tf.shape(xs[members[0]._col])[:1], tf.constant(members[0].default_value, tf.float32))
        return {member._col: zeros for member in members}

    def get_config(self) -> Dict[str, Any]:
        config = super().get_config()
        config["constant"] = self.constant
        return config

    @classmethod
    def from_dict(cls, d: dict, inverse=False) -> "ConstantTransformer":
        assert_dict_is_config_for_class(d, cls)
        sub_transformers = cls._get_sub_transformers(d["sub_transformers"], inverse)
        constant_value = d["constant"]
        return ConstantTransformer(
            col=d["col"], dtype=d["dtype"], inverse=inverse, constant=constant_value, sub_transformers=sub_transformers
        )

    @classmethod
    def from_meta(cls, meta: ConstantMeta, inverse) -> "ConstantTransformer":
        meta_dtype = fieldkind_to_tf_type_map[meta.observed_dtype]
        constant_value = meta.categories[0]
        return ConstantTransformer(col=meta.name, dtype=meta_dtype, inverse=inverse, constant=constant_value)
