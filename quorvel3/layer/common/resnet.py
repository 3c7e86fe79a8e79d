"""Residual network of dense blocks: the encoder and decoder of the variational engine."""
from typing import Any, Callable, Dict, Optional, Union

import tensorflow as tf
from tensorflow import keras

from quorvel3 import utils
from quorvel3.layer.common.kerneltools import fused_activation, layer_norm
from quorvel3.layer.common.layertools import build_sublayer
from quorvel3.layer.common.stackcell import DenseBlock

_NORMALIZATIONS = ("layer", "batch", None)


class _LayerNormalization(keras.layers.LayerNormalization):
    """Keras's layer normalisation over the last axis, in one fused kernel each way.

    Keras computes it with the fused batch-normalisation kernel, one channel per row in NCHW
    layout, which on a CPU takes several times as long, forward and backward, as element-wise
    ops, and those in turn were most of a train step (`kerneltools`). The function, the weights
    and the configuration are the same.
    """

    def call(self, inputs):
        return layer_norm(inputs, self.gamma, self.beta, self.epsilon)


def _check_count(name: str, value, minimum: int) -> None:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, got {value!r} of type {type(value).__name__}.")
    if value < minimum:
        raise ValueError(f"{name} must be at least {minimum}, got {value!r}.")


def _check_arguments(units, n_blocks, layers_per_block, normalization, output_units) -> None:
    """Refuse a shape or normalisation that the network cannot be built with, before Keras sees it."""
    _check_count("units", units, 1)
    _check_count("n_blocks", n_blocks, 0)
    _check_count("layers_per_block", layers_per_block, 1)
    if output_units is not None:
        _check_count("output_units", output_units, 1)
    if normalization not in _NORMALIZATIONS:
        raise ValueError(
            f"normalization must be 'layer', 'batch' or None, got {normalization!r}. "
            "Please choose one of these."
        )


