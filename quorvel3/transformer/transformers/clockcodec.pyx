"""Datetime transformer: UNIX seconds to a quantile feature plus one-hot calendar features, and back."""
import functools
from typing import Any, Callable, Dict, Optional, Sequence

import numpy as np
import tensorflow as tf

from quorvel3.fieldkind import fieldkind_to_tf_type_map
from quorvel3.layer.common.layertools import keep_untracked
from quorvel3.meta.metas.clockprofile import DatetimeMeta
from quorvel3.meta.metas.fixedprofile import ConstantMeta
from quorvel3.transformer.transformer import Transformer, grouped
from quorvel3.transformer.transformers.labelcodec import CategoricalTransformer
from quorvel3.transformer.transformers.rankcodec import QuantileTransformer
from quorvel3.utils.kindtools import assert_dict_is_config_for_class

_SECONDS_PER_DAY = 86400


def calendar_parts(unix) -> Dict[str, tf.Tensor]:
    """Hour, day of week (Monday 0), day, month and year of UNIX seconds, as int32 tensors.

    The civil-from-days algorithm of the proleptic Gregorian calendar, with floor division
    throughout so that instants before 1970 (and before year 1) come out right. No time
    zones, no leap seconds: a day is 86400 seconds.
    """
    floordiv = tf.math.floordiv
    days = tf.cast(floordiv(unix, _SECONDS_PER_DAY), tf.int32)
    # The cast truncates fractional seconds: `time` is a whole second of the day.
    time = tf.cast(tf.math.floormod(unix, _SECONDS_PER_DAY), tf.int32)
    days_base = days + 719468  # days since 0000-03-01
    era = floordiv(days_base, 146097)
    doe = days_base - 146097 * era
    yoe = floordiv(doe - floordiv(doe, 1460) + floordiv(doe, 36524) - floordiv(doe, 146096), 365)
    doy = doe - (365 * yoe + floordiv(yoe, 4) - floordiv(yoe, 100))
    days_since_march = floordiv(5 * doy + 2, 153)
    day = doy - floordiv(153 * days_since_march + 2, 5) + 1
    month = tf.where(days_since_march < 10, days_since_march + 3, days_since_march - 9)
    # January and February close the year that began in March.
    year = yoe + 400 * era + tf.cast(month <= 2, tf.int32)
    return {
        "hour": floordiv(time, 3600),
        "dow": tf.math.floormod(tf.math.floormod(days, 7) - 4, 7),
        "day": day,
        "month": month,
        "year": year,
    }


def _as_key_dtype(values, dtype):
    if dtype == tf.string:
        return tf.strings.as_string(values)
    return tf.cast(values, dtype)


