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


def _together_and_alone(members: list, batch: dict, in_graph: bool) -> tuple:
    """The outputs of `members` (of one group key) computed as their class's group, and by their own
    calls one after another, as arrays; in a `tf.data` map as training runs them, or eagerly as
    sampling does."""

    # Made eagerly, as a collection makes its groups.
    group = type(members[0]).group(members)

    def together(xs):
        return group(dict(xs))

    def alone(xs):
        outputs = {}
        for member in members:
            result = member(dict(xs))
            outputs.update({name: result[name] for name in member.outputs})
        return outputs

    def run(function):
        if in_graph:
            result = next(iter(tf.data.Dataset.from_tensors(batch).map(function)))
        else:
            result = function(batch)
        return {name: value.numpy() for name, value in result.items()}

    return run(together), run(alone)


@pytest.fixture
def together_and_alone():
    """`together_and_alone(members, batch, in_graph)`: the outputs of a group of members computed
    together and one by one (see `_together_and_alone`)."""
    return _together_and_alone
