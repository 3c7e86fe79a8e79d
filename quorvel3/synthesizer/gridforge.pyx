"""The table synthesizer: built from a DataFrame, trained on it, sampled into a DataFrame of its kind."""
import concurrent.futures
import functools
import warnings
from typing import Optional, Union

import numpy as np
import pandas as pd
import pyspark.sql as ps
import tensorflow as tf

from quorvel3.meta.profilebook import MetaCollection, iter_column_metas
from quorvel3.model.flintcoach import check_num_workers
from quorvel3.model.learnerbook import ModelCollection
from quorvel3.model.learnerwright import ModelFactory
from quorvel3.model.models.learnerplan import DeepTableModelSchema
from quorvel3.model.models.netlearner import DeepTableModel
from quorvel3.rowgate.gatewright import DataInterfaceFactory
from quorvel3.rowgate.rowgate import DataInterface
from quorvel3.rowgate.rowgates.flintgate import SparkDataInterface
from quorvel3.transformer.codecbook import TransformerCollection
from quorvel3.utils import derive_seed
from quorvel3.utils.heaptools import cycles_collected_after, release_free_heap

DataFrameType = Union[ps.DataFrame, pd.DataFrame]

# Rows of the table sampled per step (a model may decode them in smaller chunks of its own): the
# models' feature tensors and the chunk's column values stay bounded whatever the number of rows
# asked for, while a chunk is large enough that the per-call overhead of the models and the backend
# vanishes beside the work. Two chunks are in work at once (one
# drawn, one rebuilt), and their temporary arrays come to about 1.3 KB a row of the benchmark
# table: twice this size adds about 0.35 GB to the peak of a large sample for some 10 % of speed.
TABLE_CHUNK_ROWS = 131_072


