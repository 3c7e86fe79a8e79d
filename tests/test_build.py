"""The build: every module of a meson.build table is a compiled extension, and each pin and the version are said once."""
import importlib
import os
import importlib.machinery
import importlib.metadata
import pathlib
import re
import subprocess
import sys
import tomllib

import pytest

import quorvel3

ROOT = pathlib.Path(__file__).resolve().parent.parent


def _compiled_modules():
    for build_file in sorted(ROOT.glob("*/**/meson.build")):
        text = build_file.read_text()
        table = re.search(r"^modules = \[(.*?)^\]", text, re.S | re.M)
        if not table:
            continue
        package = ".".join(build_file.parent.relative_to(ROOT).parts)
        for name in re.findall(r"'(\w+)'", table.group(1)):
            yield f"{package}.{name}"


@pytest.mark.parametrize("dotted", list(_compiled_modules()))
def test_module_is_compiled(dotted):
    module = importlib.import_module(dotted)
    assert module.__file__.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES)), module.__file__


def _requirements_by_section():
    """The pins of requirements.txt, grouped under its "# runtime", "# build" and "# tests" headings."""
    sections, section = {}, None
    for line in (ROOT / "requirements.txt").read_text().splitlines():
        heading = re.fullmatch(r"# (runtime|build|tests)", line.strip())
        if heading:
            section = heading.group(1)
        elif line.strip() and not line.startswith("#"):
            sections.setdefault(section, []).append(line.strip())
    return sections


def test_pins_agree_between_requirements_pyproject_and_meson():
    pyproject = tomllib.loads((ROOT / "pyproject.toml").read_text())
    requirements = _requirements_by_section()
    assert requirements["runtime"] == pyproject["project"]["dependencies"]
    assert sorted(requirements["build"]) == sorted(pyproject["build-system"]["requires"])
    meson_pin = re.search(r"^cython_pin = '([^']+)'", (ROOT / "meson.build").read_text(), re.M).group(1)
    assert f"Cython=={meson_pin}" in requirements["build"]


def test_version_is_written_once():
    pyproject = tomllib.loads((ROOT / "pyproject.toml").read_text())
    assert "version" not in pyproject["project"] and pyproject["project"]["dynamic"] == ["version"]
    meson_version = re.search(r"^\s+version: '([^']+)'", (ROOT / "meson.build").read_text(), re.M).group(1)
    assert importlib.metadata.version("quorvel3") == meson_version
    assert quorvel3.__version__ == meson_version


def test_configure_refuses_another_cython(tmp_path):
    fake_cython = tmp_path / "cython"
    fake_cython.write_text('#!/bin/sh\necho "Cython version 3.3.0"\n')
    fake_cython.chmod(0o755)
    meson = pathlib.Path(sys.executable).parent / "meson"
    result = subprocess.run(
        [str(meson), "setup", str(tmp_path / "build"), str(ROOT)],
        env={**os.environ, "CYTHON": str(fake_cython)},
        capture_output=True,
        text=True,
    )
    assert result.returncode != 0
    assert f"Found Cython 3.3.0 at {fake_cython}, but quorvel3 is built with Cython 3.0.11 only." in result.stdout


BUILD_NINJA = ROOT / "build" / "cp311" / "build.ninja"


@pytest.mark.skipif(not BUILD_NINJA.exists(), reason="no build tree made by scripts/setup")
def test_every_module_is_cythonized_to_cpp_with_the_project_directives():
    directives = re.search(r"'--directive', '([^']+)'", (ROOT / "meson.build").read_text()).group(1)
    rules = re.findall(r"^build (\S+): cython_COMPILER (\S+)\n ARGS = (.*)$", BUILD_NINJA.read_text(), re.M)
    assert len(rules) == len(list(_compiled_modules()))
    assert [
        source for output, source, args in rules
        if not (output.endswith(".pyx.cpp") and "--cplus" in args.split() and directives in args.split())
    ] == []
