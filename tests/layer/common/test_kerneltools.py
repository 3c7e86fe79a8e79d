import numpy as np
import pytest
import tensorflow as tf

from quorvel3.layer.common import kerneltools
from quorvel3.layer.common.resnet import ResNet


def reference_layer_norm(x, gamma, beta, epsilon):
    mean, variance = tf.nn.moments(x, axes=[-1], keepdims=True)
    return tf.nn.batch_normalization(x, mean, variance, offset=beta, scale=gamma, variance_epsilon=epsilon)


def values_and_gradients(function, *inputs):
    """The function's value and the gradients of a loss that weighs every output differently."""
    with tf.GradientTape() as tape:
        tape.watch(inputs)
        y = function(*inputs)
        loss = tf.reduce_sum(tf.sin(y) * tf.reshape(tf.range(tf.size(y), dtype=y.dtype) % 7 - 3, tf.shape(y)))
    return [y, *tape.gradient(loss, inputs)]


def assert_close(actual, expected, tolerance):
    for mine, theirs in zip(actual, expected):
        np.testing.assert_allclose(mine.numpy(), theirs.numpy(), rtol=tolerance, atol=tolerance)


LAYER_NORM_CASES = {
    # (shape, mean, standard deviation): one row, a width of one, several parameter blocks with a
    # partial last one on the caller's thread and on the pool, leading axes, far from zero
    # (cancellation), no rows.
    "one-row": ((1, 5), 0.0, 1.0),
    "width-one": ((9, 1), 2.0, 1.0),
    "blocks": ((130, 256), 0.5, 3.0),
    "blocks-on-the-pool": ((300, 256), 0.5, 3.0),
    "rank-three": ((2, 5, 6), -1.0, 0.5),
    "far-from-zero": ((40, 32), 1e4, 1.0),
    "no-rows": ((0, 4), 0.0, 1.0),
}


@pytest.mark.parametrize("shape, mean, stddev", LAYER_NORM_CASES.values(), ids=LAYER_NORM_CASES.keys())
def test_layer_norm_and_its_gradients_are_the_exact_ones(shape, mean, stddev):
    x = tf.random.normal(shape, mean=mean, stddev=stddev, seed=1)
    gamma = tf.random.normal(shape[-1:], seed=2)
    beta = tf.random.normal(shape[-1:], seed=3)
    fused = values_and_gradients(lambda *args: kerneltools.layer_norm(*args, 1e-3), x, gamma, beta)
    # In float64. Far from zero, float32 rounds the inputs to a thousandth of their spread, which
    # bounds any float32 result (one that took the mean of squares would be off by whole units).
    as64 = [tf.cast(t, tf.float64) for t in (x, gamma, beta)]
    expected = values_and_gradients(lambda *args: reference_layer_norm(*args, 1e-3), *as64)
    assert [t.shape for t in fused] == [t.shape for t in expected]
    assert_close([tf.cast(t, tf.float64) for t in fused], expected, 2e-4 if mean < 1e3 else 5e-2)


@pytest.mark.parametrize("rows", [3, 9000], ids=["on-the-callers-thread", "on-the-pool"])
def test_swish_and_its_gradient_are_the_op_by_op_ones(rows):
    x = tf.constant([[-100.0, -20.0, -1.5, -1e-3, 0.0, 1e-3, 0.7, 20.0, 100.0]] * rows) + tf.random.normal((rows, 9), seed=4)
    # Values reach 100, where float32 keeps about five decimals.
    assert_close(values_and_gradients(kerneltools.swish, x), values_and_gradients(tf.nn.silu, x), 1e-4)


def test_nan_and_infinity_pass_through_as_op_by_op():
    x = tf.constant([[1.0, np.nan, 2.0], [1.0, 2.0, 4.0], [np.inf, 1.0, 0.0]])
    ones, zeros = tf.ones(3), tf.zeros(3)
    np.testing.assert_array_equal(
        np.isnan(kerneltools.layer_norm(x, ones, zeros, 1e-3).numpy()),
        np.isnan(reference_layer_norm(x, ones, zeros, 1e-3).numpy()),
    )
    np.testing.assert_allclose(kerneltools.swish(x).numpy(), tf.nn.silu(x).numpy(), rtol=1e-6)


