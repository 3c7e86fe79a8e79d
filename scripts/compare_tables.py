"""Prints a real and a synthetic CSV table side by side: per column its missing share, for numbers and
dates their mean, spread and quartiles, for categories their top frequencies, then pair trends.

    .venv/bin/python scripts/compare_tables.py REAL.csv SYNTHETIC_DIR_OR_CSV [--pair A B] [--by CAT NUM]
"""
import argparse
import pathlib

import numpy as np
import pandas as pd

WIDTH = 16


def read_table(path: pathlib.Path) -> pd.DataFrame:
    """A CSV file, or a folder of CSV part files (as Spark writes them) read as one table."""
    if path.is_dir():
        parts = sorted(part for part in path.glob("*.csv") if part.stat().st_size > 0)
        if not parts:
            raise FileNotFoundError(f"No CSV part files in {path}.")
        return pd.concat([pd.read_csv(part) for part in parts], ignore_index=True)
    return pd.read_csv(path)


def column_kind(series: pd.Series) -> str:
    if pd.api.types.is_bool_dtype(series) or series.dropna().isin([True, False]).all() and series.nunique() <= 2:
        return "category"
    if pd.api.types.is_numeric_dtype(series):
        return "number" if series.nunique() > 10 else "category"
    parsed = pd.to_datetime(series, errors="coerce", format="mixed")
    if parsed.notna().sum() >= 0.9 * series.notna().sum() > 0:
        return "date"
    return "category"


def _row(label: str, real, synthetic) -> str:
    return f"    {label:<20}{real:>{WIDTH}}{synthetic:>{WIDTH}}"


def _number(value) -> str:
    return "-" if pd.isna(value) else f"{value:,.2f}"


def describe(name: str, real: pd.Series, synthetic: pd.Series) -> list:
    kind = column_kind(real)
    lines = [f"{name} ({kind})", _row("missing", f"{real.isna().mean():.1%}", f"{synthetic.isna().mean():.1%}")]
    if kind in ("number", "date"):
        as_number = (lambda s: pd.to_numeric(s, errors="coerce")) if kind == "number" else _date_as_days
        r, s = as_number(real), as_number(synthetic)
        show = _number if kind == "number" else _days_as_date
        lines.append(_row("mean", show(r.mean()), show(s.mean())))
        lines.append(_row("std", _number(r.std()) + ("" if kind == "number" else " d"),
                          _number(s.std()) + ("" if kind == "number" else " d")))
        for q, label in ((0.25, "25%"), (0.5, "median"), (0.75, "75%")):
            lines.append(_row(label, show(r.quantile(q)), show(s.quantile(q))))
    else:
        real_shares = real.astype(str).where(real.notna()).value_counts(normalize=True)
        synthetic_shares = synthetic.astype(str).where(synthetic.notna()).value_counts(normalize=True)
        for value in real_shares.index[:5]:
            lines.append(_row(f"{value}"[:19], f"{real_shares[value]:.1%}", f"{synthetic_shares.get(value, 0.0):.1%}"))
        unseen = set(synthetic_shares.index) - set(real_shares.index)
        if unseen:
            lines.append(f"    categories the real table does not have: {sorted(unseen)[:5]}")
    return lines


def _date_as_days(series: pd.Series) -> pd.Series:
    parsed = pd.to_datetime(series, errors="coerce", format="mixed")
    return (parsed - pd.Timestamp("1970-01-01")).dt.total_seconds() / 86400


def _days_as_date(days) -> str:
    return "-" if pd.isna(days) else (pd.Timestamp("1970-01-01") + pd.to_timedelta(days, unit="D")).strftime("%Y-%m-%d")


def pair_trends(real: pd.DataFrame, synthetic: pd.DataFrame, pairs: list, by: list) -> list:
    lines = ["pair trends"]
    for a, b in pairs:
        lines.append(_row(f"corr {a}~{b}"[:20], f"{_corr(real, a, b):.2f}", f"{_corr(synthetic, a, b):.2f}"))
    for category, number in by:
        lines.append(f"    mean {number} by {category}")
        real_means = real.groupby(category)[number].mean()
        synthetic_means = synthetic.groupby(category)[number].mean()
        for value in real_means.index:
            lines.append(_row(f"  {value}"[:20], _number(real_means[value]), _number(synthetic_means.get(value, np.nan))))
    return lines


def _corr(df: pd.DataFrame, a: str, b: str) -> float:
    return pd.to_numeric(df[a], errors="coerce").corr(pd.to_numeric(df[b], errors="coerce"))


def summary(real: pd.DataFrame, synthetic: pd.DataFrame, pairs: list, by: list) -> str:
    lines = [f"{'':24}{'real':>{WIDTH}}{'synthetic':>{WIDTH}}", _row("rows", f"{len(real):,}", f"{len(synthetic):,}")]
    if list(synthetic.columns) != list(real.columns):
        lines.append(f"    columns differ: {list(real.columns)} / {list(synthetic.columns)}")
    for name in real.columns:
        if name in synthetic.columns:
            lines.extend(describe(name, real[name], synthetic[name]))
    lines.extend(pair_trends(real, synthetic, pairs, by))
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("real", type=pathlib.Path)
    parser.add_argument("synthetic", type=pathlib.Path)
    parser.add_argument("--pair", nargs=2, action="append", default=[], metavar=("A", "B"),
                        help="two numeric columns whose correlation to compare")
    parser.add_argument("--by", nargs=2, action="append", default=[], metavar=("CATEGORY", "NUMBER"),
                        help="a category and a number whose per-category means to compare")
    args = parser.parse_args()
    print(summary(read_table(args.real), read_table(args.synthetic), args.pair, args.by))


if __name__ == "__main__":
    main()
