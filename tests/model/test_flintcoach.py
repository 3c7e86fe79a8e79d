"""Spark training on a real local session: two barrier tasks under the multi-worker strategy."""
import datetime as dt
import json
import socket
import sys
from types import SimpleNamespace

import numpy as np
import pytest
import tensorflow as tf
from pyspark import cloudpickle
from pyspark.sql.types import (
    BooleanType,
    DateType,
    DoubleType,
    FloatType,
    IntegerType,
    LongType,
    StringType,
    StructField,
    StructType,
    TimestampType,
)

from quorvel3.meta.profilebook import MetaCollection
from quorvel3.model import flintcoach
from quorvel3.model.callbacks import ProgressManager
from quorvel3.model.flintcoach import SparkTrainFunction, fit_model_on_spark, read_partition
from quorvel3.model.models.netlearner import DeepTableModel
from quorvel3.rowgate.rowgates.flintgate import SparkDataInterface
from quorvel3.utils import aggregate_records

# The executors cannot import this test module: send what they need of it by value.
cloudpickle.register_pickle_by_value(sys.modules[__name__])


class StandInModel(tf.keras.Model):
    """A small autoencoder over numeric features, with a frozen layer that training never changes."""

    def __init__(self, features, name="StandInModel"):
        inputs = {feature: tf.keras.Input(shape=(), name=feature) for feature in features}
        x = tf.stack([inputs[feature] for feature in features], axis=1)
        frozen = tf.keras.layers.Dense(3, trainable=False, name="frozen")(x)
        outputs = tf.keras.layers.Dense(len(features), name="out")(frozen)
        super().__init__(inputs=inputs, outputs=outputs, name=name)
        self.features = list(features)
        self.global_batch_size = None
        self.compile(optimizer=tf.keras.optimizers.Adam(learning_rate=0.01))

    def train_step(self, data):
        x = tf.stack([data[feature] for feature in self.features], axis=1)
        with tf.GradientTape() as tape:
            per_row = tf.reduce_sum(tf.square(self(data, training=True) - x), axis=1)
            loss = tf.nn.compute_average_loss(per_row, global_batch_size=self.global_batch_size)
        self.optimizer.minimize(loss, self.trainable_variables, tape=tape)
        return {"loss": loss, "rows": tf.shape(x)[0]}

    def get_config(self):
        return {"__class__": type(self).__name__, "features": self.features, "name": self.name}

    @classmethod
    def from_config(cls, config, custom_objects=None):
        return cls(config["features"], name=config["name"])


def to_features(batch):
    """Stands in for the forward transformer collection: every column but text, as float32."""
    return {name: tf.cast(values, tf.float32) for name, values in batch.items() if values.dtype != tf.string}


class RowBlockCoder:
    """The row converter's rule, one Arrow batch at a time: what the block coder must equal."""

    def __init__(self, rowgate, profilebook):
        self.schema = rowgate._schema
        self.profilebook = profilebook
        self.dtypes = {
            name: spec.dtype.as_numpy_dtype
            for name, spec in rowgate._get_tf_signature(profilebook=profilebook).items()
        }

    def __call__(self, batches):
        for batch in batches:
            records = [
                SparkDataInterface.process_data_row(row, schema=self.schema, profilebook=self.profilebook)
                for row in batch.to_pylist()
            ]
            columns = aggregate_records(records)
            yield {name: np.array(columns.get(name, []), dtype=dtype) for name, dtype in self.dtypes.items()}


class RecordingCallback(tf.keras.callbacks.Callback):
    def __init__(self):
        super().__init__()
        self.verbose = 1
        self.epochs_seen = []

    def on_epoch_end(self, epoch, logs=None):
        self.epochs_seen.append(epoch)


FIELDS = [
    ("d", DoubleType()), ("f", FloatType()), ("i", IntegerType()), ("l", LongType()),
    ("s", StringType()), ("b", BooleanType()), ("t", TimestampType()), ("day", DateType()),
]


def mixed_row(i):
    moment = dt.datetime(2024, 3, 1, 12, 30, tzinfo=dt.timezone.utc)
    return (
        [0.5, float("nan"), None, 2.0][i % 4], [1.5, None][i % 2], [i % 5, None][i % 2], i % 3 * 10**10,
        ["a", None, "b c", ""][i % 4], [True, False, None][i % 3],
        [moment + dt.timedelta(hours=i), None][i % 2], [dt.date(2020, 1, 1 + i % 28), None][i % 2],
    )


