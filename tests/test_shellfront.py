import argparse
import os
import pathlib
import signal
import subprocess
import sys
import time

import pandas as pd
import pytest
import yaml

from quorvel3 import shellfront

BIN = pathlib.Path(sys.executable).parent
REDACTED = {"d", "ue", "en"}  # what the configuration's mask leaves of each colour
FPE_KEY, FPE_TWEAK = "EF4359D8D580AA4F7F036D6F04FC6A94", "D8E7920AFA330A"


def _args(tmp_path, **given):
    values = dict(in_file=tmp_path / "data.csv", out_file=None, generate=None, config=None, n=None, e=None, bs=None)
    values.update(given)
    return argparse.Namespace(**values)


@pytest.fixture
def small_csv(tmp_path):
    lines = ["id,amount,colour,day"] + [
        f"{i},{(i * 37) % 100 / 4},{('red', 'blue', 'green')[i % 3] if i % 7 else ''},2024-01-{1 + i % 28:02d}"
        for i in range(200)
    ]
    path = tmp_path / "small.csv"
    path.write_text("\n".join(lines) + "\n")
    return path


def _earlier_output(folder: pathlib.Path, text="old\n1\n") -> None:
    folder.mkdir()
    for name in ("part-00000-x-c000.csv", ".part-00000-x-c000.csv.crc", "_SUCCESS", "._SUCCESS.crc"):
        (folder / name).write_text(text)


# The command line, in process: every refusal happens before Spark starts.


@pytest.fixture
def no_spark(monkeypatch):
    """Fails a test whose command would go on to start Spark (and end this process's session)."""

    def refuse(debug):
        raise AssertionError("the command started a run")

    monkeypatch.setattr(shellfront, "_Run", refuse)


def test_help_shows_metavars_defaults_and_the_output_folder(monkeypatch, capsys):
    monkeypatch.setattr(sys, "argv", ["synthesize", "-h"])
    with pytest.raises(SystemExit) as exit_:
        shellfront.parse_args()
    assert exit_.value.code == 0
    text = " ".join(capsys.readouterr().out.split())
    for metavar in ("in_file", "out_file", "generate.yaml", "config.yaml", "num_rows", "epochs", "batch_size"):
        assert metavar in text
    assert "(default: None, same number of rows as input dataset)" in text
    assert "(default: 50)" in text and "(default: 1024)" in text
    assert "a folder of CSV part files" in text and "is replaced only when it is empty or holds an earlier output" in text
    assert "--debug" in text and "130 interrupted" in text


def test_version(capsys):
    from importlib.metadata import version

    with pytest.raises(SystemExit) as exit_:
        shellfront.synthesize(["--version"])
    assert exit_.value.code == 0 and capsys.readouterr().out == f"synthesize {version('quorvel3')}\n"


def test_parsed_options(monkeypatch):
    monkeypatch.setattr(sys, "argv", ["synthesize", "in.csv", "-o", "out", "-n", "1", "-e", "3", "-bs", "64"])
    args = shellfront.parse_args()
    assert args.in_file == pathlib.Path("in.csv") and args.out_file == pathlib.Path("out")
    assert (args.n, args.e, args.bs, args.generate, args.config, args.debug) == (1, 3, 64, None, None, False)


def _make(tmp_path, files):
    for name, content in files.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if content is None:
            path.mkdir()
        elif isinstance(content, bytes):
            path.write_bytes(content)
        else:
            path.write_text(content, encoding="utf-8")


