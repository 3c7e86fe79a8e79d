"""Quantile transformer: a continuous column to a standard normal (or uniform) feature and back."""
import functools
from typing import Any, Callable, Dict, Sequence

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
# The clip's probability as float32 has it: its normal quantile is then the clip's score exactly.
_CLIP_FLOAT32 = float(np.float32(_CLIP_PROBABILITY))


@functools.lru_cache(maxsize=None)
def standard_normal() -> tfp.distributions.Distribution:
    """The standard normal of every normal quantile transformer and missing-value transformer, one
    object shared by all: a wide table has hundreds of them, and making a distribution takes a
    dozen eager ops.

    Made on first use, not as a default value: default values are made when the module is
    imported, and a distribution's tensors would start TensorFlow's runtime then, before the
    user can set its threads or devices. Made eagerly even inside a traced function, whose graph
    tensors the cached object would otherwise keep.
    """
    with tf.init_scope():
        return tfp.distributions.Normal(loc=0.0, scale=1.0)


@functools.lru_cache(maxsize=None)
def _normal_clip() -> np.float32:
    """The standard normal's quantile at the clip's probability, as the distribution gives it in float32."""
    with tf.init_scope():
        return standard_normal().quantile(_CLIP_PROBABILITY).numpy()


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
        q, r = quantiles.numpy(), references.numpy()
        # The ends in NumPy, in the tables' dtype: the same arithmetic as in tensors, without an
        # eager op per step.
        bounds = r if self.inverse else q
        if np.issubdtype(bounds.dtype, np.integer):
            threshold = 0
        else:
            span = float(bounds[n - 1] - bounds[0])
            threshold = _BOUNDS_SHARE * min(1.0, span)
        threshold = bounds.dtype.type(threshold)
        self.bounds_threshold = tf.constant(threshold)

        if output_distribution == "normal":
            self.distribution = standard_normal()
            self.output_clip_min = tf.constant(_normal_clip(), dtype=self._engine_dtype)
            # By symmetry: 1 - 1e-06 is not exact in float32, and its quantile would land
            # at 4.7508 instead of 4.7534.
            self.output_clip_max = tf.constant(-_normal_clip(), dtype=self._engine_dtype)
            centre = 0.0
        else:
            self.distribution = tfp.distributions.Uniform(low=0, high=1)
            self.output_clip_min = None
            self.output_clip_max = None
            centre = 0.5
        self._centre = tf.constant(centre, dtype=self._engine_dtype)

        if self._single:
            return
        tails = None
        clip = None
        if output_distribution == "normal":
            tails = _Tails.of_table(q, r)
            clip = float(-_normal_clip())
        if self.inverse:
            image_min, image_max = r[0] + threshold, r[n - 1] - threshold
            self.image_min, self.image_max = tf.constant(image_min), tf.constant(image_max)
            lines = _inverse_lines(
                q, r, float(image_min), float(image_max), tails, clip, 2.0 if output_distribution == "normal" else 1.0
            )
        else:
            domain_min, domain_max = q[0] + threshold, q[n - 1] - threshold
            self.domain_min, self.domain_max = tf.constant(domain_min), tf.constant(domain_max)
            lines = _forward_lines(q, r, domain_min, domain_max, tails, clip is not None)
        keep_untracked(self, "_lines", lines)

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

    @property
    def group_key(self):
        if self._single:
            return None
        # Inverse maps put values back on their grids: by a decimal scale, by a step, or not at all.
        grid = None if not self.inverse or self.granularity is None else decimal_scale(self.granularity) is None
        return type(self), self.inverse, tf.as_dtype(self.dtype), self._output_distribution, self.quantiles.dtype, grid

    @classmethod
    def group(cls, members: Sequence["QuantileTransformer"]) -> Callable[[dict], Dict[str, tf.Tensor]]:
        """The maps of `members` as one: their columns the rows of one matrix, through one table of lines."""
        first = members[0]
        cols = [member._col for member in members]
        lines = type(first._lines).stacked([member._lines for member in members])
        if first.inverse:
            grids = [member._grid() for member in members]
            # Each member's scale or step as its row's factor.
            grid = None
            if grids[0] is not None:
                grid = tuple(
                    None if parts[0] is None else tf.constant([[part] for part in parts], tf.float64) for parts in zip(*grids)
                )

            def inverse(xs: dict) -> Dict[str, tf.Tensor]:
                features = _rows_of([xs[col] for col in cols], lambda v: tf.cast(v, tf.float64))
                return dict(zip(cols, tf.unstack(first._inverse_rows(lines, grid, features))))

            return inverse

        def forward(xs: dict) -> Dict[str, tf.Tensor]:
            values = _rows_of([xs[col] for col in cols], lambda v: round_and_cast(v, first.quantiles.dtype))
            return dict(zip(cols, tf.unstack(first._forward_rows(lines, values))))

        return forward

    # Between the reshapes the batch is one row of a matrix: the sorted search's own form, so
    # that it adds no reshapes of its own. Everything else (the ends of the table, runs of equal
    # quantiles, the clip of the normal scores and the end segments' curves) is in the lines.
    def _forward(self, values):
        x = round_and_cast(values, self.quantiles.dtype)
        if self._single:
            return tf.fill(tf.shape(x), self._centre)
        return tf.reshape(self._forward_rows(self._lines, tf.reshape(x, [1, -1])), [-1])

    def _forward_rows(self, lines: "_Lines", x):
        """The features of values `x`, one row per map of `lines`, in the tables' dtype."""
        return tf.cast(lines(x), self._engine_dtype)

    def _inverse(self, features):
        if self._single:
            value = round_and_cast(self.quantiles[0], self.dtype)
            return tf.fill(tf.shape(features), value)
        return tf.reshape(self._inverse_rows(self._lines, self._grid(), tf.reshape(features, [1, -1])), [-1])

    def _inverse_rows(self, lines: "_Lines", grid, features):
        """The values of `features`, one row per map of `lines`, on the grid `grid` (its scales and
        steps, see `_grid`)."""
        p = tf.cast(features, tf.float64)
        if self._output_distribution == "normal":
            # Twice the standard normal's distribution function: the inverse lines take doubled
            # probabilities, which saves the halving.
            p = tf.math.erfc(p * -_HALF_SQRT_2)
        v = round_and_cast(lines(p), self.quantiles.dtype)
        if grid is not None:
            v = _to_grid(v, *grid)
        return round_and_cast(v, self.dtype)

    def _grid(self):
        """The decimal scale (None if the grid is not decimal) and the step of the column's grid, or None."""
        if self.granularity is None:
            return None
        return decimal_scale(self.granularity), self.granularity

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
# How far (in normal scores, relative to the score when beyond 1) the chords between the points
# sampled on an end's curve may stray from it, both ways. A chord's error grows with the square of
# its length, so halving the tolerance takes some 1.4 times the points.
_CURVE_TOLERANCE = 1e-06
# Halvings of the chords that still stray, at most; the largest growth, 10, needs two.
_MAX_REFINEMENTS = 8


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
    a bounded column's ends, it is kept. Both directions take the curves as points sampled on
    them (`knots`) into their lines, so the forward map stays the inverse's inverse: values
    inside the ends' range come back as they went in.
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
    def _rise(end, t):
        """How far the end's curve rises above its knot's value at (mirrored) scores `t` beyond it."""
        score, _, slope, growth = end
        if growth == 0:
            return slope * (t - score)
        return slope * np.expm1(growth * (t - score)) / growth

    @staticmethod
    def _reach(end, rise):
        """The (mirrored) score at which the end's curve has risen by `rise`: `_rise`'s inverse."""
        score, _, slope, growth = end
        if growth == 0:
            return score + rise / slope
        return score + np.log1p(growth * rise / slope) / growth

    def _ends(self):
        # Each end with its side: the bottom end was worked out mirrored, value -x at score -z.
        return [(end, sign) for end, sign in ((self.top, 1.0), (self.bottom, -1.0)) if end is not None]

    def values(self, v, p, clip: float):
        """Values `v` at probabilities `p`, held to the ends' curves (at scores clipped to `clip`)."""
        with np.errstate(divide="ignore"):
            z = np.clip(_normal_quantile(p), -clip, clip)
        for end, sign in self._ends():
            score, value = end[:2]
            t = sign * z
            v = np.where(t > score, sign * np.minimum(sign * v, value + self._rise(end, t)), v)
        return v

    def probabilities(self, p, x):
        """Probabilities `p` of values `x`: those of the ends' curves where those lie further out."""
        for end, sign in self._ends():
            value = end[1]
            rise = np.maximum(sign * x - value, 0.0)
            curve = _normal_cdf(sign * self._reach(end, rise))
            p = np.where(sign * x > value, np.maximum(p, curve) if sign > 0 else np.minimum(p, curve), p)
        return p

    def knots(self, quantiles: np.ndarray, references: np.ndarray, clip: float):
        """Values and probabilities of points on the ends' curves, wherever a curve lies inside the
        linear segment: close enough that the chords between them stay within `_CURVE_TOLERANCE` (in
        normal scores) of the curve, and the points where curve and segment cross."""
        xs, ps = [], []
        for end, sign in self._ends():
            score, value, slope, growth = end
            if score >= clip:
                continue
            t = np.linspace(score, clip, 2 + int(np.ceil((clip - score) / np.sqrt(8 * _CURVE_TOLERANCE))))
            for _ in range(_MAX_REFINEMENTS):
                coarse = self._coarse_chords(end, sign, t)
                if not coarse.any():
                    break
                t = np.sort(np.concatenate([t, (t[:-1][coarse] + t[1:][coarse]) / 2]))
            gap = self._gap(end, sign, t, quantiles, references)
            inside = gap > 0
            turns = np.nonzero(inside[:-1] != inside[1:])[0]
            crossings = self._crossings(end, sign, t[turns], t[turns + 1], gap[turns], gap[turns + 1], quantiles, references)
            t = np.concatenate([t[inside], crossings])
            xs.append(sign * (value + self._rise(end, t)))
            ps.append(_normal_cdf(sign * t))
        return np.concatenate(xs or [[]]), np.concatenate(ps or [[]])

    def _gap(self, end, sign, t, quantiles, references):
        # How much nearer the inner knot the curve lies than the linear segment, at (mirrored) scores t.
        segment = np.interp(_normal_cdf(sign * t), references, quantiles)
        return sign * segment - (end[1] + self._rise(end, t))

    def _crossings(self, end, sign, lo, hi, gap_lo, gap_hi, quantiles, references):
        # Where the gap closes between scores lo and hi of either sign: by false position, which
        # keeps the crossing between them; a few steps bring it to rounding.
        for _ in range(6):
            with np.errstate(divide="ignore", invalid="ignore"):
                mid = np.where(gap_lo == gap_hi, lo, lo + (hi - lo) * gap_lo / (gap_lo - gap_hi))
            gap = self._gap(end, sign, mid, quantiles, references)
            low_side = np.sign(gap) == np.sign(gap_lo)
            lo, gap_lo = np.where(low_side, mid, lo), np.where(low_side, gap, gap_lo)
            hi, gap_hi = np.where(low_side, hi, mid), np.where(low_side, gap_hi, gap)
        return mid

    def _coarse_chords(self, end, sign, t):
        """Whether each chord between consecutive (mirrored) scores `t` strays from the curve by more
        than the tolerance: in score, forward from a value, or back from a probability."""
        score, value, slope, growth = end
        x, p = value + self._rise(end, t), _normal_cdf(sign * t)
        # Each chord at a quarter, half and three quarters of its scores.
        lo, hi = np.tile(np.arange(len(t) - 1), 3), np.tile(np.arange(1, len(t)), 3)
        m = t[lo] + np.repeat([0.25, 0.5, 0.75], len(t) - 1) * (t[hi] - t[lo])
        xm, pm = value + self._rise(end, m), _normal_cdf(sign * m)
        with np.errstate(divide="ignore", invalid="ignore"):
            along_x = p[lo] + (p[hi] - p[lo]) * (xm - x[lo]) / (x[hi] - x[lo])
            along_p = x[lo] + (x[hi] - x[lo]) * (pm - p[lo]) / (p[hi] - p[lo])
            forward_error = np.abs(sign * _normal_quantile(along_x) - m)
            inverse_error = np.abs(along_p - xm) / (slope * np.exp(growth * (m - score)))
        tolerance = _CURVE_TOLERANCE * np.maximum(1.0, m)
        fine = (forward_error <= tolerance) & (inverse_error <= tolerance)
        return ~fine.reshape(3, -1).all(axis=0)


