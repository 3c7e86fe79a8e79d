"""Helpers of the transformer tests."""
import tensorflow as tf


def map_in_graph(layer, batch: dict) -> dict:
    """`layer` mapped over a one-batch `tf.data` pipeline, as the training pipeline maps it."""
    dataset = tf.data.Dataset.from_tensors(batch).map(layer)
    return {name: value.numpy() for name, value in next(iter(dataset)).items()}