GOOD = "a,b\n1,x\n"
USAGE_ERRORS = [
    pytest.param({}, ["in.csv", "-o", "out"], "argument in_file: 'in.csv' does not exist", id="no-input"),
    pytest.param({"in": None}, ["in", "-o", "out"], "'in' is a folder holding no CSV files", id="folder-without-csv"),
    pytest.param({"in/a.csv": GOOD, "in/notes.txt": "x"}, ["in", "-o", "out"],
                 "holds 'notes.txt', which is not a CSV file", id="folder-with-other-files"),
    pytest.param({"in.csv": ""}, ["in.csv", "-o", "out"], "'in.csv' is empty", id="empty"),
    pytest.param({"in.csv": "\n\n"}, ["in.csv", "-o", "out"], "'in.csv' is empty", id="blank-lines"),
    pytest.param({"in.csv": "a,b\n\n"}, ["in.csv", "-o", "out"], "'in.csv' has a header but no rows", id="header-only"),
    pytest.param({"in.csv": "city,n\nGen\xe8ve,1\n".encode("latin-1")}, ["in.csv", "-o", "out"],
                 "'in.csv' is not UTF-8 text: byte 10 (line 2) is 0xE8", id="latin-1"),
    pytest.param({"in.csv": "id,name,ID,name\n1,a,2,b\n"}, ["in.csv", "-o", "out"],
                 "'id' (column 1) and 'ID' (column 3); 'name' (column 2) and 'name' (column 4)", id="repeated-names"),
    pytest.param({"in.csv": GOOD}, ["in.csv"], "Please specify an output file with -o/--out-file", id="no-output"),
    pytest.param({"in.csv": GOOD, "docs/thesis.txt": "mine"}, ["in.csv", "-o", "docs"],
                 "'docs' exists and is not an earlier output of synthesize (it holds 'thesis.txt')", id="users-folder"),
    pytest.param({"in.csv": GOOD, "out.csv": "mine"}, ["in.csv", "-o", "out.csv"],
                 "'out.csv' is a file, not an output folder", id="users-file"),
    pytest.param({"in.csv": GOOD, "file": "x"}, ["in.csv", "-o", "file/out"], "cannot be made: ", id="output-under-a-file"),
    pytest.param({"in.csv": GOOD}, ["in.csv", "-o", "."], "would replace the input", id="output-over-input"),
    pytest.param({"in.csv": GOOD}, ["in.csv", "-g", "in.csv"], "is the input file", id="config-over-input"),
    pytest.param({"in.csv": GOOD}, ["in.csv", "-g", "no/cfg.yaml"], "is in a folder that does not exist", id="config-nowhere"),
    pytest.param({"in.csv": GOOD}, ["in.csv", "-o", "out", "-c", "c.yaml"], "argument -c/--config: 'c.yaml' does not exist",
                 id="no-config"),
    pytest.param({"in.csv": GOOD, "c.yaml": "hyperparameters: {epoch: 3}\n"}, ["in.csv", "-o", "out", "-c", "c.yaml"],
                 "'c.yaml': hyperparameters -> epoch: extra fields not permitted", id="misspelt-config-key"),
    pytest.param({"in.csv": GOOD, "c.yaml": "train: {masks: [{type: DeterministicEncryptionMask, columns: [b], key: short}]}"},
                 ["in.csv", "-o", "out", "-c", "c.yaml"],
                 "train.masks record 1 (DeterministicEncryptionMask) is invalid: field 'key': The key must be",
                 id="short-mask-key"),
    pytest.param({"in.csv": GOOD}, ["in.csv", "-o", "out", "-n", "0"], "argument -n/--num-rows: must be at least 1, got 0",
                 id="zero-rows"),
    pytest.param({"in.csv": GOOD}, ["in.csv", "-o", "out", "-e", "-2"], "argument -e/--epochs: must be at least 1, got -2",
                 id="negative-epochs"),
    pytest.param({"in.csv": GOOD}, ["in.csv", "-o", "out", "-bs", "0"], "argument -bs/--batch-size: must be at least 1",
                 id="zero-batch"),
    pytest.param({"in.csv": GOOD}, ["in.csv", "-o", "out", "-e", "x"], "argument -e/--epochs: invalid int value: 'x'",
                 id="not-an-int"),
]


@pytest.mark.parametrize("files, argv, message", USAGE_ERRORS)
def test_usage_errors_are_one_line_before_spark(tmp_path, monkeypatch, capsys, no_spark, files, argv, message):
    monkeypatch.chdir(tmp_path)
    _make(tmp_path, files)
    before = sorted(str(p) for p in tmp_path.rglob("*"))
    with pytest.raises(SystemExit) as exit_:
        shellfront.synthesize(argv)
    err = capsys.readouterr().err
    assert exit_.value.code == 2
    assert err.startswith("synthesize: error: ") and err.count("\n") == 1 and message in err, err
    assert sorted(str(p) for p in tmp_path.rglob("*")) == before


@pytest.mark.parametrize(
    "files",
    [
        pytest.param({}, id="new"),
        pytest.param({"out": None}, id="empty-folder"),
        pytest.param({"out/part-00000-a-c000.csv": "a\n", "out/.part-00000-a-c000.csv.crc": "", "out/_SUCCESS": "",
                      "out/._SUCCESS.crc": ""}, id="earlier-output"),
    ],
)
def test_outputs_that_may_be_written(tmp_path, files):
    _make(tmp_path, files)
    shellfront._check_output(tmp_path / "out")


def test_inputs_that_pass(tmp_path):
    _make(tmp_path, {"one.csv": "a,b\r\n1,Genève\r\n", "last-row-unended.csv": "a\n1",
                     "parts/part-0.csv": "a\n", "parts/part-1.csv": "a\n1\n", "parts/_SUCCESS": "", "parts/.x.crc": ""})
    for name in ("one.csv", "last-row-unended.csv", "parts"):
        shellfront._check_input(tmp_path / name)


