import numpy as np
import pytest
import tensorflow as tf

from quorvel3.model.fusedadam import FusedAdam


def _train(optimizer, scale: float, steps: int, lowered_at, strategy=None, run=None, jit_compile=False):
    """Weights and optimizer variables of a small seeded network after `steps` steps of `optimizer`,
    under `strategy` if one is given, in an XLA program if `jit_compile`.

    The targets' `scale` sets the gradients' norms, beyond the clipping norm or within it.
    """
    if strategy is not None:
        with strategy.scope():
            return _train(optimizer, scale, steps, lowered_at, run=strategy.run, jit_compile=jit_compile)
    inputs = tf.keras.Input((4,))
    hidden = tf.keras.layers.Dense(8, activation="tanh", kernel_initializer=tf.keras.initializers.GlorotNormal(3))(inputs)
    outputs = tf.keras.layers.Dense(2, kernel_initializer=tf.keras.initializers.GlorotNormal(4))(hidden)
    model = tf.keras.Model(inputs, outputs)
    x = tf.random.stateless_normal((32, 4), seed=(1, 2))
    y = tf.random.stateless_normal((32, 2), seed=(3, 4)) * scale
    optimizer.build(model.trainable_variables)

    def replica_step():
        with tf.GradientTape() as tape:
            loss = tf.reduce_mean(tf.square(model(x) - y))
        optimizer.minimize(loss, model.trainable_variables, tape=tape)

    step = tf.function(lambda: run(replica_step) if run else replica_step(), autograph=False, jit_compile=jit_compile)
    for index in range(steps):
        if index == lowered_at:
            # As the plateau callback lowers it between epochs.
            optimizer.learning_rate = 0.0005
        step()
    return [w.numpy() for w in model.weights], [v.numpy() for v in optimizer.variables]


@pytest.mark.parametrize(
    "strategy", [None, "one-device", "xla"],
    ids=["in-one-kernel", "in-one-kernel-under-a-strategy", "per-variable-in-an-xla-program"],
)
@pytest.mark.parametrize(
    "scale, clipnorm, lowered_at",
    [(30.0, 1.0, None), (0.01, 1.0, None), (0.01, 5.0, None), (30.0, 1.0, 3), (0.01, None, None)],
    ids=["all-gradients-clipped", "some-gradients-clipped", "gradients-within-the-norm", "lowered-learning-rate", "no-clipping"],
)
def test_fused_adam_trains_as_keras_adam_with_clipnorm(scale, clipnorm, lowered_at, strategy):
    jit_compile = strategy == "xla"
    strategy = tf.distribute.OneDeviceStrategy("/cpu:0") if strategy == "one-device" else None
    expected = _train(tf.keras.optimizers.Adam(learning_rate=0.01, clipnorm=clipnorm), scale, 6, lowered_at)
    actual = _train(FusedAdam(learning_rate=0.01, clipnorm=clipnorm), scale, 6, lowered_at, strategy, jit_compile=jit_compile)
    for expected_values, actual_values in zip(expected, actual, strict=True):
        for e, a in zip(expected_values, actual_values, strict=True):
            np.testing.assert_allclose(a, e, rtol=1e-5, atol=1e-6)


def test_fused_adam_update_is_a_fraction_of_keras_graph():
    """The update's ops are most of what tracing and graph optimisation cost before the first epoch."""

    def ops(optimizer):
        variables = [tf.Variable(tf.ones((3, 3)) * i) for i in range(20)]

        def step():
            with tf.GradientTape() as tape:
                loss = tf.add_n([tf.reduce_sum(v * v) for v in variables])
            gradients = tape.gradient(loss, variables)
            if optimizer is not None:
                optimizer.apply_gradients(zip(gradients, variables))

        if optimizer is not None:
            optimizer.build(variables)
        return [op.type for op in tf.function(step, autograph=False).get_concrete_function().graph.get_operations()]

    gradient_ops = len(ops(None))
    fused = ops(FusedAdam(clipnorm=1.0))
    keras_ops = len(ops(tf.keras.optimizers.Adam(clipnorm=1.0))) - gradient_ops
    assert (len(fused) - gradient_ops) * 5 < keras_ops
    # The clipping and the update of all the variables: one kernel.
    assert fused.count("QuorvelApplyClippedAdam") == 1 and "ResourceApplyAdam" not in fused
