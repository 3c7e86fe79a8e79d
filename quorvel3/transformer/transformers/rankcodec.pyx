"""Quantile transformer: a continuous column to a standard normal (or uniform) feature and back."""
from typing import Any, Dict

import numpy as np
import tensorflow as tf
import tensorflow_probability as tfp

from quorvel3.fieldkind import fieldkind_to_tf_type_map
from quorvel3.layer.common.layertools import keep_untracked
from quorvel3.meta.metas.scaleprofile import AffineMeta
from quorvel3.transformer.transformer import Transformer
from quorvel3.utils.gridtools import decimal_scale
from quorvel3.utils.kindtools import assert_dict_is_config_for_class

# Share of the table's span (at most 1e-06 absolute) within which a value counts as an end
# of the table. An absolute threshold would swallow whole columns of tiny values.
_BOUNDS_SHARE = 1e-06
_CLIP_PROBABILITY = 1e-06
_HALF_SQRT_2 = float(np.sqrt(0.5))


def _flat_table(values) -> tf.Tensor:
    # A flat array, a 1-by-n row and an n-by-1 column all give one table; a single entry
    # stays a table of one entry instead of collapsing to a scalar.
    return tf.constant(np.reshape(np.transpose(np.asarray(values)), -1))


class QuantileTransformer(Transformer[AffineMeta]):
    """Maps a column through its quantile table onto a normal or uniform feature, and back."""

    def __init__(
        self,
        col: str,
        inverse,
        quantiles,
        references,
        dtype,
        output_distribution: str = "normal",
        sub_transformers=None,
        granularity=None,
    ):
        super().__init__(col=col, dtype=dtype, inverse=inverse, sub_transformers=sub_transformers)
        # The grid of the column's values (see `AffineMeta.granularity`), which values come back on.
        self.granularity = None if granularity is None else float(granularity)
        quantiles = _flat_table(quantiles)
        references = _flat_table(references)
        if not tf.as_dtype(self.dtype).is_integer:
            quantiles = round_and_cast(quantiles, self.dtype)
            references = round_and_cast(references, self.dtype)
        self.quantiles = quantiles
        self.references = references
        if output_distribution not in ("normal", "uniform"):
            raise NotImplementedError(
                f"{output_distribution} not recognised. Only uniform and normal distributions are currently implemented."
            )
        self._output_distribution = output_distribution

        n = int(quantiles.shape[0])
        # A table of one entry describes a single value: every value maps to the centre of the
        # feature distribution, and every feature back to that value.
        self._single = n == 1
        bounds = references if self.inverse else quantiles
        if bounds.dtype.is_integer:
            threshold = 0
        else:
            span = float(bounds[n - 1] - bounds[0])
            threshold = _BOUNDS_SHARE * min(1.0, span)
        self.bounds_threshold = tf.constant(threshold, dtype=bounds.dtype)

        if output_distribution == "normal":
            self.distribution = tfp.distributions.Normal(
                loc=tf.constant(0, dtype=self._engine_dtype), scale=tf.constant(1, dtype=self._engine_dtype)
            )
            self.output_clip_min = tf.constant(self.distribution.quantile(_CLIP_PROBABILITY), dtype=self._engine_dtype)
            # By symmetry: 1 - 1e-06 is not exact in float32, and its quantile would land
            # at 4.7508 instead of 4.7534.
            self.output_clip_max = -self.output_clip_min
            centre = 0.0
        else:
            self.distribution = tfp.distributions.Uniform(low=0, high=1)
            self.output_clip_min = None
            self.output_clip_max = None
            centre = 0.5
        self._centre = tf.constant(centre, dtype=self._engine_dtype)

        tails = None
        if output_distribution == "normal" and not self._single:
            tails = _Tails.of_table(quantiles.numpy(), references.numpy())
        keep_untracked(self, "_tails", tails)
        if self.inverse:
            self.image_min = references[0] + self.bounds_threshold
            self.image_max = references[n - 1] - self.bounds_threshold
            # What a value at either end of the image comes back as.
            self._ends = (quantiles[0], quantiles[n - 1])
            keep_untracked(self, "_lines", _Lines(references.numpy(), quantiles.numpy(), "left"))
        else:
            self.domain_min = quantiles[0] + self.bounds_threshold
            self.domain_max = quantiles[n - 1] - self.bounds_threshold
            self._ends = (references[0], references[n - 1])
            table = quantiles.numpy()
            keep_untracked(self, "_lines", _Lines(table, references.numpy(), "left"))
            # Only a run of equal quantiles tells the two sides apart; without one, the
            # right-side interpolation gives the left side's line again.
            has_runs = bool(np.any(np.diff(table) == 0))
            keep_untracked(self, "_right_lines", _Lines(table, references.numpy(), "right") if has_runs else None)

    @property
    def columns(self):
        return [self._col]

    @property
    def features(self):
        return [self._col]

    def call(self, xs: dict, *args, **kwargs) -> Dict[str, tf.Tensor]:
        if self.inverse:
            return {self._col: self._inverse(xs[self._col])}
        return {self._col: self._forward(xs[self._col])}

    # Between the reshapes the batch is one row of a matrix: the sorted searches' own form,
    # so that they add no reshapes of their own.
    def _forward(self, values):
        x = round_and_cast(values, self.quantiles.dtype)
        if self._single:
            return tf.fill(tf.shape(x), self._centre)
        x = tf.reshape(x, [1, -1])
        # No clip to the domain first: the ends' masks overwrite every value beyond it.
        u = self._interpolate(x)
        u = self._unclip(u, x <= self.domain_min, x >= self.domain_max)
        z = self._map_distribution(u)
        if self._tails is not None:
            z = tf.clip_by_value(self._tails.forward(z, x), self.output_clip_min, self.output_clip_max)
        return tf.reshape(z, [-1])

    def _inverse(self, features):
        if self._single:
            value = round_and_cast(self.quantiles[0], self.dtype)
            return tf.fill(tf.shape(features), value)
        p = self._map_distribution(tf.reshape(features, [1, -1]))
        v = self._interpolate(p)
        v = self._unclip(v, p <= self.image_min, p >= self.image_max)
        if self._tails is not None:
            z = tf.clip_by_value(tf.reshape(features, [1, -1]), self.output_clip_min, self.output_clip_max)
            v = self._tails.inverse(v, z)
        if self.granularity is not None:
            v = self._to_grid(v)
        return tf.reshape(round_and_cast(v, self.dtype), [-1])

    def _to_grid(self, v):
        # In float64 whatever the column's width: a float32 value is then the one nearest the decimal.
        v = tf.cast(v, tf.float64)
        scale = decimal_scale(self.granularity)
        if scale is None:
            return tf.round(v / self.granularity) * self.granularity
        return tf.round(v * scale) / scale

    def _interpolate(self, x):
        if self.inverse:
            return round_and_cast(self._lines(x), self.quantiles.dtype)
        # The mean of a left-side and a right-side interpolation: a value repeated over a
        # run of equal quantiles maps to the middle of its probability range.
        u = self._lines(x)
        if self._right_lines is not None:
            u = 0.5 * (u + self._right_lines(x))
        return tf.cast(u, self.references.dtype)

    def _unclip(self, x, lower_mask, upper_mask):
        lower, upper = self._ends
        x = tf.where(lower_mask, tf.cast(lower, x.dtype), x)
        return tf.where(upper_mask, tf.cast(upper, x.dtype), x)

    def _map_distribution(self, x):
        # The standard normal's quantile and distribution functions as single native ops:
        # the same values as the distribution object's, in a fraction of the graph nodes.
        if not self.inverse:
            x = tf.cast(x, self._engine_dtype)
            if self._output_distribution == "uniform":
                return x
            return tf.clip_by_value(tf.math.ndtri(x), self.output_clip_min, self.output_clip_max)
        # Not clipped to the image: the ends' masks overwrite every probability beyond it.
        if self._output_distribution == "normal":
            x = 0.5 * tf.math.erfc(tf.cast(x, self._engine_dtype) * -_HALF_SQRT_2)
        return tf.cast(x, self.references.dtype)

    def get_config(self) -> Dict[str, Any]:
        config = super().get_config()
        config.update(
            {
                "quantiles": self.quantiles.numpy(),
                "references": self.references.numpy(),
                "output_distribution": self._output_distribution,
                "granularity": self.granularity,
            }
        )
        return config

    @classmethod
    def from_dict(cls, d: dict, inverse) -> "QuantileTransformer":
        assert_dict_is_config_for_class(d, cls)
        sub_transformers = cls._get_sub_transformers(d["sub_transformers"], inverse)
        return cls(
            col=d["col"],
            inverse=inverse,
            quantiles=d["quantiles"],
            references=d["references"],
            dtype=d["dtype"],
            output_distribution=d["output_distribution"],
            sub_transformers=sub_transformers,
            # Configurations saved before the grid was kept have none.
            granularity=d.get("granularity"),
        )

    @classmethod
    def from_meta(cls, meta: AffineMeta, inverse, output_distribution: str = "normal") -> "QuantileTransformer":
        dtype = fieldkind_to_tf_type_map[meta.observed_dtype]
        quantiles = np.array(meta.quantiles)
        references = np.linspace(0, 1, len(quantiles))
        return cls(
            col=meta.name,
            inverse=inverse,
            quantiles=quantiles,
            references=references,
            dtype=dtype,
            output_distribution=output_distribution,
            granularity=meta.granularity,
        )


