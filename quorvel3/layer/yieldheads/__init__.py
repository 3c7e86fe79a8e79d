"""Output heads: the per-feature predictions of the deep table model, with losses and masks."""
from quorvel3.layer.yieldheads.yieldhead import OutputLayer, OutputLayerT
from quorvel3.layer.yieldheads.smoothyield import ContinuousOutput
from quorvel3.layer.yieldheads.manyyield import MultiCategoricalOutput
from quorvel3.layer.yieldheads.twinyield import BinaryCategoricalOutput
from quorvel3.layer.yieldheads.yieldwright import OutputLayerFactory
from quorvel3.layer.yieldheads.yieldbook import OutputLayerCollection

__all__ = [
    "BinaryCategoricalOutput",
    "ContinuousOutput",
    "MultiCategoricalOutput",
    "OutputLayer",
    "OutputLayerCollection",
    "OutputLayerFactory",
    "OutputLayerT",
]
