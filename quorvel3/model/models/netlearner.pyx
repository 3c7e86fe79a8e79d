"""The deep table model: one variational autoencoder over all the columns no per-column model takes."""
from typing import Dict, List, Optional

import tensorflow as tf
from keras.src.engine.functional import Functional

import quorvel3.layer.engines as engines
from quorvel3.layer.drawheads.drawbook import SamplingLayerCollection
from quorvel3.layer.engines.widecore import HighDimEngine
from quorvel3.layer.intakeheads.intakebook import InputLayerCollection
from quorvel3.layer.yieldheads.yieldbook import OutputLayerCollection
from quorvel3.meta.profilebook import MetaCollection
from quorvel3.model.callbacks.stallwatch import RelativeEarlyStopping
from quorvel3.model.callbacks.sweepwatch import GarbageCollector
from quorvel3.model.flintcoach import fit_model_on_spark
from quorvel3.model.model import Model
from quorvel3.utils import assert_dict_is_config_for_class, derive_seed

# Rows decoded at once by `sample`: the heads' activations of one chunk are a few hundred floats
# per row, so 10,000,000 rows at once would hold tens of gigabytes.
SAMPLE_CHUNK_ROWS = 65_536
# Train steps per call of the compiled train function. Keras's work between calls (the call itself,
# batch callbacks, reading the logs) then comes once per this many steps. Epochs keep their
# steps: a call stops at the epoch's end, and the epoch callbacks (progress, early stopping)
# run after every epoch as before.
STEPS_PER_EXECUTION = 10


class DeepTableModel(Functional, Model):
    """Variational autoencoder of a table's features, trained with masked, batch-averaged losses."""

    def __init__(self, profilebook: MetaCollection, engine=None, name: Optional[str] = None, **kwargs):
        engine = engine or HighDimEngine()
        name = name or "DeepTableModel"
        Model.__init__(self, profilebook=profilebook)
        input_collection = InputLayerCollection.from_profilebook(profilebook=profilebook)
        output_collection = OutputLayerCollection.from_profilebook(profilebook=profilebook)

        x = input_collection(input_collection.input_dict)
        x = tf.keras.layers.Concatenate(axis=1)(x)
        x = engine(x)
        model_outputs = output_collection(x)
        losses = output_collection.losses

        Functional.__init__(self, name=name, inputs=input_collection.input_dict, outputs=model_outputs, **kwargs)
        self.engine = engine
        # Mappings of layers, kept as they are: Keras would otherwise track them as attributes.
        object.__setattr__(self, "output_collection", output_collection)
        object.__setattr__(
            self, "sampling_collection", SamplingLayerCollection.from_profilebook(profilebook=profilebook)
        )
        self.compile(
            optimizer=tf.keras.optimizers.Adam(learning_rate=0.001, clipnorm=1.0),
            loss=losses,
            steps_per_execution=STEPS_PER_EXECUTION,
        )
        object.__setattr__(self, "_profilebook", profilebook)
        self._patience = 6
        self.global_batch_size = None

    @classmethod
    def from_profilebook(cls, profilebook, **kwargs) -> "DeepTableModel":
        return cls(profilebook=profilebook, **kwargs)

    @property
    def cols(self) -> List[str]:
        return self.input_names

    def train_step(self, data):
        y_forward = {col: data[col] for col in self.input_names}
        y_loss = {col: data[col] for col in self.loss.keys()}
        masks = self.output_collection.get_loss_masks(y_loss)
        with tf.GradientTape() as tape:
            y_pred = self(y_forward, training=True)
            loss = self.compute_loss(y=y_loss, y_pred=y_pred, sample_weight=masks)
        self.optimizer.minimize(loss, self.trainable_variables, tape=tape)
        ys = {output_column_name: data[output_column_name] for output_column_name in y_pred.keys()}
        return self.compute_metrics(data, ys, y_pred, sample_weight=None)

    def compute_loss(self, x=None, y=None, y_pred=None, sample_weight=None):
        per_example_loss = self.compiled_loss(y, y_pred, sample_weight)
        # Under the multi-worker strategy every replica divides by the batch of all replicas.
        if self.global_batch_size:
            global_batch_size = self.global_batch_size
        else:
            global_batch_size = tf.shape(next(iter(y.values())))[0]
        loss = tf.nn.compute_average_loss(per_example_loss, sample_weight=None, global_batch_size=global_batch_size)
        if self.losses:
            loss += tf.nn.scale_regularization_loss(tf.add_n(self.losses))
        return loss

    def sample(self, num_rows: int, seed: Optional[int] = None) -> Dict[str, tf.Tensor]:
        """`num_rows` rows of features, decoded chunk by chunk.

        With a seed, the same seed gives the same rows: each chunk's latent noise and every sampling
        layer of it draw from streams derived from the seed (0 is a seed like any other). Without
        one, the noise is freshly seeded and the layers draw from TensorFlow's global generator.
        """
        chunks = [
            self._sample_chunk(min(SAMPLE_CHUNK_ROWS, num_rows - start), seed, index)
            for index, start in enumerate(range(0, max(num_rows, 1), SAMPLE_CHUNK_ROWS))
        ]
        if len(chunks) == 1:
            return chunks[0]
        return {name: tf.concat([chunk[name] for chunk in chunks], axis=0) for name in chunks[0]}

    def _sample_chunk(self, num_rows: int, seed: Optional[int], index: int) -> Dict[str, tf.Tensor]:
        if seed is None:
            engine_seed, drawheads = None, self.sampling_collection
        else:
            # The engine takes a falsy seed for none: give it a fixed positive one.
            engine_seed = 1 + derive_seed(seed, "DeepTableModel", index, "noise")[0] % (2**62)
            drawheads = SamplingLayerCollection.from_profilebook(
                profilebook=self.profilebook, seed=derive_seed(seed, "DeepTableModel", index, "layers")
            )
        x = self.engine.sample(num_rows, engine_seed)
        x = self.output_collection(x)
        return drawheads(x)

    def get_config(self) -> dict:
        config = super().get_config()
        config.update(
            {
                "__class__": self.__class__.__name__,
                "profilebook": self.profilebook.get_config(),
                "engine": self.engine.get_config(),
            }
        )
        return config

    @classmethod
    def from_config(cls, config: dict, custom_objects=None) -> "DeepTableModel":
        assert_dict_is_config_for_class(config, cls)
        profilebook = MetaCollection.from_dict(config["profilebook"])
        engine_class = getattr(engines, config["engine"]["__class__"])
        engine = engine_class.from_config(config["engine"])
        return cls(engine=engine, profilebook=profilebook, name=config["name"])

    def get_callbacks(self, distributed=False) -> List[tf.keras.callbacks.Callback]:
        callbacks = [
            # A gain relative to the loss, whose scale follows the table. Six epochs without a 1 % gain
            # stop training (three halve the learning rate): on a 50,000-row table of related columns
            # an absolute 0.0001 over ten epochs trained 162 epochs, this 74, at about the same fidelity.
            RelativeEarlyStopping(
                monitor="loss", min_delta=0.01, patience=self._patience, mode="min", restore_best_weights=True
            ),
            tf.keras.callbacks.ReduceLROnPlateau(monitor="loss", factor=0.5, patience=int(self._patience // 2)),
        ]
        if distributed:
            callbacks = callbacks + [GarbageCollector()]
        return callbacks

    # Training on Spark is the Spark trainer itself, `fit_model_on_spark(model, rowgate, ...)`,
    # bound as the method: its parameters are declared, checked and documented there once.
    fit_spark = fit_model_on_spark
