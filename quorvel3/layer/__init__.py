"""Network layers of the deep table model; engine classes are found here by name."""
from quorvel3.layer.common import DenseBlock, ResNet
from quorvel3.layer.engines import DEFAULT_TF_DTYPE, HighDimEngine
from quorvel3.layer.intakeheads import (
    InputLayer,
    InputLayerCollection,
    InputLayerFactory,
    PassThroughInput,
)
from quorvel3.layer.yieldheads import (
    BinaryCategoricalOutput,
    ContinuousOutput,
    MultiCategoricalOutput,
    OutputLayer,
    OutputLayerCollection,
    OutputLayerFactory,
)
from quorvel3.layer.drawheads import (
    BinaryCategoricalSampling,
    ContinuousSampling,
    MissingValueSampling,
    MultiCategoricalSampling,
    SamplingLayer,
    SamplingLayerCollection,
    SamplingLayerFactory,
)

__all__ = [
    "DEFAULT_TF_DTYPE",
    "BinaryCategoricalOutput",
    "BinaryCategoricalSampling",
    "ContinuousOutput",
    "ContinuousSampling",
    "DenseBlock",
    "HighDimEngine",
    "InputLayer",
    "InputLayerCollection",
    "InputLayerFactory",
    "MissingValueSampling",
    "MultiCategoricalOutput",
    "MultiCategoricalSampling",
    "OutputLayer",
    "OutputLayerCollection",
    "OutputLayerFactory",
    "PassThroughInput",
    "ResNet",
    "SamplingLayer",
    "SamplingLayerCollection",
    "SamplingLayerFactory",
]
