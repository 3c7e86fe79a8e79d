"""Transformer factory: picks and builds the transformers of one column's meta."""
from typing import List

from quorvel3.meta.meta import Meta
from quorvel3.meta.metas.clockprofile import DatetimeMeta
from quorvel3.meta.metas.fixedprofile import ConstantMeta
from quorvel3.meta.metas.flagprofile import BooleanMeta
from quorvel3.meta.metas.gapprofile import MissingValueMeta
from quorvel3.meta.metas.labelprofile import CategoricalMeta
from quorvel3.meta.metas.scaleprofile import AffineMeta, is_one_sequence
from quorvel3.transformer.transformer import Transformer
from quorvel3.transformer.transformers.clockcodec import DatetimeTransformer
from quorvel3.transformer.transformers.fixedcodec import ConstantTransformer
from quorvel3.transformer.transformers.flagcodec import BooleanTransformer
from quorvel3.transformer.transformers.gapcodec import MissingValueTransformer
from quorvel3.transformer.transformers.labelcodec import CategoricalTransformer
from quorvel3.transformer.transformers.plaincodec import PassThroughTransformer
from quorvel3.transformer.transformers.rankcodec import QuantileTransformer


class TransformerFactory:
    """Maps each kind of meta to the transformers that carry its column, for one direction."""

    def __init__(self, quantile_distribution: str):
        self.quantile_distribution = quantile_distribution

    def get_transformer(self, meta: Meta, inverse, pass_through=True) -> List[Transformer]:
        """The transformers of `meta`'s column, in the order in which they run.

        An integer column forming one arithmetic sequence without gaps passes through
        unchanged, because an enumeration model owns it; `pass_through` false says that
        another model (the deep model of an override) owns it, which needs the quantile
        features however regular the column is.
        """
        if isinstance(meta, AffineMeta):
            return self._get_affine_transformers(meta, inverse, pass_through)
        if isinstance(meta, DatetimeMeta):
            return [DatetimeTransformer.from_meta(meta, inverse)]
        if isinstance(meta, BooleanMeta):
            return [BooleanTransformer.from_meta(meta, inverse)]
        if isinstance(meta, (CategoricalMeta, MissingValueMeta)):
            # A missing-value column is categorical over its missing-value indices.
            return [CategoricalTransformer.from_meta(meta, inverse)]
        if isinstance(meta, ConstantMeta):
            return [ConstantTransformer.from_meta(meta, inverse)]
        raise NotImplementedError(f"Unrecognized meta type {type(meta).__name__}")

    def _get_affine_transformers(self, meta: AffineMeta, inverse, pass_through) -> List[Transformer]:
        if pass_through and is_one_sequence(meta):
            return [PassThroughTransformer.from_meta(meta)]
        quantile = QuantileTransformer.from_meta(meta, inverse, self.quantile_distribution)
        if meta.gapprofile is None:
            return [quantile]
        imputer = MissingValueTransformer.from_meta(meta, inverse, sampling_distribution=quantile.distribution)
        return [quantile, imputer]
