"""Chooses the sampling layers of one column meta."""
from typing import List, Optional

from quorvel3.layer.drawheads.drawhead import SamplingLayer
from quorvel3.layer.drawheads.gapdraw import MissingValueSampling
from quorvel3.layer.drawheads.manydraw import MultiCategoricalSampling
from quorvel3.layer.drawheads.smoothdraw import ContinuousSampling
from quorvel3.meta.meta import Meta
from quorvel3.meta.profilebook import iter_value_metas
from quorvel3.meta.metas.clockprofile import DatetimeMeta
from quorvel3.meta.metas.fixedprofile import ConstantMeta
from quorvel3.meta.metas.flagprofile import BooleanMeta
from quorvel3.meta.metas.gapprofile import MissingValueMeta
from quorvel3.meta.metas.labelprofile import CategoricalMeta
from quorvel3.meta.metas.scaleprofile import AffineMeta


class SamplingLayerFactory:
    """Maps a meta to the sampling layers of its generated features, one per output head."""

    @staticmethod
    def get_drawhead(meta: Meta, seed: Optional[list] = None) -> List[SamplingLayer]:
        # `seed`, a stateless seed pair, reaches the layers that draw; without it they draw
        # from TensorFlow's global generator.
        if isinstance(meta, (BooleanMeta, CategoricalMeta)):
            return [MultiCategoricalSampling.from_meta(meta, seed=seed)]
        if isinstance(meta, DatetimeMeta):
            # Only the UNIX seconds are generated; the calendar parts follow from them.
            return [
                drawhead
                for value_meta in iter_value_metas(meta, generated_only=True)
                for drawhead in SamplingLayerFactory.get_drawhead(value_meta)
            ]
        if isinstance(meta, AffineMeta):
            return [ContinuousSampling.from_meta(meta)]
        if isinstance(meta, MissingValueMeta):
            return [MissingValueSampling.from_meta(meta, seed=seed)]
        if isinstance(meta, ConstantMeta):
            return []
        raise NotImplementedError("Unrecognized meta type " + str(meta))