@pytest.fixture(scope="module")
def rowgate(spark):
    """A small table of every column type, with gaps of every kind."""
    schema = StructType([StructField(name, kind) for name, kind in FIELDS])
    rowgate = SparkDataInterface(spark.createDataFrame([mixed_row(i) for i in range(80)], schema))
    return rowgate


@pytest.fixture(scope="module")
def profilebook(rowgate):
    return MetaCollection.from_rowgate(rowgate=rowgate)


@pytest.mark.xdist_group("barrier")
def test_two_workers_train_from_the_drivers_weights(rowgate, profilebook, capsys):
    signature = rowgate._get_tf_signature(profilebook=profilebook)
    features = [name for name, spec in signature.items() if spec.dtype != tf.string]
    model = StandInModel(features)
    frozen_before = model.get_layer("frozen").get_weights()
    trained_before = model.get_layer("out").get_weights()
    callback = RecordingCallback()
    progress = ProgressManager("loss", 1)

    result = fit_model_on_spark(
        model, rowgate=rowgate, codecbook=to_features, profilebook=profilebook,
        batch_size=16, epochs=2, steps_per_epoch=3, num_workers=2, callbacks=[callback, progress], verbose=0,
    )

    assert result is model
    assert int(model.optimizer.iterations.numpy()) == 6
    assert model.history.epoch == [0, 1]
    assert len(model.history.history["loss"]) == 2
    # Each of the two tasks trained on half of every batch.
    assert model.history.history["rows"] == [8, 8]
    assert model.history.model is model
    for before, after in zip(frozen_before, model.get_layer("frozen").get_weights()):
        np.testing.assert_array_equal(before, after)
    assert not np.array_equal(trained_before[0], model.get_layer("out").get_weights()[0])
    # The tasks ran their own copies of the callbacks; the driver's were never called.
    assert callback.epochs_seen == [] and callback.verbose == 1
    assert progress.verbose == 1 and progress._epoch == 0
    assert "Training" not in capsys.readouterr().out


GOOD_ARGS = dict(batch_size=16, epochs=2, steps_per_epoch=3, num_workers=2, callbacks=None, verbose=0)


@pytest.mark.parametrize(
    "name, value, expected",
    [
        ("num_workers", True, "Argument 'num_workers' has incorrect type (expected int, got bool)"),
        ("verbose", None, "Argument 'verbose' has incorrect type (expected int, got NoneType)"),
        ("batch_size", np.int64(16), "Argument 'batch_size' has incorrect type (expected int, got numpy.int64)"),
        ("epochs", 2.0, "Argument 'epochs' has incorrect type (expected int, got float)"),
        ("callbacks", (), "Argument 'callbacks' has incorrect type (expected list, got tuple)"),
    ],
    ids=["bool-workers", "none-verbose", "numpy-batch-size", "float-epochs", "tuple-callbacks"],
)
def test_argument_types_are_refused_before_any_spark_job(spark_jobs, rowgate, profilebook, name, value, expected):
    spark_jobs.new()
    with pytest.raises(TypeError) as error:
        fit_model_on_spark(None, rowgate, to_features, profilebook, **{**GOOD_ARGS, name: value})
    assert str(error.value).startswith(expected)
    assert spark_jobs.new() == 0


@pytest.mark.parametrize(
    "num_workers, num_rows, batch_size, message",
    [
        (3, 100, 16, "Spark training with num_workers=3 runs 3 tasks at once, but the cluster can run only 2 at a time."),
        (0, 100, 16, "num_workers should be >= 1, you supplied 0"),
        (2, 1, 16, "Spark training with num_workers=2 needs at least one row per worker, but the table has 1 rows."),
        (2, 100, 1, "Spark training with num_workers=2 shares each batch among the workers, but batch_size=1 gives "
         "some of them no rows."),
    ],
    ids=["more-workers-than-slots", "no-workers", "fewer-rows-than-workers", "smaller-batch-than-workers"],
)
def test_impossible_stages_are_refused_before_they_start(spark, spark_jobs, num_workers, num_rows, batch_size, message):
    rowgate = SimpleNamespace(_df=SimpleNamespace(sparkSession=spark), num_rows=num_rows)
    with pytest.raises(ValueError) as error:
        fit_model_on_spark(
            None, rowgate, to_features, None, **{**GOOD_ARGS, "num_workers": num_workers, "batch_size": batch_size}
        )
    assert str(error.value).startswith(message)
    assert spark_jobs.new() == 0


