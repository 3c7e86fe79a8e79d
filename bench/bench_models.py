"""Speed of the model collection in process on the 1,000,000-row table of bench_pandas.py.

Builds the pipeline as the synthesizer does (profile, forward and inverse transformers, the model
factory's collection), then times training at the synthesizer's default batch size of 1024 (one
warm-up epoch that traces the train step, then timed epochs), and sampling 1,000,000 rows of
features. Prints rows/s for each. Targets: training 30,000 rows/s, sampling 500,000 rows/s.
Run: .venv/bin/python bench/bench_models.py [--rows N] [--epochs E] [--steps S]
"""
import argparse
import os
import sys
import time

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "2")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import tensorflow as tf  # noqa: E402

from bench_pandas import make_table  # noqa: E402
from quorvel3.meta.profilebook import MetaCollection  # noqa: E402
from quorvel3.model import ModelFactory  # noqa: E402
from quorvel3.rowgate import PandasDataInterface  # noqa: E402
from quorvel3.transformer import TransformerCollection  # noqa: E402

BATCH_SIZE = 1024


def training_data(rowgate, profilebook, codecbook):
    """The in-process training pipeline: whole batches, repeated, transformed in parallel, prefetched."""
    return (
        rowgate.get_tf_dataset(profilebook=profilebook, batch_size=BATCH_SIZE)
        .repeat()
        .map(codecbook, num_parallel_calls=tf.data.AUTOTUNE, deterministic=True)
        .prefetch(2)
    )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--epochs", type=int, default=3, help="timed epochs, after one warm-up epoch")
    parser.add_argument("--steps", type=int, default=50, help="steps per epoch (the synthesizer's default)")
    parser.add_argument("--sample-rows", type=int, default=1_000_000)
    args = parser.parse_args()

    df = make_table(args.rows)
    rowgate = PandasDataInterface(df)
    profilebook = MetaCollection.from_rowgate(rowgate=rowgate)
    codecbook = TransformerCollection.from_profilebook(profilebook, inverse=False)
    learnerbook = ModelFactory(default_model_kwargs={"engine": "HighDimEngine"}).build_learnerbook(profilebook=profilebook)
    print(f"table: {args.rows:,} rows; models: " + ", ".join(f"{type(m).__name__}{tuple(m.cols)}" for m in learnerbook.models))
    data = training_data(rowgate, profilebook, codecbook)

    # The warm-up epoch traces the train step and fills the pipeline.
    learnerbook.fit(data, epochs=1, steps_per_epoch=args.steps, callbacks=[], verbose=0)
    start = time.perf_counter()
    learnerbook.fit(data, epochs=args.epochs, steps_per_epoch=args.steps, callbacks=[], verbose=0)
    elapsed = time.perf_counter() - start
    rows = args.epochs * args.steps * BATCH_SIZE
    print(
        f"training:  {elapsed / args.epochs:8.2f} s per epoch of {args.steps * BATCH_SIZE:,} rows, "
        f"{rows / elapsed:12,.0f} rows/s (target 30,000)"
    )

    learnerbook.sample(args.sample_rows, seed=1)  # compiles the sampling programs of its chunks
    start = time.perf_counter()
    features = learnerbook.sample(args.sample_rows, seed=7)
    elapsed = time.perf_counter() - start
    assert all(tensor.shape[0] == args.sample_rows for tensor in features.values())
    print(f"sampling:  {elapsed:8.2f} s for {args.sample_rows:,} rows, {args.sample_rows / elapsed:12,.0f} rows/s (target 500,000)")


if __name__ == "__main__":
    main()