class DatetimeTransformer(Transformer[DatetimeMeta]):
    """A preprocessing layer to create additional exogenous features from a UNIX timestamp.

    Attributes:
        exogenous_features: maps exogenous feature types to feature names.
        columns: the input column names to be processed.
        features: the features created by the transformer.
    """

    def __init__(
        self,
        col: str,
        inverse,
        dtype,
        exogenous_features: Optional[dict] = None,
        sub_transformers: Optional[Sequence[Transformer]] = None,
    ):
        if inverse:
            exogenous_features = {}
        elif not exogenous_features:
            exogenous_features = {}
        # The mapping itself, outside Keras' tracking; read by `features` to name the layer.
        keep_untracked(self, "exogenous_features", exogenous_features)
        super().__init__(col=col, dtype=dtype, inverse=inverse, sub_transformers=sub_transformers)

        names = list(self.exogenous_features.values())
        assert len(np.unique(names)) == len(names), (
            f"Values in exogenous_features {names} are not unique. Please ensure unique feature names are provided."
        )
        count = len(self._sub_transformers)
        if self.inverse:
            assert count == 1 and isinstance(self._sub_transformers[0], QuantileTransformer), (
                "DatetimeTransformer should only be created with a single sub_transformer for the inverse call. "
                f"Was created with {count}."
            )
        else:
            assert count == len(self.exogenous_features) + 1, (
                "DatetimeTransformer was not created with the correct number of sub_transformers, "
                f"{count}, for the number of features to process, {len(self.exogenous_features) + 1}."
            )
        # The calendar parts are int32; each categorical sub-transformer looks its feature up
        # with keys of its own dtype (int64 for a LONG or DATE calendar record), so each feature
        # is converted to that dtype on the way in.
        key_dtypes = {sub.columns[0]: tf.as_dtype(sub.dtype) for sub in self._sub_transformers[1:]}
        keep_untracked(
            self,
            "_key_dtypes",
            {str(name): key_dtypes.get(str(name), tf.int32) for name in self.exogenous_features.values()},
        )

    @property
    def columns(self):
        return [self._col]

    @property
    def features(self):
        return [self._col, *self.exogenous_features.values()]

    def call(self, xs: dict, *args, **kwargs) -> Dict[str, tf.Tensor]:
        features = self.group([self])(xs)
        if self.inverse:
            return features
        xs.update(features)
        return xs

    @property
    def group_key(self):
        calendar = tuple((kind, self._key_dtypes[str(name)]) for kind, name in self.exogenous_features.items())
        subs = tuple(sub.group_key for sub in self._sub_transformers)
        return type(self), self.inverse, tf.as_dtype(self.dtype), calendar, subs

    @classmethod
    def group(cls, members: Sequence["DatetimeTransformer"]) -> Callable[[dict], Dict[str, tf.Tensor]]:
        """The features (inverse: the values) of `members`: their calendar parts from one matrix of
        their columns, then each of their sub-transformers grouped with the same of the others."""
        members = list(members)
        subs = [grouped(same) for same in zip(*(member._sub_transformers for member in members))]
        return functools.partial(cls._features, members, subs)

    @staticmethod
    def _features(members: Sequence["DatetimeTransformer"], subs: list, xs: dict) -> Dict[str, tf.Tensor]:
        xs = dict(xs)
        calendar = members[0].exogenous_features
        if calendar:
            parts = calendar_parts(tf.stack([xs[member._col] for member in members]))
            for feature_type in calendar:
                names = [str(member.exogenous_features[feature_type]) for member in members]
                part = _as_key_dtype(parts[feature_type], members[0]._key_dtypes[names[0]])
                xs.update(zip(names, tf.unstack(part)))
        for sub in subs:
            xs.update(sub(xs))
        return {name: xs[name] for member in members for name in member.features}

    def get_config(self) -> Dict[str, Any]:
        config = super().get_config()
        config["exogenous_features"] = dict(self.exogenous_features)
        return config

    @classmethod
    def from_dict(cls, d: dict, inverse) -> "DatetimeTransformer":
        assert_dict_is_config_for_class(d, cls)
        sub_transformers = cls._get_sub_transformers(d["sub_transformers"], inverse)
        return cls(
            col=d["col"],
            dtype=d["dtype"],
            exogenous_features=d["exogenous_features"],
            inverse=inverse,
            sub_transformers=sub_transformers,
        )

    @classmethod
    def from_meta(cls, meta: DatetimeMeta, inverse) -> "DatetimeTransformer":
        exogenous_features = {}
        sub_transformers = [QuantileTransformer.from_meta(meta.unix_meta, inverse=inverse)]
        if not inverse:
            calendar = [("hour", meta.hour_meta)] if meta.hour_meta else []
            calendar += [
                ("dow", meta.dow_meta),
                ("day", meta.day_meta),
                ("month", meta.month_meta),
                ("year", meta.year_meta),
            ]
            for feature_type, sub_meta in calendar:
                if isinstance(sub_meta, ConstantMeta):
                    continue
                exogenous_features[feature_type] = sub_meta.name
                sub_transformers.append(CategoricalTransformer.from_meta(sub_meta, inverse=inverse))
        return cls(
            col=meta.name,
            dtype=fieldkind_to_tf_type_map[meta.observed_dtype],
            exogenous_features=exogenous_features or None,
            inverse=inverse,
            sub_transformers=sub_transformers,
        )