class FakeBarrierContext:
    """A barrier task's context for partition `index` of two tasks on 127.0.0.1; the peer has `peer_rows` rows."""

    def __init__(self, index, peer_rows):
        self.index = index
        self.peer_rows = peer_rows
        self.sent = None

    def partitionId(self):
        return self.index

    def getTaskInfos(self):
        return [SimpleNamespace(address="127.0.0.1:7077"), SimpleNamespace(address="127.0.0.1:7077")]

    def allGather(self, message):
        self.sent = json.loads(message)
        port = int(self.sent["endpoint"].rsplit(":", 1)[1])
        # The port stays reserved on the task's own address until the exchange is over.
        with socket.socket() as other, pytest.raises(OSError):
            other.bind(("127.0.0.1", port))
        peer = json.dumps({"endpoint": "127.0.0.1:5000", "rows": self.peer_rows})
        return [peer, message] if self.index == 1 else [message, peer]


def _train_fn(rowgate, profilebook):
    return SparkTrainFunction(
        StandInModel(["x"]), signature=rowgate._get_tf_signature(profilebook=profilebook, batch_size=4),
        block_coder=RowBlockCoder(rowgate, profilebook), codecbook=to_features, batch_size=4,
        steps_per_epoch=1, epochs=1, callbacks=None, verbose=0,
    )


def test_endpoints_and_row_counts_are_exchanged_into_tf_config(rowgate, profilebook, monkeypatch):
    monkeypatch.delenv("TF_CONFIG", raising=False)
    context = FakeBarrierContext(index=1, peer_rows=30)

    partition_rows = _train_fn(rowgate, profilebook).set_tf_config(context, 25)

    assert partition_rows == [30, 25]
    assert context.sent["endpoint"].startswith("127.0.0.1:") and context.sent["rows"] == 25
    assert json.loads(flintcoach.os.environ["TF_CONFIG"]) == {
        "cluster": {"worker": ["127.0.0.1:5000", context.sent["endpoint"]]},
        "task": {"type": "worker", "index": 1},
    }
    assert flintcoach.os.environ["TF_CONFIG"].startswith('{"cluster": {"worker": ["127.0.0.1:5000", ')


def test_an_empty_partition_stops_every_task_and_is_reported(rowgate, profilebook, monkeypatch):
    monkeypatch.delenv("TF_CONFIG", raising=False)
    model = StandInModel(["x"])
    weights_before = model.get_weights()

    class InProcessWrapper:
        """Runs partition 0 with no rows in this process, its peer holding 30."""

        def __init__(self, train_fn, df, num_workers):
            self.train_fn = train_fn

        def __call__(self):
            self.train_fn.BarrierTaskContext = SimpleNamespace(get=lambda: FakeBarrierContext(0, peer_rows=30))
            (batch,) = self.train_fn(iter([]))
            peer = {"partition_rows": [0, 30]}
            return [flintcoach.pickle.loads(batch.column(1)[0].as_py()), peer]

    monkeypatch.setattr(flintcoach, "SparkTrainingWrapper", InProcessWrapper)
    with pytest.raises(ValueError) as error:
        fit_model_on_spark(model, rowgate, to_features, profilebook, **GOOD_ARGS)
    assert str(error.value).startswith(
        "Spark training found no rows in partition(s) [0] (rows per partition: [0, 30]), "
        "so a worker had nothing to train on and training did not start."
    )
    assert int(model.optimizer.iterations.numpy()) == 0
    for before, after in zip(weights_before, model.get_weights()):
        np.testing.assert_array_equal(before, after)


def test_partitions_are_coded_as_the_row_converter_codes_them(rowgate, profilebook):
    names = list(rowgate._get_tf_signature(profilebook=profilebook))
    batches = rowgate._df._collect_as_arrow()

    fast = read_partition(rowgate.get_block_coder(profilebook), iter(batches), names)
    simple = read_partition(RowBlockCoder(rowgate, profilebook), iter(batches), names)

    assert list(fast) == names and len(fast["d"]) == 80
    for name in names:
        assert fast[name].dtype == simple[name].dtype, name
        np.testing.assert_array_equal(fast[name], simple[name], err_msg=name)


