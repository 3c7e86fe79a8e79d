"""The missing-value record: its lists, their checks and its fixed fields."""
import math
import re

import pytest
from pydantic import ValidationError

from quorvel3.fieldkind import ColumnType
from quorvel3.meta import AffineMeta, MissingValueMeta
from quorvel3.nature import Nature


def gaps(**changes):
    fields = dict(
        name="c_missing_values",
        missing_value_indices=[1, 2],
        possible_missing_values=[None, math.nan],
        frequencies=[0.5, 0.5],
        proportion_missing=0.1,
    )
    fields.update(changes)
    return MissingValueMeta(**fields)


def test_a_valid_record_is_categorical_over_its_codes():
    meta = gaps()
    assert meta.categories == [1, 2] and meta.num_categories == 2
    assert meta.observed_dtype is ColumnType.BOOLEAN and meta.nature is Nature.CATEGORICAL
    assert meta.type == "MissingValueMeta" and str(meta) == "c_missing_values: MissingValueMeta"


@pytest.mark.parametrize(
    "changes",
    [
        pytest.param({"frequencies": [0.1] * 10, "missing_value_indices": list(range(1, 11))}, id="ten-tenths"),
        pytest.param({"frequencies": [1 + 2**-25], "missing_value_indices": [1]}, id="bound-included"),
        pytest.param({"frequencies": [1.5, -0.5]}, id="only-the-sum-counts"),
        pytest.param({"proportion_missing": 0}, id="proportion-zero"),
        pytest.param({"proportion_missing": 1}, id="proportion-one"),
        pytest.param({"possible_missing_values": [None]}, id="values-of-another-length"),
    ],
)
def test_accepted(changes):
    meta = gaps(**changes)
    assert {key: getattr(meta, key) for key in changes} == changes


@pytest.mark.parametrize(
    "changes, message",
    [
        pytest.param({"frequencies": [0.5, 0.4999999]}, "The frequencies must sum to one, got 0.9999998999999999.",
                     id="sum-beyond-tolerance"),
        pytest.param({"frequencies": [1 + 2**-24], "missing_value_indices": [1]},
                     f"The frequencies must sum to one, got {1 + 2**-24}.", id="one-step-too-far"),
        pytest.param({"missing_value_indices": [1, 1]}, "Missing value indices must be unique.", id="repeated-codes"),
        pytest.param({"frequencies": [1.0]}, "The number of frequencies must be equal to the number of missing values.",
                     id="lengths-differ"),
        pytest.param({"missing_value_indices": []}, "ensure this value has at least 1 items", id="no-codes"),
        pytest.param({"proportion_missing": -0.1}, "greater than or equal to 0", id="negative-proportion"),
        pytest.param({"proportion_missing": 1.1}, "less than or equal to 1", id="proportion-above-one"),
        pytest.param({"observed_dtype": ColumnType.LONG}, "observed_dtype", id="storage-type-fixed"),
        pytest.param({"nature": Nature.CONTINUOUS}, "nature", id="nature-fixed"),
        pytest.param({"gapprofile": {"name": "x"}}, "gapprofile", id="no-nested-record"),
    ],
)
def test_rejected(changes, message):
    with pytest.raises(ValidationError, match=re.escape(message)):
        gaps(**changes)


def test_storage_type_cannot_be_changed_later():
    meta = gaps()
    with pytest.raises(ValidationError):
        meta.set_observed_dtype(ColumnType.STRING)
    assert meta.observed_dtype is ColumnType.BOOLEAN


def test_configuration_keys_and_nesting_in_another_record():
    meta = gaps()
    config = meta.get_config()
    assert list(config) == [
        "__class__", "name", "observed_dtype", "gapprofile", "missing_value_indices", "frequencies",
        "proportion_missing", "possible_missing_values",
    ]
    assert config["possible_missing_values"] is meta.possible_missing_values
    assert MissingValueMeta.from_dict(config) == meta
    holder = AffineMeta(name="c", gapprofile=config)
    assert type(holder.gapprofile) is MissingValueMeta and holder.gapprofile == meta


@pytest.mark.parametrize(
    "changes, slots",
    [
        pytest.param({}, [0.9, 0.05, 0.05], id="two-kinds"),
        pytest.param({"frequencies": [0.25, 0.75], "proportion_missing": 0.0}, [1.0, 0.0, 0.0], id="none-missing"),
        pytest.param({"frequencies": [1.0], "missing_value_indices": [1], "proportion_missing": 1.0}, [0.0, 1.0],
                     id="all-missing"),
    ],
)
def test_slot_frequencies_are_shares_of_all_rows_present_first(changes, slots):
    assert gaps(**changes).slot_frequencies() == pytest.approx(slots)
