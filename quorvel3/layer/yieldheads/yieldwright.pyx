"""Chooses the output heads of one column meta."""
from typing import List

from quorvel3.layer.yieldheads.manyyield import MultiCategoricalOutput
from quorvel3.layer.yieldheads.smoothyield import ContinuousOutput
from quorvel3.layer.yieldheads.yieldhead import OutputLayer
from quorvel3.meta.meta import Meta
from quorvel3.meta.profilebook import iter_value_metas
from quorvel3.meta.metas.clockprofile import DatetimeMeta
from quorvel3.meta.metas.fixedprofile import ConstantMeta
from quorvel3.meta.metas.flagprofile import BooleanMeta
from quorvel3.meta.metas.gapprofile import MissingValueMeta
from quorvel3.meta.metas.labelprofile import CategoricalMeta
from quorvel3.meta.metas.scaleprofile import AffineMeta


class OutputLayerFactory:
    """Maps a meta to the heads that predict its features."""

    @staticmethod
    def get_yieldhead(meta: Meta) -> List[OutputLayer]:
        if isinstance(meta, (BooleanMeta, CategoricalMeta)):
            return [MultiCategoricalOutput.from_meta(meta)]
        if isinstance(meta, DatetimeMeta):
            # Only the UNIX seconds are generated; the calendar parts follow from them.
            return [
                yieldhead
                for value_meta in iter_value_metas(meta, generated_only=True)
                for yieldhead in OutputLayerFactory.get_yieldhead(value_meta)
            ]
        if isinstance(meta, AffineMeta):
            return [ContinuousOutput.from_meta(meta)]
        if isinstance(meta, MissingValueMeta):
            return [MultiCategoricalOutput.from_meta(meta)]
        if isinstance(meta, ConstantMeta):
            return []
        raise NotImplementedError("Unrecognized meta type " + str(meta))
