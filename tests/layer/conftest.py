import pytest

from quorvel3.meta.meta import Meta


class OtherMeta(Meta):
    """A kind of meta that no layer knows."""

    @classmethod
    def from_dict(cls, d):
        return cls(**d)


@pytest.fixture
def unknown_meta():
    """A meta of a kind that no layer factory or head knows, named "odd"."""
    return OtherMeta(name="odd")
