"""Speed of the transformer collections on the mixed benchmark table of 1,000,000 rows.

Forward: the forward collection mapped over the table's batches at batch size 1024, as training
maps it (two batches prefetched), beside a plain pass over the same batches. Inverse: the inverse
collection over 1,000,000 sampled feature rows. Targets: forward at most 1.5x the plain pass,
inverse at 2,000,000 rows/s or more.
Run: .venv/bin/python bench/bench_transformers.py [--rows N]
"""
import argparse
import os
import time

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "2")

import numpy as np  # noqa: E402
import tensorflow as tf  # noqa: E402

from bench_pandas import BATCH_SIZE, make_table  # noqa: E402
from quorvel3.fieldkind import fieldkind_to_tf_type_map  # noqa: E402
from quorvel3.meta import BooleanMeta, CategoricalMeta, MissingValueMeta  # noqa: E402
from quorvel3.meta.profilebook import MetaCollection  # noqa: E402
from quorvel3.rowgate import PandasDataInterface  # noqa: E402
from quorvel3.transformer import PassThroughTransformer, TransformerCollection  # noqa: E402


def timed_pass(dataset) -> tuple:
    start = time.perf_counter()
    rows = sum(int(next(iter(batch.values())).shape[0]) for batch in dataset)
    return rows, time.perf_counter() - start


def sampled_features(profilebook: MetaCollection, inverse: TransformerCollection, num_rows: int) -> dict:
    """What the models hand the inverse collection: float32 draws, category and missing-value indices."""
    rng = np.random.default_rng(0)
    metas = {meta.name: meta for meta in profilebook.iter_feature_metas()}
    enumerated = {t.columns[0] for t in inverse.transformers if isinstance(t, PassThroughTransformer)}
    features = {}
    for name in inverse.features:
        meta = metas[name]
        if name in enumerated:
            features[name] = tf.range(num_rows, dtype=fieldkind_to_tf_type_map[meta.observed_dtype])
        elif isinstance(meta, BooleanMeta):
            features[name] = tf.constant(rng.integers(1, 3, num_rows), dtype=tf.int32)
        elif isinstance(meta, (CategoricalMeta, MissingValueMeta)):
            low = 0 if isinstance(meta, MissingValueMeta) else 1
            dtype = tf.int64 if fieldkind_to_tf_type_map[meta.observed_dtype] == tf.int64 else tf.int32
            features[name] = tf.constant(rng.integers(low, meta.num_categories + 1, num_rows), dtype=dtype)
        else:
            features[name] = tf.constant(rng.standard_normal(num_rows), dtype=tf.float32)
    return features


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    num_rows = parser.parse_args().rows

    rowgate = PandasDataInterface(make_table(num_rows))
    profilebook = MetaCollection.from_rowgate(rowgate=rowgate)
    forward = TransformerCollection.from_profilebook(profilebook, inverse=False)
    inverse = TransformerCollection.from_profilebook(profilebook, inverse=True)
    print(f"table: {num_rows:,} rows, {len(forward.transformers)} forward transformers, batch size {BATCH_SIZE}")

    # Warm both pipelines (tracing, the tables' first build) on a few batches.
    for batch in rowgate.get_tf_dataset(profilebook, BATCH_SIZE).map(forward).take(2):
        pass
    plain_rows, plain = timed_pass(rowgate.get_tf_dataset(profilebook, BATCH_SIZE).prefetch(2))
    print(f"plain pass     {plain:8.2f} s {plain_rows / plain:14,.0f} rows/s")
    # As training maps it (parallel calls, batches kept in order), and on one thread.
    for label, options in (("forward", {"num_parallel_calls": tf.data.AUTOTUNE, "deterministic": True}), ("serial map", {})):
        dataset = rowgate.get_tf_dataset(profilebook, BATCH_SIZE).map(forward, **options).prefetch(2)
        rows, mapped = timed_pass(dataset)
        print(f"{label:<14} {mapped:8.2f} s {rows / mapped:14,.0f} rows/s   {mapped / plain:.2f}x plain (target <= 1.5x)")

    features = sampled_features(profilebook, inverse, num_rows)
    inverse({name: values[:BATCH_SIZE] for name, values in features.items()})
    best = min(_timed(lambda: inverse(dict(features))) for _ in range(3))
    print(f"inverse        {best:8.2f} s {num_rows / best:14,.0f} rows/s   (target >= 2,000,000 rows/s)")


def _timed(run) -> float:
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


if __name__ == "__main__":
    main()
