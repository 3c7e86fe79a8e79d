"""All input layers of a table, as one read-only mapping from input name to layer."""
from typing import Dict, Iterator, List, Mapping

from quorvel3.layer.intakeheads.intakehead import InputLayer
from quorvel3.layer.intakeheads.intakewright import InputLayerFactory
from quorvel3.meta.profilebook import MetaCollection


class InputLayerCollection(Mapping[str, InputLayer]):
    """Input layers keyed by input name, in the order of the list they were built from."""

    def __init__(self, intakeheads: list):
        self._intakeheads = {}
        # A repeated name keeps its first position and its last layer.
        for intakehead in intakeheads:
            self._intakeheads[intakehead.input_name] = intakehead

    def __getitem__(self, key: str) -> InputLayer:
        return self._intakeheads[key]

    def __iter__(self) -> Iterator[str]:
        return iter(self._intakeheads)

    def __len__(self) -> int:
        return len(self._intakeheads)

    def __call__(self, inputs, *args, **kwargs) -> list:
        return [intakehead(inputs[name]) for name, intakehead in self._intakeheads.items()]

    @property
    def intakeheads(self) -> List[InputLayer]:
        return list(self._intakeheads.values())

    @property
    def input_dict(self) -> Dict[str, object]:
        return {name: intakehead.input_tensor for name, intakehead in self._intakeheads.items()}

    @classmethod
    def from_profilebook(cls, profilebook: MetaCollection):
        intakeheads = [
            intakehead
            for feature_meta in profilebook.iter_feature_metas()
            for intakehead in InputLayerFactory.get_intakehead(feature_meta)
        ]
        return cls(intakeheads=intakeheads)
