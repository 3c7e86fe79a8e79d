"""Training of a deep table model on Spark executors, one barrier task per worker.

Each task codes its own partition into compact column arrays, exchanges its endpoint and row
count with the other tasks, trains a copy of the model under TensorFlow's multi-worker strategy
on its share of every batch, and hands back what it trained. The driver then takes the chief's
weights, advances its optimizer's step counter by the steps trained and adopts the chief's
history.
"""
import contextlib
import json
import os
import pickle
import re
import socket

import numpy as np
import pyarrow as pa
import tensorflow as tf
from pyspark import BarrierTaskContext, cloudpickle

from quorvel3.utils import alerttools

# One row per barrier task: its partition id and its pickled result.
RESULT_SCHEMA = "partition int, result binary"


def fit_model_on_spark(
    model,
    rowgate,
    codecbook,
    profilebook,
    batch_size: int,
    epochs: int,
    steps_per_epoch: int,
    num_workers: int,
    callbacks: list = None,
    verbose: int = 0,
):
    """Train `model` on the rows of the Spark data interface `rowgate` with `num_workers` tasks.

    Every task starts from the model's current weights and trains on its own partition, cycled
    as often as `epochs` x `steps_per_epoch` batches need. A step's batch of `batch_size` rows is
    shared among the tasks (`task_batch_size`), as in-process training takes one batch a step.
    Afterwards the model holds the chief's weights, its optimizer's step counter has advanced by
    the steps trained and its `history` is the chief's. Returns `model`. Refuses, before any task
    starts, more workers than the cluster can run at once, than the table has rows or than a
    batch has rows.
    """
    spark_context = rowgate._df.sparkSession.sparkContext
    _check_workers(spark_context, num_workers, rowgate.num_rows, batch_size)
    train_fn = SparkTrainFunction(
        model,
        signature=rowgate._get_tf_signature(profilebook=profilebook, batch_size=batch_size),
        block_coder=rowgate.get_block_coder(profilebook),
        codecbook=codecbook,
        batch_size=batch_size,
        steps_per_epoch=steps_per_epoch,
        epochs=epochs,
        callbacks=callbacks,
        verbose=verbose,
        executor_cores=_executor_cores(spark_context),
        thread_limit=_thread_limit(spark_context),
    )
    results = SparkTrainingWrapper(train_fn, df=rowgate._df, num_workers=num_workers)()
    _raise_for_empty_partitions(results[0]["partition_rows"])
    chief = results[0]
    model.history = _history_of(model, chief)
    model.set_weights(chief["weights"])
    model.optimizer.iterations.assign_add(chief["steps"])
    return model


class SparkTrainingWrapper:
    """Wraps around a keras model training function and deploys it on a spark cluster."""

    def __init__(self, train_fn, df, num_workers):
        self._num_workers = num_workers
        self._train_fn = train_fn
        self.df = df

    def __call__(self) -> list:
        """The results of all tasks, in partition order: one per task.

        The frame is spread over one partition per worker, and one barrier stage runs the
        training function on every partition at once, handing it the partition's rows as
        Arrow batches.
        """
        spread = self.df.repartition(self._num_workers)
        rows = spread.mapInArrow(self._train_fn, RESULT_SCHEMA, barrier=True).collect()
        # Results come only from the stage's own tasks, which run this package's code.
        return [pickle.loads(row.result) for row in sorted(rows, key=lambda row: row.partition)]


