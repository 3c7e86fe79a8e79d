"""Every package re-exports, in one `__all__`, the public classes of its own modules."""
import importlib
import inspect
import pathlib
import pkgutil

import pytest

import forgecheck3
import quorvel3

ROOT = pathlib.Path(__file__).resolve().parent.parent


def _packages():
    for top in (quorvel3, forgecheck3):
        yield top.__name__
        for info in pkgutil.walk_packages(top.__path__, prefix=top.__name__ + "."):
            if info.ispkg:
                yield info.name


# The top-level package re-exports only what users need.
@pytest.mark.parametrize("name", [name for name in _packages() if name != "quorvel3"])
def test_all_names_every_public_class_of_the_package_modules(name):
    package = importlib.import_module(name)
    exported = set(getattr(package, "__all__", ()))
    assert all(hasattr(package, item) for item in exported)
    defined = set()
    for info in pkgutil.iter_modules(package.__path__):
        if info.ispkg or info.name.startswith("_"):
            continue
        module = importlib.import_module(f"{name}.{info.name}")
        defined |= {
            cls_name for cls_name, cls in vars(module).items()
            if inspect.isclass(cls) and cls.__module__ == module.__name__ and not cls_name.startswith("_")
        }
    assert defined <= exported
