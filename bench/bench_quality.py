"""Quality of the synthetic data, scored by an independent scorer beside an independent baseline.

Trains a TableSynthesizer at the default settings (`from_df(df)`, then `fit(df)`) on two tables:
the bundled orders table and the generated table of `tables.py` (50,000 rows whose columns depend
on each other). For the synthesizer and for a baseline that samples every column on its own from
its empirical distribution, it prints sdmetrics' single-table QualityReport scores (Column Shapes
and Column Pair Trends), the fit time per epoch and the sampling rate. On the generated table it
also scores a fresh draw of the generator, the ceiling that real rows unseen in training reach.

Targets on the generated table: Column Shapes >= 0.90; Column Pair Trends >= 0.80 and at least 0.10
above the baseline's. sdmetrics is no dependency of the package: run `bench/setup-quality` once, then
    .venv-quality/bin/python bench/bench_quality.py [--table bundled|generated|both] [--rows N] [--details]
"""
import argparse
import os
import sys
import time
import warnings

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

with warnings.catch_warnings():
    # Its import warns that the unified report is to replace it; the single-table report is the one meant.
    warnings.simplefilter("ignore", FutureWarning)
    from sdmetrics.reports.single_table import QualityReport  # noqa: E402

import quorvel_datasets  # noqa: E402
from quorvel3.synthesizer.gridforge import TableSynthesizer  # noqa: E402
from tables import SCORER_METADATA, make_generated_table  # noqa: E402

SEED = 1


def inferred_metadata(df: pd.DataFrame) -> dict:
    """The scorer's sdtypes from the storage types; numbers with few distinct values are categories."""
    columns = {}
    for name, dtype in df.dtypes.items():
        if pd.api.types.is_bool_dtype(dtype):
            sdtype = "boolean"
        elif pd.api.types.is_datetime64_any_dtype(dtype):
            sdtype = "datetime"
        elif pd.api.types.is_numeric_dtype(dtype) and df[name].nunique() > 10:
            sdtype = "numerical"
        else:
            sdtype = "categorical"
        columns[name] = {"sdtype": sdtype}
    return {"columns": columns}


def quality(real: pd.DataFrame, synthetic: pd.DataFrame, metadata: dict) -> QualityReport:
    report = QualityReport()
    with warnings.catch_warnings():
        # The scorer warns about every pair it cannot score (a constant column, say); the report says so too.
        warnings.simplefilter("ignore")
        report.generate(real, synthetic, metadata, verbose=False)
    return report


def scores(report: QualityReport) -> tuple:
    properties = report.get_properties().set_index("Property")["Score"]
    return float(properties["Column Shapes"]), float(properties["Column Pair Trends"])


def independent_baseline(real: pd.DataFrame, num_rows: int, seed: int) -> pd.DataFrame:
    """Every column drawn on its own, with replacement, from its own values: shapes right, relations none."""
    rng = np.random.default_rng(seed)
    return pd.DataFrame(
        {name: real[name].to_numpy()[rng.integers(0, len(real), num_rows)] for name in real.columns}
    ).astype(real.dtypes.to_dict())


def synthesize(real: pd.DataFrame) -> dict:
    """Build, fit and sample at the default settings, timing each step."""
    start = time.perf_counter()
    synthesizer = TableSynthesizer.from_df(real)
    built = time.perf_counter() - start
    start = time.perf_counter()
    synthesizer.fit(real, verbose=0)
    fitted = time.perf_counter() - start
    start = time.perf_counter()
    synthetic = synthesizer.sample(len(real), seed=SEED)
    sampled = time.perf_counter() - start
    return {
        "synthetic": synthetic,
        "built": built,
        "fitted": fitted,
        "epochs": synthesizer.n_training_epochs,
        "sample_rate": len(real) / sampled,
    }


def print_details(report: QualityReport, worst: int = 8) -> None:
    shapes = report.get_details("Column Shapes").to_dict("records")
    print("    column shapes: " + ", ".join(f"{row['Column']} {row['Score']:.2f}" for row in shapes))
    pairs = report.get_details("Column Pair Trends").dropna(subset=["Score"]).sort_values("Score").head(worst)
    for row in pairs.to_dict("records"):
        real, synthetic = row["Real Correlation"], row["Synthetic Correlation"]
        correlations = "" if pd.isna(real) else f" (correlation real {real:+.2f}, synthetic {synthetic:+.2f})"
        print(f"    pair {row['Column 1']} / {row['Column 2']}: {row['Score']:.2f} by {row['Metric']}{correlations}")


def run(name: str, real: pd.DataFrame, metadata: dict, holdout: pd.DataFrame, details: bool) -> None:
    print(f"\n{name}: {len(real):,} rows x {real.shape[1]} columns")
    result = synthesize(real)
    synthetic_report = quality(real, result["synthetic"], metadata)
    start = time.perf_counter()
    baseline = independent_baseline(real, len(real), SEED)
    baseline_rate = len(real) / (time.perf_counter() - start)
    baseline_report = quality(real, baseline, metadata)

    print(f"  {'':14}{'shapes':>8}{'pairs':>8}{'fit s/epoch':>13}{'sample rows/s':>15}")
    epochs = result["epochs"]
    per_epoch = f"{result['fitted'] / epochs:13.2f}" if epochs else f"{'-':>13}"
    shapes, trends = scores(synthetic_report)
    print(f"  {'synthesizer':14}{shapes:8.3f}{trends:8.3f}{per_epoch}{result['sample_rate']:15,.0f}")
    base_shapes, base_trends = scores(baseline_report)
    print(f"  {'baseline':14}{base_shapes:8.3f}{base_trends:8.3f}{'-':>13}{baseline_rate:15,.0f}")
    holdout_report = None
    if holdout is not None:
        holdout_report = quality(real, holdout, metadata)
        print(f"  {'fresh draw':14}" + "".join(f"{value:8.3f}" for value in scores(holdout_report)))
    print(
        f"  built in {result['built']:.1f} s; trained {epochs} epochs in"
        f" {result['fitted']:.1f} s; pair trends {trends - base_trends:+.3f} over the baseline"
    )
    if details:
        for label, report in (("synthesizer", synthetic_report), ("baseline", baseline_report)):
            print(f"  {label}:")
            print_details(report)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--table", choices=["bundled", "generated", "both"], default="both")
    parser.add_argument("--rows", type=int, default=50_000, help="rows of the generated table")
    parser.add_argument("--details", action="store_true", help="per-column shapes and the worst pair trends")
    args = parser.parse_args()
    if args.table in ("bundled", "both"):
        real = quorvel_datasets.orders.load()
        run("bundled orders table", real, inferred_metadata(real), None, args.details)
    if args.table in ("generated", "both"):
        real = make_generated_table(args.rows, seed=0)
        holdout = make_generated_table(args.rows, seed=1)
        run("generated table", real, SCORER_METADATA, holdout, args.details)


if __name__ == "__main__":
    main()
