"""The base record of column metadata and the pattern of its lazily set fields."""
from abc import ABC, abstractmethod
from typing import Any, ClassVar, Dict, Literal, Optional

from pydantic import BaseModel, Field

from quorvel3.fieldkind import ColumnType
from quorvel3.nature import Nature
from quorvel3.utils.kindtools import assert_dict_is_config_for_class


def lazily_set(public_name: str):
    """Read-only property in front of the field `<public_name>_` that refuses to answer while unset.

    Values known only after a record was created live in such a field; the record's
    `Config` gives the field the public name as its alias (see `lazy_alias_tables`).
    """
    field_name = public_name + "_"

    def getter(self):
        value = getattr(self, field_name)
        if value is None:
            raise ValueError(f"{public_name} is a required property, but has not been set yet.")
        return value

    getter.__name__ = public_name
    getter.__doc__ = f"The record's {public_name}; raises ValueError while it has not been set."
    return property(getter)


def lazy_alias_tables(*public_names):
    """The `fields` and `alias_to_fields` maps of a record's `Config` for its lazily set fields.

    pydantic replaces rather than merges these maps in a subclass, so every record lists
    all of its lazily set fields, those of its bases included.
    """
    fields = {name + "_": name for name in public_names}
    alias_to_fields = {name: name + "_" for name in public_names}
    return fields, alias_to_fields


def frequencies_sum_to_one(cls, values):
    """Root check shared by the records that hold a frequency per category."""
    frequencies = values["frequencies_"]
    if frequencies is None:
        return values
    sum_freq = sum(frequencies)
    assert abs(sum_freq - 1.0) < 1e-07, (
        f"frequencies used to create {cls.__name__} '{values['name']}' do not sum to 1"
    )
    return values


_META_FIELDS, _META_ALIAS_TO_FIELDS = lazy_alias_tables("observed_dtype")


class Meta(ABC, BaseModel):
    """Metadata of one column: its name, storage type, nature and missing values."""

    name: str = Field(..., min_length=1, description="Name of the column referenced by the meta information.")
    observed_dtype_: Optional[ColumnType] = Field(None, description="Storage datatype of column")
    nature: Nature = Nature.CATEGORICAL
    gapprofile: Optional["MissingValueMeta"] = Field(
        None, description="Optional meta object describing missing values in the column"
    )
    type: str = "Meta"

    # The keys of the configuration dictionary after "__class__", in their order, each a field's
    # public name; `from_dict_by_keys` reads them back, so a class names each key once, as
    # `config_keys = Base.config_keys + (...)`. An entry `(key, default)` is a key that
    # configurations saved before it existed lack: they load with the default.
    config_keys: ClassVar[tuple] = ("name", "observed_dtype", "gapprofile")
    # Keys written for readers but not read back, because the class fixes their fields.
    fixed_keys: ClassVar[tuple] = ()

    class Config:
        validate_assignment = True
        fields = _META_FIELDS
        alias_to_fields = _META_ALIAS_TO_FIELDS

    observed_dtype = lazily_set("observed_dtype")

    def set_observed_dtype(self, observed_dtype) -> None:
        self.observed_dtype_ = observed_dtype

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        # The field table is the subclass's own copy, so the base keeps its "Meta" tag.
        cls.__fields__["type"].default = cls.__name__
        cls.__fields__["type"].type_ = Literal[cls.__name__]

    def __setattr__(self, key, val):
        key = self.__config__.alias_to_fields.get(key, key)
        super().__setattr__(key, val)

    @classmethod
    def get_subclasses(cls):
        return tuple(cls.__subclasses__())

    @classmethod
    def schema(cls):
        schema = super().schema()
        schema["properties"]["nature"]["description"] = (
            "Label referring to interpretation of column as categorical or continuous"
        )
        return schema

    def __str__(self):
        return f"{self.name}: {type(self).__name__}"

    def get_config(self) -> Dict[str, Any]:
        """`"__class__"`, then each of `config_keys`: lazily set fields through their properties, so
        that an unset one raises, and nested metas as their own configurations."""
        config = {"__class__": type(self).__name__}
        for key, _ in _key_entries(self.config_keys):
            value = getattr(self, key)
            config[key] = value.get_config() if isinstance(value, Meta) else value
        return config

    @classmethod
    @abstractmethod
    def from_dict(cls, d: dict) -> "Meta":
        raise NotImplementedError


_REQUIRED = object()


def _key_entries(config_keys: tuple):
    """(key, default) for each entry of a `config_keys` tuple; `_REQUIRED` where a key has no default."""
    for entry in config_keys:
        yield (entry, _REQUIRED) if isinstance(entry, str) else entry


def from_dict_by_keys(cls, d: dict):
    """The `from_dict` of the concrete metas (`from_dict = classmethod(from_dict_by_keys)`): a new `cls`
    built from the keys of `config_keys` but `fixed_keys`, read in order; a missing key without a
    default raises `KeyError`. Nested configurations go to the constructor unchanged, whose field
    types rebuild them."""
    assert_dict_is_config_for_class(d, cls)
    kwargs = {}
    for key, default in _key_entries(cls.config_keys):
        if key in cls.fixed_keys:
            continue
        kwargs[key] = d[key] if default is _REQUIRED else d.get(key, default)
    return cls(**kwargs)


# The missing-value record's module imports Meta, so it can only be imported now.
from quorvel3.meta.metas import MissingValueMeta  # noqa: E402

Meta.update_forward_refs()
