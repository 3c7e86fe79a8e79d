"""Speed of the Spark data interface on the pandas bench's mixed table of 1,000,000 rows.

First it profiles a small frame, 20,000 rows of the table twice side by side (20 columns), where
the fixed cost of every Spark job shows, and prints the time, the number of Spark jobs and the
pandas backend's time on the same frame. The large table is the one `bench_pandas.make_table` builds, made on the executors partition by
partition (each task keeps its own slice of rows), then cached in Spark's memory, as the pandas
bench holds its frame in memory. Times construction with profiling (MetaCollection.from_rowgate),
one full pass of get_tf_dataset at batch size 1024, a second pass over the same dataset (the
next epoch of training) and from_tensors of the streamed rows, and prints rows/s and the number
of Spark jobs of each phase. Profiling of the pandas backend on the
same table is timed too, for the ratio.
Run: .venv/bin/python bench/bench_spark.py [--rows N] [--partitions P] [--master local[2]]
     [--small-rows N] [--small-copies C]
"""
import argparse
import os
import time

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "2")

import pandas as pd  # noqa: E402
import tensorflow as tf  # noqa: E402
from pyspark import cloudpickle  # noqa: E402
from pyspark.sql.types import (  # noqa: E402
    BooleanType,
    DayTimeIntervalType,
    DoubleType,
    FloatType,
    LongType,
    StringType,
    StructField,
    StructType,
    TimestampType,
)

import bench_pandas  # noqa: E402
from sparklocal import JobCounter, local_spark  # noqa: E402
from quorvel3.meta.profilebook import MetaCollection  # noqa: E402
from quorvel3.rowgate import PandasDataInterface, SparkDataInterface  # noqa: E402

BATCH_SIZE = bench_pandas.BATCH_SIZE
SEED = 0

# Spark types of the columns of bench_pandas.make_table, in its column order.
SCHEMA = StructType(
    [
        StructField("amount", DoubleType()),
        StructField("balance", DoubleType()),
        StructField("ratio", FloatType()),
        StructField("customer id", LongType()),
        StructField("visits", DoubleType()),
        StructField("segment", StringType()),
        StructField("active", BooleanType()),
        StructField("opted in", BooleanType()),
        StructField("signed up", TimestampType()),
        StructField("session length", DayTimeIntervalType()),
    ]
)

# The workers need the table builder but not the rest of its module (TensorFlow, quorvel3).
cloudpickle.register_pickle_by_value(bench_pandas)


def make_table(num_rows: int, copies: int = 1) -> pd.DataFrame:
    """The pandas bench's table, `copies` times side by side: each further copy is drawn from a seed
    of its own and its names end in " 2", " 3", ..."""
    tables = [
        bench_pandas.make_table(num_rows, SEED + copy).add_suffix(_suffix(copy)) for copy in range(copies)
    ]
    return pd.concat(tables, axis=1) if copies > 1 else tables[0]


def _suffix(copy: int) -> str:
    return "" if copy == 0 else f" {copy + 1}"


def make_spark_table(spark, num_rows: int, num_partitions: int, copies: int = 1):
    """The table of `make_table`, each partition built on an executor from its own slice of rows."""

    def build_partition(parts):
        for part in parts:
            start, stop = part * num_rows // num_partitions, (part + 1) * num_rows // num_partitions
            # The builder draws the whole table from one seed; keep only this partition's rows.
            table = make_table(num_rows, copies).iloc[start:stop]
            columns = [_spark_values(table[name]) for name in table.columns]
            yield from zip(*columns)

    schema = StructType(
        [StructField(field.name + _suffix(copy), field.dataType) for copy in range(copies) for field in SCHEMA]
    )
    parts = spark.sparkContext.parallelize(range(num_partitions), num_partitions)
    return spark.createDataFrame(parts.mapPartitions(build_partition), schema=schema)


def _spark_values(column: pd.Series) -> list:
    """Plain Python values for Spark: NaN stays NaN in float columns, other gaps become None."""
    if column.dtype.kind == "f":
        return column.tolist()
    if column.dtype.kind in "mM":
        return [None if pd.isna(value) else value.to_pytimedelta() if column.dtype.kind == "m"
                else value.to_pydatetime() for value in column]
    return [None if value is None or value != value else value for value in column.tolist()]