class TableSynthesizer:
    """A synthesizer of one table: its column metas, forward and inverse transformers and models.

    Build it with `from_df`, train it with `fit` (alias `learn`) and draw rows with `sample`
    (alias `synthesize`), which returns a DataFrame of the kind given to the last `fit`.
    """

    def __init__(self, profilebook, codecbook, inverse_codecbook, learnerbook):
        self.profilebook = profilebook
        self.codecbook = codecbook
        self.inverse_codecbook = inverse_codecbook
        self.learnerbook = learnerbook
        self.learn = self.fit
        self.synthesize = self.sample
        self.rowgate = None
        self.is_fit = False
        self._batch_size = None
        self._epochs = None
        self._steps_per_epoch = None
        # Epochs the deep model trained in the last completed fit (see `n_training_epochs`).
        self._trained_epochs = None

    @classmethod
    def from_df(cls, df: DataFrameType, config=None) -> "TableSynthesizer":
        config = config or _default_config()
        rowgate = DataInterfaceFactory().get_rowgate_from_df(df=df)
        # Profiling asks the table one statistic after another: keep a Spark frame's rows at hand
        # instead of running its whole plan (reading the source again) for each. The cycle
        # collector waits for the release below.
        with rowgate.persisted(), cycles_collected_after():
            synth = cls.from_rowgate(rowgate, config)
        # The interface's copy of the table and its memoised statistics go with it.
        del rowgate
        release_free_heap()
        return synth

    @classmethod
    def from_rowgate(cls, rowgate: DataInterface, config=None) -> "TableSynthesizer":
        config = config or _default_config()
        profilebook = MetaCollection.from_rowgate(
            rowgate=rowgate,
            meta_overrides=config.get_meta_overrides(),
            num_quantiles=config.num_quantiles,
            min_num_unique=config.min_num_unique,
        )
        return cls.from_profilebook(profilebook, config=config)

    @classmethod
    def from_profilebook(cls, profilebook: MetaCollection, config=None) -> "TableSynthesizer":
        config = config or _default_config()
        codecbook = TransformerCollection.from_profilebook(
            profilebook, inverse=False, model_overrides=config.get_model_overrides()
        )
        inverse_codecbook = TransformerCollection.from_profilebook(
            profilebook, inverse=True, model_overrides=config.get_model_overrides()
        )
        factory = ModelFactory(
            max_deep_categories=config.max_deep_categories,
            category_threshold_multiplier=config.category_threshold_multiplier,
            default_model_type=DeepTableModelSchema,
            default_model_kwargs={"engine": "HighDimEngine"},
        )
        learnerbook = factory.build_learnerbook(profilebook=profilebook, model_overrides=config.get_model_overrides())
        return TableSynthesizer(profilebook, codecbook, inverse_codecbook, learnerbook)

    def fit(
        self,
        df: DataFrameType,
        batch_size: int = 1024,
        epochs: int = 50,
        steps_per_epoch: int = 50,
        num_workers: int = 1,
        callbacks: list = None,
        verbose: int = 1,
    ) -> "TableSynthesizer":
        """Train the models on `df`, in this process or (num_workers > 1) on Spark executors."""
        if epochs < 1:
            # Nothing would train, and the synthesizer would still count as fit.
            raise ValueError(f"epochs must be at least 1, got {epochs!r}. Please train for one epoch or more.")
        rowgate = DataInterfaceFactory().get_rowgate_from_df(df=df)
        check_num_workers(num_workers)
        if num_workers > 1 and not isinstance(rowgate, SparkDataInterface):
            raise ValueError(
                f"Training with several workers (num_workers={num_workers}) runs on Spark executors and "
                f"needs a Spark DataFrame, got {type(df).__name__}. "
                "Please pass a Spark DataFrame, or train in this process with num_workers=1."
            )
        batch_size = self._check_batch_size(batch_size=batch_size, num_rows=rowgate.num_rows, num_workers=num_workers)
        deep_models = self._deep_models()
        # The optimizer's counter grows over every fit: remember where this one starts.
        start_steps = [int(model.optimizer.iterations) for model in deep_models]
        codecbook = self._training_codecbook()
        # Without a deep model no model reads batches (the per-column models learn from their
        # metas), and a pipeline of no features cannot even be built.
        dataset = None
        with rowgate.persisted():
            if num_workers > 1:
                self._check_distributed_args(batch_size=batch_size, num_workers=num_workers)
                self.learnerbook.fit_spark(
                    rowgate=rowgate,
                    codecbook=codecbook,
                    profilebook=self.profilebook,
                    batch_size=batch_size,
                    epochs=epochs,
                    steps_per_epoch=steps_per_epoch,
                    num_workers=num_workers,
                    callbacks=callbacks,
                    verbose=verbose,
                )
            else:
                if deep_models:
                    dataset = (
                        rowgate.get_tf_dataset(profilebook=self.profilebook, batch_size=batch_size)
                        .repeat()
                        .map(codecbook, num_parallel_calls=tf.data.AUTOTUNE, deterministic=True)
                        # Not autotuned: a growing buffer keeps the map busy on cores the train step needs.
                        .prefetch(2)
                    )
                self.learnerbook.fit(
                    data=dataset, epochs=epochs, steps_per_epoch=steps_per_epoch, callbacks=callbacks, verbose=verbose
                )
        trained_epochs = _epochs_trained(deep_models, start_steps, steps_per_epoch)
        self.is_fit = True
        self._batch_size = batch_size
        self._epochs = epochs
        self._steps_per_epoch = steps_per_epoch
        # Sampling reads of the interface only what rebuilds a table; its copy of the training
        # table would stay beside every sample for as long as the synthesizer lives.
        self.rowgate = rowgate.without_rows()
        self._trained_epochs = trained_epochs
        # The pipeline holds its traced map function and the interface's batches: both go before
        # the heap is released.
        del rowgate, dataset
        release_free_heap()
        return self

    def _check_batch_size(self, batch_size: int, num_rows: int, num_workers: int) -> int:
        rows_per_worker = num_rows // num_workers
        if batch_size > rows_per_worker:
            warnings.warn(
                f"Batch size ({batch_size}) is larger than the number of rows per worker in the\n"
                f"                dataset ({rows_per_worker}). Setting batch_size to {rows_per_worker}."
            )
            batch_size = rows_per_worker
        return batch_size

    @staticmethod
    def _check_distributed_args(batch_size, num_workers) -> None:
        if num_workers <= 1:
            return
        if batch_size % num_workers != 0:
            raise ValueError(
                "batch_size and num_tasks must be divisible without remainder (batch_size % num_tasks == 0) "
                "in order to correctly determine the batch_size per worker. Choose a batch_size per worker "
                "that is a multiple of 8 for optimal training performance."
            )
        min_bs_per_worker = 8
        if batch_size / num_workers < min_bs_per_worker:
            raise ValueError(
                f"You must choose a batch_size per worker (batch_size / num_tasks) of at least {min_bs_per_worker}. "
            )

    def sample(self, num_rows: int = None, seed: int = None, **kwargs):
        """`num_rows` synthetic rows (default: as many as the profiled table), a DataFrame of the kind
        given to the last `fit`; further keywords (`spark` for a Spark-backed synthesizer) go to the
        data interface. The same seed gives the same table.

        Rows are made chunk by chunk, so that memory stays bounded by the table asked for: while the
        models draw one chunk's features, the chunk before is turned back into column values on a
        thread of its own.
        """
        if num_rows is None:
            num_rows = self.profilebook.num_rows
        if num_rows < 1:
            raise ValueError("num_rows must be greater than 0. Please specify a number of rows to sample.")
        self._assert_fit()
        table = _ChunkedTable(num_rows)
        with concurrent.futures.ThreadPoolExecutor(1) as rebuilding:
            pending = None
            for index, start in enumerate(range(0, num_rows, TABLE_CHUNK_ROWS)):
                features = self.learnerbook.sample(min(TABLE_CHUNK_ROWS, num_rows - start), _chunk_seed(seed, index))
                if pending is not None:
                    table.add(pending.result())
                pending = rebuilding.submit(self._frame_of, features, kwargs)
                del features
            table.add(pending.result())
        return table.result()

    def _sample_tensors(self, num_rows: int, seed: int = None) -> dict:
        """`num_rows` synthetic rows in one call, from column name to a tensor of the column's
        values, before they become a DataFrame; for the same seed, the rows of the first chunk of
        `sample`."""
        self._assert_fit()
        return self.inverse_codecbook(self.learnerbook.sample(num_rows, seed))

    def _frame_of(self, features: dict, kwargs: dict):
        """A chunk's frame from its sampled features: its column values, then the data interface."""
        return self.rowgate.from_tensors(self.inverse_codecbook(features), profilebook=self.profilebook, **kwargs)

    def _assert_fit(self) -> None:
        if not self.is_fit:
            raise ValueError("You must fit the synthesizer before sampling. Please call .fit() or .learn()")
        if self.rowgate is None:
            raise AssertionError("internal error, rowgate should not be None")

    @property
    def n_training_epochs(self) -> Optional[int]:
        """Epochs the deep model trained in the last completed fit; None before any fit and when no
        deep model serves the table. Early stopping can make it smaller than the epochs asked for."""
        if not self.is_fit or self._steps_per_epoch is None or not self._deep_models():
            return None
        return self._trained_epochs

    def _deep_models(self) -> list:
        return [model for model in self.learnerbook.models if isinstance(model, DeepTableModel)]

    def _training_codecbook(self):
        """The forward transformers of the columns some deep model reads.

        Sampling and enumeration models learn nothing from batches; transforming their columns
        anyway (a one-hot of a 100,000-category column in every batch) would only cost time and
        memory. Their inverse transformers stay: sampling needs them.
        """
        read = set()
        for model in self._deep_models():
            for meta in model.profilebook.values():
                read.update(column_meta.name for column_meta in iter_column_metas(meta))
        transformers = self.codecbook.transformers
        kept = [transformer for transformer in transformers if read.intersection(transformer.columns)]
        if len(kept) == len(transformers):
            return self.codecbook
        return TransformerCollection(kept)


