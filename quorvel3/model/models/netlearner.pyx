"""The deep table model: one variational autoencoder over all the columns no per-column model takes."""
import concurrent.futures
import os
from typing import Dict, List, Optional

import numpy as np
import tensorflow as tf
# Private Keras paths, since no public name serves. A subclass of the public `tf.keras.Model` built
# from inputs and outputs gets its bases rewritten at run time to take in `Functional`; deriving from
# `Functional` keeps the class as written. `reduce_per_replica` is Keras' own reduction of the
# replicas' metrics under `distribute_reduction_method`, which the train function below must match
# and which Keras exports nowhere else.
from keras.src.engine.functional import Functional
from keras.src.engine.training import reduce_per_replica

import quorvel3.layer.engines as engines
from quorvel3.layer.common.layertools import keep_untracked
from quorvel3.layer.drawheads.drawbook import SamplingLayerCollection
from quorvel3.layer.drawheads.drawhead import fit_slot_weights
from quorvel3.layer.engines.widecore import HighDimEngine
from quorvel3.layer.intakeheads.intakebook import InputLayerCollection
from quorvel3.layer.yieldheads.yieldbook import OutputLayerCollection
from quorvel3.meta.metas.flagprofile import BooleanMeta
from quorvel3.meta.metas.gapprofile import MissingValueMeta
from quorvel3.meta.metas.labelprofile import CategoricalMeta
from quorvel3.meta.profilebook import MetaCollection, missing_value_col_of
from quorvel3.model.callbacks.stallwatch import RelativeEarlyStopping
from quorvel3.model.callbacks.sweepwatch import GarbageCollector
from quorvel3.model.flintcoach import fit_model_on_spark
from quorvel3.model.fusedadam import FusedAdam
from quorvel3.model.model import Model
from quorvel3.utils import assert_dict_is_config_for_class, derive_seed, get_random_seed

# Rows decoded at once by `sample`: the heads' activations of one chunk are a few hundred floats
# per row, so 10,000,000 rows at once would hold tens of gigabytes. A chunk of this size keeps its
# activations in a core's caches and takes long enough to decode that the call costs nothing beside.
DECODE_CHUNK_ROWS = 16_384
# Train steps per call of the compiled train function. Keras's work between calls (the call itself,
# batch callbacks, reading the logs) then comes once per this many steps. Epochs keep their
# steps: a call stops at the epoch's end, and the epoch callbacks (progress, early stopping)
# run after every epoch as before.
STEPS_PER_EXECUTION = 10

# Rows of latent noise decoded to calibrate the slot heads' draws (`_slot_weights`): their shares
# are means of probabilities, so the estimate of a 50 % share errs by at most about 0.6 points
# (one standard error), and the calibration takes a few tenths of a second on a narrow table.
CALIBRATION_ROWS = 8_192

# Threads that decode chunks at once, at most. Each holds a chunk's activations and the heap it
# filled: sampling 1,000,000 rows of a ten-column table on a loaded 15-core machine, 8 threads
# decoded 450,000 rows/s and added 0.65 GB to the peak, 4 threads 400,000 rows/s and 0.42 GB,
# 2 threads 353,000 rows/s and 0.28 GB.
SAMPLING_THREADS = 4


def _row_count(num_rows: int) -> tf.Tensor:
    """A chunk's number of rows as the sampling program takes it: a tensor, so that one trace
    serves every number of rows.

    Given as a Python number, every size would trace a program of its own. Chunks were padded to
    the full chunk for that, but the program then decodes all of those rows: sampling 2,000 rows
    of the 300-column table of `bench/bench_wide.py` decoded 16,384, whose activations held
    0.3 GB of TensorFlow's pool, the process's peak. Rows are decoded and drawn independently, and
    a stream's first values do not depend on how many follow, so a chunk's rows are the same
    either way.
    """
    return tf.constant(num_rows, dtype=tf.int32)


def _sampling_threads() -> int:
    """Threads that decode chunks at once: TensorFlow's intra-op thread setting, else the usable
    cores, and at most `SAMPLING_THREADS`."""
    cores = tf.config.threading.get_intra_op_parallelism_threads() or len(os.sched_getaffinity(0))
    return min(cores, SAMPLING_THREADS)


