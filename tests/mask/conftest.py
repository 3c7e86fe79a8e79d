"""Fixtures of the mask tests."""
import pytest


def _spark_rows(frame):
    return [tuple(row) for row in frame.collect()]


@pytest.fixture
def spark_rows():
    """Gives the rows of a Spark frame as tuples, in order: `spark_rows(frame)`."""
    return _spark_rows