class ResNet(keras.layers.Layer):
    """Residual network of dense blocks mapping (rows, width) to (rows, output width).

    Layout: an input projection to `units` (only where the input width differs), then
    `n_blocks` residual blocks ``x + DenseBlock(norm(x))``, then a final normalisation and
    activation, then an output projection (only where `output_units` differs from `units`).

    Defaults, chosen for a mixed table of some twenty columns:

    - ``units=256``: such a table encodes into some 50 to 300 feature columns (one-hot
      categories, missing-value indicators, quantile values). A width at or above the
      feature width keeps the interactions between columns representable, while encoder
      plus decoder stay near half a million weights and train quickly on a CPU.
    - ``n_blocks=2`` of ``layers_per_block=2``: four hidden layers capture non-linear
      dependencies between columns; the residual paths keep gradients flowing through
      them. Deeper stacks add little on tables and make the decoder ignore the latent.
    - ``normalization="layer"``: layer normalisation behaves the same in training and in
      inference and does not depend on the batch. Batch normalisation would sample with
      statistics gathered on posterior draws while generation feeds prior draws, and its
      statistics drift with small per-worker batches in distributed training. ``"batch"``
      (batch normalisation inside each dense block) and ``None`` are available.
    - ``activation="swish"``: smooth, and unlike ReLU it lets a residual branch subtract
      as well as add, so the residual stream does not only grow; its gradient is never
      exactly zero, which suits the reparameterised latent draws.
    - ``dropout_rate=None``: the latent noise and the divergence term already regularise;
      dropout would blur rare categories.
    - The final normalisation keeps the scale of what the latent means, log-variances and
      output heads read bounded, whatever the depth.

    On a synthetic mixed table of 8 continuous and 12 categorical columns, trained as the
    deep table model trains, these defaults matched or beat batch normalisation, no
    normalisation, ReLU, width 128 and a single block on the fidelity of category
    frequencies and category pairs; a third block gained little for twice the training time.

    Every kernel draws its Glorot normal initialiser seed from ``utils.get_random_seed()``
    while the layer is constructed, in this order: the input projection (drawn even when
    unused, so the count does not depend on the input), ``layers_per_block`` seeds per
    block, then the output projection when there is one. After ``set_random_seed(s)`` two
    networks built the same way therefore start with equal weights.
    """

    def __init__(
        self,
        units: int = 256,
        n_blocks: int = 2,
        layers_per_block: int = 2,
        activation: Union[str, Callable] = "swish",
        normalization: Optional[str] = "layer",
        dropout_rate: Optional[float] = None,
        output_units: Optional[int] = None,
        name: Optional[str] = "ResNet",
        **kwargs,
    ):
        _check_arguments(units, n_blocks, layers_per_block, normalization, output_units)
        super().__init__(name=name, **kwargs)
        self.units = units
        self.n_blocks = n_blocks
        self.layers_per_block = layers_per_block
        self.activation = activation
        self.normalization = normalization
        self.dropout_rate = dropout_rate
        self.output_units = output_units
        # Fixed by build() from the input width; a network is built for one width only.
        self._project_input = True

        self.input_projection = keras.layers.Dense(
            units,
            name=f"{self.name}_InputProjection",
            kernel_initializer=keras.initializers.glorot_normal(seed=utils.get_random_seed()),
        )
        self.norms = []
        self.blocks = []
        for i in range(n_blocks):
            if normalization == "layer":
                self.norms.append(_LayerNormalization(name=f"{self.name}_Norm_{i}"))
            self.blocks.append(
                DenseBlock(
                    units,
                    layers_per_block,
                    activation,
                    name=f"{self.name}_Block_{i}",
                    batch_norm=normalization == "batch",
                    dropout_rate=dropout_rate,
                )
            )
        self.final_norm = None
        if normalization == "layer":
            self.final_norm = _LayerNormalization(name=f"{self.name}_FinalNorm")
        elif normalization == "batch":
            self.final_norm = keras.layers.BatchNormalization(name=f"{self.name}_FinalNorm")
        self.final_activation = keras.layers.Activation(fused_activation(activation), name=f"{self.name}_Activation")
        self.output_projection = None
        if output_units is not None and output_units != units:
            self.output_projection = keras.layers.Dense(
                output_units,
                name=f"{self.name}_OutputProjection",
                kernel_initializer=keras.initializers.glorot_normal(seed=utils.get_random_seed()),
            )

    def call(self, inputs, *args, **kwargs):
        x = self.input_projection(inputs) if self._project_input else inputs
        for i, block in enumerate(self.blocks):
            branch = self.norms[i](x) if self.norms else x
            x = x + block(branch)
        if self.final_norm is not None:
            x = self.final_norm(x)
        x = self.final_activation(x)
        if self.output_projection is not None:
            x = self.output_projection(x)
        return x

    def build(self, input_shape: tf.TensorShape):
        input_shape = tf.TensorShape(input_shape)
        self._project_input = input_shape[-1] != self.units
        shape = input_shape
        if self._project_input:
            shape = build_sublayer(self.input_projection, shape)
        for i, block in enumerate(self.blocks):
            if self.norms:
                build_sublayer(self.norms[i], shape)
            build_sublayer(block, shape)
        if self.final_norm is not None:
            build_sublayer(self.final_norm, shape)
        build_sublayer(self.final_activation, shape)
        if self.output_projection is not None:
            build_sublayer(self.output_projection, shape)
        super().build(input_shape)

    def compute_output_shape(self, input_shape: tf.TensorShape) -> tf.TensorShape:
        width = self.units if self.output_units is None else self.output_units
        return tf.TensorShape(input_shape)[:-1].concatenate([width])

    def get_config(self) -> Dict[str, Any]:
        config = super().get_config()
        config.update(
            {
                "units": self.units,
                "n_blocks": self.n_blocks,
                "layers_per_block": self.layers_per_block,
                "activation": self.activation,
                "normalization": self.normalization,
                "dropout_rate": self.dropout_rate,
                "output_units": self.output_units,
            }
        )
        return config