def _to_grid(v, scale, step):
    """Values `v` on the grid of `step`, by its decimal `scale` where it has one."""
    # In float64 whatever the column's width: a float32 value is then the one nearest the decimal.
    v = tf.cast(v, tf.float64)
    if scale is None:
        return tf.round(v / step) * step
    return tf.round(v * scale) / scale


def _rows_of(columns: list, convert) -> tf.Tensor:
    """`columns` as the rows of one matrix, each converted by `convert`: once for all where they share a dtype."""
    columns = [tf.convert_to_tensor(column) for column in columns]
    if len({column.dtype for column in columns}) == 1:
        return convert(tf.stack(columns))
    return tf.stack([convert(column) for column in columns])


def _normal_cdf(z):
    # The product in NumPy: the same float64 product as in a tensor, one eager op fewer.
    return 0.5 * tf.math.erfc(np.asarray(z, dtype=np.float64) * -_HALF_SQRT_2).numpy()


def _normal_quantile(p):
    return tf.math.ndtri(tf.constant(p, tf.float64)).numpy()


def _forward_lines(quantiles: np.ndarray, references: np.ndarray, low, high, tails, normal: bool) -> "_Lines":
    """The forward map's lines: values to probabilities through the table `quantiles` at `references`.

    Values up to `low` map to the first probability and values from `high` on to the last; a value
    repeated over a run of equal quantiles maps to the middle of its probability range. With
    `normal`, probabilities stay within the clip's and the lines give their normal scores, with
    `tails` the end segments following their curves. Searched in the quantiles' dtype.
    """
    clip = (_CLIP_FLOAT32, 1.0 - _CLIP_FLOAT32) if normal else None
    kind = quantiles.dtype.type
    low, high = kind(low), kind(high)
    q, r = quantiles.astype(np.float64), references.astype(np.float64)

    def at(x):
        """The map's values at `x` and its limits just above `x`."""
        x64 = x.astype(np.float64)
        left = interp_1d(x64, q, r)
        # Just above a value, only the right-side interpolation remains.
        right = -interp_1d(-x64, -q[::-1], -r[::-1])
        p = np.concatenate([0.5 * (left + right), right])
        p = np.where(np.concatenate([x <= low, x < low]), r[0], p)
        p = np.where(np.concatenate([x >= high, np.nextafter(x, kind(np.inf)) >= high]), r[-1], p)
        if tails is not None:
            p = tails.probabilities(p, np.concatenate([x64, x64]))
        if clip is not None:
            p = np.clip(p, *clip)
        return np.split(p, 2)

    runs = np.unique(quantiles[1:][np.diff(quantiles) == 0])
    candidates = [quantiles, np.nextafter(runs, kind(-np.inf)), [low, np.nextafter(high, kind(-np.inf))]]
    if clip is not None:
        # Where the linear segments reach the clip.
        candidates.append(np.interp(clip, r, q).astype(kind))
    if tails is not None:
        candidates.append(tails.knots(q, r, _normal_quantile(clip[1]))[0].astype(kind))
    if normal:
        # Where the scores change sign (see `_ScoreLines`).
        candidates.append([np.interp(0.5, r, q)])
    breaks = np.unique(np.concatenate(candidates).astype(kind))
    breaks = breaks[np.isfinite(breaks)]
    return (_ScoreLines if normal else _Lines).of_map(breaks, *at(breaks))


