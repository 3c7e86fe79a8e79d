"""Model schemas: validated records of one model each, which build the model and describe it again."""
from abc import ABC, abstractmethod
from typing import List, Literal, Optional

from pydantic import BaseModel, Field, validator

import quorvel3.layer
from quorvel3.meta.profilebook import MetaCollection
from quorvel3.model.model import Model
from quorvel3.model.models.countlearner import EnumerationModel
from quorvel3.model.models.drawlearner import SamplingModel
from quorvel3.model.models.netlearner import DeepTableModel


class ModelSchema(ABC, BaseModel):
    """The columns, name and kind of one model; `type` names the model class it builds."""

    columns: List[str] = Field(..., description="List of columns to be modelled")
    name: Optional[str] = Field(None, description="Name of the model")
    type: str = "Model"

    @validator("columns")
    def validate_columns_unique(cls, value):
        if len(set(value)) != len(value):
            raise ValueError(f"Got repeated column names in Model {cls.__name__}. Got {value}.")
        return value

    @classmethod
    def get_subclasses(cls) -> tuple:
        return tuple(cls.__subclasses__())

    @abstractmethod
    def get_model(self, profilebook: MetaCollection) -> Model:
        raise NotImplementedError

    @staticmethod
    def get_config(model, profilebook) -> dict:
        """The override record that rebuilds `model` over its columns that `profilebook` holds."""
        return {
            "columns": [meta.name for meta in model.profilebook.metas if meta.name in profilebook],
            "type": model.__class__.__name__,
            "name": model.name,
        }


class DeepTableModelSchema(ModelSchema):
    type: Literal["DeepTableModel"] = "DeepTableModel"
    engine: Optional[str] = "HighDimEngine"

    class Config:
        arbitrary_types_allowed = True

    def get_model(self, profilebook: MetaCollection) -> DeepTableModel:
        engine = getattr(quorvel3.layer, self.engine)()
        return DeepTableModel(profilebook=profilebook, engine=engine, name=self.name)

    @staticmethod
    def get_config(model, profilebook) -> dict:
        config = ModelSchema.get_config(model, profilebook)
        config["engine"] = model.engine.__class__.__name__
        return config


class EnumerationModelSchema(ModelSchema):
    type: Literal["EnumerationModel"] = "EnumerationModel"
    start: int = 1
    step: int = 1

    def get_model(self, profilebook: MetaCollection) -> EnumerationModel:
        return EnumerationModel(profilebook=profilebook, start=self.start, step=self.step, name=self.name)

    @staticmethod
    def get_config(model, profilebook) -> dict:
        config = ModelSchema.get_config(model, profilebook)
        config.update({"start": model.start, "step": model.step})
        return config


class SamplingModelSchema(ModelSchema):
    type: Literal["SamplingModel"] = "SamplingModel"

    def get_model(self, profilebook: MetaCollection) -> SamplingModel:
        return SamplingModel(profilebook=profilebook, name=self.name)
