"""The `synthesize` command: a synthetic copy of a CSV file, or a default YAML configuration for it.

Everything that can be checked is checked before Spark starts; a refused command line ends with one
line, "synthesize: error: ...", and status 2. Once Spark runs, the messages of Spark, TensorFlow and
their libraries go to a log file, a failure ends with one line naming the problem and status 1,
and Ctrl-C with one line and status 130; `--debug` shows all of it, with the traceback.
"""
import argparse
import bz2
import codecs
import csv
import gzip
import os
import pathlib
import shutil
import signal
import sys
import tempfile
import threading
import traceback
from contextlib import contextmanager
from typing import Optional

import pyspark.sql as ps
import yaml

from quorvel3.api import generate, generate_default_config, load_and_validate_config, train
from quorvel3.schema import SynthesizerConfig

_EPILOG = """\
The output is a folder of CSV part files, each with a header row. An existing out_file is replaced
only when it is empty or holds an earlier output of this command (part-* files and _SUCCESS); the
new output is written beside it and swapped in at the end, so an interrupted run leaves the earlier
one in place. Any other existing path is refused.

Exit status: 0 done, 1 failed while running, 2 refused before starting, 130 interrupted (Ctrl-C).
Messages of Spark and TensorFlow go to a log file, named when a run fails; --debug shows them and
the full traceback of a failure.
"""
# What Spark's CSV writer leaves in an output folder, and so what a replaced folder may hold.
_OUTPUT_FILES = ("part-", "_SUCCESS", ".part-", "._SUCCESS")
# Spark reads these compressed inputs by their suffix; the checks read them the same way.
_OPENERS = {".gz": gzip.open, ".bz2": bz2.open}
_CHUNK = 1 << 22


def parse_args(argv: Optional[list] = None):
    return _parser().parse_args(argv)


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        # One line, naming the option or the path: the usage is one `-h` away.
        self.exit(2, f"{self.prog}: error: {message}\n")


