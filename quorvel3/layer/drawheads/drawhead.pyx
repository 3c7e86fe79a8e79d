"""Abstract base of the layers that turn a head's prediction into generated feature values."""
from typing import Optional

import numpy as np
import tensorflow as tf

from quorvel3.layer.common.layertools import keep_untracked


class SamplingLayer(tf.keras.layers.Layer):
    """Generates the values of one feature from its head's output.

    A layer that draws (`draws`) takes one uniform number in [0, 1) per row: given as
    `uniform`, of shape (rows, 1), or else drawn from its seed (or the global generator).
    Drawing from given uniforms makes the layer a pure function of its inputs, which a
    compiled sampling program can run unchanged.
    """

    draws = False

    def __init__(self, sampling_name: str, dtype=None, **kwargs):
        # Further keywords are dropped: the layer name always follows the feature name.
        super().__init__(name=sampling_name + "_SamplingLayer", dtype=dtype)
        self.sampling_name = sampling_name

    def call(self, inputs, *args, **kwargs):
        raise NotImplementedError

    @classmethod
    def from_meta(cls, meta):
        raise NotImplementedError


class DrawingLayer(SamplingLayer):
    """A sampling layer that draws: `draw` turns the head's output and one uniform per row into
    values; the uniforms are the given ones or else drawn from the layer's `seed` pair.

    `draw` reads each row's slots on the last axis alone, with the uniform of the same place, so
    it takes inputs of any rank: (rows, k) with uniforms (rows, 1) give (rows,), and (rows, g, k)
    with (rows, g, 1) give (rows, g), which `draw_alike` uses.
    """

    draws = True

    def __init__(self, sampling_name: str, seed: Optional[list] = None, **kwargs):
        # The very list is handed to the stateless draws.
        keep_untracked(self, "seed", seed)
        super().__init__(sampling_name, **kwargs)

    def call(self, inputs, uniform=None, *args, **kwargs):
        if uniform is None:
            uniform = row_uniforms(inputs, self.seed)
        # Given uniforms come in float32 whatever the layer's dtype.
        return self.draw(inputs, tf.cast(uniform, inputs.dtype))

    def draw(self, inputs, uniform):
        raise NotImplementedError

    def draw_alike(self, inputs: list, uniforms: list) -> list:
        """What layers of this one's class and dtype draw from each of `inputs`, heads' outputs of
        one width, and the given uniforms of the same place in `uniforms`, in one draw of them all.

        A table has hundreds of such layers, and a draw is a dozen ops: one draw per layer makes
        a sampling program of thousands of ops, whose tracing and first run take seconds. The
        inputs are stacked along a middle axis, which no op of a draw reduces over, so every
        feature gets the very values its own layer's draw would give.
        """
        stacked = tf.stack(inputs, axis=1)
        # As calling a layer casts its floating inputs to its compute dtype.
        compute_dtype = tf.as_dtype(self.compute_dtype)
        if compute_dtype.is_floating and stacked.dtype.is_floating:
            stacked = tf.cast(stacked, compute_dtype)
        drawn = self.draw(stacked, tf.cast(tf.stack(uniforms, axis=1), stacked.dtype))
        return tf.unstack(drawn, axis=1)

    @classmethod
    def from_meta(cls, meta, seed: Optional[list] = None):
        return cls(sampling_name=meta.name, seed=seed)


def row_uniforms(inputs, seed: Optional[list]):
    """One uniform number in [0, 1) per row of `inputs`, shape (rows, 1): stateless under `seed`.

    Drawn in the inputs' dtype, the layer's compute dtype (float32 by default, float16 under mixed
    precision), since the draw multiplies or compares them with the inputs.
    """
    shape = tf.stack([tf.shape(inputs)[0], 1])
    if seed is None:
        return tf.random.uniform(shape, dtype=inputs.dtype)
    return tf.random.stateless_uniform(shape, seed=seed, dtype=inputs.dtype)


def draw_slots(probabilities, dtype, uniform):
    """One slot index per row, drawn from the rows' (unnormalised) probabilities on the last axis:
    shape (..., 1) for probabilities of shape (..., k).

    The slot is found by inverting the row's cumulative mass at its uniform number `uniform`
    (shape (..., 1)): slot k is drawn for a uniform in [F(k-1), F(k)) of the normalised
    cumulative mass F, so a slot without mass is never drawn. A row without positive mass
    (every slot underflowed to zero, or NaN) has no defined draw; it draws every slot with
    equal probability instead.
    """
    total = tf.reduce_sum(probabilities, axis=-1, keepdims=True)
    drawable = total > 0
    probabilities = tf.where(drawable, probabilities, tf.ones_like(probabilities))
    cumulative = tf.math.cumsum(probabilities, axis=-1)
    threshold = uniform * cumulative[..., -1:]
    slots = tf.reduce_sum(tf.cast(cumulative <= threshold, dtype), axis=-1, keepdims=True)
    # A uniform rounded up to the last cumulative mass would count every slot.
    return tf.minimum(slots, tf.cast(tf.shape(probabilities)[-1] - 1, dtype))


def fit_slot_weights(probabilities, target, row_weights=None, tolerance: float = 1e-4, max_rounds: int = 200):
    """A weight per slot such that drawing slot k of row r with probability proportional to
    `w[k] * probabilities[r, k]` draws each slot, over the rows, as often as `target` says.

    `probabilities` (rows, slots) are a head's outputs on rows of latent noise, `target` the slots'
    shares in the training table, `row_weights` (rows,) how much each row counts (the probability
    that its value is present, for a category head). Multiplying a row's probabilities by one
    weight per slot keeps every ratio between rows, so what the rows' latents say about a slot is
    kept; only the slots' overall shares move. Found by proportional fitting: each round scales
    the weights by the target over the shares they give. Returns float64 weights, the largest 1;
    a slot with no share in the table gets weight 0 and is never drawn.
    """
    p = np.asarray(probabilities, dtype=np.float64)
    target = np.asarray(target, dtype=np.float64)
    target = target / target.sum()
    if row_weights is None:
        row_weights = np.ones(len(p))
    row_weights = np.asarray(row_weights, dtype=np.float64)
    row_weights = row_weights / row_weights.sum()
    weights = np.where(target > 0, 1.0, 0.0)
    for _ in range(max_rounds):
        shares = _drawn_shares(p, weights, row_weights)
        if np.abs(shares - target).max() < tolerance:
            break
        # A slot the rows never give mass to cannot be raised; its weight stays.
        weights = weights * np.where(shares > 0, target / np.maximum(shares, 1e-300), 1.0)
        weights = weights / weights.max()
    return weights


def _drawn_shares(p, weights, row_weights):
    """The share of draws of each slot when row r draws slot k in proportion to weights[k] * p[r, k]."""
    scaled = p * weights
    totals = scaled.sum(axis=1)
    empty = totals <= 0
    # A row without mass draws every slot alike, as `draw_slots` does.
    shares = np.where(empty, 0.0, row_weights / np.where(empty, 1.0, totals)) @ scaled
    return shares + row_weights[empty].sum() / p.shape[1]