@pytest.mark.parametrize("where", ["xla", "float64"])
def test_op_by_op_where_the_kernels_cannot_run(where):
    dtype = tf.float64 if where == "float64" else tf.float32
    x = tf.random.normal((6, 4), seed=5, dtype=dtype)
    gamma, beta = tf.constant([1.0, 2.0, 0.5, -1.0], dtype), tf.constant([0.0, 1.0, -1.0, 2.0], dtype)

    def both(x):
        return kerneltools.layer_norm(x, gamma, beta, 1e-3), kerneltools.swish(x)

    run = tf.function(both, jit_compile=True) if where == "xla" else both
    normalised, activated = run(x)
    assert normalised.dtype == activated.dtype == dtype
    assert_close([normalised, activated], [reference_layer_norm(x, gamma, beta, 1e-3), tf.nn.silu(x)], 1e-5)


def test_a_parameter_of_another_width_is_refused():
    with pytest.raises(tf.errors.InvalidArgumentError, match="gamma must be a vector of the input's width 3"):
        kerneltools.layer_norm(tf.ones((2, 3)), tf.ones(4), tf.zeros(3), 1e-3)


def test_the_networks_run_the_kernels():
    net = ResNet(name="net", units=8, n_blocks=1, layers_per_block=2)
    graph = tf.function(net).get_concrete_function(tf.TensorSpec((None, 3))).graph
    kinds = {op.type for op in graph.get_operations()}
    assert {"QuorvelLayerNorm", "QuorvelSwish"} <= kinds and "Sigmoid" not in kinds
    assert kerneltools.fused_activation("swish") is kerneltools.fused_activation(tf.keras.activations.swish)
    assert kerneltools.fused_activation("relu") == "relu"


ADAM_SHAPES = [(3, 4), (5,), (), (0, 2), (300, 256)]


@pytest.mark.parametrize("clipnorm", [0.0, 1.0, 1e4], ids=["no-clipping", "clipped", "within-the-norm"])
def test_clipped_adam_is_adam_on_each_clipped_gradient(clipnorm):
    rng = np.random.default_rng(0)
    start = [[rng.normal(size=shape).astype(np.float32) for shape in ADAM_SHAPES] for _ in range(3)]
    gradients = [3 * rng.normal(size=shape).astype(np.float32) for shape in ADAM_SHAPES]
    variables, momentums, velocities = [[tf.Variable(value) for value in values] for values in start]
    velocities = [tf.Variable(np.abs(velocity.numpy())) for velocity in velocities]
    # A read taken before the update keeps its values (the kernel copies a buffer still held).
    held = variables[0].value()
    kerneltools.apply_clipped_adam(variables, momentums, velocities, gradients, 0.9**3, 0.999**3, 0.01, 0.9, 0.999, 1e-7, clipnorm)
    alpha = 0.01 * np.sqrt(1 - 0.999**3) / (1 - 0.9**3)
    for index, gradient in enumerate(gradients):
        g = gradient.astype(np.float64)
        if clipnorm:
            g = g * clipnorm / max(np.sqrt(np.sum(g * g)), clipnorm)
        m = start[1][index] + (g - start[1][index]) * 0.1
        v = np.abs(start[2][index]) + (g * g - np.abs(start[2][index])) * 0.001
        w = start[0][index] - m * alpha / (np.sqrt(v) + 1e-7)
        for actual, expected in [(variables[index], w), (momentums[index], m), (velocities[index], v)]:
            np.testing.assert_allclose(actual.numpy(), expected, rtol=1e-5, atol=1e-6)
    np.testing.assert_array_equal(held.numpy(), start[0][0])


def test_clipped_adam_refuses_a_gradient_of_another_shape():
    variables = [tf.Variable(tf.zeros((2, 3))) for _ in range(3)]
    with pytest.raises(tf.errors.InvalidArgumentError, match="float32 of one shape"):
        kerneltools.apply_clipped_adam(*[[v] for v in variables], [tf.ones((3, 2))], 0.9, 0.999, 0.01, 0.9, 0.999, 1e-7, 1.0)
