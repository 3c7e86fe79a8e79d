"""Fixtures of the transformer tests."""
import pytest
import tensorflow as tf


def _map_in_graph(layer, batch: dict) -> dict:
    dataset = tf.data.Dataset.from_tensors(batch).map(layer)
    return {name: value.numpy() for name, value in next(iter(dataset)).items()}


@pytest.fixture
def map_in_graph():
    """Maps a layer over a one-batch `tf.data` pipeline, as the training pipeline maps it, and gives
    the result as arrays: `map_in_graph(layer, batch)`."""
    return _map_in_graph
