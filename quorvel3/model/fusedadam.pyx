"""Keras's Adam with per-variable norm clipping, applied in a few ops per variable.

Keras's Adam writes its update and its clipping op by op for every variable: about 54 ops each,
which for a model of a few dozen variables is most of a train step's graph, and for a wide
table's hundreds of heads most of the seconds spent tracing and optimising it before the first
step. Here the scalars of a step (learning rate, bias corrections) are computed once, the
variables' norms are gathered into one vector and clipped together, and each variable's update
is TensorFlow's fused Adam kernel, which computes Keras's formula: one op per variable. Where a
process holds one replica of the variables (no distribution strategy, or one device of a worker
under the multi-worker strategy) even that is one kernel for the clipping and the updates of all
the variables (`kerneltools.apply_clipped_adam`): a wide table's 734 variables took some 4,400 ops
otherwise.
"""
import tensorflow as tf

from quorvel3.layer.common import kerneltools


class FusedAdam(tf.keras.optimizers.Adam):
    """`tf.keras.optimizers.Adam` whose step is built from fused ops; its settings and results are Adam's.

    Keras's optimizer has no public hook for its clipping or its update step: these two private
    methods are the ones its own `apply_gradients` calls (Keras 2.15, pinned).
    """

    def _clips_with_update(self, grads) -> bool:
        """Whether the clipping by norm waits for the update: for dense gradients it does (a sparse
        one keeps Keras's own clipping)."""
        return bool(self.clipnorm and self.clipnorm > 0) and not any(isinstance(g, tf.IndexedSlices) for g in grads)

    def _clip_gradients(self, grads):
        if self._clips_with_update(grads):
            return grads
        return super()._clip_gradients(grads)

    def _clip_by_norm(self, grads):
        # Keras has dropped the missing gradients by now. `tf.clip_by_norm`'s rule:
        # g * clipnorm / max(norm, clipnorm), which leaves a gradient within the norm unchanged.
        norms = tf.sqrt(tf.stack([tf.reduce_sum(tf.square(g)) for g in grads]))
        scales = tf.unstack(self.clipnorm / tf.maximum(norms, self.clipnorm), num=len(grads))
        return [g * scale for g, scale in zip(grads, scales)]

    def _in_one_kernel(self, distribution, grads_and_vars) -> bool:
        """Whether one kernel updates every variable: dense float32 gradients, outside an XLA program,
        of variables that have one replica in this process.

        Under a strategy with one device here, the gradients have been all-reduced by now and every
        worker applies the same update to its own copy, as the strategy's per-variable update does.
        """
        if tf.distribute.has_strategy() and len(distribution.extended.worker_devices) != 1:
            return False
        return all(
            not isinstance(gradient, (tf.IndexedSlices, tf.distribute.DistributedValues))
            and variable.dtype == tf.float32
            and getattr(variable, "_unique_id", None) is not None
            and kerneltools.fusable(gradient)
            for gradient, variable in grads_and_vars
        )

    def _distributed_apply_gradients_fn(self, distribution, grads_and_vars, **kwargs):
        grads_and_vars = list(grads_and_vars)
        gradients = [gradient for gradient, _ in grads_and_vars]
        variables = [variable for _, variable in grads_and_vars]
        clip = self._clips_with_update(gradients)
        plain = not (self.amsgrad or self.use_ema)
        one_kernel = plain and bool(grads_and_vars) and self._in_one_kernel(distribution, grads_and_vars)
        if clip and not one_kernel:
            grads_and_vars = list(zip(self._clip_by_norm(gradients), variables))
        if not plain:
            return super()._distributed_apply_gradients_fn(distribution, grads_and_vars, **kwargs)
        # The variables are float32, as the scalars are cast for Keras's update.
        local_step = tf.cast(self.iterations + 1, tf.float32)
        beta_1_power = tf.pow(tf.cast(self.beta_1, tf.float32), local_step)
        beta_2_power = tf.pow(tf.cast(self.beta_2, tf.float32), local_step)
        lr = tf.cast(self.learning_rate, tf.float32)
        beta_1 = tf.constant(self.beta_1, tf.float32)
        beta_2 = tf.constant(self.beta_2, tf.float32)
        epsilon = tf.constant(self.epsilon, tf.float32)
        if one_kernel:
            indices = [self._index_dict[self._var_key(variable)] for variable in variables]

            def local(values):
                # This replica's copy of each variable (the variable itself without a strategy).
                return [distribution.experimental_local_results(value)[0] for value in values]

            update = kerneltools.apply_clipped_adam(
                local(variables),
                local(self._momentums[index] for index in indices),
                local(self._velocities[index] for index in indices),
                gradients,
                beta_1_power,
                beta_2_power,
                lr,
                beta_1,
                beta_2,
                epsilon,
                self.clipnorm if clip else 0.0,
            )
            with tf.control_dependencies([update] if update is not None else []):
                return self.iterations.assign_add(1)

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
