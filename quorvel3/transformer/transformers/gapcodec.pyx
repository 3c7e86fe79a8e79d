"""Missing-value transformer: fills the features of a column's missing rows with fresh draws."""
from typing import Any, Dict, Optional, Sequence

import tensorflow as tf
from tensorflow_probability import distributions

from quorvel3.fieldkind import fieldkind_to_tf_type_map
from quorvel3.layer.common.layertools import keep_untracked
from quorvel3.meta.meta import Meta
from quorvel3.meta.metas.gapprofile import MissingValueMeta
from quorvel3.transformer.transformer import Transformer
from quorvel3.transformer.transformers.rankcodec import standard_normal
from quorvel3.utils.kindtools import assert_dict_is_config_for_class


class MissingValueTransformer(Transformer):
    """Class for imputing missing values in a column."""

    def __init__(
        self,
        col: str,
        missing_value_col: str,
        dtype,
        inverse=False,
        sub_transformers: Optional[Sequence["Transformer"]] = None,
        sampling_distribution: Optional[distributions.Distribution] = None,
    ):
        if sampling_distribution is None:
            sampling_distribution = standard_normal()
        # Set before the base names the layer from `columns`; the distribution is shared with
        # the column's quantile transformer, so it stays the very object, untracked.
        keep_untracked(self, "_sampling_distribution", sampling_distribution)
        keep_untracked(self, "_missing_value_col", missing_value_col)
        keep_untracked(self, "col", col)
        super().__init__(col=col, dtype=dtype, inverse=inverse, sub_transformers=sub_transformers)

    @property
    def sampling_distribution(self) -> distributions.Distribution:
        return self._sampling_distribution

    @property
    def missing_value_col(self) -> str:
        return self._missing_value_col

    @property
    def columns(self):
        return [self.col, self._missing_value_col]

    @property
    def features(self):
        return [self.col, self._missing_value_col]

    def call(self, xs: dict, *args, **kwargs) -> Dict[str, tf.Tensor]:
        if self.inverse:
            return xs
        data = xs[self.col]
        missing_value_indices = tf.where(tf.greater(xs[self._missing_value_col], 0))[:, 0]
        missing_values = tf.gather(data, missing_value_indices)
        sampled_values = self._sampling_distribution.sample(sample_shape=tf.shape(missing_values))
        sampled_values = tf.cast(sampled_values, data.dtype)
        xs[self.col] = tf.tensor_scatter_nd_update(
            data, tf.expand_dims(missing_value_indices, axis=1), sampled_values
        )
        return xs

    def get_config(self) -> Dict[str, Any]:
        config = super().get_config()
        config.update(
            {"missing_value_col": self._missing_value_col, "sampling_distribution": self._sampling_distribution}
        )
        return config

    @classmethod
    def from_dict(cls, d: dict, inverse=False) -> "MissingValueTransformer":
        assert_dict_is_config_for_class(d, cls)
        sub_transformers = cls._get_sub_transformers(d=d["sub_transformers"], inverse=inverse)
        return MissingValueTransformer(
            col=d["col"],
            missing_value_col=d["missing_value_col"],
            inverse=inverse,
            dtype=d["dtype"],
            sub_transformers=sub_transformers,
            sampling_distribution=d["sampling_distribution"],
        )

    @classmethod
    def from_meta(
        cls,
        meta: Meta,
        inverse,
        sampling_distribution: Optional[distributions.Distribution] = None,
    ) -> "MissingValueTransformer":
        name = meta.name
        dtype = fieldkind_to_tf_type_map[meta.observed_dtype]
        if meta.gapprofile is None or not isinstance(meta.gapprofile, MissingValueMeta):
            raise AttributeError(f"No valid missing value meta found for column {name}")
        return cls(
            col=name,
            missing_value_col=meta.gapprofile.name,
            inverse=inverse,
            dtype=dtype,
            sampling_distribution=sampling_distribution,
        )