def report(name: str, rows: int, seconds: float, jobs=None) -> None:
    job_text = "" if jobs is None else f"   {jobs:4d} Spark jobs"
    print(f"{name:<28} {seconds:8.2f} s {rows / seconds:14,.0f} rows/s{job_text}", flush=True)


def profile_small_frame(spark, num_rows: int, copies: int, num_partitions: int) -> None:
    """Profiling of a small frame on both backends: there the fixed cost of each Spark job shows."""
    df = make_spark_table(spark, num_rows, num_partitions, copies).cache()
    df.count()
    table = make_table(num_rows, copies)
    jobs = JobCounter(spark)
    start = time.perf_counter()
    MetaCollection.from_rowgate(rowgate=SparkDataInterface(df))
    spark_profiling = time.perf_counter() - start
    print(f"small frame: {num_rows:,} rows x {len(df.columns)} columns", flush=True)
    report("construction + profiling", num_rows, spark_profiling, jobs.new())
    start = time.perf_counter()
    MetaCollection.from_rowgate(rowgate=PandasDataInterface(table))
    report("pandas construction + prof.", num_rows, time.perf_counter() - start)
    print(f"small frame profiling on Spark: {spark_profiling:.2f} s (target at most 8 s)", flush=True)
    df.unpersist()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--partitions", type=int, default=8)
    parser.add_argument("--master", default="local[2]")
    parser.add_argument("--small-rows", type=int, default=20_000)
    parser.add_argument("--small-copies", type=int, default=2)
    arguments = parser.parse_args()
    num_rows = arguments.rows

    spark = local_spark(arguments.master, "quorvel3-bench-spark", {"spark.driver.memory": "4g"})
    spark.sparkContext.setLogLevel("ERROR")
    profile_small_frame(spark, arguments.small_rows, arguments.small_copies, arguments.partitions)

    df = make_spark_table(spark, num_rows, arguments.partitions).cache()
    start = time.perf_counter()
    df.count()
    print(
        f"table: {num_rows:,} rows x {len(df.columns)} columns in {arguments.partitions} partitions, "
        f"built and cached in {time.perf_counter() - start:.1f} s; master {arguments.master}",
        flush=True,
    )

    jobs = JobCounter(spark)
    start = time.perf_counter()
    rowgate = SparkDataInterface(df)
    profilebook = MetaCollection.from_rowgate(rowgate=rowgate)
    spark_profiling = time.perf_counter() - start
    report("construction + profiling", num_rows, spark_profiling, jobs.new())

    # A batch no larger than the table, as training shrinks it.
    batch_size = min(BATCH_SIZE, num_rows)
    batches = []
    start = time.perf_counter()
    dataset = rowgate.get_tf_dataset(profilebook=profilebook, batch_size=batch_size)
    for batch in dataset:
        batches.append(batch)
    elapsed = time.perf_counter() - start
    streamed = len(batches) * batch_size
    report("full pass", streamed, elapsed, jobs.new())
    # The next epoch of training: Spark keeps the working frame's shuffle of the first pass.
    start = time.perf_counter()
    again = sum(1 for _ in dataset)
    report("full pass again", again * batch_size, time.perf_counter() - start, jobs.new())

    # Generated tensors stand in for a model's output: the streamed batches themselves.
    tensors = {name: tf.concat([batch[name] for batch in batches], axis=0) for name in batches[0]}
    del batches
    start = time.perf_counter()
    rebuilt = rowgate.from_tensors(tensors, profilebook, spark=spark)
    rebuilt_rows = rebuilt.count()
    elapsed = time.perf_counter() - start
    report("from_tensors (+ count)", rebuilt_rows, elapsed, jobs.new())

    table = make_table(num_rows)
    start = time.perf_counter()
    MetaCollection.from_rowgate(rowgate=PandasDataInterface(table))
    pandas_profiling = time.perf_counter() - start
    report("pandas construction + prof.", num_rows, pandas_profiling)
    print(f"profiling ratio spark / pandas: {spark_profiling / pandas_profiling:.2f}x (target at most 3x)")
    spark.stop()


if __name__ == "__main__":
    main()
