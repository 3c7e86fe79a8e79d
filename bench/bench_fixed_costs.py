"""Fixed costs a user waits through on the bundled 5,000-row orders table.

Times, each in a fresh process state: importing the package, `from_df`, the seconds from calling
`fit` until the first epoch's line (the first `on_epoch_end`), the epochs after it, then a series
of `sample(n)` calls of new sizes on the fitted synthesizer. Every sample's time is printed beside
the time of a second call of the same size, whose difference is what compiling (or any other fixed
cost of a new size) adds. Targets: the first epoch's line within 6 s of `fit` starting; the first
sample within 1 s; any later sample of a new size at most 0.2 s beyond its rows' own time.
Run: .venv/bin/python bench/bench_fixed_costs.py [--epochs E] [--steps-per-execution K]
"""
import argparse
import os
import time

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")

start = time.perf_counter()
import tensorflow as tf  # noqa: E402

from quorvel3 import TableSynthesizer  # noqa: E402

IMPORT_SECONDS = time.perf_counter() - start

import quorvel_datasets  # noqa: E402
import quorvel3.model.models.netlearner as netlearner  # noqa: E402

SAMPLE_SIZES = [10, 50_000, 1_000, 5_000, 123, 20_000, 50_000]


class EpochClock(tf.keras.callbacks.Callback):
    """Records when each epoch ends."""

    def __init__(self):
        super().__init__()
        self.ends = []

    def on_epoch_end(self, epoch, logs=None):
        self.ends.append(time.perf_counter())


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--epochs", type=int, default=3)
    parser.add_argument("--steps-per-execution", type=int, default=None, help="train steps per call (default: the model's)")
    args = parser.parse_args()
    if args.steps_per_execution is not None:
        netlearner.STEPS_PER_EXECUTION = args.steps_per_execution

    print(f"import                  {IMPORT_SECONDS:6.2f} s")
    df = quorvel_datasets.orders.load()
    start = time.perf_counter()
    synth = TableSynthesizer.from_df(df)
    print(f"from_df                 {time.perf_counter() - start:6.2f} s")

    clock = EpochClock()
    start = time.perf_counter()
    synth.fit(df, epochs=args.epochs, callbacks=[clock], verbose=0)
    end = time.perf_counter()
    first = clock.ends[0] - start
    later = (clock.ends[-1] - clock.ends[0]) / max(len(clock.ends) - 1, 1)
    print(f"fit: first epoch's line {first:6.2f} s   (target 6 s); later epochs {later:.2f} s each; fit {end - start:.2f} s")

    seen = set()
    for n in SAMPLE_SIZES:
        start = time.perf_counter()
        synth.sample(n, seed=1)
        first = time.perf_counter() - start
        start = time.perf_counter()
        synth.sample(n, seed=2)
        again = time.perf_counter() - start
        kind = "repeat" if n in seen else "new size"
        seen.add(n)
        print(f"sample({n:>6,})  {kind:8}  {first:6.2f} s, again {again:6.2f} s, fixed cost {first - again:+6.2f} s")


if __name__ == "__main__":
    main()
