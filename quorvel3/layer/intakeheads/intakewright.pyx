"""Chooses the input layers of one column meta."""
from typing import List

from quorvel3.layer.intakeheads.intakehead import InputLayer
from quorvel3.layer.intakeheads.plainintake import PassThroughInput
from quorvel3.meta.meta import Meta
from quorvel3.meta.metas.clockprofile import DatetimeMeta
from quorvel3.meta.metas.fixedprofile import ConstantMeta


class InputLayerFactory:
    """Maps a meta to the input layers of its features."""

    @staticmethod
    def get_intakehead(meta: Meta) -> List[InputLayer]:
        if not isinstance(meta, DatetimeMeta):
            return [PassThroughInput.from_meta(meta)]
        # A timestamp enters as its UNIX seconds plus one one-hot input per calendar
        # part that varies; constant parts carry no information.
        intakeheads = [PassThroughInput.from_meta(meta.unix_meta)]
        hour_meta = meta.hour_meta
        if hour_meta is not None and not isinstance(hour_meta, ConstantMeta):
            intakeheads.append(PassThroughInput.from_meta(hour_meta))
        for part in (meta.dow_meta, meta.day_meta, meta.month_meta, meta.year_meta):
            if not isinstance(part, ConstantMeta):
                intakeheads.append(PassThroughInput.from_meta(part))
        return intakeheads
