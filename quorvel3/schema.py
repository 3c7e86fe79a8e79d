"""Configuration records of a whole run."""
import copy
from typing import Any, Dict, List, Optional

from pydantic import BaseModel, Field


class TrainConfig(BaseModel):
    """Options of training a synthesizer."""

    masks: Optional[List[Dict[str, Any]]] = Field(
        None, description="Mask records: a 'type' naming a mask class, its 'columns' and its fields."
    )


class SynthesizerConfig(BaseModel):
    """The configuration of a whole run."""

    train: TrainConfig = Field(default_factory=TrainConfig)

    def get_train_kwargs(self) -> Dict[str, Any]:
        # Copies: callers take records apart, and the user's own must stay as given.
        return copy.deepcopy(self.train.dict())