def _inverse_lines(quantiles: np.ndarray, references: np.ndarray, low: float, high: float, tails, clip, scale: float):
    """The inverse map's lines: probabilities, times `scale`, to values.

    Probabilities up to `low` map to the first value and from `high` on to the last; with `tails`
    the end segments follow their curves, at scores clipped to `clip`. Searched in float64.
    """
    q, r = quantiles.astype(np.float64), references.astype(np.float64)

    def at(p):
        """The map's values at `p` and its limits just above `p`."""
        v = np.interp(np.concatenate([p, p]), r, q)
        v = np.where(np.concatenate([p <= low, p < low]), q[0], v)
        v = np.where(np.concatenate([p >= high, np.nextafter(p, np.inf) >= high]), q[-1], v)
        if tails is not None:
            v = tails.values(v, np.concatenate([p, p]), clip)
        return np.split(v, 2)

    candidates = [r, [low, np.nextafter(high, -np.inf)]]
    if tails is not None:
        candidates += [_normal_cdf(np.array([-clip, clip])), tails.knots(q, r, clip)[1]]
    breaks = np.unique(np.concatenate(candidates).astype(np.float64))
    breaks = breaks[np.isfinite(breaks)]
    return _Lines.of_map(breaks * scale, *at(breaks))


class _Lines:
    """A piecewise-linear map worked out once: per value one search, two gathers, a product and a sum.

    The sorted search places a value among the breaks: region k holds the values above break k - 1
    up to break k, and each region has its line, through the map's limit just above its lower break
    and the map's value at its upper one. Where the map is linear between breaks that line is
    exact; a region holding only its upper break is that break's value.

    The lines of several maps stack (`stacked`) into one table that maps a matrix row by row, row i
    through map i, with the same search, gathers, product and sum for all of them: each map's breaks
    are a row of the search's table, padded at its end with the dtype's top, which no value lies
    above, so that each value finds the region it finds among its own map's breaks; its region's
    line is then at that position past the regions of the rows before it.
    """

    # The tables of one value per region, besides the breaks.
    _regions = ("slopes", "intercepts")

    def __init__(self, knots: np.ndarray, slopes: np.ndarray, intercepts: np.ndarray):
        # knots: (maps, breaks); the region tables: (maps, breaks + 1), kept flat for the gathers.
        self.knots = tf.constant(knots)
        self.slopes = tf.constant(np.reshape(slopes, -1))
        self.intercepts = tf.constant(np.reshape(intercepts, -1))
        maps, width = np.shape(slopes)
        self._offsets = None if maps == 1 else tf.constant(np.arange(maps, dtype=np.int32)[:, np.newaxis] * width)

    @classmethod
    def of_map(cls, breaks: np.ndarray, at: np.ndarray, after: np.ndarray) -> "_Lines":
        """The lines of one map, given its breaks, its values at them and its limits just above them."""
        b = breaks.astype(np.float64)
        n = len(b)
        slopes = np.zeros(n + 1)
        intercepts = np.empty(n + 1)
        intercepts[0], intercepts[n] = at[0], after[n - 1]
        single = np.nextafter(breaks[:-1], breaks.dtype.type(np.inf)) == breaks[1:]
        with np.errstate(over="ignore"):
            slopes[1:n] = np.where(single, 0.0, (at[1:] - after[:-1]) / (b[1:] - b[:-1]))
        intercepts[1:n] = at[1:] - slopes[1:n] * b[1:]
        return cls._of_regions(breaks, slopes, intercepts, at, after)

    @classmethod
    def _of_regions(cls, breaks, slopes, intercepts, at, after) -> "_Lines":
        return cls(breaks[np.newaxis, :], slopes[np.newaxis, :], intercepts[np.newaxis, :])

    @classmethod
    def stacked(cls, lines: Sequence["_Lines"]) -> "_Lines":
        """The lines of several maps of one class and break dtype, each of one map, as one table."""
        if len(lines) == 1:
            return lines[0]
        knots = [line.knots.numpy()[0] for line in lines]
        width = max(len(row) for row in knots)
        kind = knots[0].dtype
        top = np.inf if np.issubdtype(kind, np.floating) else np.iinfo(kind).max
        padded = np.stack([np.pad(row, (0, width - len(row)), constant_values=top) for row in knots])
        regions = [
            np.stack([np.pad(getattr(line, name).numpy(), (0, width - len(row))) for line, row in zip(lines, knots)])
            for name in cls._regions
        ]
        return cls(padded, *regions)

    def __call__(self, x):
        """The map's values at `x`, a (maps, rows) matrix, as float64."""
        return self._values(x, self._position(x))

    def _position(self, x):
        x = tf.cast(x, self.knots.dtype)
        position = tf.raw_ops.LowerBound(sorted_inputs=self.knots, values=x, out_type=tf.int32)
        return position if self._offsets is None else position + self._offsets

    def _values(self, x, position):
        # A level line gives its level even to an infinity, as at either end of the table.
        slope = tf.math.multiply_no_nan(tf.cast(x, tf.float64), tf.gather(self.slopes, position))
        return slope + tf.gather(self.intercepts, position)


