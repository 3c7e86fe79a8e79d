"""Pass-through transformer: a column the model side takes exactly as it is."""
from typing import Any, Dict

import tensorflow as tf

from quorvel3.fieldkind import fieldkind_to_tf_type_map
from quorvel3.transformer.transformer import Transformer


class PassThroughTransformer(Transformer):
    """Transformer that does nothing.

    Attributes:
        columns: the columns the transformer is associated to.
    """

    def __init__(self, col: str, dtype):
        super().__init__(col=col, inverse=False, dtype=dtype)

    @property
    def columns(self):
        return [self._col]

    @property
    def features(self):
        return [self._col]

    def call(self, xs: dict, *args, **kwargs) -> Dict[str, tf.Tensor]:
        return xs

    @classmethod
    def from_dict(cls, d: dict, inverse=False) -> "PassThroughTransformer":
        return PassThroughTransformer(col=d["col"], dtype=d["dtype"])

    @classmethod
    def from_meta(cls, meta, inverse=False) -> "PassThroughTransformer":
        dtype = fieldkind_to_tf_type_map[meta.observed_dtype]
        return PassThroughTransformer(col=meta.name, dtype=dtype)
