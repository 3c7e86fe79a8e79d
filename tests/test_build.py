"""Every module listed in a meson.build table is importable as a compiled extension."""
import importlib
import importlib.machinery
import pathlib
import re

import pytest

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