class SparkTrainFunction:
    """Creates a callable class that acts as a training function for a keras model."""

    # Reached through the instance, so that a test can stand in for the task's surroundings.
    BarrierTaskContext = BarrierTaskContext
    alerttools = alerttools
    closing = contextlib.closing
    json = json
    os = os
    socket = socket

    def __init__(
        self, model, signature, block_coder, codecbook, batch_size, steps_per_epoch, epochs, callbacks, verbose,
        executor_cores=None, thread_limit=None,
    ):
        self.model_class = model.__class__
        self.model_config = model.get_config()
        # Each fit continues from the driver's current weights.
        self.weights = model.get_weights()
        self.signature = signature
        self.block_coder = block_coder
        # Unpickled only once the task's strategy exists: rebuilding a transformer makes tensors,
        # which would start TensorFlow's context before collective ops are set up, or (made before
        # the task resets the context) belong to a context that is gone.
        self.task_objects = cloudpickle.dumps((codecbook, callbacks))
        self.batch_size = batch_size
        self.steps_per_epoch = steps_per_epoch
        self.epochs = epochs
        self.verbose = verbose
        # What the driver knows of the executors' cores (`_task_threads`).
        self.executor_cores = executor_cores
        self.thread_limit = thread_limit

    def __call__(self, batches):
        """Train on one partition, given as an iterator of Arrow batches; yields the task's result."""
        self.alerttools.apply_third_party_warnings_env_var()
        from tensorflow.python.eager import context

        spark_context = self.BarrierTaskContext.get()
        index = spark_context.partitionId()
        columns = read_partition(self.block_coder, batches, list(self.signature))
        partition_rows = self.set_tf_config(spark_context, len(next(iter(columns.values()))))
        if 0 in partition_rows:
            # Every task has the same counts, so all of them stop here and none waits for a
            # peer in training; the driver reports the empty partitions.
            yield _result_batch(index, {"partition_rows": partition_rows})
            return
        # Collective ops can only be set up in a fresh context, after TF_CONFIG is written, and this
        # Python worker may have started one already (Spark reuses workers across tasks). TensorFlow
        # has no public call that starts a new context, hence the private one.
        context._reset_context()
        threads = _task_threads(spark_context, self.executor_cores, self.thread_limit)
        tf.config.threading.set_intra_op_parallelism_threads(threads)
        tf.config.threading.set_inter_op_parallelism_threads(threads)
        strategy = tf.distribute.MultiWorkerMirroredStrategy()
        codecbook, callbacks = pickle.loads(self.task_objects)
        with strategy.scope():
            model = self.model_class.from_config(self.model_config)
            model.set_weights(self.weights)
            model.global_batch_size = self.batch_size
        opts = tf.data.Options()
        # Each task trains on its own partition only.
        opts.experimental_distribute.auto_shard_policy = tf.data.experimental.AutoShardPolicy.OFF
        batch_rows = task_batch_size(self.batch_size, len(spark_context.getTaskInfos()), index)
        train_data = (
            self.generate_data(columns, batch_rows)
            .map(codecbook, num_parallel_calls=tf.data.AUTOTUNE, deterministic=True)
            .with_options(opts)
            .prefetch(tf.data.AUTOTUNE)
        )
        resolver = strategy.cluster_resolver
        is_chief = self._is_chief(resolver.task_type, resolver.task_id)
        if not is_chief and callbacks is not None:
            for callback in callbacks:
                callback.verbose = 0
        history = model.fit(
            x=train_data,
            epochs=self.epochs,
            steps_per_epoch=self.steps_per_epoch,
            callbacks=callbacks,
            verbose=self.verbose,
        )
        result = {"partition_rows": partition_rows, "steps": int(model.optimizer.iterations.numpy())}
        if is_chief:
            result.update(
                weights=model.get_weights(),
                epoch=list(history.epoch),
                history=dict(history.history),
                params=dict(history.params),
            )
        yield _result_batch(index, result)

    def set_tf_config(self, context, num_rows: int) -> list:
        """Exchange endpoints and row counts with the stage's other tasks and write TF_CONFIG.

        The port is reserved on the task's own address, as Spark reports it, and stays
        reserved until every task has sent its endpoint. Returns the row counts of all
        partitions, by partition id.
        """
        index = context.partitionId()
        host = _host_of(context.getTaskInfos()[index].address)
        bind_host = host.strip("[]")
        family = self.socket.getaddrinfo(bind_host, 0, type=self.socket.SOCK_STREAM)[0][0]
        with self.closing(self.socket.socket(family, self.socket.SOCK_STREAM)) as sock:
            sock.bind((bind_host, 0))
            port = sock.getsockname()[1]
            messages = context.allGather(self.json.dumps({"endpoint": f"{host}:{port}", "rows": num_rows}))
        peers = [self.json.loads(message) for message in messages]
        cluster = {"worker": [peer["endpoint"] for peer in peers]}
        tf_config = {"cluster": cluster, "task": {"type": "worker", "index": index}}
        self.os.environ["TF_CONFIG"] = self.json.dumps(tf_config)
        return [peer["rows"] for peer in peers]

    @staticmethod
    def generate_data(columns: dict, batch_size: int):
        """Batches of `batch_size` rows cut from the partition's columns, cycled without end.

        Training stops after `epochs` x `steps_per_epoch` batches, so a partition shorter than
        another, or than one batch, simply comes round more often; a batch may hold the last
        rows of one pass and the first of the next.
        """
        with tf.name_scope("dataset"):
            data = tf.data.Dataset.from_tensor_slices(columns)
        return data.repeat().batch(batch_size, drop_remainder=True)

    @staticmethod
    def _is_chief(task_type, task_id) -> bool:
        return (task_type == "worker" and task_id == 0) or task_type == "chief"


def task_batch_size(batch_size: int, num_tasks: int, index: int) -> int:
    """Task `index`'s rows of each batch: the batch shared among the tasks, the first ones taking
    one row more where it does not divide.

    The model divides the summed loss of all the tasks' rows by `batch_size`, its global batch
    size; were every task to train a whole batch, the gradient would be `num_tasks` times the
    batch's mean, and a step would cost each task what it costs one process.
    """
    return batch_size // num_tasks + (1 if index < batch_size % num_tasks else 0)


