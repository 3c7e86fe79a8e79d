"""Helpers shared by the mask tests."""


def spark_rows(frame):
    """The rows of a Spark frame as tuples, in order."""
    return [tuple(row) for row in frame.collect()]
