"""Metadata of a date or timestamp column: its epoch values and its calendar parts."""
from typing import Literal, Optional, Union

from pydantic import Field, root_validator

from quorvel3.meta.meta import Meta, from_dict_by_keys, lazily_set, lazy_alias_tables
from quorvel3.meta.metas.fixedprofile import ConstantMeta
from quorvel3.meta.metas.gapprofile import MissingValueMeta  # noqa: F401  (resolves gapprofile below)
from quorvel3.meta.metas.labelprofile import CategoricalMeta
from quorvel3.meta.metas.scaleprofile import AffineMeta
from quorvel3.nature import Nature

_FIELDS, _ALIAS_TO_FIELDS = lazy_alias_tables(
    "observed_dtype", "unix_meta", "dow_meta", "day_meta", "month_meta", "year_meta"
)

# Both day-of-week numberings are admitted: Monday = 0 .. Sunday = 6 from pandas,
# Sunday = 1 .. Saturday = 7 from Spark.
_CALENDAR_LIMITS = (
    ("hour_meta", set(range(0, 24)), "Categories used to create hour_meta of datetime meta not within allowed range of 0-23: "),
    ("dow_meta_", set(range(0, 8)), "Categories used to create dow_meta not within allowed range of 0-7: "),
    ("day_meta_", set(range(1, 32)), "Categories used to create day_meta not within allowed range of 1-31: "),
    ("month_meta_", set(range(1, 13)), "Categories used to create month_meta not within allowed range of 1-12: "),
)


class DatetimeMeta(Meta):
    """A date or timestamp column as UNIX timestamps plus one categorical record per calendar part.

    A calendar part that takes a single value in the data is a constant record.
    """

    unix_meta_: Optional[AffineMeta] = Field(
        None, description="Meta object containing metadata regarding the unix timestamp"
    )
    hour_meta: Optional[Union[CategoricalMeta, ConstantMeta]] = Field(
        None, description="Meta object containing metadata regarding the hour portion of the timestamp"
    )
    dow_meta_: Optional[Union[CategoricalMeta, ConstantMeta]] = Field(
        None, description="Meta object containing metadata regarding the day-of-week portion of the timestamp"
    )
    day_meta_: Optional[Union[CategoricalMeta, ConstantMeta]] = Field(
        None, description="Meta object containing metadata regarding the day of month portion of the timestamp"
    )
    month_meta_: Optional[Union[CategoricalMeta, ConstantMeta]] = Field(
        None, description="Meta object containing metadata regarding the month portion of the timestamp"
    )
    year_meta_: Optional[Union[CategoricalMeta, ConstantMeta]] = Field(
        None, description="Meta object containing metadata regarding the year portion of the timestamp"
    )
    nature: Literal[Nature.CONTINUOUS] = Nature.CONTINUOUS

    config_keys = Meta.config_keys + (
        "unix_meta", "hour_meta", "dow_meta", "day_meta", "month_meta", "year_meta"
    )

    class Config:
        # A configuration dictionary with one category must become a ConstantMeta,
        # an existing sub-record must keep its class.
        smart_union = True
        fields = _FIELDS
        alias_to_fields = _ALIAS_TO_FIELDS

    unix_meta = lazily_set("unix_meta")
    dow_meta = lazily_set("dow_meta")
    day_meta = lazily_set("day_meta")
    month_meta = lazily_set("month_meta")
    year_meta = lazily_set("year_meta")

    def set_unix_meta(self, unix_meta) -> None:
        self.unix_meta_ = unix_meta

    def set_dow_meta(self, dow_meta) -> None:
        self.dow_meta_ = dow_meta

    def set_day_meta(self, day_meta) -> None:
        self.day_meta_ = day_meta

    def set_month_meta(self, month_meta) -> None:
        self.month_meta_ = month_meta

    def set_year_meta(self, year_meta) -> None:
        self.year_meta_ = year_meta

    @root_validator(skip_on_failure=True)
    def check_categories_are_within_allowed_limits(cls, values):
        for field_name, allowed, message in _CALENDAR_LIMITS:
            sub_meta = values.get(field_name)
            if sub_meta is None or sub_meta.categories_ is None:
                continue
            categories = set(sub_meta.categories)
            assert categories.issubset(allowed), message + str(categories)
        return values

    from_dict = classmethod(from_dict_by_keys)


DatetimeMeta.update_forward_refs()
