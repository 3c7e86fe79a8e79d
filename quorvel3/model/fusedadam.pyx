"""Keras's Adam with per-variable norm clipping, applied in a few ops per variable.

Keras's Adam writes its update and its clipping op by op for every variable: about 54 ops each,
which for a model of a few dozen variables is most of a train step's graph, and for a wide
table's hundreds of heads most of the seconds spent tracing and optimising it before the first
step. Here the scalars of a step (learning rate, bias corrections) are computed once, the
variables' norms are gathered into one vector and clipped together, and each variable's update
is TensorFlow's fused Adam kernel, which computes Keras's formula: one op per variable.
"""
import tensorflow as tf


class FusedAdam(tf.keras.optimizers.Adam):
    """`tf.keras.optimizers.Adam` whose step is built from fused ops; its settings and results are Adam's.

    Keras's optimizer has no public hook for its clipping or its update step: these two private
    methods are the ones its own `apply_gradients` calls (Keras 2.15, pinned).
    """

    def _clip_gradients(self, grads):
        # Dense gradients only: the clip of a sparse one keeps Keras's own form.
        if not (self.clipnorm and self.clipnorm > 0) or any(isinstance(g, tf.IndexedSlices) for g in grads):
            return super()._clip_gradients(grads)
        # Keras has dropped the missing gradients by now. `tf.clip_by_norm`'s rule:
        # g * clipnorm / max(norm, clipnorm), which leaves a gradient within the norm unchanged.
        norms = tf.sqrt(tf.stack([tf.reduce_sum(tf.square(g)) for g in grads]))
        scales = tf.unstack(self.clipnorm / tf.maximum(norms, self.clipnorm), num=len(grads))
        return [g * scale for g, scale in zip(grads, scales)]

    def _distributed_apply_gradients_fn(self, distribution, grads_and_vars, **kwargs):
        if self.amsgrad or self.use_ema:
            return super()._distributed_apply_gradients_fn(distribution, grads_and_vars, **kwargs)
        # The variables are float32, as the scalars are cast for Keras's update.
        local_step = tf.cast(self.iterations + 1, tf.float32)
        beta_1_power = tf.pow(tf.cast(self.beta_1, tf.float32), local_step)
        beta_2_power = tf.pow(tf.cast(self.beta_2, tf.float32), local_step)
        lr = tf.cast(self.learning_rate, tf.float32)
        beta_1 = tf.constant(self.beta_1, tf.float32)
        beta_2 = tf.constant(self.beta_2, tf.float32)
        epsilon = tf.constant(self.epsilon, tf.float32)

        def apply(variable, gradient):
            if getattr(variable, "_unique_id", None) is None:
                # As Keras: a variable without an id (while the model is saved) is left alone.
                return None
            if isinstance(gradient, tf.IndexedSlices) or variable.dtype != tf.float32:
                return self._update_step(gradient, variable)
            index = self._index_dict[self._var_key(variable)]
            return tf.raw_ops.ResourceApplyAdam(
                var=variable.handle,
                m=self._momentums[index].handle,
                v=self._velocities[index].handle,
                beta1_power=beta_1_power,
                beta2_power=beta_2_power,
                lr=lr,
                beta1=beta_1,
                beta2=beta_2,
                epsilon=epsilon,
                grad=gradient,
            )

        for gradient, variable in grads_and_vars:
            distribution.extended.update(variable, apply, args=(gradient,), group=False)
        return self.iterations.assign_add(1)
