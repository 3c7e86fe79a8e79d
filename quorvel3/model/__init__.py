"""Models and training: the models of a table's columns, their factory, collection and callbacks."""

__all__ = []
