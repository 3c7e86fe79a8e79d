"""Configuration records: how a synthesizer is built (`TrainConfig`) and a whole run (`SynthesizerConfig`).

Both are pydantic records whose defaults make a good synthetic copy of an ordinary table without
tuning. `SynthesizerConfig` is what the `synthesize` command reads from and writes to YAML:

    train:            how columns are profiled and assigned to models, and the masks applied first
    hyperparameters:  epochs, batch size, steps per epoch and workers of `TableSynthesizer.fit`
    generate:         how many rows to sample, and the seed
"""
import copy
from enum import Enum
from typing import Any, Dict, List, Optional

from pydantic import BaseModel, Extra, Field, StrictInt, conint


def type_tag(kind) -> Optional[str]:
    """The type tag that a record's "type" names: a text as it stands, or the default of the `type`
    field that a record class (a model schema, a meta, a mask) declares; None for anything else.

    A model schema's tag is the name of the model it builds, not its own: `DeepTableModelSchema`
    is "DeepTableModel".
    """
    if isinstance(kind, str):
        return kind
    field = getattr(kind, "__fields__", {}).get("type")
    return field.default if field is not None else None


class _Section(BaseModel):
    class Config:
        extra = Extra.forbid  # a misspelt key must not be silently ignored
        validate_assignment = True


def _records(records: Optional[List[Dict[str, Any]]]) -> Optional[List[Dict[str, Any]]]:
    # Readers change the records they get (the model factory pops "type" and "columns"), so each
    # gets new ones and the configuration keeps its own.
    return None if records is None else copy.deepcopy(records)


class TrainConfig(_Section):
    """How a table is profiled into metas and its columns assigned to models.

    - `meta_overrides`: records `{"name": column, "type": meta class name}` that fix a column's meta.
    - `model_overrides`: records `{"columns": [...], "type": model type, ...}` plus that model's fields.
    - `num_quantiles`: quantiles kept per numeric column; 100 resolves a marginal to 1 % of its mass.
    - `min_num_unique`: numeric columns with fewer distinct values are treated as categories.
    - `max_deep_categories`, `category_threshold_multiplier`: a categorical column with more categories
      than the larger of `max_deep_categories` and multiplier x ln(rows) is sampled from its
      frequencies on its own instead of being learnt by the network (an ID-like column would only
      add noise to it).
    """

    meta_overrides: Optional[List[Dict[str, Any]]] = None
    model_overrides: Optional[List[Dict[str, Any]]] = None
    num_quantiles: conint(strict=True, ge=2) = 100
    min_num_unique: conint(strict=True, ge=1) = 10
    max_deep_categories: conint(strict=True, ge=0) = 10
    category_threshold_multiplier: float = Field(2.5, ge=0)

    def get_meta_overrides(self) -> Optional[List[Dict[str, Any]]]:
        """A new list of new meta-override records, or None."""
        return _records(self.meta_overrides)

    def get_model_overrides(self) -> Optional[List[Dict[str, Any]]]:
        """A new list of new model-override records, or None."""
        return _records(self.model_overrides)


class TrainSection(TrainConfig):
    """The `train` section of a run: the synthesizer's `TrainConfig` and the masks applied before it.

    `masks` are mask records `{"type": mask class name, "columns": [...], ...}` plus that mask's fields.
    """

    masks: Optional[List[Dict[str, Any]]] = None

    def get_masks(self) -> Optional[List[Dict[str, Any]]]:
        return _records(self.masks)

    def to_train_config(self) -> TrainConfig:
        return TrainConfig(**self.dict(exclude={"masks"}))


class Hyperparameters(_Section):
    """Training options of `TableSynthesizer.fit`.

    At most `epochs` epochs of `steps_per_epoch` batches; early stopping ends training once the loss
    stops improving, so the epoch count is a ceiling, not the usual length of a run.
    """

    epochs: conint(strict=True, ge=1) = 50
    batch_size: conint(strict=True, ge=1) = 1024
    steps_per_epoch: conint(strict=True, ge=1) = 50
    num_workers: conint(strict=True, ge=1) = 1


class GenerateSection(_Section):
    """How many rows to sample (None: as many as the input) and the seed (None: a fresh table)."""

    num_rows: Optional[conint(strict=True, ge=1)] = None
    seed: Optional[StrictInt] = None


class SynthesizerConfig(_Section):
    """A whole run: training configuration, training options and sampling options."""

    train: TrainSection = Field(default_factory=TrainSection)
    hyperparameters: Hyperparameters = Field(default_factory=Hyperparameters)
    generate: GenerateSection = Field(default_factory=GenerateSection)

    def get_train_config(self) -> TrainConfig:
        return self.train.to_train_config()

    def get_train_kwargs(self) -> Dict[str, Any]:
        """The `train` section as a new dictionary of new values (override and mask records included)."""
        return copy.deepcopy(self.train.dict())

    def to_plain(self) -> Dict[str, Any]:
        """The record as plain data (mappings, lists, texts, numbers, booleans and None): safe YAML."""
        return _plain(self.dict())


def _plain(value):
    if isinstance(value, Enum):
        value = value.value
    if isinstance(value, dict):
        return {str(key): _plain(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [_plain(item) for item in value]
    # Subclasses of the plain types become the plain type: a safe loader reads back exactly these.
    for kind in (bool, int, float, str):
        if isinstance(value, kind):
            return kind(value)
    if value is None:
        return None
    if isinstance(value, type):
        # A class named in a record, such as a model schema: its tag is what the reader looks up.
        return type_tag(value) or value.__name__
    raise TypeError(f"Cannot write a value of type {type(value).__name__} to a configuration file: {value!r}.")
