"""Sampling layers: turn the heads' predictions into generated feature values."""
from quorvel3.layer.drawheads.drawhead import DrawingLayer, SamplingLayer
from quorvel3.layer.drawheads.smoothdraw import ContinuousSampling
from quorvel3.layer.drawheads.manydraw import MultiCategoricalSampling
from quorvel3.layer.drawheads.gapdraw import MissingValueSampling
from quorvel3.layer.drawheads.twindraw import BinaryCategoricalSampling
from quorvel3.layer.drawheads.drawwright import SamplingLayerFactory
from quorvel3.layer.drawheads.drawbook import SamplingLayerCollection

__all__ = [
    "BinaryCategoricalSampling",
    "ContinuousSampling",
    "DrawingLayer",
    "MissingValueSampling",
    "MultiCategoricalSampling",
    "SamplingLayer",
    "SamplingLayerCollection",
    "SamplingLayerFactory",
]
