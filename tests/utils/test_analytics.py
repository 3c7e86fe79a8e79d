import pytest

from quorvel3.utils.analytics import track


def _scale(x, factor=2, *, offset=0):
    """Scale and shift."""
    if x is None:
        raise ValueError("x is missing")
    return x * factor + offset


def test_wrapper_passes_everything_through():
    decorator = track()
    assert track() is not decorator
    wrapped = decorator(_scale)
    assert wrapped is not _scale
    assert wrapped(3) == _scale(3) == 6
    assert wrapped(3, 3, offset=1) == _scale(3, factor=3, offset=1) == 10
    with pytest.raises(ValueError, match="x is missing"):
        wrapped(None)


def test_wrapper_carries_the_function_metadata():
    wrapped = track()(_scale)
    assert wrapped.__name__ == "_scale"
    assert wrapped.__doc__ == "Scale and shift."
    assert wrapped.__module__ == _scale.__module__
    assert wrapped.__wrapped__ is _scale