def _default_config():
    from quorvel3.schema import TrainConfig

    return TrainConfig()


def _epochs_trained(deep_models, start_steps, steps_per_epoch):
    """Epochs the first deep model trained since `start_steps`, by its optimizer's step counter,
    which Spark training advances on the driver as well."""
    if not deep_models:
        return None
    steps = int(deep_models[0].optimizer.iterations) - start_steps[0]
    return int(steps * 1.0 / steps_per_epoch)


def _chunk_seed(seed, index):
    """The seed of the `index`-th chunk of one sample: the seed itself for the first chunk, then
    seeds derived from (seed, index), so one seed fixes the whole table and chunks differ.

    A derived seed is a positive 31-bit int, not a stream's pair: models take an int seed, and a
    model of a user's own may hand it to any generator.
    """
    if seed is None or index == 0:
        return seed
    return derive_seed(seed, "TableSynthesizer", index)[0] % (2**31 - 1) + 1


class _ChunkedTable:
    """The chunks' frames one below the other: Spark frames unioned, pandas frames copied into
    columns allocated once at the table's full length.

    Each pandas chunk is copied as it arrives and then released, so that its arrays are freed
    while the next chunks are made and their memory is used again. Put together only at the end,
    the chunks would all be held beside the table: the allocator keeps the heap they filled, so
    the process would hold the table about twice.
    """

    def __init__(self, num_rows: int):
        self._num_rows = num_rows
        self._filled = 0
        self._columns = None
        self._frames = []

    def add(self, frame) -> None:
        if not isinstance(frame, pd.DataFrame) or (self._columns is None and len(frame) == self._num_rows):
            self._frames.append(frame)
            return
        if self._columns is None:
            self._columns = {label: _empty_like(_column_values(column), self._num_rows) for label, column in frame.items()}
        stop = self._filled + len(frame)
        for label, column in frame.items():
            self._columns[label][self._filled:stop] = _column_values(column)
        self._filled = stop

    def result(self):
        if self._columns is None:
            return functools.reduce(lambda left, right: left.unionByName(right), self._frames)
        # Unconsolidated: gathering columns of one dtype into one block would copy them all again.
        return pd.DataFrame(
            {label: pd.Series(values, name=label, copy=False) for label, values in self._columns.items()}, copy=False
        )


def _column_values(column: pd.Series):
    """A column's values: its NumPy array, or its extension array for an extension dtype."""
    if isinstance(column.dtype, pd.api.extensions.ExtensionDtype):
        return column.array
    return column.to_numpy(copy=False)


def _empty_like(values, num_rows: int):
    """An array of `num_rows` values of the dtype of `values`, to be filled."""
    if isinstance(values, np.ndarray):
        return np.empty(num_rows, dtype=values.dtype)
    return type(values)._empty((num_rows,), dtype=values.dtype)
