"""Every class of every registry survives its configuration round trip.

One line of `REGISTRIES` per registry: its base class, the fixture of sample instances
(id -> instance) that must hold at least one instance of each concrete class of the
package, how a class rebuilds itself from a configuration, and whether a rebuilt
instance compares equal to its sample. A new class joins the
test as soon as its module is imported; it fails until the fixture holds a sample of it.
"""
import inspect
import operator
from typing import Any, Callable, NamedTuple

import numpy as np
import pytest

from quorvel3.mask import Mask, MaskCollection
from quorvel3.meta import Meta
from quorvel3.model import Model, ModelSchema
from quorvel3.transformer import Transformer
from quorvel3.utils import get_registry


def _configs_equal(a, b) -> bool:
    """Equality of configurations that hold NumPy arrays (compared by dtype and values)."""
    if isinstance(a, dict) and isinstance(b, dict):
        return list(a) == list(b) and all(_configs_equal(a[key], b[key]) for key in a)
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        return type(a) is type(b) and a.dtype == b.dtype and np.array_equal(a, b)
    return a == b


class Registry(NamedTuple):
    base: type
    samples: str
    rebuild: Callable[[type, dict], Any] = lambda cls, config: cls.from_dict(config)
    compares_equal: bool = False
    configs_equal: Callable[[dict, dict], bool] = operator.eq
    config: Callable[[Any], dict] = lambda sample: sample.get_config()


def _mask_from_record(cls, record):
    (mask,) = MaskCollection.from_config([record]).masks.values()
    return mask


REGISTRIES = [
    Registry(Meta, "sample_metas", compares_equal=True),
    Registry(Model, "sample_models", rebuild=lambda cls, config: cls.from_config(config)),
    # A schema's configuration is its fields, the record the model factory builds it from.
    Registry(
        ModelSchema, "sample_schemas", rebuild=lambda cls, config: cls(**config), compares_equal=True,
        config=lambda schema: schema.dict(),
    ),
    # A configuration holds no direction; forward rebuilds every one of them.
    Registry(Transformer, "sample_transformers", lambda cls, config: cls.from_dict(config, False),
             configs_equal=_configs_equal),
    # A mask's configuration is its mask record.
    Registry(Mask, "sample_masks", rebuild=_mask_from_record, compares_equal=True, config=lambda mask: mask.dict()),
]


def _cases():
    for registry in REGISTRIES:
        for name, cls in sorted(get_registry(registry.base).items()):
            # Classes that tests define for themselves are not the package's.
            if cls.__module__.startswith("quorvel3.") and not inspect.isabstract(cls):
                yield pytest.param(registry, cls, id=f"{registry.base.__name__}-{name}")


@pytest.mark.parametrize("registry, cls", list(_cases()))
def test_configuration_round_trip(request, registry, cls):
    samples = [s for s in request.getfixturevalue(registry.samples).values() if type(s) is cls]
    assert samples, f"Please add a {cls.__name__} to the {registry.samples} fixture."
    for sample in samples:
        config = registry.config(sample)
        rebuilt = registry.rebuild(cls, config)
        assert type(rebuilt) is cls
        assert registry.configs_equal(registry.config(rebuilt), config)
        if registry.compares_equal:
            assert rebuilt == sample
