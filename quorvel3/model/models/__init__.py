"""The models of a table's column groups and the schemas that build them."""
from quorvel3.model.models.netlearner import DeepTableModel
from quorvel3.model.models.drawlearner import SamplingModel
from quorvel3.model.models.countlearner import EnumerationModel
from quorvel3.model.models.learnerplan import (
    DeepTableModelSchema,
    EnumerationModelSchema,
    ModelSchema,
    SamplingModelSchema,
)

__all__ = [
    "DeepTableModel",
    "DeepTableModelSchema",
    "EnumerationModel",
    "EnumerationModelSchema",
    "ModelSchema",
    "SamplingModel",
    "SamplingModelSchema",
]
