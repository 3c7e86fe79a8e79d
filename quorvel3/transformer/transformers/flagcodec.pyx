"""Boolean transformer: booleans to three-slot one-hot features, indices 1 and 2 back to booleans."""
import functools
from typing import Any, Callable, Dict, Optional, Sequence

import tensorflow as tf

from quorvel3.fieldkind import fieldkind_to_tf_type_map
from quorvel3.meta.metas.flagprofile import BooleanMeta
from quorvel3.meta.profilebook import missing_value_col_of
from quorvel3.transformer.transformer import Transformer, slot_features, slot_inputs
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

    inputs = property(slot_inputs)

    def call(self, xs: dict, *args, **kwargs) -> Dict[str, tf.Tensor]:
        xs.update((self._flags if self.inverse else self._slots)([self], xs))
        return xs

    @property
    def group_key(self):
        return type(self), self.inverse

    @classmethod
    def group(cls, members: Sequence["BooleanTransformer"]) -> Callable[[dict], Dict[str, tf.Tensor]]:
        """The features (inverse: the values) of `members`: their columns the rows of one matrix."""
        return functools.partial(cls._flags if members[0].inverse else cls._slots, list(members))

    @staticmethod
    def _flags(members: Sequence["BooleanTransformer"], xs: dict) -> Dict[str, tf.Tensor]:
        flags = tf.cast(tf.stack([xs[member._col] for member in members]) - 1, tf.bool)
        return {member._col: flag for member, flag in zip(members, tf.unstack(flags))}

    @staticmethod
    def _slots(members: Sequence["BooleanTransformer"], xs: dict) -> Dict[str, tf.Tensor]:
        ids = tf.cast(tf.stack([xs[member._col] for member in members]), tf.int32) + 1
        return slot_features(members, ids, [3] * len(members), xs)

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
