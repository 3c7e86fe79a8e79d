"""The concrete value transformers, one per kind of column."""
from quorvel3.transformer.transformers.rankcodec import QuantileTransformer
from quorvel3.transformer.transformers.labelcodec import CategoricalTransformer
from quorvel3.transformer.transformers.clockcodec import DatetimeTransformer
from quorvel3.transformer.transformers.flagcodec import BooleanTransformer
from quorvel3.transformer.transformers.gapcodec import MissingValueTransformer
from quorvel3.transformer.transformers.fixedcodec import ConstantTransformer
from quorvel3.transformer.transformers.plaincodec import PassThroughTransformer

__all__ = [
    "BooleanTransformer",
    "CategoricalTransformer",
    "ConstantTransformer",
    "DatetimeTransformer",
    "MissingValueTransformer",
    "PassThroughTransformer",
    "QuantileTransformer",
]
