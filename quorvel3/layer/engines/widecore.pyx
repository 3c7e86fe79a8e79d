"""Variational autoencoder engine of the deep table model, and the feature dtype."""
from typing import Any, Dict, Optional

import tensorflow as tf
from tensorflow import keras

from quorvel3 import utils
from quorvel3.layer.common.layertools import build_sublayer, keep_untracked
from quorvel3.layer.common.resnet import ResNet

DEFAULT_TF_DTYPE = tf.float32

# Shards of a training batch's rows that pass through the encoder and decoder side by side. One pass
# of 1,024 rows is a chain of ops each too small to keep the cores busy: the step ran about one and
# a half ops at a time, each waking the thread pool. Shards are independent chains that the executor
# runs at once. With the fused kernels each shard adds some 180 ops to the step. bench/bench_models.py
# on the shared 15-core machine, load 3 to 6: one pass 20,733 rows/s, 4 shards 26,254 to 28,611,
# 6 shards 28,543 to 32,663, 8 shards 30,634 to 34,899; the bundled table's first epoch line about a
# second later at 8 shards (bench/README.md, "Models").
TRAINING_SHARDS = 8


def _update_mean_metric(layer, value, name: str) -> None:
    """`layer.add_metric(value, name=name, aggregation="mean")` without reading the metric afterwards.

    Keras's reads the running mean after updating it, for a result that is discarded; under the
    multi-worker strategy that read is an all-reduce of the metric's variables in every step.
    """
    metric = next((metric for metric in layer._metrics if metric.name == name), None)
    if metric is None:
        layer.add_metric(value, name=name, aggregation="mean")
    else:
        metric.update_state(value)


class HighDimEngine(keras.layers.Layer):
    """Variational AutoEncoder."""

    def __init__(
        self,
        name: str = "HighDimEngine",
        latent_dim: int = 32,
        encoder_kwargs: Optional[dict] = None,
        decoder_kwargs: Optional[dict] = None,
        **kwargs,
    ):
        super().__init__(name=name, **kwargs)
        self.latent_dim = latent_dim
        encoder_options = dict(encoder_kwargs or {})
        decoder_options = dict(decoder_kwargs or {})

        self.encoder = ResNet(
            name=encoder_options.pop("name", name + "_ResNetEncoder"), **encoder_options
        )
        self.dense_mean = keras.layers.Dense(latent_dim)
        self.dense_log_var = keras.layers.Dense(latent_dim)
        # Drawn between the two networks: their own seed draws come before and after it.
        seed = utils.get_random_seed()
        self.random_generator = tf.random.Generator.from_seed(
            seed=seed, alg=tf.random.Algorithm.PHILOX
        )
        self.decoder = ResNet(
            name=decoder_options.pop("name", name + "_ResNetDecoder"), **decoder_options
        )

    def call(self, inputs, training=None):
        """The decoder's output of the inputs' latent draws; the divergence is added as a loss.

        In training the rows pass through the networks in `TRAINING_SHARDS` independent shards;
        every row is computed as in one pass, from the same draw of noise. Not with batch
        normalisation, whose statistics in training are those of all the rows that pass at once.
        """
        rows = tf.shape(inputs)[0]
        per_row = all(network.normalization != "batch" for network in (self.encoder, self.decoder))
        sizes = _shard_sizes(rows, TRAINING_SHARDS if training and per_row else 1)
        parts = tf.split(inputs, sizes, num=len(sizes)) if len(sizes) > 1 else [inputs]
        encoded = [self.encoder(part) for part in parts]
        z_means = [self.dense_mean(x) for x in encoded]
        z_log_vars = [self.dense_log_var(x) for x in encoded]
        epsilon = self.random_generator.normal(shape=(rows, self.latent_dim), dtype=self.compute_dtype)
        epsilons = tf.split(epsilon, sizes, num=len(sizes)) if len(sizes) > 1 else [epsilon]
        decoded = [
            self.decoder(z_mean + tf.exp(0.5 * z_log_var) * noise)
            for z_mean, z_log_var, noise in zip(z_means, z_log_vars, epsilons)
        ]
        kl_loss = self.calculate_kl_loss(_joined(z_means), _joined(z_log_vars))
        self.add_loss(kl_loss)
        _update_mean_metric(self, kl_loss, "kl_loss")
        return _joined(decoded)

    def build(self, input_shape: tf.TensorShape):
        encoded_shape = build_sublayer(self.encoder, input_shape)
        latent_shape = build_sublayer(self.dense_mean, encoded_shape)
        build_sublayer(self.dense_log_var, encoded_shape)
        build_sublayer(self.decoder, latent_shape)
        super().build(input_shape)

    def sample(self, num_rows: int, seed: Optional[int] = None):
        if not seed:
            seed = utils.get_random_seed()
        generator = tf.random.Generator.from_seed(seed=seed, alg=tf.random.Algorithm.PHILOX)
        noise = generator.normal(shape=(num_rows, self.latent_dim), dtype=DEFAULT_TF_DTYPE)
        return self._decode(noise)

    def _decode(self, noise):
        """The decoder's output for `noise`, through one compiled program per padded row count.

        XLA fuses the decoder's normalisations and activations, which decode about three times
        as fast as op by op; padding the rows to a power of two (at least 1,024) keeps the number
        of programs it compiles small. The decoder treats rows independently, so padding rows
        changes none of the real ones.
        """
        compiled = self.__dict__.get("_compiled_decoder")
        if compiled is None:
            compiled = tf.function(self.decoder, jit_compile=True)
            # Kept out of Keras's tracking: it is a cache, not part of the layer.
            keep_untracked(self, "_compiled_decoder", compiled)
        num_rows = noise.shape[0]
        padded = 1024
        while padded < num_rows:
            padded *= 2
        return compiled(tf.pad(noise, [[0, padded - num_rows], [0, 0]]))[:num_rows]

    @staticmethod
    def calculate_kl_loss(z_mean, z_log_var) -> float:
        """The divergence of the rows' posteriors from the standard normal: summed over the latent
        dimensions, averaged over the rows.

        Averaged over the dimensions too, it would weigh 1/latent_dim of the evidence bound: the
        posteriors drift from the prior, and the prior draws that sampling decodes land where no
        row was encoded, which makes rare slots (gaps, rare categories) come out too often.
        """
        per_row = tf.reduce_sum(z_log_var - tf.square(z_mean) - tf.exp(z_log_var) + 1, axis=-1)
        return -0.5 * tf.reduce_mean(per_row)

    def get_config(self) -> Dict[str, Any]:
        config = super().get_config()
        config.update(
            {
                "__class__": self.__class__.__name__,
                "latent_dim": self.latent_dim,
                "encoder_kwargs": self.encoder.get_config(),
                "decoder_kwargs": self.decoder.get_config(),
            }
        )
        return config

    @classmethod
    def from_config(cls, config):
        config = dict(config)
        config.pop("__class__", None)
        return super().from_config(config)


def _shard_sizes(rows, shards: int) -> list:
    """Sizes of `shards` row shards of `rows` rows, as even as they go: the first ones take the
    remainder, and shards beyond the rows are empty."""
    if shards == 1:
        return [rows]
    return [(rows + shards - 1 - index) // shards for index in range(shards)]


def _joined(parts: list):
    """The row shards joined again, in order."""
    return parts[0] if len(parts) == 1 else tf.concat(parts, axis=0)
