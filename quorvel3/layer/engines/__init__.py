"""Generative engines of the deep table model."""
from quorvel3.layer.engines.widecore import DEFAULT_TF_DTYPE, HighDimEngine

__all__ = ["DEFAULT_TF_DTYPE", "HighDimEngine"]
