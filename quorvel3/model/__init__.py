"""Models and training: the models of a table's columns, their factory, collection and callbacks."""
# Bound first: the model modules import the base from this package.
from quorvel3.model.model import ColumnModel, Model
from quorvel3.model.callbacks import GarbageCollector, ProgressManager
from quorvel3.model.models import (
    DeepTableModel,
    DeepTableModelSchema,
    EnumerationModel,
    EnumerationModelSchema,
    ModelSchema,
    SamplingModel,
    SamplingModelSchema,
)
from quorvel3.model.flintcoach import SparkTrainFunction, SparkTrainingWrapper
from quorvel3.model.fusedadam import FusedAdam
from quorvel3.model.learnerbook import ModelCollection
from quorvel3.model.learnerwright import ModelFactory

__all__ = [
    "ColumnModel",
    "DeepTableModel",
    "DeepTableModelSchema",
    "EnumerationModel",
    "EnumerationModelSchema",
    "FusedAdam",
    "GarbageCollector",
    "Model",
    "ModelCollection",
    "ModelFactory",
    "ModelSchema",
    "ProgressManager",
    "SamplingModel",
    "SamplingModelSchema",
    "SparkTrainFunction",
    "SparkTrainingWrapper",
]
