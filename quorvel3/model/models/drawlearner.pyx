"""Per-column model of a categorical column with many categories: draws rows from its frequencies."""
from typing import Dict, Optional

import tensorflow as tf

from quorvel3.fieldkind import fieldkind_to_tf_type_map
from quorvel3.meta.metas.labelprofile import CategoricalMeta
from quorvel3.meta.profilebook import MetaCollection
from quorvel3.model.model import ColumnModel
from quorvel3.utils import assert_dict_is_config_for_class, derive_seed


class SamplingModel(ColumnModel):
    """Model that samples the unique values of one column."""

    def __init__(self, profilebook, name: Optional[str] = None):
        name = name or "SamplingModel"
        super().__init__(profilebook, name=name)
        metas = profilebook.metas
        if len(metas) != 1:
            raise ValueError(
                f"SamplingModel can only be used with a single CategoricalMeta. Received {len(metas)} metas."
            )
        meta = metas[0]
        if not isinstance(meta, CategoricalMeta):
            raise ValueError(
                f"SamplingModel can only be used with categorical meta. Received meta '{meta.name}' "
                f"which is a {meta.__class__.__name__}"
            )
        self.meta = meta
        self.tf_frequencies = None
        self.tf_missing_value_frequencies = None

    def fit(self, data, epochs=None, steps_per_epoch=None, callbacks=None, verbose=0):
        self.tf_frequencies = tf.convert_to_tensor([self.meta.frequencies], dtype=tf.float32)
        gapprofile = self.meta.gapprofile
        if gapprofile is None:
            return self
        self.tf_missing_value_frequencies = tf.convert_to_tensor([gapprofile.slot_frequencies()], dtype=tf.float32)
        return self

    def sample(self, num_rows: int, seed: Optional[int] = None) -> Dict[str, tf.Tensor]:
        result = self._sample_categories_or_missing(num_rows=num_rows, seed=seed, missing_values=False)
        if self.meta.gapprofile is not None:
            result.update(self._sample_categories_or_missing(num_rows=num_rows, seed=seed, missing_values=True))
        return result

    def _sample_categories_or_missing(
        self, num_rows: int, seed: Optional[int] = None, missing_values=False
    ) -> Dict[str, tf.Tensor]:
        frequencies = self.tf_missing_value_frequencies if missing_values else self.tf_frequencies
        if frequencies is None:
            raise ValueError(
                f"{self.__class__.__name__} '{self.name}' has not been fitted. "
                "Please call `fit` or `fit_spark` before calling sample."
            )
        if missing_values:
            indices_shift, dtype, name = 0, tf.int32, self.meta.gapprofile.name
        else:
            indices_shift, name = 1, self.meta.name
            dtype = tf.int64 if fieldkind_to_tf_type_map[self.meta.observed_dtype] == tf.int64 else tf.int32
        logits = tf.math.log(frequencies)
        if seed is None:
            indices = tf.random.categorical(logits, num_samples=num_rows, dtype=dtype)
        else:
            # One stream per column and per draw: a shared pair would give the missing-value draw
            # and the category draw the same uniforms, and equal columns equal rows.
            stream = derive_seed(seed, "SamplingModel", self.meta.name, name)
            indices = tf.random.stateless_categorical(logits, num_samples=num_rows, dtype=dtype, seed=stream)
        return {name: tf.reshape(indices + indices_shift, shape=(num_rows,))}

    def get_config(self) -> dict:
        config = super().get_config()
        config.update({"__class__": self.__class__.__name__, "profilebook": self.profilebook.get_config()})
        return config

    @classmethod
    def from_config(cls, config, custom_objects=None) -> "SamplingModel":
        assert_dict_is_config_for_class(config, cls)
        profilebook = MetaCollection.from_dict(config["profilebook"])
        return cls(profilebook=profilebook, name=config["name"])
