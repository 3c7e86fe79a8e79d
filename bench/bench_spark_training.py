"""Training rate of the model collection in process and with Spark training on two workers.

The table is the pandas bench's mixed table of 1,000,000 rows, built on the executors and cached
(as bench_spark.py does). The models are the ones the model factory gives for its metas, at the
synthesizer's default batch size (1024) and steps per epoch (50). In process, the collection trains
on the pandas backend's batches mapped through the forward transformer collection, fed as
bench_models.py and the synthesizer feed it; on Spark, it trains with `fit_spark` and two barrier
tasks. A Spark run also pays start-up costs (TensorFlow in each task, coding the partitions, the
endpoint exchange, the first epoch's tracing): the steady rate per epoch is read from the chief
task's own clock at the end of every epoch after the first, and the whole run gives the rate with
start-up included.
An executor's declared cores are shared among its tasks: the default master declares eight, four
for each of the two workers. A step's batch is shared among them too.
Run: .venv/bin/python bench/bench_spark_training.py [--rows N] [--master local[8]] [--workers 2]
"""
import argparse
import os
import sys
import time

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "2")

import tensorflow as tf  # noqa: E402
from pyspark import cloudpickle  # noqa: E402

import bench_pandas  # noqa: E402
import bench_spark  # noqa: E402
from bench_models import training_data  # noqa: E402
from sparklocal import local_spark  # noqa: E402
from quorvel3.meta.profilebook import MetaCollection  # noqa: E402
from quorvel3.model.learnerwright import ModelFactory  # noqa: E402
from quorvel3.model.models.netlearner import DeepTableModel  # noqa: E402
from quorvel3.rowgate import PandasDataInterface, SparkDataInterface  # noqa: E402
from quorvel3.transformer.codecbook import TransformerCollection  # noqa: E402

# The executors build the table with bench_spark's functions and run this module's callback, but
# can import neither.
cloudpickle.register_pickle_by_value(bench_spark)
cloudpickle.register_pickle_by_value(sys.modules[__name__])

BATCH_SIZE = bench_pandas.BATCH_SIZE
STEPS_PER_EPOCH = 50
ROWS_PER_EPOCH = BATCH_SIZE * STEPS_PER_EPOCH


def in_process_rate(table, epochs: int) -> float:
    rowgate = PandasDataInterface(table)
    profilebook = MetaCollection.from_rowgate(rowgate=rowgate)
    codecbook = TransformerCollection.from_profilebook(profilebook, inverse=False)
    learnerbook = ModelFactory().build_learnerbook(profilebook)
    data = training_data(rowgate, profilebook, codecbook)
    # The first epoch traces the train step.
    learnerbook.fit(data, epochs=1, steps_per_epoch=STEPS_PER_EPOCH, callbacks=[], verbose=0)
    start = time.perf_counter()
    learnerbook.fit(data, epochs=epochs, steps_per_epoch=STEPS_PER_EPOCH, callbacks=[], verbose=0)
    elapsed = time.perf_counter() - start
    rate = epochs * ROWS_PER_EPOCH / elapsed
    print(f"in process: {elapsed / epochs:6.2f} s per epoch {rate:12,.0f} rows/s", flush=True)
    return rate


class EpochClock(tf.keras.callbacks.Callback):
    """Logs the task's clock at the end of every epoch; the chief's logs come back as its history."""

    def on_epoch_end(self, epoch, logs=None):
        logs["clock"] = time.perf_counter()


def spark_run(rowgate, profilebook, epochs: int, num_workers: int) -> float:
    """Trains on Spark; returns the steady seconds per epoch, on the chief's clock."""
    codecbook = TransformerCollection.from_profilebook(profilebook, inverse=False)
    learnerbook = ModelFactory().build_learnerbook(profilebook)
    start = time.perf_counter()
    learnerbook.fit_spark(
        rowgate=rowgate, codecbook=codecbook, profilebook=profilebook, batch_size=BATCH_SIZE,
        epochs=epochs, steps_per_epoch=STEPS_PER_EPOCH, num_workers=num_workers, callbacks=[EpochClock()],
    )
    elapsed = time.perf_counter() - start
    print(f"spark, {epochs} epochs: {elapsed:6.2f} s {epochs * ROWS_PER_EPOCH / elapsed:12,.0f} rows/s "
          "(start-up included)", flush=True)
    (deep,) = [model for model in learnerbook.models if isinstance(model, DeepTableModel)]
    clock = deep.history.history["clock"]
    return (clock[-1] - clock[0]) / (len(clock) - 1)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--partitions", type=int, default=8)
    parser.add_argument("--master", default="local[8]")
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--epochs", type=int, default=3)
    arguments = parser.parse_args()

    table = bench_pandas.make_table(arguments.rows, bench_spark.SEED)
    local_rate = in_process_rate(table, arguments.epochs)

    spark = local_spark(arguments.master, "quorvel3-bench-spark-training", {"spark.driver.memory": "4g"})
    spark.sparkContext.setLogLevel("ERROR")
    df = bench_spark.make_spark_table(spark, arguments.rows, arguments.partitions).cache()
    df.count()
    rowgate = SparkDataInterface(df)
    profilebook = MetaCollection.from_rowgate(rowgate=rowgate)

    per_epoch = spark_run(rowgate, profilebook, 1 + 3 * arguments.epochs, arguments.workers)
    spark_rate = ROWS_PER_EPOCH / per_epoch
    print(f"spark, steady: {per_epoch:6.2f} s per epoch {spark_rate:12,.0f} rows/s", flush=True)
    print(f"spark / in process: {spark_rate / local_rate:.2f}x (target at least 0.7x)")
    spark.stop()


if __name__ == "__main__":
    main()