# How fast, at most, an end line's slope may grow per unit of normal score: past it, the linear
# segment is the closer one anyway.
_MAX_TAIL_GROWTH = 10.0


class _Tails:
    """The table's two end segments, held to the trend of the knots next to them.

    The end segments run from the second knot to the smallest value, and from the last but one
    to the largest, and each holds 1/(n - 1) of the rows, whose spread inside it the table does
    not know. Interpolated linearly, a column whose extremes are a few outliers (a width of 0 or
    59 mm among diamonds of 4 to 9) draws a whole segment's rows evenly up to the outlier, and
    those rows wreck the column's correlations. So, in the normal feature, each end segment
    follows the trend of three inner knots next to it (of distinct values, a twentieth apart): a
    curve whose slope grows as fast per unit of score as it grew from the farther pair of those
    knots to the nearer, exactly a log-normal column's tail, and a straight line (a normal
    column's tail) where the slope did not grow. Where the linear segment stays closer in, as at
    a bounded column's ends, it is kept. The forward direction is the inverse's inverse, so
    values inside the ends' range come back as they went in.
    """

    def __init__(self, top, bottom):
        # Each end: (normal score of its inner knot, that knot's value, the curve's slope there,
        # its growth per unit of score), or None.
        self.top = top
        self.bottom = bottom

    @classmethod
    def of_table(cls, quantiles: np.ndarray, references: np.ndarray):
        """The ends of the table of values `quantiles` at probabilities `references`, or None when
        neither end has an inner knot of another value to follow."""
        q = quantiles.astype(np.float64)
        n = len(q)
        if n < 4:
            return None
        with np.errstate(divide="ignore"):
            z = tf.math.ndtri(tf.constant(references, tf.float64)).numpy()
        # Knots a twentieth of the table apart, so that the sampling noise of neighbouring
        # quantiles does not pass for a trend; inner knots of finite score only, since the first
        # and last lie at probabilities 0 and 1.
        step = max(1, (n - 1) // 20)
        top = cls._end(q, z, n - 2, step)
        # Mirrored, the bottom end is a top end: knots, scores and values reversed and negated.
        bottom = cls._end(-q[::-1], -z[::-1], n - 2, step)
        if top is None and bottom is None:
            return None
        return cls(top, bottom)

    @staticmethod
    def _end(q, z, end: int, step: int):
        """The curve of the last but one knot, `end`, from the knots of other values at least
        `step` positions further in."""
        knots = [end]
        while len(knots) < 3:
            below = np.nonzero(q[1 : knots[-1] - step + 1] < q[knots[-1]])[0]
            if not below.size:
                break
            knots.append(below[-1] + 1)
        if len(knots) < 2:
            return None
        near = (q[knots[0]] - q[knots[1]]) / (z[knots[0]] - z[knots[1]])
        growth = 0.0
        if len(knots) == 3:
            far = (q[knots[1]] - q[knots[2]]) / (z[knots[1]] - z[knots[2]])
            # Each slope is the curve's at the middle of its pair of knots.
            distance = (z[knots[0]] - z[knots[2]]) / 2
            growth = min(max(np.log(near / far) / distance, 0.0), _MAX_TAIL_GROWTH)
        slope = near * np.exp(growth * (z[knots[0]] - z[knots[1]]) / 2)
        return float(z[end]), float(q[end]), float(slope), float(growth)

    @staticmethod
    def _rise(end, z):
        """How far the end's curve rises above its knot's value at scores `z` beyond it."""
        score, _, slope, growth = end
        if growth == 0:
            return slope * (z - score)
        return slope * tf.math.expm1(growth * (z - score)) / growth

    @staticmethod
    def _reach(end, rise):
        """The score at which the end's curve has risen by `rise`: `_rise`'s inverse."""
        score, _, slope, growth = end
        if growth == 0:
            return score + rise / slope
        return score + tf.math.log1p(growth * rise / slope) / growth

    def inverse(self, v, z):
        """Values `v` of normal scores `z`, their end segments held to the ends' curves, in `v`'s dtype."""
        dtype = v.dtype
        v = tf.cast(v, tf.float64)
        z = tf.cast(z, tf.float64)
        if self.top is not None:
            score, value = self.top[:2]
            v = tf.where(z > score, tf.minimum(v, value + self._rise(self.top, z)), v)
        if self.bottom is not None:
            score, value = self.bottom[:2]
            # The bottom end was worked out mirrored: value -v at score -z.
            v = tf.where(z < -score, tf.maximum(v, -value - self._rise(self.bottom, -z)), v)
        return tf.cast(v, dtype)

    def forward(self, z, x):
        """Normal scores `z` of values `x`: on the ends' curves where those lie further out."""
        x = tf.cast(x, tf.float64)
        if self.top is not None:
            value = self.top[1]
            reach = self._reach(self.top, tf.maximum(x - value, 0.0))
            z = tf.where(x > value, tf.maximum(z, tf.cast(reach, z.dtype)), z)
        if self.bottom is not None:
            value = -self.bottom[1]
            reach = -self._reach(self.bottom, tf.maximum(value - x, 0.0))
            z = tf.where(x < value, tf.minimum(z, tf.cast(reach, z.dtype)), z)
        return z


class _Lines:
    """`interp_1d_tf` with its lines worked out once, for every position a sorted search can give.

    Per value there remain one search, two gathers, a product and a sum. With `side` "right",
    the line is that of the mirrored interpolation `-interp_1d_tf(-x, -xp[::-1], -yp[::-1])`,
    which parts from the left side's only on runs of equal knots.
    """

    def __init__(self, xp: np.ndarray, yp: np.ndarray, side: str):
        n = len(xp)
        if side == "left":
            knots, values, hi = xp, yp, np.minimum(np.arange(n + 1), n - 1)
        else:
            # A right-side position k is the left-side position n - k among the mirrored knots.
            knots, values, hi = -xp[::-1], -yp[::-1], np.minimum(n - np.arange(n + 1), n - 1)
        lo = np.maximum(hi - 1, 0)
        x_lo, x_hi = knots[lo].astype(np.float64), knots[hi].astype(np.float64)
        y_lo, y_hi = values[lo].astype(np.float64), values[hi].astype(np.float64)
        width = x_hi - x_lo
        with np.errstate(divide="ignore", invalid="ignore"):
            slopes = np.where(width == 0, 0.0, (y_hi - y_lo) / np.where(width == 0, 1.0, width))
        intercepts = y_hi - slopes * x_hi
        if side == "right":  # -(s * -x + c) = s * x - c
            intercepts = -intercepts
        self.search = tf.raw_ops.LowerBound if side == "left" else tf.raw_ops.UpperBound
        self.knots = tf.constant(xp[np.newaxis, :])
        self.slopes = tf.constant(slopes)
        self.intercepts = tf.constant(intercepts)

    def __call__(self, x):
        """The interpolated values of `x`, a (1, rows) matrix, as float64."""
        position = self.search(sorted_inputs=self.knots, values=tf.cast(x, self.knots.dtype), out_type=tf.int32)
        return tf.gather(self.slopes, position) * tf.cast(x, tf.float64) + tf.gather(self.intercepts, position)


def interp_1d_tf(x, xp, yp):
    """Piecewise-linear interpolation of `x` through the knots `xp` (sorted) and their values `yp`.

    Below the first knot the result is yp[0]; above the last it continues the last segment.
    The knot is found by a sorted search, so the cost per value grows with log(len(xp)).
    """
    yp = tf.cast(yp, tf.float64)
    last = tf.shape(xp)[0] - 1
    hi = tf.minimum(tf.searchsorted(xp, tf.cast(x, xp.dtype), side="left", out_type=tf.int32), last)
    lo = tf.maximum(hi - 1, 0)
    x_lo = tf.cast(tf.gather(xp, lo), tf.float64)
    x_hi = tf.cast(tf.gather(xp, hi), tf.float64)
    y_lo = tf.gather(yp, lo)
    y_hi = tf.gather(yp, hi)
    # Zero where the segment has no width.
    slope = tf.math.divide_no_nan(y_hi - y_lo, x_hi - x_lo)
    intercept = y_hi - slope * x_hi
    return slope * tf.cast(x, tf.float64) + intercept


def round_and_cast(x, dtype):
    """Cast `x` to `dtype`, rounding half to even first when `dtype` is an integer dtype."""
    dtype = tf.as_dtype(dtype)
    x = tf.convert_to_tensor(x)
    if dtype.is_integer and x.dtype.is_floating:
        x = tf.round(x)
    return tf.cast(x, dtype)
