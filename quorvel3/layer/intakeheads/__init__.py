"""Input layers: the named model inputs through which the features enter the network."""
from quorvel3.layer.intakeheads.intakehead import InputLayer
from quorvel3.layer.intakeheads.plainintake import PassThroughInput
from quorvel3.layer.intakeheads.intakewright import InputLayerFactory
from quorvel3.layer.intakeheads.intakebook import InputLayerCollection

__all__ = ["InputLayer", "InputLayerCollection", "InputLayerFactory", "PassThroughInput"]
