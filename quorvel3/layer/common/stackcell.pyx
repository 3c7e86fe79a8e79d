"""A stack of equally wide, seeded fully connected layers."""
from typing import Any, Callable, Dict, Optional, Union

import tensorflow as tf
from tensorflow import keras

from quorvel3 import utils
from quorvel3.layer.common.kerneltools import fused_activation
from quorvel3.layer.common.layertools import build_sublayer


class DenseBlock(keras.layers.Layer):
    """A block of densely connected layers."""

    def __init__(
        self,
        units: int,
        n_layers: int,
        activation: Union[str, Callable],
        name: Optional[str] = "DenseBlock",
        batch_norm: Optional[bool] = True,
        dropout_rate: Optional[float] = None,
        **kwargs,
    ):
        super().__init__(name=name, **kwargs)
        self.units = units
        self.n_layers = n_layers
        self.activation = activation
        self.batch_norm = batch_norm
        self.dropout_rate = dropout_rate
        # With batch normalisation in front, a bias would only duplicate its offset.
        use_bias = not batch_norm

        self.layers = []
        for i in range(n_layers):
            if batch_norm:
                self.layers.append(keras.layers.BatchNormalization())
            if dropout_rate is not None:
                self.layers.append(keras.layers.Dropout(rate=dropout_rate))
            self.layers.append(
                keras.layers.Dense(
                    units=units,
                    name=f"{self.name}_Dense_{i}",
                    activation=fused_activation(activation),
                    use_bias=use_bias,
                    kernel_initializer=keras.initializers.glorot_normal(
                        seed=utils.get_random_seed()
                    ),
                )
            )

    def call(self, inputs, *args, **kwargs):
        x = inputs
        for layer in self.layers:
            x = layer(x)
        return x

    def build(self, input_shape: tf.TensorShape):
        shape = input_shape
        for layer in self.layers:
            shape = build_sublayer(layer, shape)
        super().build(input_shape)

    def get_config(self) -> Dict[str, Any]:
        config = super().get_config()
        config.update(
            {
                "units": self.units,
                "n_layers": self.n_layers,
                "activation": self.activation,
                "batch_norm": self.batch_norm,
                "dropout_rate": self.dropout_rate,
            }
        )
        return config
