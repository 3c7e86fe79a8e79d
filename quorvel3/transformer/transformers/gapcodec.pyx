"""Missing-value transformer: fills the features of a column's missing rows with fresh draws."""
from typing import Any, Callable, Dict, Optional, Sequence

import tensorflow as tf
from tensorflow_probability import distributions

from quorvel3.fieldkind import fieldkind_to_tf_type_map
from quorvel3.layer.common.layertools import keep_untracked
from quorvel3.meta.meta import Meta
from quorvel3.meta.metas.gapprofile import MissingValueMeta
from quorvel3.transformer.transformer import Transformer
from quorvel3.transformer.transformers.rankcodec import standard_normal
from quorvel3.utils.kindtools import assert_dict_is_config_for_class


def _fill(distribution: distributions.Distribution, data: tf.Tensor, codes: tf.Tensor) -> tf.Tensor:
    """`data` with a fresh draw of `distribution` wherever the missing-value `codes` flag a row (code above 0)."""
    draws = tf.cast(distribution.sample(sample_shape=tf.shape(data)), data.dtype)
    return tf.where(codes > 0, draws, data)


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

    @property
    def outputs(self):
        # The whole batch comes back, but only the column's missing rows change.
        return [] if self.inverse else [self.col]

    def call(self, xs: dict, *args, **kwargs) -> Dict[str, tf.Tensor]:
        if self.inverse:
            return xs
        xs[self.col] = _fill(self._sampling_distribution, xs[self.col], xs[self._missing_value_col])
        return xs

    @property
    def group_key(self):
        return None if self.inverse else (type(self), self._sampling_distribution)

    @classmethod
    def group(cls, members: Sequence["MissingValueTransformer"]) -> Callable[[dict], Dict[str, tf.Tensor]]:
        """The fills of `members` as one draw over their columns' rows, a matrix per dtype of the columns."""
        distribution = members[0].sampling_distribution

        def fill(xs: dict) -> Dict[str, tf.Tensor]:
            by_dtype: Dict[tf.DType, list] = {}
            for member in members:
                by_dtype.setdefault(tf.convert_to_tensor(xs[member.col]).dtype, []).append(member)
            filled = {}
            for same in by_dtype.values():
                data = tf.stack([xs[member.col] for member in same])
                codes = tf.stack([xs[member.missing_value_col] for member in same])
                filled.update(zip([member.col for member in same], tf.unstack(_fill(distribution, data, codes))))
            return filled

        return fill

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
