"""Speed of every privacy mask over a 1,000,000-row column of 100,000 distinct values, on pandas and Spark.

For each mask it times `transform` of one column on a pandas frame, and on a cached Spark frame
(`local[2]`) evaluated into Spark's no-op sink. Spark's own cost of reading the cached columns and
running the job is timed without the mask and printed apart, so the Spark figures are the mask's own;
the ratio compares them with pandas. Run: .venv/bin/python bench/bench_masks.py [--rows N] [--distinct D] [--partitions P] [--only TEXT ...]
"""
import argparse
import time

import numpy as np
import pandas as pd

from quorvel3.mask import (
    BucketingMask,
    CryptographicHashingMask,
    DateShiftMask,
    DeterministicEncryptionMask,
    FormatPreservingEncryptionMask,
    FormatPreservingHashingMask,
    NullMask,
    RedactionMask,
    ReplacementMask,
    TimeExtractionMask,
)
from sparklocal import local_spark

FAST, HASHING, ENCRYPTION = 5_000_000, 500_000, 100_000


def cases():
    """(name, mask, pandas target in values/s)."""
    return [
        ("null", NullMask(columns=["number"]), FAST),
        ("bucketing, global", BucketingMask(columns=["number"], bucket_size=1000, lower_bound=0, upper_bound=1e6), FAST),
        ("bucketing, custom", BucketingMask(columns=["number"], bucket_config=[
            {"min": 0, "max": 25_000, "replacement_value": "low"}, {"min": 25_000, "max": 1e9}]), FAST),
        ("time extraction, week", TimeExtractionMask(columns=["moment"], time_part="WEEK_OF_YEAR"), FAST),
        ("time extraction, hour", TimeExtractionMask(columns=["moment"], time_part="HOUR_OF_DAY"), FAST),
        ("date shift, global", DateShiftMask(columns=["moment"], maintain_diff=True, seed=1), FAST),
        ("date shift, per value", DateShiftMask(columns=["moment"]), None),
        ("date shift, per entity", DateShiftMask(columns=["moment"], maintain_diff=True, entity_col="entity", seed=1),
         HASHING),
        ("cryptographic hashing", CryptographicHashingMask(columns=["text"], seed="s" * 32), HASHING),
        ("format-preserving hashing", FormatPreservingHashingMask(columns=["text"], salt="x" * 32), HASHING),
        ("deterministic encryption", DeterministicEncryptionMask(columns=["text"], key="k" * 32, tweak="t" * 16),
         ENCRYPTION),
        ("format-preserving encryption", FormatPreservingEncryptionMask(
            columns=["text"], key="EF4359D8D580AA4F7F036D6F04FC6A94", tweak="D8E7920AFA330A"), ENCRYPTION),
        ("redaction", RedactionMask(columns=["text"], portion=0.5, replacement_value="*"), None),
        ("replacement, one value", ReplacementMask(columns=["text"], pattern="[0-9]", replacement_value="#"), None),
        ("replacement, list", ReplacementMask(columns=["text"], replacement_value=["a", "b", "c"]), None),
    ]


def make_frame(rows: int, distinct: int, seed: int = 0) -> pd.DataFrame:
    rng = np.random.default_rng(seed)
    codes = rng.integers(0, distinct, rows)
    texts = np.array([f"id-{i:07d}" for i in range(distinct)], dtype=object)
    moments = pd.Timestamp("2015-01-01") + pd.to_timedelta(rng.integers(0, 9 * 365 * 86400, distinct), unit="s")
    return pd.DataFrame(
        {
            "text": texts[codes],
            "number": codes.astype(np.float64),
            "moment": moments.to_numpy()[codes],
            "entity": rng.integers(0, distinct, rows),
        }
    )


def timed(fn) -> float:
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def noop(frame) -> None:
    """Evaluate every row and column of a Spark frame without keeping anything."""
    frame.write.format("noop").mode("overwrite").save()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--distinct", type=int, default=100_000)
    parser.add_argument("--partitions", type=int, default=2)
    parser.add_argument("--master", default="local[2]")
    parser.add_argument("--only", nargs="*", default=None, help="time only the masks whose names contain one of these")
    args = parser.parse_args()

    spark = local_spark(
        args.master,
        "quorvel3-bench-masks",
        {"spark.sql.execution.arrow.pyspark.enabled": "true", "spark.driver.memory": "4g"},
    )
    spark.sparkContext.setLogLevel("ERROR")

    frame = make_frame(args.rows, args.distinct)
    spark_frame = spark.createDataFrame(frame).repartition(args.partitions).cache()
    spark_frame.count()
    # Warm the Python workers, as a long-running job would have them.
    noop(RedactionMask(columns=["text"]).transform(spark_frame))

    print(f"{args.rows:,} rows, {args.distinct:,} distinct values, Spark {args.master} in {args.partitions} partitions")
    print(f"{'mask':30} {'pandas values/s':>16} {'Spark values/s':>15} {'job alone s':>12} {'Spark/pandas':>13}"
          f" {'target':>10}  met")
    for name, mask, target in cases():
        if args.only and not any(text in name for text in args.only):
            continue
        columns = mask.columns + mask.exogenous_cols
        pandas_frame = frame[columns]
        spark_columns = spark_frame.select(*columns)
        pandas_seconds = timed(lambda: mask.transform(pandas_frame))
        job_seconds = min(timed(lambda: noop(spark_columns)) for _ in range(2))
        spark_seconds = max(timed(lambda: noop(mask.transform(spark_columns))) - job_seconds, 1e-9)
        ratio = spark_seconds / pandas_seconds
        pandas_rate = args.rows / pandas_seconds
        met = "-" if target is None else ("yes" if pandas_rate >= target and ratio <= 3 else "no")
        target_text = "-" if target is None else f"{target:,}"
        print(
            f"{name:30} {pandas_rate:16,.0f} {args.rows / spark_seconds:15,.0f} {job_seconds:12.2f} {ratio:13.2f}"
            f" {target_text:>10}  {met}",
            flush=True,
        )
    spark.stop()


if __name__ == "__main__":
    main()
