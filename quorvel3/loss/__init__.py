"""Losses that score the output heads of the deep table model."""
from quorvel3.loss.manypenalty import FrequencyWeightedCategoricalCrossEntropy
from quorvel3.loss.squarepenalty import MeanSquaredError
from quorvel3.loss.twinpenalty import FrequencyWeightedBinaryCrossEntropy

__all__ = [
    "FrequencyWeightedBinaryCrossEntropy",
    "FrequencyWeightedCategoricalCrossEntropy",
    "MeanSquaredError",
]
