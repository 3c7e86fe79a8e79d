"""Column metadata: one validated record per column of a table, inferred and saved together."""
from quorvel3.meta.meta import Meta
from quorvel3.meta.metas import (
    AffineMeta,
    BooleanMeta,
    CategoricalMeta,
    ConstantMeta,
    DatetimeMeta,
    MissingValueMeta,
)
from quorvel3.meta.profilewright import MetaFactory
from quorvel3.meta.profilebook import MetaCollection

__all__ = [
    "AffineMeta",
    "BooleanMeta",
    "CategoricalMeta",
    "ConstantMeta",
    "DatetimeMeta",
    "Meta",
    "MetaCollection",
    "MetaFactory",
    "MissingValueMeta",
]
