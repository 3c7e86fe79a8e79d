import os
import pathlib
import re
import subprocess
import sys

import pytest

from forgecheck3 import forgecheck
from forgecheck3.forgecheck import C1, C3, C5, RE, _ASCII_BANNER, _MIN_TERMINAL_WIDTH, validate

ESCAPE = re.compile(r"\033\[[0-9;]*m")


def _visible(text):
    return ESCAPE.sub("", text)


@pytest.fixture
def terminal(monkeypatch):
    """Set the terminal width `validate` sees; None means standard output is no terminal."""

    def set_width(columns):
        def get_terminal_size(*args):
            if columns is None:
                raise OSError(25, "Inappropriate ioctl for device")
            return os.terminal_size((columns, 24))

        monkeypatch.setattr(os, "get_terminal_size", get_terminal_size)

    return set_width


def test_banner_rows():
    rows = _ASCII_BANNER.split("\n")
    assert len(rows) == 7 and rows[-1] == ""  # the last row ends with a line break
    rows = rows[:-1]
    assert [len(_visible(r)) for r in rows] == [77, 77, 76, 76, 75, 75]
    assert max(len(_visible(r)) for r in rows) == _MIN_TERMINAL_WIDTH
    assert rows[0].startswith(" " * 45 + C5)
    left, right = rows[5].split(C5)
    assert len(left) == 44 and left.count("\u2580") < 44
    assert right == "\u2580" * 31 + RE


# The five rows of the word, each stepping from pale green to green, then back to the default colour.
@pytest.mark.parametrize("row", _ASCII_BANNER.split("\n")[:5], ids=[f"row-{i}" for i in range(5)])
def test_word_rows_step_through_the_palette(row):
    assert ESCAPE.findall(row) == [
        "\033[38;5;157m", "\033[38;5;157m", "\033[38;5;156m", "\033[38;5;155m", "\033[38;5;154m",
        "\033[38;5;47m", "\033[39m",
    ]
    runs = ESCAPE.split(row)[1:-1]
    assert all(3 <= len(run) <= 7 for run in runs), runs
    assert row.endswith("\033[39m")


@pytest.mark.parametrize(
    "columns, banner",
    [(77, True), (200, True), (76, False), (None, False)],
    ids=["exactly-77", "wide", "76", "no-terminal"],
)
def test_banner_or_heading_then_version(capsys, terminal, columns, banner):
    import quorvel3

    terminal(columns)
    assert validate() is None
    out = capsys.readouterr().out
    heading = "\nquorvel " + C3 + "Core" + RE + "\n" + C1 + "\u2580" * 16 + RE + "\n"
    expected_top = _ASCII_BANNER + "\n" if banner else heading
    assert out == expected_top + f"Version: {C3}{quorvel3.__version__}{RE}\n"


@pytest.mark.parametrize("system, calls", [("Linux", []), ("Darwin", []), ("Windows", ["color"])])
def test_console_colour_mode_only_on_windows(capsys, terminal, monkeypatch, system, calls):
    seen = []
    terminal(None)
    monkeypatch.setattr(forgecheck.platform, "system", lambda: system)
    monkeypatch.setattr(os, "system", lambda command: seen.append(command) or 1)
    validate()
    assert seen == calls
    assert "Version: " in capsys.readouterr().out


def test_broken_package_still_shows_the_heading(capsys, terminal, monkeypatch):
    class BrokenInstallation:
        def find_spec(self, name, path=None, target=None):
            if name == "quorvel3":
                raise ImportError("quorvel3 is broken")

    terminal(None)
    monkeypatch.delitem(sys.modules, "quorvel3")
    monkeypatch.setattr(sys, "meta_path", [BrokenInstallation(), *sys.meta_path])
    with pytest.raises(ImportError, match="quorvel3 is broken"):
        validate()
    out = capsys.readouterr().out
    assert out.startswith("\nquorvel " + C3 + "Core")
    assert "Version" not in out


def test_command_with_redirected_output_prints_the_heading_in_colour():
    script = pathlib.Path(sys.executable).with_name("validate")
    result = subprocess.run([str(script)], capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.split("\n")
    assert lines[:3] == ["", "quorvel " + C3 + "Core" + RE, C1 + "\u2580" * 16 + RE]
    assert re.fullmatch(re.escape("Version: " + C3) + r"\d+\.\d+\.\d+\S*" + re.escape(RE), lines[3])
