"""Sampling speed and memory of a trained TableSynthesizer, end to end into a pandas DataFrame.

Trains briefly on the generated 50,000-row table of bench_quality.py (speed does not depend on how
well the model learnt), then samples 1,000,000 rows for the rate and 10,000,000 rows for the peak
resident memory that sampling adds. Targets: at least 200,000 rows/s; a peak under 3 GB.
Run: .venv/bin/python bench/bench_sampling.py [--rows N] [--big-rows N]
"""
import argparse
import os
import sys
import time

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from bench_pandas import PeakMemory  # noqa: E402
from tables import make_generated_table  # noqa: E402

from quorvel3.synthesizer.gridforge import TableSynthesizer  # noqa: E402


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000, help="rows sampled for the rate")
    parser.add_argument("--big-rows", type=int, default=10_000_000, help="rows sampled for the peak memory")
    args = parser.parse_args()

    real = make_generated_table(50_000)
    synth = TableSynthesizer.from_df(real).fit(real, epochs=2, steps_per_epoch=10, verbose=0)
    synth.sample(10_000, seed=0)  # traces the sampling graphs once

    start = time.perf_counter()
    out = synth.sample(args.rows, seed=1)
    elapsed = time.perf_counter() - start
    print(f"sample {len(out):>12,} rows {elapsed:8.2f} s {len(out) / elapsed:12,.0f} rows/s   (target 200,000)")
    del out

    with PeakMemory() as memory:
        start = time.perf_counter()
        out = synth.sample(args.big_rows, seed=2)
        elapsed = time.perf_counter() - start
    frame = int(out.memory_usage(deep=True).sum())
    print(
        f"sample {len(out):>12,} rows {elapsed:8.2f} s {len(out) / elapsed:12,.0f} rows/s   "
        f"peak +{memory.added / 2**30:.2f} GiB (target 3 GB), of which the frame {frame / 2**30:.2f} GiB"
    )


if __name__ == "__main__":
    main()
