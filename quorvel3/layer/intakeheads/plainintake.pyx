"""The input layer that passes a feature into the model unchanged."""
from quorvel3.layer.intakeheads.intakehead import InputLayer
from quorvel3.meta.metas.flagprofile import BooleanMeta
from quorvel3.meta.metas.gapprofile import MissingValueMeta
from quorvel3.meta.metas.labelprofile import CategoricalMeta


class PassThroughInput(InputLayer):
    """Input of `nodes` values per row, handed on without cast or reshape."""

    def __init__(self, input_name: str, nodes: int, **kwargs):
        super().__init__(shape=(nodes,), input_name=input_name, **kwargs)

    def call(self, inputs, *args, **kwargs):
        return inputs

    @classmethod
    def from_meta(cls, meta):
        if isinstance(meta, (CategoricalMeta, MissingValueMeta)):
            # One slot per category or kind of missing value, plus slot 0.
            nodes = meta.num_categories + 1
        elif isinstance(meta, BooleanMeta):
            nodes = 3
        else:
            nodes = 1
        return cls(input_name=meta.name, nodes=nodes)

    @classmethod
    def from_config(cls, config):
        # The configuration describes the width as a shape; the constructor takes it as a count.
        return cls(input_name=config["input_name"], nodes=int(config["shape"][0]))