@pytest.mark.parametrize(
    "num_rows, batch_size, expected",
    [
        (7, 3, [[1, 2, 3], [4, 5, 6], [7, 1, 2], [3, 4, 5]]),
        (2, 5, [[1, 2, 1, 2, 1], [2, 1, 2, 1, 2]]),
    ],
    ids=["batches-span-passes", "partition-shorter-than-a-batch"],
)
def test_partitions_are_cycled_into_whole_batches(num_rows, batch_size, expected):
    columns = {"r": np.arange(1, num_rows + 1), "r_codes": np.zeros(num_rows, dtype=np.int32)}
    data = SparkTrainFunction.generate_data(columns, batch_size)
    batches = [batch["r"].numpy().tolist() for batch in data.take(len(expected))]
    assert batches == expected


@pytest.mark.parametrize(
    "batch_size, num_tasks, expected",
    [(16, 2, [8, 8]), (1024, 3, [342, 341, 341]), (5, 5, [1, 1, 1, 1, 1])],
    ids=["even", "uneven", "a-row-each"],
)
def test_every_batch_is_shared_among_the_tasks(batch_size, num_tasks, expected):
    shares = [flintcoach.task_batch_size(batch_size, num_tasks, index) for index in range(num_tasks)]
    assert shares == expected and sum(shares) == batch_size


@pytest.mark.parametrize(
    "master, settings, cores, limit",
    [
        ("local", {}, 1, None),
        ("local[8]", {}, 8, None),
        ("local[*]", {}, "machine", None),
        ("local[4,2]", {}, 4, None),
        ("local-cluster[2, 3, 1024]", {}, 3, None),
        ("spark://host:7077", {}, None, None),
        ("spark://host:7077", {"spark.executor.cores": "5", "spark.executorEnv.OMP_NUM_THREADS": "2"}, 5, 2),
        ("local[8]", {"spark.executorEnv.OMP_NUM_THREADS": "0"}, 8, None),
    ],
    ids=["local", "local-n", "local-star", "local-retries", "local-cluster", "cluster", "declared", "no-limit"],
)
def test_the_driver_reads_the_cores_executors_declare(master, settings, cores, limit):
    context = SimpleNamespace(master=master, getConf=lambda: SimpleNamespace(get=settings.get))
    expected = flintcoach.os.cpu_count() if cores == "machine" else cores
    assert flintcoach._executor_cores(context) == expected
    assert flintcoach._thread_limit(context) == limit


@pytest.mark.parametrize(
    "hosts, executor_cores, limit, expected",
    [
        (["a", "a"], 8, None, 4),
        (["a", "a"], None, None, 7),
        (["a", "b"], 8, None, 8),
        (["a", "a"], 8, 2, 2),
        (["a", "a", "a"], 2, None, 1),
    ],
    ids=["shared-executor", "shared-host", "own-host", "user-limit", "fewer-cores-than-tasks"],
)
def test_tasks_share_their_executors_cores(monkeypatch, hosts, executor_cores, limit, expected):
    """On a host of 15 cores; Spark's OMP_NUM_THREADS of one per task is no limit."""
    monkeypatch.setattr(flintcoach.os, "sched_getaffinity", lambda pid: set(range(15)), raising=False)
    monkeypatch.setenv("OMP_NUM_THREADS", "1")
    context = SimpleNamespace(
        partitionId=lambda: 0, getTaskInfos=lambda: [SimpleNamespace(address=f"{host}:7077") for host in hosts]
    )
    assert flintcoach._task_threads(context, executor_cores, limit) == expected


@pytest.mark.parametrize(
    "task_type, task_id, expected",
    [("worker", 0, True), ("chief", 3, True), ("worker", 1, False), ("evaluator", 0, False), ("ps", 0, False)],
    ids=["worker-0", "chief", "worker-1", "evaluator", "parameter-server"],
)
def test_chief(task_type, task_id, expected):
    assert bool(SparkTrainFunction._is_chief(task_type, task_id)) is expected


@pytest.mark.xdist_group("barrier")
def test_the_model_collection_trains_its_deep_model_on_two_workers(two_worker_fit):
    learnerbook = two_worker_fit.synth.learnerbook
    (deep,) = [model for model in learnerbook.models if isinstance(model, DeepTableModel)]
    (weights_before,) = two_worker_fit.weights_before

    assert int(deep.optimizer.iterations.numpy()) == 8
    assert deep.history.epoch == [0, 1] and len(deep.history.history["loss"]) == 2
    assert any(not np.array_equal(before, after) for before, after in zip(weights_before, deep.get_weights()))
    # The progress line is the chief task's; the driver prints none of it.
    assert "Training" not in two_worker_fit.printed
    sampled = learnerbook.sample(5, seed=3)
    assert sampled and all(int(values.shape[0]) == 5 for values in sampled.values())
