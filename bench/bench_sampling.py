"""Sampling speed and memory of a trained TableSynthesizer, end to end into a pandas DataFrame.

Trains briefly on the 1,000,000-row benchmark table of bench_pandas.py (sampling speed does not
depend on how well the model learnt), then samples 1,000,000 rows for the rate and 10,000,000 rows
for the peak memory. Targets: at least 200,000 rows/s; a peak under 3 GB.

The peak is the process's resident high-water mark (VmHWM in /proc/self/status), reset through
/proc/self/clear_refs just before sampling: it is the whole process at its fullest while sampling,
TensorFlow, the model and the training table included, not only what sampling adds.
Run: .venv/bin/python bench/bench_sampling.py [--train-rows N] [--rows N] [--big-rows N]
"""
import argparse
import gc
import os
import sys
import time

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from bench_pandas import make_table  # noqa: E402

from quorvel3.synthesizer.gridforge import TableSynthesizer  # noqa: E402


def _status_bytes(field: str) -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise RuntimeError(f"/proc/self/status has no {field}")


def _reset_peak() -> None:
    # "5" resets the resident high-water mark (Linux 4.0 and later).
    with open("/proc/self/clear_refs", "w") as clear_refs:
        clear_refs.write("5")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--train-rows", type=int, default=1_000_000, help="rows of the benchmark table")
    parser.add_argument("--rows", type=int, default=1_000_000, help="rows sampled for the rate")
    parser.add_argument("--big-rows", type=int, default=10_000_000, help="rows sampled for the peak memory")
    args = parser.parse_args()

    real = make_table(args.train_rows)
    start = time.perf_counter()
    synth = TableSynthesizer.from_df(real).fit(real, epochs=1, steps_per_epoch=5, verbose=0)
    print(f"profiled and trained on {len(real):,} rows in {time.perf_counter() - start:.1f} s (1 epoch of 5 steps)")
    synth.sample(17_000, seed=0)  # compiles the sampling programs of a whole and a short chunk

    start = time.perf_counter()
    out = synth.sample(args.rows, seed=1)
    elapsed = time.perf_counter() - start
    print(f"sample {len(out):>12,} rows {elapsed:8.2f} s {len(out) / elapsed:12,.0f} rows/s   (target 200,000)")
    del out

    gc.collect()
    _reset_peak()
    before = _status_bytes("VmRSS")
    start = time.perf_counter()
    out = synth.sample(args.big_rows, seed=2)
    elapsed = time.perf_counter() - start
    peak = _status_bytes("VmHWM")
    frame = int(out.memory_usage(deep=True).sum())
    print(
        f"sample {len(out):>12,} rows {elapsed:8.2f} s {len(out) / elapsed:12,.0f} rows/s   "
        f"peak RSS {peak / 1e9:.2f} GB (target 3 GB): {before / 1e9:.2f} GB before sampling, "
        f"the frame {frame / 1e9:.2f} GB"
    )


if __name__ == "__main__":
    main()