class _ScoreLines(_Lines):
    """Lines of probabilities that give their normal scores, in float32 and precise at both ends.

    In float32, probabilities next to 1 lie 6e-8 apart, and so the scores of the top end segment
    would lie up to 0.012 apart; the normal quantile in float64 costs as much as the whole lookup.
    So a region above the middle takes the line of 1 - p instead, and a sign: the score is
    -ndtri(1 - p), where 1 - p keeps float32's relative precision.
    """

    _regions = ("slopes", "intercepts", "signs")

    def __init__(self, knots: np.ndarray, slopes: np.ndarray, intercepts: np.ndarray, signs: np.ndarray):
        super().__init__(knots, slopes, intercepts)
        self.signs = tf.constant(np.reshape(signs, -1))

    @classmethod
    def _of_regions(cls, breaks, slopes, intercepts, at, after) -> "_ScoreLines":
        # The map's value in the middle of each region between breaks.
        middle = np.concatenate([[intercepts[0]], (after[:-1] + at[1:]) / 2, [intercepts[-1]]])
        upper = middle > 0.5
        regions = (
            np.where(upper, -slopes, slopes),
            np.where(upper, 1.0 - intercepts, intercepts),
            np.where(upper, -1.0, 1.0).astype(np.float32),
        )
        return cls(breaks[np.newaxis, :], *(table[np.newaxis, :] for table in regions))

    def __call__(self, x):
        """The normal scores at `x`, a (maps, rows) matrix, as float32."""
        position = self._position(x)
        tail = tf.cast(self._values(x, position), tf.float32)
        return tf.math.ndtri(tail) * tf.gather(self.signs, position)


def interp_1d(x, xp, yp) -> np.ndarray:
    """Piecewise-linear interpolation of `x` through the knots `xp` (sorted) and their values `yp`,
    in float64.

    Below the first knot the result is yp[0]; above the last it continues the last segment.
    (NumPy's `interp` holds the last value instead.)
    """
    x, xp, yp = (np.asarray(a, dtype=np.float64) for a in (x, xp, yp))
    hi = np.minimum(np.searchsorted(xp, x, side="left"), len(xp) - 1)
    lo = np.maximum(hi - 1, 0)
    rise, run = yp[hi] - yp[lo], xp[hi] - xp[lo]
    # Zero where the segment has no width.
    with np.errstate(divide="ignore", invalid="ignore"):
        slope = np.where(run == 0, 0.0, rise / run)
    intercept = yp[hi] - slope * xp[hi]
    return slope * x + intercept


def round_and_cast(x, dtype):
    """Cast `x` to `dtype`, rounding half to even first when `dtype` is an integer dtype."""
    dtype = tf.as_dtype(dtype)
    x = tf.convert_to_tensor(x)
    if dtype.is_integer and x.dtype.is_floating:
        x = tf.round(x)
    return tf.cast(x, dtype)
