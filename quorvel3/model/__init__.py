"""Models and training: the models of a table's columns, their factory, collection and callbacks."""
# Bound first: the model modules import the base from this package.
from quorvel3.model.model import Model
from quorvel3.model.flintcoach import SparkTrainFunction, SparkTrainingWrapper  # noqa: E402

__all__ = ["Model", "SparkTrainFunction", "SparkTrainingWrapper"]
