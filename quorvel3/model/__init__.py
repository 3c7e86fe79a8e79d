"""Models and training: the models of a table's columns, their factory, collection and callbacks."""
# Bound first: the model modules import the base from this package.
from quorvel3.model.model import Model

__all__ = ["Model"]
