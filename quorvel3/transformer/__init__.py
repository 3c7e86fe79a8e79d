"""Value transformers: Keras layers that carry column values into model features and back."""
from quorvel3.transformer.transformer import Transformer
from quorvel3.transformer.transformers import (
    BooleanTransformer,
    CategoricalTransformer,
    ConstantTransformer,
    DatetimeTransformer,
    MissingValueTransformer,
    PassThroughTransformer,
    QuantileTransformer,
)
from quorvel3.transformer.codecwright import TransformerFactory
from quorvel3.transformer.codecbook import TransformerCollection

__all__ = [
    "BooleanTransformer",
    "CategoricalTransformer",
    "ConstantTransformer",
    "DatetimeTransformer",
    "MissingValueTransformer",
    "PassThroughTransformer",
    "QuantileTransformer",
    "Transformer",
    "TransformerCollection",
    "TransformerFactory",
]
