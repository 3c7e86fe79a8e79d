"""Layer normalisation and swish as one TensorFlow kernel each way, with their gradients, and
Adam's clipped update of many variables as one kernel.

The kernels (`fusedkernels.cc`, a TensorFlow op library built beside this module) replace the
element-wise ops that these functions are otherwise written in: on the bundled benchmark table
the normalisations and activations were most of a train step's time, and on a wide table the
update's ops per variable most of its graph (bench/README.md, "Models"). Float32 tensors only,
and not inside an XLA program, which cannot compile a kernel of its own: there, and for other
dtypes, the layer functions are written in TensorFlow's ops, with the same results to float
rounding, and the optimizer updates variable by variable.
"""
import functools
import os

import tensorflow as tf
from tensorflow.python.framework import ops
from tensorflow.python.ops import control_flow_util


@functools.lru_cache(maxsize=None)
def _kernels():
    # Loaded on first use: importing the package must leave TensorFlow's runtime alone.
    return tf.load_op_library(os.path.join(os.path.dirname(__file__), "fusedkernels.ops"))


@ops.RegisterGradient("QuorvelLayerNorm")
def _layer_norm_gradient(op, dy, dmean, dinv_std):
    # The row statistics are by-products that no caller differentiates.
    return _kernels().quorvel_layer_norm_grad(dy, op.inputs[0], op.inputs[1], op.outputs[1], op.outputs[2])


@ops.RegisterGradient("QuorvelSwish")
def _swish_gradient(op, dy):
    return _kernels().quorvel_swish_grad(dy, op.inputs[0])


def fusable(x) -> bool:
    """Whether the kernels can take `x` where the graph is being built."""
    return x.dtype == tf.float32 and not control_flow_util.GraphOrParentsInXlaContext(ops.get_default_graph())


def layer_norm(x, gamma, beta, epsilon: float):
    """`x` normalised over its last axis, `(x - mean) / sqrt(variance + epsilon)`, times `gamma` plus `beta`."""
    x = tf.convert_to_tensor(x)
    gamma = tf.convert_to_tensor(gamma, dtype=x.dtype)
    beta = tf.convert_to_tensor(beta, dtype=x.dtype)
    if fusable(x):
        return _kernels().quorvel_layer_norm(x, gamma, beta, epsilon=epsilon)[0]
    mean, variance = tf.nn.moments(x, axes=[-1], keepdims=True)
    return tf.nn.batch_normalization(x, mean, variance, offset=beta, scale=gamma, variance_epsilon=epsilon)


def swish(x):
    """`x * sigmoid(x)`."""
    x = tf.convert_to_tensor(x)
    if fusable(x):
        return _kernels().quorvel_swish(x)
    return tf.nn.silu(x)


def fused_activation(activation):
    """`swish` for Keras's swish, named or given as its function; any other activation as it is."""
    if activation == "swish" or activation is tf.keras.activations.swish:
        return swish
    return activation


def apply_clipped_adam(variables, momentums, velocities, gradients, beta_1_power, beta_2_power, lr, beta_1, beta_2,
                       epsilon, clipnorm):
    """Adam's update of every variable from its gradient, scaled first to at most `clipnorm` in norm
    (no scaling where `clipnorm` is 0): one op for all the variables, their moments updated in place.

    The scalars are float32 tensors or numbers; the variables, moments and gradients float32, of
    one shape each.
    """
    scalars = [tf.cast(value, tf.float32) for value in (beta_1_power, beta_2_power, lr, beta_1, beta_2, epsilon, clipnorm)]
    return _kernels().quorvel_apply_clipped_adam(
        [variable.handle for variable in variables],
        [momentum.handle for momentum in momentums],
        [velocity.handle for velocity in velocities],
        list(gradients),
        *scalars,
    )
