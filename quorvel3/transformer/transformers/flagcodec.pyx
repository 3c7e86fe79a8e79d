"""Boolean transformer: booleans to three-slot one-hot features, indices 1 and 2 back to booleans."""
from typing import Any, Dict, Optional, Sequence

import tensorflow as tf

from quorvel3.fieldkind import fieldkind_to_tf_type_map
from quorvel3.meta.metas.flagprofile import BooleanMeta
from quorvel3.meta.profilebook import missing_value_col_of
from quorvel3.transformer.transformer import Transformer
from quorvel3.utils.kindtools import assert_dict_is_config_for_class


class BooleanTransformer(Transformer[BooleanMeta]):
    """Slot 0: missing, slot 1: False, slot 2: True; arithmetic, no lookup table."""

    def __init__(
        self,
        col: str,
        inverse,
        dtype,
        sub_transformers: Optional[Sequence[Transformer]] = None,
        missing_value_col: Optional[str] = None,
    ):
        super().__init__(col=col, dtype=dtype, inverse=inverse, sub_transformers=sub_transformers)
        self.missing_value_col = missing_value_col

    @property
    def columns(self):
        return [self._col]

    @property
    def features(self):
        return [self._col]

    def call(self, xs: dict, *args, **kwargs) -> Dict[str, tf.Tensor]:
        if self.inverse:
            xs[self._col] = tf.cast(xs[self._col] - 1, tf.bool)
            return xs
        ids = tf.cast(xs[self._col], tf.int32) + 1
        if self.missing_value_col:
            ids = tf.where(xs[self.missing_value_col] > 0, tf.zeros_like(ids), ids)
        xs[self._col] = tf.one_hot(ids, 3, dtype=self._engine_dtype)
        return xs

    def get_config(self) -> Dict[str, Any]:
        config = super().get_config()
        config["missing_value_col"] = self.missing_value_col
        return config

    @classmethod
    def from_dict(cls, d: dict, inverse) -> "BooleanTransformer":
        assert_dict_is_config_for_class(d, cls)
        sub_transformers = cls._get_sub_transformers(d["sub_transformers"], inverse)
        return cls(
            col=d["col"],
            dtype=d["dtype"],
            inverse=inverse,
            sub_transformers=sub_transformers,
            missing_value_col=d["missing_value_col"],
        )

    @classmethod
    def from_meta(cls, meta: BooleanMeta, inverse) -> "BooleanTransformer":
        dtype = fieldkind_to_tf_type_map[meta.observed_dtype]
        return cls(col=meta.name, dtype=dtype, inverse=inverse, missing_value_col=missing_value_col_of(meta))
