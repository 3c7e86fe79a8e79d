"""The `synthesize` command: a synthetic copy of a CSV file, or a default YAML configuration for it."""
import argparse
import pathlib
from typing import Optional

import pyspark.sql as ps
import yaml

from quorvel3.api import generate, generate_default_config, load_and_validate_config, train
from quorvel3.schema import SynthesizerConfig


def parse_args():
    default_config = SynthesizerConfig()
    parser = argparse.ArgumentParser(prog="synthesize", description="Create a synthetic copy of a given csv file.")
    parser.add_argument("in_file", type=pathlib.Path, metavar="in_file", help="The path to the target input file.")
    parser.add_argument(
        "-o", "--out-file", dest="out_file", type=pathlib.Path, metavar="out_file",
        help="The destination path for the quorvel data",
    )
    parser.add_argument(
        "-g", "--generate-config", dest="generate", type=pathlib.Path, metavar="generate.yaml",
        help="Generate a config file with default values.",
    )
    parser.add_argument(
        "-c", "--config", dest="config", type=pathlib.Path, metavar="config.yaml",
        help="Path to an optional yaml config file.",
    )
    parser.add_argument(
        "-n", "--num-rows", dest="n", type=int, metavar="num_rows",
        help=(
            f"The number of rows to synthesize. (default: {default_config.generate.num_rows}, "
            "same number of rows as input dataset)"
        ),
    )
    parser.add_argument(
        "-e", "--epochs", dest="e", type=int, metavar="epochs",
        help=f"The number of training epochs. (default: {default_config.hyperparameters.epochs})",
    )
    parser.add_argument(
        "-bs", "--batch-size", dest="bs", type=int, metavar="batch_size",
        help=f"The batch size used during training. (default: {default_config.hyperparameters.batch_size})",
    )
    return parser.parse_args()


def synthesize():
    args = parse_args()
    # Spark's overwrite deletes the output path before it writes, and opening the -g file
    # truncates it: refuse either before anything starts when it would take the input with it.
    _check_paths(args)
    with ps.SparkSession.builder.master("local[1]").appName("quorvel3-synthesize").getOrCreate() as spark:
        df = (
            spark.read.option("header", "true")
            .option("delimiter", ",")
            .option("inferschema", "true")
            .format("csv")
            .load(str(args.in_file.absolute()))
        )
        if args.generate is not None:
            generate_config_and_save(args.generate, df)
            return None
        if args.out_file is None:
            raise ValueError("Please specify an output file with -o/--out-file")
        config = get_config(args)
        synth = train(df, config)
        df_synth = generate(synth, config, spark=spark)
        df_synth.write.csv(str(args.out_file.absolute()), mode="Overwrite", header=True)
    return None


def get_config(args) -> SynthesizerConfig:
    d = None
    if args.config is not None:
        # Safe loading: a Python tag in the file must not build objects or name functions.
        # UTF-8 as written by -g, whatever the platform's locale.
        d = yaml.safe_load(args.config.read_text(encoding="utf-8"))
    config = load_and_validate_config(d)
    if args.e is not None:
        config.hyperparameters.epochs = args.e
    if args.bs is not None:
        config.hyperparameters.batch_size = args.bs
    if args.n is not None:
        config.generate.num_rows = args.n
    return config


def generate_config_and_save(out_file: pathlib.Path, df: Optional[ps.DataFrame] = None) -> None:
    config = generate_default_config(df)
    # A safe dumper refuses anything a safe loader could not read back through -c.
    text = yaml.safe_dump(config)
    with open(out_file, "w", encoding="utf-8") as f:
        f.write(text)
    print(f"YAML config written to {out_file}")


def _check_paths(args) -> None:
    source = args.in_file.resolve()
    if args.generate is not None:
        if args.generate.resolve() == source:
            raise ValueError(
                f"The config file {str(args.generate)!r} is the input file {str(args.in_file)!r}; "
                "writing it would destroy the input. Please choose another path for -g."
            )
        return
    if args.out_file is not None:
        target = args.out_file.resolve()
        # The output replaces the input itself, a folder holding it, or (for an input folder of
        # CSV parts) a folder inside it that Spark would read from while it deletes it.
        if target == source or target in source.parents or source in target.parents:
            raise ValueError(
                f"The output path {str(args.out_file)!r} would replace the input {str(args.in_file)!r}: "
                "Spark deletes the output path before it writes. Please choose an output path outside the input."
            )