def _parser() -> argparse.ArgumentParser:
    from importlib.metadata import version

    default_config = SynthesizerConfig()
    parser = _Parser(
        prog="synthesize",
        description="Create a synthetic copy of a given csv file.",
        epilog=_EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument(
        "in_file", type=pathlib.Path, metavar="in_file",
        help="The path to the target input file. UTF-8 CSV with a header row; a folder of such files is one table.",
    )
    parser.add_argument(
        "-o", "--out-file", dest="out_file", type=pathlib.Path, metavar="out_file",
        help="The destination path for the quorvel data: a folder of CSV part files (see below).",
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
        "-n", "--num-rows", dest="n", type=_count, metavar="num_rows",
        help=(
            f"The number of rows to synthesize. (default: {default_config.generate.num_rows}, "
            "same number of rows as input dataset)"
        ),
    )
    parser.add_argument(
        "-e", "--epochs", dest="e", type=_count, metavar="epochs",
        help=f"The number of training epochs. (default: {default_config.hyperparameters.epochs})",
    )
    parser.add_argument(
        "-bs", "--batch-size", dest="bs", type=_count, metavar="batch_size",
        help=f"The batch size used during training. (default: {default_config.hyperparameters.batch_size})",
    )
    parser.add_argument(
        "--debug", action="store_true",
        help="Show Spark's and TensorFlow's messages, and the full traceback of a failure.",
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {version('quorvel3')}")
    return parser


def _count(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"invalid int value: {text!r}") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, got {value}")
    return value


def synthesize(argv: Optional[list] = None) -> None:
    parser = _parser()
    args = parser.parse_args(argv)
    try:
        config = _check(args)
    except _Refused as refusal:
        parser.error(str(refusal))
    except KeyboardInterrupt:
        _exit_interrupted()
    with _Run(args.debug):
        if args.generate is not None:
            # The defaults hold for any table and the input is checked already: no Spark to start.
            generate_config_and_save(args.generate)
            return None
        spark = _session()
        df = (
            spark.read.option("header", "true")
            .option("delimiter", ",")
            .option("inferschema", "true")
            .format("csv")
            .load(str(args.in_file.absolute()))
        )
        synth = train(df, config)
        df_synth = generate(synth, config, spark=spark)
        _publish(lambda path: _write_csv(df_synth, path), args.out_file.absolute())
    return None


def _write_csv(df: ps.DataFrame, path: pathlib.Path) -> None:
    try:
        df.write.csv(str(path), mode="Overwrite", header=True)
    except BaseException as error:
        interrupted = isinstance(error, KeyboardInterrupt)
        # Spark's errors fetch their text from the JVM: read it while the JVM still runs.
        told = None if interrupted else _Told(error)
        # Spark may go on writing into the folder while it is removed: end it first.
        _end_jvm(interrupted)
        if told is None:
            raise
        raise told from None


class _Told(Exception):
    """A failure whose one line and traceback were read before the JVM ended."""

    def __init__(self, error: BaseException):
        super().__init__(_one_line(error))
        self.details = "".join(traceback.format_exception(error))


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


# Checks before Spark starts


class _Refused(Exception):
    """A command line refused before anything started: a usage error."""


def _check(args) -> Optional[SynthesizerConfig]:
    """Every check that needs no Spark; the run's configuration, or None for -g."""
    _check_paths(args)
    _check_input(args.in_file)
    if args.generate is not None:
        if args.generate.is_dir() or not args.generate.parent.is_dir():
            problem = "is a folder" if args.generate.is_dir() else "is in a folder that does not exist"
            raise _Refused(f"argument -g/--generate-config: {str(args.generate)!r} {problem}")
        return None
    if args.out_file is None:
        raise _Refused("Please specify an output file with -o/--out-file")
    _check_output(args.out_file)
    if args.config is not None and not args.config.is_file():
        state = "is not a file" if args.config.exists() else "does not exist"
        raise _Refused(f"argument -c/--config: {str(args.config)!r} {state}")
    try:
        return get_config(args)
    except (ValueError, TypeError, yaml.YAMLError, OSError) as error:
        where = "" if args.config is None else f"argument -c/--config: {str(args.config)!r}: "
        raise _Refused(f"{where}{_one_line(error)}") from None


def _check_paths(args) -> None:
    source = args.in_file.resolve()
    if args.generate is not None:
        if args.generate.resolve() == source:
            raise _Refused(
                f"The config file {str(args.generate)!r} is the input file {str(args.in_file)!r}; "
                "writing it would destroy the input. Please choose another path for -g."
            )
        return
    if args.out_file is not None:
        target = args.out_file.resolve()
        # The output replaces the input itself, a folder holding it, or (for an input folder of
        # CSV parts) a folder inside it that Spark would read from while it deletes it.
        if target == source or target in source.parents or source in target.parents:
            raise _Refused(
                f"The output path {str(args.out_file)!r} would replace the input {str(args.in_file)!r}: "
                "Spark deletes the output path before it writes. Please choose an output path outside the input."
            )


def _check_input(path: pathlib.Path) -> None:
    """The input exists, is UTF-8 CSV with a header of distinct names and at least one row."""
    where = f"argument in_file: {str(path)!r}"
    if path.is_dir():
        # Spark reads every file of a folder but those starting with "_" or "."; they must all be CSV.
        files = sorted(p for p in path.iterdir() if not p.name.startswith(("_", ".")))
        if not files:
            raise _Refused(f"{where} is a folder holding no CSV files")
        for file in files:
            if not file.is_file() or not file.name.lower().endswith((".csv", ".csv.gz", ".csv.bz2")):
                raise _Refused(f"{where} holds {file.name!r}, which is not a CSV file; Spark would read it as one")
    elif path.is_file():
        files = [path]
    else:
        raise _Refused(f"{where} {'is not a file or a folder' if path.exists() else 'does not exist'}")
    header, has_rows = None, False
    for file in files:
        file_header, file_rows = _scan(file)
        header = header if header is not None else file_header
        has_rows = has_rows or file_rows
    if header is None:
        raise _Refused(f"{where} is empty; it needs a header row and at least one row")
    if not has_rows:
        raise _Refused(f"{where} has a header but no rows")
    _check_header(where, header)


def _scan(file: pathlib.Path):
    """The first non-blank line of a file and whether another follows, reading it all as UTF-8.

    The file is read in chunks, so that a large table is never held in memory; Spark would read
    bytes that are not UTF-8 as replacement characters, and train on and write the altered values.
    """
    opener = _OPENERS.get(file.suffix.lower(), open)
    decoder = codecs.getincrementaldecoder("utf-8")()
    header, has_rows, pending = None, False, ""
    offset = lines = 0
    with opener(file, "rb") as stream:
        while True:
            chunk = stream.read(_CHUNK)
            try:
                text = decoder.decode(chunk, final=not chunk)
            except UnicodeDecodeError as error:
                position = offset + error.start
                line = lines + chunk.count(b"\n", 0, max(error.start, 0)) + 1
                raise _Refused(
                    f"argument in_file: {str(file)!r} is not UTF-8 text: byte {position} (line {line}) is "
                    f"0x{chunk[error.start]:02X}. Please convert the file to UTF-8, for example with "
                    f"iconv -f latin1 -t utf-8."
                ) from None
            if not has_rows:
                pending += text
                while not has_rows and "\n" in pending:
                    line_text, pending = pending.split("\n", 1)
                    if not line_text.strip():
                        continue
                    if header is None:
                        header = line_text
                    else:
                        has_rows = True
                if has_rows:
                    pending = ""
            if not chunk:
                break
            offset += len(chunk)
            lines += chunk.count(b"\n")
    if not has_rows and pending.strip():
        if header is None:
            header = pending
        else:
            has_rows = True
    return header, has_rows


def _check_header(where: str, header: str) -> None:
    names = next(csv.reader([header.rstrip("\r")]))
    # Spark compares column names without regard to case and renames repeated ones ("id0", "ID1").
    positions = {}
    for position, name in enumerate(names, start=1):
        positions.setdefault(name.lower(), []).append((position, name))
    repeated = [group for group in positions.values() if len(group) > 1]
    if repeated:
        text = "; ".join(
            " and ".join(f"{name!r} (column {position})" for position, name in group) for group in repeated
        )
        raise _Refused(f"{where} repeats column names in its header: {text}. Please give every column its own name.")


def _check_output(path: pathlib.Path) -> None:
    """`-o` is new, empty or an earlier output of this command, and can be made."""
    where = f"argument -o/--out-file: {str(path)!r}"
    target = path.resolve()
    if target.exists():
        if not target.is_dir():
            raise _Refused(f"{where} is a file, not an output folder. Please choose a new path for the output.")
        for entry in sorted(target.iterdir()):
            if not entry.is_file() or not entry.name.startswith(_OUTPUT_FILES):
                raise _Refused(
                    f"{where} exists and is not an earlier output of synthesize (it holds {entry.name!r}); "
                    "it would be deleted. Please choose a new path for the output, or remove it first."
                )
        return
    ancestor = target.parent
    while not ancestor.exists():
        ancestor = ancestor.parent
    if not ancestor.is_dir():
        raise _Refused(f"{where} cannot be made: {str(ancestor)!r} is a file")
    if not os.access(ancestor, os.W_OK | os.X_OK):
        raise _Refused(f"{where} cannot be made: {str(ancestor)!r} is not writable")


# The run


class _Run:
    """A run once its checks passed: quiet output, one line per failure, the JVM always ended."""

    def __init__(self, debug: bool):
        self.debug = debug
        self.log = None
        self.terminal = None

    def __enter__(self):
        if not self.debug:
            # The native libraries (the JVM, TensorFlow's C++ and XLA logging) write to the process's
            # standard error directly: only moving file descriptor 2 keeps their lines off the
            # terminal. The JVM, started later, inherits the log file as its standard error.
            sys.stderr.flush()
            fd, self.log = tempfile.mkstemp(prefix="synthesize-", suffix=".log")
            self.terminal = os.dup(2)
            os.dup2(fd, 2)
            os.close(fd)
        return self

    def __exit__(self, kind, error, trace):
        # A second Ctrl-C must not cut the clean-up short.
        with _deferred_interrupt(raise_after=False):
            return self._end(kind, error, trace)

    def _end(self, kind, error, trace):
        interrupted = isinstance(error, KeyboardInterrupt)
        failed = error is not None and not interrupted
        if failed:
            # Into the log, or with --debug to the terminal. Spark's errors read their text from the
            # JVM: take it before the JVM ends, unless a failed write has read it already.
            if isinstance(error, _Told):
                problem = str(error)
                sys.stderr.write(error.details)
            else:
                problem = _one_line(error)
                traceback.print_exception(kind, error, trace)
        _end_jvm(interrupted)
        if self.terminal is not None:
            sys.stderr.flush()
            os.dup2(self.terminal, 2)
            os.close(self.terminal)
            if not failed:
                os.unlink(self.log)
        if interrupted:
            _exit_interrupted()
        if failed:
            details = f" (details in {self.log})" if self.log is not None else ""
            print(f"synthesize: error: {problem}{details}", file=sys.stderr)
            raise SystemExit(1)
        return False


def _exit_interrupted():
    sys.stdout.flush()
    print("synthesize: interrupted", file=sys.stderr)
    raise SystemExit(130)


def _session() -> ps.SparkSession:
    """The command's local Spark session."""
    # Workers run this very interpreter: the `python3` on PATH may lack the package (masks run in them).
    os.environ["PYSPARK_PYTHON"] = sys.executable
    # The address Spark takes for this host wherever no setting names one (the local executor's).
    os.environ["SPARK_LOCAL_IP"] = "127.0.0.1"
    builder = ps.SparkSession.builder.master("local[1]").appName("quorvel3-synthesize")
    for key, value in _spark_settings().items():
        builder = builder.config(key, value)
    with _deferred_interrupt():
        # A Ctrl-C while the JVM starts would leave it running, unknown to PySpark: it waits.
        spark = builder.getOrCreate()
    # PySpark's own handler calls the JVM to cancel jobs first, over a connection that the
    # interrupted call may still hold; the run ends the JVM itself, so a plain interrupt is enough.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    return spark


def _spark_settings() -> dict:
    return {
        "spark.pyspark.python": sys.executable,
        # A local run listens on the loopback address only, and serves no web UI.
        "spark.driver.bindAddress": "127.0.0.1",
        "spark.driver.host": "127.0.0.1",
        "spark.ui.enabled": "false",
        "spark.ui.showConsoleProgress": "false",
    }


def _end_jvm(interrupted: bool) -> None:
    """Stop the session and end the JVM that PySpark started, so that none outlives the command."""
    from pyspark import SparkContext

    context = SparkContext._active_spark_context
    if context is not None and not interrupted:
        # After an interrupt the connection may be mid-answer; the JVM stops Spark as it exits.
        try:
            context.stop()
        except Exception:
            pass  # the JVM is ended below all the same
    gateway = SparkContext._gateway
    proc = getattr(gateway, "proc", None)
    if proc is None:
        return
    SparkContext._gateway = SparkContext._jvm = SparkContext._active_spark_context = None
    try:
        gateway.shutdown()
    except Exception:
        pass
    # The JVM exits once its standard input closes; end it if it does not.
    proc.stdin.close()
    try:
        proc.wait(timeout=30)
    except Exception:
        proc.kill()
        proc.wait()


@contextmanager
def _deferred_interrupt(raise_after: bool = True):
    """Hold a Ctrl-C back until the block ends, then raise it (or drop it)."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    received = []
    previous = signal.signal(signal.SIGINT, lambda *_: received.append(True))
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, previous)
    if received and raise_after:
        raise KeyboardInterrupt


def _publish(write, target: pathlib.Path) -> None:
    """`write(path)` into a new folder beside `target`, then swap it in for `target`.

    Spark's overwrite deletes the output before it writes: an interrupted run would lose the earlier
    output. Here `target` holds either the earlier output or the complete new one.
    """
    target = target.resolve()
    target.parent.mkdir(parents=True, exist_ok=True)
    staging = pathlib.Path(tempfile.mkdtemp(prefix=f".{target.name}.", suffix=".new", dir=target.parent))
    try:
        write(staging)
        with _deferred_interrupt():
            if target.exists():
                earlier = pathlib.Path(tempfile.mkdtemp(prefix=f".{target.name}.", suffix=".old", dir=target.parent))
                os.replace(target, earlier / target.name)
                os.replace(staging, target)
                shutil.rmtree(earlier, ignore_errors=True)
            else:
                os.replace(staging, target)
    finally:
        if staging.exists():
            shutil.rmtree(staging, ignore_errors=True)


def _one_line(error: BaseException) -> str:
    """The problem an exception names, on one line: Spark, Python workers and pydantic write many."""
    try:
        text = str(error)
    except Exception:
        text = ""
    if hasattr(error, "errors") and callable(error.errors):  # pydantic's ValidationError
        try:
            return "; ".join(f"{' -> '.join(str(p) for p in item['loc'])}: {item['msg']}" for item in error.errors())
        except Exception:
            pass
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    if "Traceback (most recent call last):" in text:
        # A Python worker's traceback: its last line is the error; the JVM's trace follows it.
        worker = text.split("Traceback (most recent call last):", 1)[1].split("JVM stacktrace:", 1)[0]
        lines = [line.strip() for line in worker.splitlines() if line.strip()][-1:] or lines
        return lines[0] if lines else type(error).__name__
    line = lines[0] if lines else ""
    name = type(error).__name__
    return f"{name}: {line}" if line and not line.startswith(name) else (line or name)