def read_partition(block_coder, batches, names: list) -> dict:
    """The partition's rows, coded block by block, as one array per batch-signature name."""
    blocks = list(block_coder(batches))
    if not blocks:
        return {name: np.empty(0) for name in names}
    return {name: np.concatenate([block[name] for block in blocks]) for name in names}


def check_num_workers(num_workers: int) -> None:
    """Refuse a number of workers below one, in this process or on Spark alike."""
    if num_workers < 1:
        raise ValueError(f"num_workers should be >= 1, you supplied {num_workers}")


def _check_workers(spark_context, num_workers: int, num_rows: int, batch_size: int) -> None:
    check_num_workers(num_workers)
    # A barrier stage starts all its tasks together; Spark would keep retrying for minutes.
    slots = _concurrent_task_slots(spark_context)
    if num_workers > slots:
        raise ValueError(
            f"Spark training with num_workers={num_workers} runs {num_workers} tasks at once, "
            f"but the cluster can run only {slots} at a time. "
            f"Please train with at most {slots} workers, or give the cluster more cores."
        )
    if num_rows < num_workers:
        raise ValueError(
            f"Spark training with num_workers={num_workers} needs at least one row per worker, "
            f"but the table has {num_rows} rows. Please train with at most {num_rows} workers."
        )
    if batch_size < num_workers:
        raise ValueError(
            f"Spark training with num_workers={num_workers} shares each batch among the workers, "
            f"but batch_size={batch_size} gives some of them no rows. "
            f"Please train with at most {batch_size} workers, or with a larger batch size."
        )


def _concurrent_task_slots(spark_context) -> int:
    """How many tasks the cluster can run at the same time now, as Spark's barrier check counts them."""
    scheduler = spark_context._jsc.sc()
    return int(scheduler.maxNumConcurrentTasks(scheduler.resourceProfileManager().defaultResourceProfile()))


def _raise_for_empty_partitions(partition_rows: list) -> None:
    empty = [index for index, rows in enumerate(partition_rows) if rows == 0]
    if empty:
        raise ValueError(
            f"Spark training found no rows in partition(s) {empty} (rows per partition: {partition_rows}), "
            "so a worker had nothing to train on and training did not start. "
            "Please train with fewer workers or on more rows."
        )


def _history_of(model, chief: dict):
    """A Keras history of `model` holding the chief's epochs, logs and parameters."""
    history = tf.keras.callbacks.History()
    history.set_model(model)
    history.set_params(chief["params"])
    history.epoch = chief["epoch"]
    history.history = chief["history"]
    return history


def _host_of(address: str) -> str:
    """The host part of a "host:port" address."""
    return address.rsplit(":", 1)[0]


def _executor_cores(spark_context):
    """The cores each executor declares: `spark.executor.cores`, else those of a local master
    ("local" one, "local[N]" N, "local[*]" the machine's, "local-cluster[N, C, M]" C); None
    where neither says (a cluster's executors then take their hosts' cores)."""
    declared = spark_context.getConf().get("spark.executor.cores")
    if declared:
        return int(declared)
    local = re.fullmatch(r"local(?:\[(\d+|\*)(?:,\s*\d+)?\])?", spark_context.master)
    if local:
        count = local.group(1) or "1"
        return (os.cpu_count() or 1) if count == "*" else int(count)
    cluster = re.fullmatch(r"local-cluster\[\s*\d+\s*,\s*(\d+)\s*,.*\]", spark_context.master)
    return int(cluster.group(1)) if cluster else None


def _thread_limit(spark_context):
    """The native threads the user allows a Python worker (`spark.executorEnv.OMP_NUM_THREADS`), or None.

    Without it Spark sets a worker's OMP_NUM_THREADS to the task's CPUs, one by default, which
    is no measure of a training task: the barrier stage is the only work of its executors.
    """
    limit = spark_context.getConf().get("spark.executorEnv.OMP_NUM_THREADS") or ""
    return int(limit) if limit.strip().isdigit() and int(limit) > 0 else None


def _task_threads(spark_context, executor_cores, thread_limit) -> int:
    """TensorFlow's threads for this task: the cores of its host, and at most those its executor
    declares, shared among the stage's tasks on the host; at most `thread_limit` if given."""
    hosts = [_host_of(info.address) for info in spark_context.getTaskInfos()]
    tasks_here = hosts.count(hosts[spark_context.partitionId()])
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (os.cpu_count() or 1)
    if executor_cores:
        cores = min(cores, executor_cores)
    threads = max(1, cores // tasks_here)
    return min(threads, thread_limit) if thread_limit else threads


def _result_batch(index: int, result: dict):
    payload = pickle.dumps(result, protocol=pickle.HIGHEST_PROTOCOL)
    return pa.RecordBatch.from_arrays(
        [pa.array([index], type=pa.int32()), pa.array([payload], type=pa.binary())],
        names=["partition", "result"],
    )