class _CalledTogether(tf.keras.layers.Layer):
    """A collection of layers (input layers or heads) called as one layer of the model's graph.

    Keras traces each layer called on the model's symbolic inputs in a scratch graph of its own,
    with its inputs and outputs converted both ways: for the 300-column table of
    `bench/bench_wide.py`, some 350 input layers and 350 heads, most of `from_df`. Called together,
    they are built and traced in one such graph. The members stay the model's layers, with their
    own weights in the same order, and the collection keeps calling them.
    """

    def __init__(self, collection, name: str):
        super().__init__(name=name)
        keep_untracked(self, "_collection", collection)
        # Tracked, so that the members' weights are the model's.
        self.members = list(collection.values())

    def call(self, inputs, *args, **kwargs):
        return self._collection(inputs)


class DeepTableModel(Functional, Model):
    """Variational autoencoder of a table's features, trained with masked, batch-averaged losses."""

    def __init__(self, profilebook: MetaCollection, engine=None, name: Optional[str] = None, **kwargs):
        engine = engine or HighDimEngine()
        name = name or "DeepTableModel"
        Model.__init__(self, profilebook=profilebook)
        input_collection = InputLayerCollection.from_profilebook(profilebook=profilebook)
        output_collection = OutputLayerCollection.from_profilebook(profilebook=profilebook)

        x = _CalledTogether(input_collection, name="inputs")(input_collection.input_dict)
        x = tf.keras.layers.Concatenate(axis=1)(x)
        decoded = engine(x)
        model_outputs = _CalledTogether(output_collection, name="heads")(decoded)
        losses = output_collection.losses

        Functional.__init__(self, name=name, inputs=input_collection.input_dict, outputs=model_outputs, **kwargs)
        self.engine = engine
        # The model up to the decoder's output, on the same layers, for the train step, which computes
        # the heads itself. Kept untracked: its layers and weights are the model's own.
        keep_untracked(self, "_decoding", Functional(inputs=input_collection.input_dict, outputs=decoded))
        # Mappings of layers, kept as they are: Keras would otherwise track them as attributes.
        keep_untracked(self, "output_collection", output_collection)
        keep_untracked(
            self, "sampling_collection", SamplingLayerCollection.from_profilebook(profilebook=profilebook)
        )
        # Adam with its update applied in fused ops: the same training, a graph a tenth the size.
        self.compile(
            optimizer=FusedAdam(learning_rate=0.001, clipnorm=1.0),
            loss=losses,
            steps_per_execution=STEPS_PER_EXECUTION,
        )
        keep_untracked(self, "_profilebook", profilebook)
        self._patience = 6
        self.global_batch_size = None

    @classmethod
    def from_profilebook(cls, profilebook, **kwargs) -> "DeepTableModel":
        return cls(profilebook=profilebook, **kwargs)

    @property
    def cols(self) -> List[str]:
        return self.input_names

    def train_step(self, data):
        """One step on a batch (`_train_updates`); returns the metrics' current values."""
        self._train_updates(data)
        return self.get_metrics_result()

    def _train_updates(self, data):
        """A step's updates of the weights, the optimizer and the loss metric on a batch; returns the
        loss, which `compute_loss` gives of the model's outputs, computed from the decoder's output
        by the heads' fused loss, whose graph is a fraction of theirs."""
        y_forward = {col: data[col] for col in self.input_names}
        y_loss = {col: data[col] for col in self.loss.keys()}
        with tf.GradientTape() as tape:
            decoded = self._decoding(y_forward, training=True)
            per_example_loss = self.output_collection.fused_loss(decoded, y_loss)
            loss = self._average_loss(per_example_loss)
        self.optimizer.minimize(loss, self.trainable_variables, tape=tape)
        # The running mean that Keras's loss container logs as "loss", updated as it updates it.
        self.compiled_loss.metrics[0].update_state(per_example_loss, sample_weight=tf.shape(per_example_loss)[0])
        return loss

    def make_train_function(self, force=False):
        """The compiled function that runs `steps_per_execution` train steps per call.

        Keras's own runs its steps in a loop that AutoGraph converts; AutoGraph traces the loop's
        body once more to learn what it carries, and creating the optimizer's slots on the first
        trace makes TensorFlow trace the whole function again: four traces of the train step,
        most of the seconds before the first epoch. Here the slots and the loss metrics exist before
        the trace and the loop is a `tf.while_loop` that carries only its counter, so the step is traced once,
        whatever the number of steps per call. The logs are the metrics read after the last step,
        which are what that step's `train_step` returns.
        """
        if self.train_function is not None and not force:
            return self.train_function
        self.optimizer.build(self.trainable_variables)
        if not self.compiled_loss.built:
            self.compiled_loss.build(self._nested_outputs)
        # Keras keeps a running mean of every head's loss besides the total: a metric per feature,
        # which on a wide table adds hundreds of updates to the step, for logs no one reads (the
        # callbacks read "loss" and the engine's "kl_loss"). `compile` has no public switch for them.
        self.compiled_loss._per_output_metrics = [None] * len(self.compiled_loss._per_output_metrics)
        strategy = self.distribute_strategy

        def run_step(data):
            # Not `train_step`: its logs are read once, after the last step. Under the multi-worker
            # strategy reading a metric is an all-reduce of its variables, and a step that read them
            # waited for four such round trips besides the gradients'.
            loss = self._train_updates(data)
            with tf.control_dependencies([loss]):
                self._train_counter.assign_add(1)

        def step(done, iterator):
            # The loop runs each iteration's stateful ops, the step's updates, before the next.
            strategy.run(run_step, args=(next(iterator),))
            return done + 1

        def train_function(iterator):
            steps = self._steps_per_execution
            tf.while_loop(
                lambda done: done < steps,
                lambda done: step(done, iterator),
                [tf.constant(0, steps.dtype)],
            )
            outputs = strategy.run(self.get_metrics_result)
            return reduce_per_replica(outputs, strategy, reduction=self.distribute_reduction_method)

        # Nothing in it branches on tensors, so AutoGraph has nothing to convert.
        self.train_tf_function = self.train_function = tf.function(
            train_function, reduce_retracing=True, autograph=False
        )
        return self.train_function

    def compute_loss(self, x=None, y=None, y_pred=None, sample_weight=None):
        return self._average_loss(self.compiled_loss(y, y_pred, sample_weight))

    def _average_loss(self, per_example_loss):
        """The batch's mean loss plus the engine's divergence."""
        # Under the multi-worker strategy every replica divides by the batch of all replicas.
        if self.global_batch_size:
            global_batch_size = self.global_batch_size
        else:
            global_batch_size = tf.shape(per_example_loss)[0]
        loss = tf.nn.compute_average_loss(per_example_loss, sample_weight=None, global_batch_size=global_batch_size)
        if self.losses:
            loss += tf.nn.scale_regularization_loss(tf.add_n(self.losses))
        return loss

    def sample(self, num_rows: int, seed: Optional[int] = None) -> Dict[str, tf.Tensor]:
        """`num_rows` rows of features, decoded chunk by chunk.

        The same seed gives the same rows: each chunk's latent noise and the uniforms of every
        sampling layer of it come from stateless streams derived from the seed, the chunk's index
        and the feature's name (0 is a seed like any other). Without a seed, a fresh one is drawn.

        Chunks are decoded on as many threads as the process may use cores, up to
        `SAMPLING_THREADS`: one compiled program keeps a core busy with a chunk more fully than one
        large program spread over all cores.
        """
        if seed is None:
            seed = get_random_seed()
        sizes = [min(DECODE_CHUNK_ROWS, num_rows - start) for start in range(0, num_rows, DECODE_CHUNK_ROWS)]
        sizes = sizes or [0]
        # Read once for all chunks, and handed to the program rather than read in it.
        slot_weights = self._slot_weight_input()
        head_weights = self.output_collection.fused_weights()
        if len(sizes) == 1:
            return self._sample_chunk(sizes[0], seed, 0, slot_weights, head_weights)
        # Traced before the threads start. TensorFlow traces it once whoever calls first, but every
        # thread that waited for that trace counts as a call that traced, and five of them make
        # TensorFlow warn of excessive retracing in the user's log.
        self._compiled_sample().get_concrete_function(
            *self._chunk_seeds(seed, 0), _row_count(DECODE_CHUNK_ROWS), slot_weights, head_weights
        )
        with concurrent.futures.ThreadPoolExecutor(min(len(sizes), _sampling_threads())) as pool:
            chunks = list(
                pool.map(
                    lambda index: self._sample_chunk(sizes[index], seed, index, slot_weights, head_weights),
                    range(len(sizes)),
                )
            )
        return {name: tf.concat([chunk[name] for chunk in chunks], axis=0) for name in chunks[0]}

    def _sample_chunk(
        self, num_rows: int, seed: int, index: int, slot_weights: tuple, head_weights
    ) -> Dict[str, tf.Tensor]:
        """The `index`-th chunk of a sample: its streams' seeds, their draws, then the decoding
        through the slot weights of `_slot_weight_input` and the heads' `fused_weights`."""
        noise_seed, layer_seeds = self._chunk_seeds(seed, index)
        return self._compiled_sample()(noise_seed, layer_seeds, _row_count(num_rows), slot_weights, head_weights)

    # The sampling program takes the streams' seeds and the slot weights each as one tensor: a
    # tensor per drawing layer or head would make hundreds of its inputs (414 of the 2,292 ops of
    # the wide table of `bench/bench_wide.py`), each traced, optimised and fed on every call.
    def _chunk_seeds(self, seed: int, index: int) -> tuple:
        """The seeds of the `index`-th chunk's latent noise and of its drawing layers' streams, the
        latter one pair a row in the order of `SamplingLayerCollection.drawing_names`."""
        noise_seed = tf.constant(derive_seed(seed, "DeepTableModel", index, "noise"), dtype=tf.int64)
        layer_seeds = self.sampling_collection.draw_seeds(derive_seed(seed, "DeepTableModel", index, "layers"))
        return noise_seed, tf.constant(np.array(list(layer_seeds.values()), dtype=np.int64).reshape(-1, 2))

    def _slot_weight_input(self) -> tuple:
        """`_slot_weights` as the sampling program takes them: each head's name and number of
        slots, and all their weights end to end."""
        weights = self._slot_weights()
        layout = tuple((name, int(value.shape[0])) for name, value in weights.items())
        return layout, tf.concat(list(weights.values()) or [tf.zeros([0])], axis=0)

    def _sample_rows(self, noise_seed, layer_seeds, num_rows, slot_weights: tuple, head_weights) -> Dict[str, tf.Tensor]:
        """`num_rows` rows (a number or a scalar integer tensor) of features from the seeds of the
        latent noise and of the drawing layers (`_chunk_seeds`), through the slot weights of
        `_slot_weight_input` and the heads' `fused_weights`."""
        noise = tf.random.stateless_normal((num_rows, self.engine.latent_dim), seed=noise_seed)
        seeds = dict(zip(self.sampling_collection.drawing_names, tf.unstack(layer_seeds)))
        return self._decode(noise, self.sampling_collection.uniforms(num_rows, seeds), slot_weights, head_weights)

    def _decode(self, noise, uniforms: dict, slot_weights: tuple, head_weights) -> Dict[str, tf.Tensor]:
        """Features from latent noise: the decoder, the output heads, their slots weighted by
        `slot_weights` (see `_slot_weight_input`), then the sampling layers."""
        heads = self.output_collection.call_fused(self.engine.decoder(noise), head_weights)
        layout, packed = slot_weights
        if layout:
            for (name, _), weights in zip(layout, tf.split(packed, [width for _, width in layout])):
                heads[name] = heads[name] * tf.cast(weights, heads[name].dtype)
        return self.sampling_collection(heads, uniforms=uniforms)

    def _slot_weights(self) -> Dict[str, tf.Tensor]:
        """Per-slot weights of the category and missing-value heads, worked out once per set of weights.

        Sampling decodes latents drawn from the standard normal prior, but the rows were encoded
        wherever the encoder put them, and the two spread differently: decoded from prior draws, the
        heads give rare slots (gaps, rare categories) more often than the table has them, while real
        rows encoded and decoded again come out right. The weights rescale each slot so that heads
        decoded from prior draws give every slot its share of the training table (`fit_slot_weights`),
        on a fixed draw of `CALIBRATION_ROWS` latents, so the same weights give the same samples.
        """
        weights = self.__dict__.get("_calibrated_slot_weights")
        if weights is None:
            weights = self._calibrate_slot_weights()
            keep_untracked(self, "_calibrated_slot_weights", weights)
        return weights

    def _calibrate_slot_weights(self) -> Dict[str, tf.Tensor]:
        noise = tf.random.stateless_normal(
            (CALIBRATION_ROWS, self.engine.latent_dim), seed=derive_seed(0, "DeepTableModel", "calibration")
        )
        heads = self.output_collection.call_fused(self.engine.decoder(noise))
        present = {}
        weights = {}
        metas = list(self.profilebook.iter_feature_metas(generated_only=True))
        # Gaps first: a category's share counts the rows whose value is drawn present.
        for meta in sorted(metas, key=lambda meta: not isinstance(meta, MissingValueMeta)):
            if isinstance(meta, MissingValueMeta):
                probabilities = heads[meta.name].numpy()
                weights[meta.name] = fit_slot_weights(probabilities, meta.slot_frequencies())
                scaled = probabilities * weights[meta.name]
                present[meta.name] = scaled[:, 0] / np.maximum(scaled.sum(axis=1), 1e-300)
            elif isinstance(meta, (BooleanMeta, CategoricalMeta)):
                # Slot 0 (missing or unknown) is never drawn: the categories share the draws.
                row_weights = present.get(missing_value_col_of(meta))
                category_weights = fit_slot_weights(
                    heads[meta.name].numpy()[:, 1:], meta.value_slot_frequencies(), row_weights
                )
                weights[meta.name] = np.concatenate([[1.0], category_weights])
        return {name: tf.constant(value, dtype=tf.float32) for name, value in weights.items()}

    def _compiled_sample(self):
        """`_sample_rows` as one graph, traced once.

        Not an XLA program: XLA compiles for seconds before the first row (its first program in a
        process alone takes over a second, and a wide table's for minutes), and on a chunk it
        decodes hardly faster than the graph.
        """
        compiled = self.__dict__.get("_compiled_sampler")
        if compiled is None:
            # Nothing in it branches on tensors, so AutoGraph has nothing to convert (and would
            # warn that it cannot read a compiled method's source).
            compiled = tf.function(self._sample_rows, autograph=False)
            # Kept out of Keras's tracking: it is a cache, not part of the model.
            keep_untracked(self, "_compiled_sampler", compiled)
        return compiled

    def fit(self, *args, **kwargs):
        # New weights call for new slot weights.
        self.__dict__.pop("_calibrated_slot_weights", None)
        return super().fit(*args, **kwargs)

    def set_weights(self, weights):
        super().set_weights(weights)
        self.__dict__.pop("_calibrated_slot_weights", None)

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

    def __reduce__(self):
        # Pickled as configuration, weights and optimizer state, as Spark training ships the model.
        # Keras's own route writes the configuration as JSON, which the missing-value markers of
        # nullable columns (pd.NA) cannot enter.
        return _restore, (type(self), self.get_config(), self.get_weights(), _optimizer_state(self.optimizer))

    def __deepcopy__(self, memo):
        # Keras copies a model through its JSON route too (and `copy.copy` through this).
        restore, args = self.__reduce__()
        copied = restore(*args)
        memo[id(self)] = copied
        return copied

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


def _optimizer_state(optimizer) -> dict:
    """The optimizer's learning rate (lowered on plateaus) and variables: its step counter, then,
    once it has trained, its slots."""
    return {
        "learning_rate": tf.keras.backend.get_value(optimizer.learning_rate),
        "variables": [variable.numpy() for variable in optimizer.variables],
    }


def _restore(cls, config: dict, weights: list, optimizer_state: dict) -> "DeepTableModel":
    """A model rebuilt from its configuration, with its weights and its optimizer's state."""
    model = cls.from_config(config)
    model.set_weights(weights)
    optimizer = model.optimizer
    values = optimizer_state["variables"]
    if len(values) > len(optimizer.variables):
        # Slots are made for the trainable variables in their order, as the first step makes them.
        optimizer.build(model.trainable_variables)
    for variable, value in zip(optimizer.variables, values, strict=True):
        variable.assign(value)
    optimizer.learning_rate = optimizer_state["learning_rate"]
    return model
