import argparse
import os
import pathlib
import subprocess
import sys

import pandas as pd
import pytest
import yaml

from quorvel3 import shellfront

BIN = pathlib.Path(sys.executable).parent


def _args(tmp_path, **given):
    values = dict(in_file=tmp_path / "data.csv", out_file=None, generate=None, config=None, n=None, e=None, bs=None)
    values.update(given)
    return argparse.Namespace(**values)


def test_help_shows_metavars_and_defaults(monkeypatch, capsys):
    monkeypatch.setattr(sys, "argv", ["synthesize", "-h"])
    with pytest.raises(SystemExit) as exit_:
        shellfront.parse_args()
    assert exit_.value.code == 0
    text = " ".join(capsys.readouterr().out.split())
    for metavar in ("in_file", "out_file", "generate.yaml", "config.yaml", "num_rows", "epochs", "batch_size"):
        assert metavar in text
    assert "(default: None, same number of rows as input dataset)" in text
    assert "(default: 50)" in text and "(default: 1024)" in text


def test_parsed_options(monkeypatch):
    monkeypatch.setattr(sys, "argv", ["synthesize", "in.csv", "-o", "out", "-n", "0", "-e", "3", "-bs", "64"])
    args = shellfront.parse_args()
    assert args.in_file == pathlib.Path("in.csv") and args.out_file == pathlib.Path("out")
    assert (args.n, args.e, args.bs, args.generate, args.config) == (0, 3, 64, None, None)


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
    with pytest.raises(ValueError, match="would replace the input"):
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


def test_a_config_file_that_is_the_input_is_refused(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    args = argparse.Namespace(in_file=pathlib.Path("orders.csv"), out_file=None, generate=pathlib.Path("./orders.csv"))
    with pytest.raises(ValueError, match="is the input file"):
        shellfront._check_paths(args)


def _run(*argv, cwd):
    env = dict(os.environ, TF_CPP_MIN_LOG_LEVEL="3")
    return subprocess.run([str(BIN / "synthesize"), *argv], cwd=cwd, env=env, capture_output=True, text=True)


@pytest.fixture
def small_csv(tmp_path):
    lines = ["id,amount,colour,day,weight"] + [
        f"{i},{(i * 37) % 100 / 4},{('red', 'blue', 'green')[i % 3] if i % 7 else ''},2024-01-{1 + i % 28:02d},"
        f"{(i * 53) % 400 + 100}.0"
        for i in range(200)
    ]
    path = tmp_path / "small.csv"
    path.write_text("\n".join(lines) + "\n")
    return path


def test_generated_config_comes_back_through_training(small_csv, tmp_path):
    result = _run(small_csv.name, "-g", "cfg.yaml", "-o", "out", "-n", "3", "-e", "1", cwd=tmp_path)
    assert result.returncode == 0, result.stderr[-3000:]
    assert "YAML config written to cfg.yaml" in result.stdout
    assert not (tmp_path / "out").exists()  # -g writes the configuration only
    loaded = yaml.safe_load((tmp_path / "cfg.yaml").read_text(encoding="utf-8"))
    assert loaded["hyperparameters"]["epochs"] == 50 and loaded["generate"]["num_rows"] is None

    loaded["hyperparameters"]["steps_per_epoch"] = 2
    (tmp_path / "cfg.yaml").write_text(yaml.safe_dump(loaded), encoding="utf-8")
    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "stale.csv").write_text("old\n")
    result = _run(small_csv.name, "-c", "cfg.yaml", "-o", "out", "-n", "17", "-e", "1", "-bs", "32", cwd=tmp_path)
    assert result.returncode == 0, result.stderr[-3000:]
    parts = sorted((tmp_path / "out").glob("part-*.csv"))
    assert parts and not (tmp_path / "out" / "stale.csv").exists()
    synthetic = pd.concat([pd.read_csv(part) for part in parts], ignore_index=True)
    assert list(synthetic.columns) == ["id", "amount", "colour", "day", "weight"] and len(synthetic) == 17
    assert set(synthetic["colour"].dropna()) <= {"red", "blue", "green"}
    # Values keep the grid of the input: quarters in two decimals, whole numbers whole.
    amounts, weights = synthetic["amount"].dropna(), synthetic["weight"]
    assert (amounts == amounts.round(2)).all() and (weights == weights.round()).all()


@pytest.mark.parametrize(
    "argv, message",
    [
        pytest.param(["small.csv"], "ValueError: Please specify an output file with -o/--out-file", id="no-output"),
        pytest.param(["small.csv", "-o", "."], "would replace the input", id="output-over-input"),
        pytest.param(["small.csv", "-e", "x"], "argument -e/--epochs: invalid int value: 'x'", id="bad-int"),
    ],
)
def test_command_errors(small_csv, tmp_path, argv, message):
    result = _run(*argv, cwd=tmp_path)
    assert result.returncode != 0
    assert message in result.stderr
    assert small_csv.exists() and sorted(p.name for p in tmp_path.iterdir()) == ["small.csv"]
