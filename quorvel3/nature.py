"""How a column's values are interpreted by the models."""
from enum import Enum


class Nature(str, Enum):
    CATEGORICAL = "CATEGORICAL"
    CONTINUOUS = "CONTINUOUS"
