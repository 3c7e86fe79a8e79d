"""Two rules every layer of the network follows: attributes kept out of Keras' tracking, sub-layers built in scope."""
import tensorflow as tf


def keep_untracked(layer, name: str, value) -> None:
    """Set `layer.<name>` to the very `value`, out of Keras' attribute tracking.

    Keras wraps list and dict attributes of layers in tracking wrappers, so the attribute
    would be neither the caller's object nor of its exact type; `object.__setattr__` is the
    only way found to keep both. A layer kept this way is not tracked: its weights are not
    collected; nor are the resources of a lookup table or a compiled function kept as a cache.
    It works before the layer's own `__init__` has run, where Keras' assignment cannot yet.
    """
    object.__setattr__(layer, name, value)


def build_sublayer(layer, input_shape) -> tf.TensorShape:
    """Build `layer` for `input_shape` and return its output shape.

    Its weights are named under the sub-layer's own scope, as Keras does when a layer is
    built on its first call.
    """
    with tf.name_scope(layer.name):
        layer.build(input_shape=input_shape)
    return tf.TensorShape(layer.compute_output_shape(input_shape=input_shape))
