"""Per-column model of an integer column that is one arithmetic sequence, such as a row number."""
from typing import Dict, Optional

import tensorflow as tf

from quorvel3.fieldkind import ColumnType, fieldkind_to_tf_type_map
from quorvel3.meta.metas.scaleprofile import AffineMeta
from quorvel3.meta.profilebook import MetaCollection
from quorvel3.model.model import ColumnModel
from quorvel3.utils import assert_dict_is_config_for_class


class EnumerationModel(ColumnModel):
    """Model that enumerates row indexes."""

    dtype: tf.DType

    def __init__(self, profilebook, start: int = 1, step: int = 1, name: Optional[str] = None):
        name = name or "EnumerationModel"
        ColumnModel.__init__(self, profilebook=profilebook, name=name)
        metas = profilebook.metas
        assert len(metas) == 1, "EnumerationModel only supports single columns."
        meta = metas[0]
        assert isinstance(meta, AffineMeta) and (
            meta.observed_dtype == ColumnType.INTEGER or meta.observed_dtype == ColumnType.LONG
        ), "EnumerationModel only supports integers."
        assert step != 0, "EnumerationModel does not support step=0."
        # Not an assertion: nothing samples the column's missing-value codes, so the table could
        # not be rebuilt, and that would only show after the whole training.
        if meta.gapprofile is not None:
            raise ValueError(
                f"EnumerationModel cannot model the column '{meta.name}', which has missing values. "
                "Please leave the column to the other models."
            )
        self.meta = meta
        self.dtype = fieldkind_to_tf_type_map[meta.observed_dtype]
        self.start = start
        self.step = step

    def fit(self, data, epochs=None, steps_per_epoch=None, callbacks=None, verbose=0):
        return self

    def sample(self, num_rows: int, seed: Optional[int] = None) -> Dict[str, tf.Tensor]:
        values = tf.range(
            start=self.start, limit=self.start + self.step * num_rows, delta=self.step, dtype=self.dtype
        )
        return {self.meta.name: values}

    def get_config(self) -> dict:
        return {
            "__class__": self.__class__.__name__,
            "profilebook": self.profilebook.get_config(),
            "start": self.start,
            "step": self.step,
        }

    @classmethod
    def from_config(cls, config, custom_objects=None) -> "EnumerationModel":
        assert_dict_is_config_for_class(config, cls)
        profilebook = MetaCollection.from_dict(config["profilebook"])
        return cls(profilebook=profilebook, start=config["start"], step=config["step"])