def test_utf8_is_checked_across_chunks(tmp_path, monkeypatch):
    # Chunks of 4 bytes split every multi-byte character somewhere; the offset is the file's.
    monkeypatch.setattr(shellfront, "_CHUNK", 4)
    text = "name\nZoë\nStraße\n€uro\n".encode()
    path = tmp_path / "in.csv"
    path.write_bytes(text)
    assert shellfront._scan(path) == ("name", True)
    bad = text + b"ok\nx\xff\n"
    path.write_bytes(bad)
    position = bad.index(b"\xff")
    with pytest.raises(shellfront._Refused, match=rf"byte {position} \(line 6\) is 0xFF"):
        shellfront._scan(path)


def test_command_line_overrides_the_config_file(tmp_path):
    config_file = tmp_path / "c.yaml"
    config_file.write_text(
        yaml.safe_dump({"hyperparameters": {"epochs": 9, "steps_per_epoch": 7}, "generate": {"num_rows": 5}}),
        encoding="utf-8",
    )
    config = shellfront.get_config(_args(tmp_path, config=config_file, e=2, bs=16))
    assert (config.hyperparameters.epochs, config.hyperparameters.batch_size) == (2, 16)
    assert (config.hyperparameters.steps_per_epoch, config.generate.num_rows) == (7, 5)
    assert shellfront.get_config(_args(tmp_path)).hyperparameters.epochs == 50


@pytest.mark.parametrize(
    "text",
    [
        pytest.param("!!python/name:os.system\n", id="python-name"),
        pytest.param("train: !!python/object/apply:os.system ['echo hacked']\n", id="python-apply"),
    ],
)
def test_python_tags_in_a_config_file_are_refused(tmp_path, text, monkeypatch):
    calls = []
    monkeypatch.setattr(shellfront, "load_and_validate_config", calls.append)
    config_file = tmp_path / "c.yaml"
    config_file.write_text(text, encoding="utf-8")
    with pytest.raises(yaml.constructor.ConstructorError, match="python"):
        shellfront.get_config(_args(tmp_path, config=config_file))
    assert calls == []


def test_config_files_are_utf8_under_an_ascii_locale(tmp_path):
    config_file = tmp_path / "c.yaml"
    config_file.write_text(yaml.safe_dump({"train": {"meta_overrides": [{"name": "Straße", "type": "CategoricalMeta"}]}},
                                           allow_unicode=True), encoding="utf-8")
    script = (
        "import argparse, pathlib, sys; from quorvel3 import shellfront; "
        "a = argparse.Namespace(config=pathlib.Path(sys.argv[1]), e=None, bs=None, n=None); "
        "print(ascii(shellfront.get_config(a).train.meta_overrides[0]['name']))"
    )
    env = dict(os.environ, LC_ALL="C", LANG="C", PYTHONUTF8="0", PYTHONCOERCECLOCALE="0")
    result = subprocess.run([sys.executable, "-c", script, str(config_file)], env=env, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.strip() == ascii("Straße")


def test_the_session_listens_on_loopback_without_ui_and_runs_this_interpreter():
    settings = shellfront._spark_settings()
    assert settings["spark.driver.bindAddress"] == settings["spark.driver.host"] == "127.0.0.1"
    assert settings["spark.ui.enabled"] == "false" and settings["spark.pyspark.python"] == sys.executable


@pytest.mark.parametrize(
    "out",
    [
        pytest.param("data/orders.csv", id="the-input-file"),
        pytest.param("data", id="its-folder"),
        pytest.param("data/sub/..", id="its-folder-through-dots"),
        pytest.param(".", id="the-working-folder"),
        pytest.param("link-to-data", id="a-link-to-its-folder"),
    ],
)
def test_an_output_that_would_replace_the_input_is_refused(tmp_path, monkeypatch, out):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "data" / "sub").mkdir(parents=True)
    (tmp_path / "data" / "orders.csv").write_text("a\n1\n")
    (tmp_path / "link-to-data").symlink_to(tmp_path / "data")
    args = argparse.Namespace(in_file=pathlib.Path("data/orders.csv"), out_file=pathlib.Path(out), generate=None)
    with pytest.raises(shellfront._Refused, match="would replace the input"):
        shellfront._check_paths(args)
    assert (tmp_path / "data" / "orders.csv").read_text() == "a\n1\n"


