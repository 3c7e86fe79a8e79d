"""Helpers of the transformer tests: missing-value records and running a layer as training does."""
import pytest
import tensorflow as tf

from quorvel3.meta import MissingValueMeta


def make_gaps(column: str, kinds: int = 1) -> MissingValueMeta:
    """The missing-value record of `column` with `kinds` kinds of missing value."""
    return MissingValueMeta(
        name=f"{column}_missing_values",
        missing_value_indices=list(range(1, kinds + 1)),
        possible_missing_values=[None, *range(kinds - 1)],
        frequencies=[1 / kinds] * kinds,
        proportion_missing=0.5,
    )


def map_in_graph(layer, batch: dict) -> dict:
    """`layer` mapped over a one-batch `tf.data` pipeline, as the training pipeline maps it."""
    dataset = tf.data.Dataset.from_tensors(batch).map(layer)
    return {name: value.numpy() for name, value in next(iter(dataset)).items()}


@pytest.fixture
def gaps():
    return make_gaps
