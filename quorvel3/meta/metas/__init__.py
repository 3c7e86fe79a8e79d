"""The concrete column metadata records."""
# The missing-value record comes first: every other record nests it.
from quorvel3.meta.metas.gapprofile import MissingValueMeta
from quorvel3.meta.metas.scaleprofile import AffineMeta
from quorvel3.meta.metas.labelprofile import CategoricalMeta
from quorvel3.meta.metas.flagprofile import BooleanMeta
from quorvel3.meta.metas.fixedprofile import ConstantMeta
from quorvel3.meta.metas.clockprofile import DatetimeMeta

__all__ = [
    "AffineMeta",
    "BooleanMeta",
    "CategoricalMeta",
    "ConstantMeta",
    "DatetimeMeta",
    "MissingValueMeta",
]
