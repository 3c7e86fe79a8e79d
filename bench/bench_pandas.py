"""Speed and memory of the pandas data interface on a mixed table of 1,000,000 rows and 10 columns.

Times profiling (MetaCollection.from_rowgate), one full pass of get_tf_dataset at batch size 1024
and from_tensors of 1,000,000 rows, and prints rows/s and the peak resident memory each phase adds.
Run: .venv/bin/python bench/bench_pandas.py [--rows N]
"""
import argparse
import os
import threading
import time

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "2")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import tensorflow as tf  # noqa: E402

from quorvel3.meta.profilebook import MetaCollection  # noqa: E402
from quorvel3.rowgate import PandasDataInterface  # noqa: E402

BATCH_SIZE = 1024


def make_table(num_rows: int, seed: int = 0) -> pd.DataFrame:
    """A reproducible table: floats, integers, a categorical string, booleans, a datetime, a duration."""
    rng = np.random.default_rng(seed)

    def with_gaps(values, share):
        values = pd.Series(values)
        return values.mask(rng.random(num_rows) < share)

    spiky = rng.normal(50.0, 10.0, num_rows)
    spiky[rng.random(num_rows) < 0.3] = 0.0
    return pd.DataFrame(
        {
            "amount": rng.lognormal(3.0, 1.0, num_rows),
            "balance": with_gaps(spiky, 0.05),
            "ratio": rng.random(num_rows).astype("float32"),
            "customer id": rng.integers(0, 10**9, num_rows),
            "visits": with_gaps(rng.poisson(4.0, num_rows).astype("float64"), 0.1),
            "segment": with_gaps(rng.choice([f"segment {i}" for i in range(20)], num_rows), 0.02).astype(object),
            "active": rng.random(num_rows) < 0.7,
            "opted in": with_gaps(rng.random(num_rows) < 0.4, 0.05).astype(object),
            "signed up": with_gaps(
                pd.Timestamp("2015-01-01") + pd.to_timedelta(rng.integers(0, 9 * 365 * 86400, num_rows), unit="s"), 0.03
            ),
            "session length": pd.to_timedelta(rng.integers(1, 4 * 3600, num_rows), unit="s"),
        }
    )


class PeakMemory:
    """Samples the resident set size on a thread; reports the peak above the level at the start."""

    def __init__(self, interval: float = 0.005):
        self.interval = interval

    @staticmethod
    def _rss() -> int:
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

    def __enter__(self):
        self.start = self.peak = self._rss()
        self._running = True
        self._thread = threading.Thread(target=self._sample, daemon=True)
        self._thread.start()
        return self

    def _sample(self):
        while self._running:
            self.peak = max(self.peak, self._rss())
            time.sleep(self.interval)

    def __exit__(self, *exc):
        self._running = False
        self._thread.join()
        self.peak = max(self.peak, self._rss())
        self.added = self.peak - self.start


def report(name: str, rows: int, seconds: float, memory: PeakMemory, frame_bytes: int) -> None:
    print(
        f"{name:<14} {seconds:8.2f} s {rows / seconds:14,.0f} rows/s"
        f"   peak +{memory.added / 2**20:8.1f} MiB ({memory.added / frame_bytes:4.2f}x frame)"
    )


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    num_rows = parser.parse_args().rows

    df = make_table(num_rows)
    frame_bytes = int(df.memory_usage(deep=True).sum())
    print(f"table: {num_rows:,} rows x {df.shape[1]} columns, {frame_bytes / 2**20:.1f} MiB in memory")

    with PeakMemory() as memory:
        start = time.perf_counter()
        rowgate = PandasDataInterface(df)
        elapsed = time.perf_counter() - start
    report("construction", num_rows, elapsed, memory, frame_bytes)

    with PeakMemory() as memory:
        start = time.perf_counter()
        profilebook = MetaCollection.from_rowgate(rowgate=rowgate)
        elapsed = time.perf_counter() - start
    report("profiling", num_rows, elapsed, memory, frame_bytes)

    dataset = rowgate.get_tf_dataset(profilebook, batch_size=BATCH_SIZE)
    with PeakMemory() as memory:
        start = time.perf_counter()
        streamed = sum(int(next(iter(batch.values())).shape[0]) for batch in dataset)
        elapsed = time.perf_counter() - start
    report("full pass", streamed, elapsed, memory, frame_bytes)

    # Generated tensors stand in for a model's output: the prepared table's own columns.
    signature = rowgate._get_tf_signature(profilebook=profilebook)
    prepared = rowgate._prepare_df_for_tensorflow(profilebook=profilebook)
    tensors = {name: tf.constant(prepared[name].to_numpy(), dtype=spec.dtype) for name, spec in signature.items()}
    del prepared
    with PeakMemory() as memory:
        start = time.perf_counter()
        rebuilt = rowgate.from_tensors(tensors, profilebook=profilebook)
        elapsed = time.perf_counter() - start
    report("from_tensors", len(rebuilt), elapsed, memory, frame_bytes)


if __name__ == "__main__":
    main()
