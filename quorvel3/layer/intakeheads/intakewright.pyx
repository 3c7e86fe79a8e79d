"""Chooses the input layers of one column meta."""
from typing import List

from quorvel3.layer.intakeheads.intakehead import InputLayer
from quorvel3.layer.intakeheads.plainintake import PassThroughInput
from quorvel3.meta.meta import Meta
from quorvel3.meta.profilebook import iter_value_metas


class InputLayerFactory:
    """Maps a meta to the input layers of its features."""

    @staticmethod
    def get_intakehead(meta: Meta) -> List[InputLayer]:
        # A timestamp enters as its UNIX seconds plus one one-hot input per calendar
        # part that varies (see iter_value_metas).
        return [PassThroughInput.from_meta(value_meta) for value_meta in iter_value_metas(meta)]