def test_outputs_beside_the_input_pass(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    for out, generate in (("synthetic", None), ("data/synthetic", None), (None, "data/config.yaml")):
        args = argparse.Namespace(
            in_file=pathlib.Path("data/orders.csv"),
            out_file=None if out is None else pathlib.Path(out),
            generate=None if generate is None else pathlib.Path(generate),
        )
        shellfront._check_paths(args)


# The output folder is swapped in whole.


def _write_parts(text):
    def write(path):
        (path / "part-00000-new-c000.csv").write_text(text)
        if text == "interrupted":
            raise KeyboardInterrupt

    return write


@pytest.mark.parametrize("earlier", [True, False], ids=["over-earlier-output", "new"])
def test_a_complete_write_replaces_the_output(tmp_path, earlier):
    if earlier:
        _earlier_output(tmp_path / "out")
    shellfront._publish(_write_parts("new\n"), tmp_path / "out")
    assert [p.name for p in tmp_path.iterdir()] == ["out"]
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == ["part-00000-new-c000.csv"]


def test_an_interrupted_write_keeps_the_earlier_output(tmp_path):
    _earlier_output(tmp_path / "out")
    before = {p.name: p.read_text() for p in (tmp_path / "out").iterdir()}
    with pytest.raises(KeyboardInterrupt):
        shellfront._publish(_write_parts("interrupted"), tmp_path / "out")
    assert [p.name for p in tmp_path.iterdir()] == ["out"]
    assert {p.name: p.read_text() for p in (tmp_path / "out").iterdir()} == before


# The command as it runs from the shell: one real run per road.


def _run(*argv, cwd, **env):
    return subprocess.run(
        [str(BIN / "synthesize"), *argv], cwd=cwd, env=dict(os.environ, **env), capture_output=True, text=True
    )


def test_a_refused_command_line_from_the_shell(tmp_path, small_csv):
    _make(tmp_path, {"docs/thesis.txt": "mine"})
    result = _run(small_csv.name, "-o", "docs", cwd=tmp_path)
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr.startswith("synthesize: error: argument -o/--out-file: 'docs' exists") and result.stderr.count("\n") == 1
    assert (tmp_path / "docs" / "thesis.txt").read_text() == "mine"


def test_generated_config_comes_back_through_training_with_masks(small_csv, tmp_path):
    result = _run(small_csv.name, "-g", "cfg.yaml", "-o", "out", "-n", "3", "-e", "1", cwd=tmp_path)
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout == "YAML config written to cfg.yaml\n" and result.stderr == ""
    assert not (tmp_path / "out").exists()  # -g writes the configuration only
    loaded = yaml.safe_load((tmp_path / "cfg.yaml").read_text(encoding="utf-8"))
    assert loaded["hyperparameters"]["epochs"] == 50 and loaded["generate"]["num_rows"] is None

    loaded["hyperparameters"]["steps_per_epoch"] = 2
    loaded["train"]["masks"] = [{"type": "RedactionMask", "columns": ["colour"], "portion": 0.5}]
    (tmp_path / "cfg.yaml").write_text(yaml.safe_dump(loaded), encoding="utf-8")
    _earlier_output(tmp_path / "out")
    # Run by its path, with no Python of the project on PATH: Spark's workers must run the
    # command's own interpreter to apply the masks.
    result = _run(small_csv.name, "-c", "cfg.yaml", "-o", "out", "-n", "17", "-e", "1", "-bs", "32",
                  cwd=tmp_path, PATH="/usr/bin:/bin")
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stderr == ""  # no Spark, TensorFlow or warning line
    lines = [line for line in result.stdout.replace("\r", "\n").splitlines() if line.strip()]
    assert lines and all(line.startswith(("Training epoch", "Training Complete.")) for line in lines), result.stdout
    assert sorted(p.name for p in tmp_path.iterdir()) == ["cfg.yaml", "out", "small.csv"]
    parts = sorted((tmp_path / "out").glob("part-*.csv"))
    assert parts and not (tmp_path / "out" / "part-00000-x-c000.csv").exists()
    synthetic = pd.concat([pd.read_csv(part) for part in parts], ignore_index=True)
    assert list(synthetic.columns) == ["id", "amount", "colour", "day"] and len(synthetic) == 17
    assert set(synthetic["colour"].dropna()) <= REDACTED  # trained on the masked column
    # Sampled values keep their column's grid: the amounts have at most two decimals, as read.
    texts = pd.concat([pd.read_csv(part, dtype=str) for part in parts], ignore_index=True)["amount"].dropna()
    assert texts.str.fullmatch(r"-?\d+(\.\d{1,2})?").all(), list(texts)


def test_generating_a_config_starts_no_spark(small_csv, tmp_path):
    # A Spark home without Spark: starting a JVM would fail the command.
    (tmp_path / "no-spark").mkdir()
    result = _run(small_csv.name, "-g", "cfg.yaml", cwd=tmp_path, SPARK_HOME=str(tmp_path / "no-spark"))
    assert (result.returncode, result.stdout, result.stderr) == (0, "YAML config written to cfg.yaml\n", "")
    assert yaml.safe_load((tmp_path / "cfg.yaml").read_text(encoding="utf-8"))["hyperparameters"]["epochs"] == 50


def test_a_failing_run_ends_in_one_line_and_keeps_a_log(small_csv, tmp_path):
    # A configuration path that passes the checks but cannot be opened once the run has started.
    (tmp_path / "cfg.yaml").symlink_to(tmp_path / "gone" / "cfg.yaml")
    result = _run(small_csv.name, "-g", "cfg.yaml", cwd=tmp_path, TMPDIR=str(tmp_path))
    assert result.returncode == 1 and result.stdout == ""
    err = result.stderr
    assert err.startswith("synthesize: error: FileNotFoundError: [Errno 2] No such file or directory: 'cfg.yaml'"), err
    assert err.count("\n") == 1
    log = pathlib.Path(err.rsplit("(details in ", 1)[1].rstrip(")\n"))
    assert log.parent == tmp_path and "Traceback" in log.read_text()


def test_a_failed_write_tells_spark_s_reason(small_csv, tmp_path):
    # Hadoop reads a colon in a file name as the end of a URI scheme: the name passes the checks
    # and fails at the write, after training, with an error whose text lives in the JVM.
    result = _run(small_csv.name, "-o", "out:1", "-n", "3", "-e", "1", cwd=tmp_path, TMPDIR=str(tmp_path))
    assert result.returncode == 1 and result.stderr.count("\n") == 1, result.stderr[-3000:]
    reason = "IllegalArgumentException: java.net.URISyntaxException: Relative path in absolute URI: .out:1."
    assert result.stderr.startswith(f"synthesize: error: {reason}"), result.stderr
    log = pathlib.Path(result.stderr.rsplit("(details in ", 1)[1].rstrip(")\n"))
    assert "Traceback" in log.read_text() and reason in log.read_text()
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted([log.name, small_csv.name])  # no output, no staging


def test_a_python_workers_failure_is_told_in_its_last_line(spark):
    from pyspark.errors import PythonException

    from quorvel3.mask import FormatPreservingEncryptionMask

    mask = FormatPreservingEncryptionMask(columns=["colour"], key=FPE_KEY, tweak=FPE_TWEAK, alphabet="0123456789")
    with pytest.raises(PythonException) as error:
        mask.transform(spark.createDataFrame([("blue",)], ["colour"])).collect()
    assert shellfront._one_line(error.value) == "ValueError: Value blue contains characters not in alphabet 0123456789"


def _group_members(group: int):
    members = []
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                stat = (entry / "stat").read_text()
            except OSError:
                continue
            if int(stat.rsplit(")", 1)[1].split()[2]) == group:
                members.append(int(entry.name))
    return members


@pytest.mark.skipif(not pathlib.Path("/proc/self/stat").exists(), reason="reads processes from /proc")
def test_ctrl_c_ends_the_command_and_its_jvm(small_csv, tmp_path):
    _earlier_output(tmp_path / "out")
    before = {p.name: p.read_text() for p in (tmp_path / "out").iterdir()}
    # Its own process group, as a shell gives a command: Ctrl-C reaches every process in it.
    proc = subprocess.Popen(
        [str(BIN / "synthesize"), small_csv.name, "-o", "out", "-e", "1"], cwd=tmp_path,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True,
    )
    deadline = time.monotonic() + 120
    while len(_group_members(proc.pid)) < 2 and time.monotonic() < deadline and proc.poll() is None:
        time.sleep(0.2)  # until the JVM has started
    time.sleep(1)
    os.killpg(proc.pid, signal.SIGINT)
    out, err = proc.communicate(timeout=120)
    assert (proc.returncode, err) == (130, "synthesize: interrupted\n")
    # The JVM's Python workers leave once they see its end, a moment after the command has exited.
    deadline = time.monotonic() + 20
    while _group_members(proc.pid) and time.monotonic() < deadline:
        time.sleep(0.2)
    assert _group_members(proc.pid) == []  # no JVM, no Python worker left
    assert {p.name: p.read_text() for p in (tmp_path / "out").iterdir()} == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out", "small.csv"]
