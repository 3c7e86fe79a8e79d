"""Width and size: a wide table of 300 columns × 2,000 rows, and the peak of a 1,000,000 × 10 run.

Wide: a reproducible table whose columns cycle through continuous floats (every third with gaps),
integers, categorical strings of 5 to 40 categories and booleans. Times `from_df`, `fit` of two
epochs of 10 steps (tracing included) and the first `sample(2000)`, and prints the process's peak
resident memory, also after each phase. Targets: `from_df` 10 s, the two epochs 30 s, the first
sample 5 s, peak 1.5 GB.

Tall (`--tall`): the 1,000,000-row table of bench_pandas.py profiled, trained two epochs and
sampled 1,000,000 rows; prints the peak after each phase. Target 1.5 GB.

The peak is the resident high-water mark (VmHWM in /proc/self/status) of the whole process,
TensorFlow and the table included. Run one case per process:
.venv/bin/python bench/bench_wide.py [--columns C] [--rows N]
.venv/bin/python bench/bench_wide.py --tall [--rows N]
"""
import argparse
import os
import sys
import time

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

from bench_pandas import make_table  # noqa: E402

from quorvel3 import TableSynthesizer  # noqa: E402


def make_wide_table(num_columns: int, num_rows: int, seed: int = 0) -> pd.DataFrame:
    rng = np.random.default_rng(seed)
    columns = {}
    for i in range(num_columns):
        kind = i % 4
        if kind == 0:
            values = pd.Series(rng.normal(i, 1 + i % 7, num_rows))
            if i % 3 == 0:
                values = values.mask(rng.random(num_rows) < 0.1)
        elif kind == 1:
            values = rng.poisson(1 + i % 11, num_rows)
        elif kind == 2:
            categories = [f"c{i}-{k}" for k in range(5 + i % 36)]
            values = rng.choice(categories, num_rows).astype(object)
        else:
            values = rng.random(num_rows) < 0.3 + (i % 5) / 10
        columns[f"col{i:03d}"] = values
    return pd.DataFrame(columns)


def _status_gb(key: str) -> float:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024 / 1e9
    raise RuntimeError(f"/proc/self/status has no {key}")


def peak_gb() -> float:
    return _status_gb("VmHWM")


def memory(label: str) -> None:
    """The resident memory and the peak so far, after a phase."""
    print(f"  after {label}: resident {_status_gb('VmRSS'):.2f} GB, peak {peak_gb():.2f} GB", flush=True)


def timed(label: str, target: str, function):
    start = time.perf_counter()
    result = function()
    print(f"{label:28} {time.perf_counter() - start:7.2f} s   (target {target})", flush=True)
    return result


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tall", action="store_true", help="the 1,000,000 × 10 case")
    parser.add_argument("--columns", type=int, default=300)
    parser.add_argument("--rows", type=int, default=None, help="rows (default 2,000 wide, 1,000,000 tall)")
    args = parser.parse_args()

    if args.tall:
        rows = args.rows or 1_000_000
        df = make_table(rows)
        print(f"table: peak RSS {peak_gb():.2f} GB")
        synth = timed("from_df", "-", lambda: TableSynthesizer.from_df(df))
        print(f"after from_df: peak RSS {peak_gb():.2f} GB")
        timed("fit, 2 epochs", "-", lambda: synth.fit(df, epochs=2, verbose=0))
        print(f"after fit: peak RSS {peak_gb():.2f} GB")
        timed(f"sample({rows:,})", "-", lambda: synth.sample(rows, seed=1))
        print(f"peak RSS {peak_gb():.2f} GB (target 1.5 GB)")
        return

    rows = args.rows or 2000
    df = make_wide_table(args.columns, rows)
    print(f"{args.columns} columns x {rows:,} rows, {df.memory_usage(deep=True).sum() / 1e6:.1f} MB")
    memory("the table")
    synth = timed("from_df", "10 s", lambda: TableSynthesizer.from_df(df))
    memory("from_df")
    timed("fit, 2 epochs of 10 steps", "30 s", lambda: synth.fit(df, epochs=2, steps_per_epoch=10, verbose=0))
    memory("fit")
    timed(f"first sample({rows:,})", "5 s", lambda: synth.sample(rows, seed=1))
    memory("the first sample")
    timed(f"second sample({rows:,})", "-", lambda: synth.sample(rows, seed=2))
    print(f"peak RSS {peak_gb():.2f} GB (target 1.5 GB)")


if __name__ == "__main__":
    main()
