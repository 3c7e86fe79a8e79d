"""Quality of the synthetic data, scored by an independent scorer, against an independent baseline.

Trains a TableSynthesizer at the default settings on two tables: the bundled orders table, and a
generated table of 50,000 rows whose columns depend on each other (a segment that shifts income,
spend that follows income, a date whose weekday drives an amount, gaps that depend on the segment,
a churn flag that follows tenure and spend, and a high-cardinality customer ID). For the synthesizer
and for a baseline that samples every column on its own from its empirical distribution, it prints
the Column Shapes and Column Pair Trends scores of sdmetrics' single-table QualityReport, the fit
time per epoch and the sampling rate.

Targets on the generated table: Column Shapes >= 0.90; Column Pair Trends >= 0.80 and at least 0.10
above the baseline's. sdmetrics is no dependency of the package: run `bench/setup-quality`, then
    .venv-quality/bin/python bench/bench_quality.py [--rows N] [--epochs E] [--table orders|generated]
"""
import argparse
import os
import sys
import time

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from sdmetrics.reports.single_table import QualityReport  # noqa: E402

import quorvel_datasets  # noqa: E402
from tables import make_generated_table  # noqa: E402
from quorvel3.schema import SynthesizerConfig  # noqa: E402
from quorvel3.synthesizer.gridforge import TableSynthesizer  # noqa: E402


def scorer_metadata(df: pd.DataFrame, id_columns=()) -> dict:
    columns = {}
    for name, dtype in df.dtypes.items():
        if name in id_columns:
            columns[name] = {"sdtype": "id"}
        elif pd.api.types.is_bool_dtype(dtype):
            columns[name] = {"sdtype": "boolean"}
        elif pd.api.types.is_datetime64_any_dtype(dtype):
            columns[name] = {"sdtype": "datetime"}
        elif pd.api.types.is_numeric_dtype(dtype) and df[name].nunique() > 10:
            columns[name] = {"sdtype": "numerical"}
        else:
            columns[name] = {"sdtype": "categorical"}
    return {"columns": columns}


def score(real: pd.DataFrame, synthetic: pd.DataFrame, metadata: dict) -> tuple:
    report = QualityReport()
    report.generate(real, synthetic, metadata, verbose=False)
    properties = report.get_properties().set_index("Property")["Score"]
    return float(properties["Column Shapes"]), float(properties["Column Pair Trends"])


def independent_baseline(real: pd.DataFrame, num_rows: int, seed: int) -> pd.DataFrame:
    """Every column drawn on its own from its empirical distribution: shapes right, relations none."""
    rng = np.random.default_rng(seed)
    return pd.DataFrame(
        {name: real[name].to_numpy()[rng.integers(0, len(real), num_rows)] for name in real.columns}
    ).astype(real.dtypes.to_dict())


def run(name: str, real: pd.DataFrame, id_columns, epochs) -> None:
    metadata = scorer_metadata(real, id_columns)
    hyper = SynthesizerConfig().hyperparameters
    epochs = hyper.epochs if epochs is None else epochs
    print(f"\n{name}: {len(real):,} rows x {real.shape[1]} columns")

    start = time.perf_counter()
    synth = TableSynthesizer.from_df(real)
    built = time.perf_counter() - start
    start = time.perf_counter()
    synth.fit(real, batch_size=hyper.batch_size, epochs=epochs, steps_per_epoch=hyper.steps_per_epoch, verbose=0)
    fitted = time.perf_counter() - start
    trained = synth.n_training_epochs or 0
    start = time.perf_counter()
    synthetic = synth.sample(len(real), seed=1)
    sampled = time.perf_counter() - start
    shapes, trends = score(real, synthetic, metadata)

    start = time.perf_counter()
    baseline = independent_baseline(real, len(real), seed=1)
    baseline_sampled = time.perf_counter() - start
    base_shapes, base_trends = score(real, baseline, metadata)

    print(f"  {'':12}{'shapes':>8}{'pairs':>8}{'fit s/epoch':>13}{'sample rows/s':>15}")
    per_epoch = fitted / trained if trained else float("nan")
    print(f"  {'synthesizer':12}{shapes:8.3f}{trends:8.3f}{per_epoch:13.2f}{len(real) / sampled:15,.0f}")
    print(f"  {'baseline':12}{base_shapes:8.3f}{base_trends:8.3f}{'-':>13}{len(real) / baseline_sampled:15,.0f}")
    print(f"  profiling and build {built:.1f} s; trained {trained} of at most {epochs} epochs in {fitted:.1f} s;"
          f" pair trends {trends - base_trends:+.3f} over the baseline")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=50_000, help="rows of the generated table")
    parser.add_argument("--epochs", type=int, default=None, help="at most this many epochs (default: the default's)")
    parser.add_argument("--table", choices=["orders", "generated", "both"], default="both")
    args = parser.parse_args()
    if args.table in ("orders", "both"):
        run("orders (bundled)", quorvel_datasets.orders.load(), (), args.epochs)
    if args.table in ("generated", "both"):
        run("generated", make_generated_table(args.rows), ("customer_id",), args.epochs)


if __name__ == "__main__":
    main()
