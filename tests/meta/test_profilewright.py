"""Inference of metas from a data interface: classes, records, and the order and form of questions."""
import math
import re
import warnings
from typing import List, NamedTuple, Optional, Tuple

import pytest
from pydantic import ValidationError

from quorvel3.fieldkind import ColumnType
from quorvel3.meta import (
    AffineMeta,
    BooleanMeta,
    CategoricalMeta,
    ConstantMeta,
    DatetimeMeta,
    MissingValueMeta,
)
from quorvel3.meta.profilewright import MetaFactory

NAN = math.nan
DAY = 86400
MONDAY = 1704067200  # 2024-01-01 00:00:00 UTC


def _fmt(entry):
    label, method, args, kwargs = entry
    parts = [repr(a) for a in args] + [f"{k}={v!r}" for k, v in kwargs.items()]
    prefix = "cal:" if label == "calendar" else ""
    return f"{prefix}{method}({', '.join(parts)})" if method != "num_rows" else f"{prefix}num_rows"


def MV(c, kinds, cal=False):
    """The questions that build one missing-value record."""
    p = "cal:" if cal else ""
    return (
        [f"{p}get_unique_missing_values(col={c!r})"]
        + [f"{p}_get_missing_value_repr({kinds!r}, {k!r})" for k in kinds]
        + [
            f"{p}get_safe_name({c!r}, 'missing_values')",
            f"{p}get_missing_value_frequencies({c!r})",
            f"{p}get_missing_value_count({c!r})",
            f"{p}num_rows",
        ]
    )


def CAL(parts, constant=(), gaps=False):
    """The questions to the calendar-part interface; `constant` parts ask no frequencies."""
    questions = [f"cal:get_column_dtype({p!r})" for p in parts]
    for p in parts:
        questions += [f"cal:get_categories({p!r})", f"cal:get_missing_value_count({p!r})"]
        if gaps:
            questions += MV(p, [None], cal=True)
        if p not in constant:
            questions.append(f"cal:get_frequencies({p!r})")
    return questions


Q = "get_quantiles(('c',), 5)"
QKW = "get_quantiles(cols=('c',), num_quantiles=5)"
G = "get_granularity('c')"
DATE_PARTS = ["dow", "day", "month", "year"]
STAMP_PARTS = ["hour"] + DATE_PARTS

class Record(NamedTuple):
    """What the record of a case holds: the share and codes of its missing values (None without
    any), whether its continuous part has gaps and a minimum (None for categories), and for a
    datetime the storage type of its UNIX part and whether it has an hour part, and the grid of its
    continuous part's values."""

    missing: Optional[Tuple[float, List[int]]] = None
    spaced: Optional[bool] = None
    unix_dtype: Optional[ColumnType] = None
    hour: Optional[bool] = None
    grid: Optional[float] = None


# One column "c" per case: storage type, values, expected class, expected questions, expected record.
KINDS = [
    pytest.param(
        ColumnType.STRING, ["a", "b", "a", "c"], CategoricalMeta,
        ["get_column_dtype('c')", "get_categories('c')", "get_missing_value_count('c')", "get_frequencies('c')"],
        Record(),
        id="categorical",
    ),
    pytest.param(
        ColumnType.STRING, ["a", None, "b", "a"], CategoricalMeta,
        ["get_column_dtype('c')", "get_categories('c')", "get_missing_value_count('c')"]
        + MV("c", [None]) + ["get_frequencies('c')"],
        Record(missing=(0.25, [1])),
        id="categorical-gaps",
    ),
    pytest.param(
        ColumnType.LONG, [1, 2, 2, 3, 4], AffineMeta,
        ["get_column_dtype('c')", "get_nunique('c')", Q, "get_nunique('c')", "num_rows",
         G, "get_missing_value_count('c')"],
        Record(spaced=False),
        id="integer-affine",
    ),
    pytest.param(
        ColumnType.LONG, [1, 2, None, 3, 3], AffineMeta,
        ["get_column_dtype('c')", "get_nunique('c')", Q, "get_nunique('c')", "num_rows",
         G, "get_missing_value_count('c')", QKW] + MV("c", [None]),
        Record(missing=(0.2, [1]), spaced=False),
        id="integer-affine-gaps",
    ),
    pytest.param(
        ColumnType.INTEGER, [3, 1, 2, 5], AffineMeta,
        ["get_column_dtype('c')", "get_nunique('c')", Q, "get_nunique('c')", "num_rows",
         "get_unique_diff('c')", "get_min_value('c')", G, "get_missing_value_count('c')"],
        Record(spaced=True),
        id="unique-integer",
    ),
    pytest.param(
        ColumnType.INTEGER, [3, None, 1, 2, 5], AffineMeta,
        ["get_column_dtype('c')", "get_nunique('c')", Q, "get_nunique('c')", "num_rows",
         G, "get_missing_value_count('c')", QKW] + MV("c", [None]),
        Record(missing=(0.2, [1]), spaced=False),
        id="unique-integer-gaps",
    ),
    pytest.param(
        ColumnType.DOUBLE, [0.5, 1.5, 2.5], AffineMeta,
        ["get_column_dtype('c')", Q, G, "get_missing_value_count('c')"],
        Record(spaced=False, grid=0.1),
        id="float",
    ),
    pytest.param(
        ColumnType.DOUBLE, [0.5, NAN, 2.5, None], AffineMeta,
        ["get_column_dtype('c')", Q, G, "get_missing_value_count('c')", QKW] + MV("c", [NAN, None]),
        Record(missing=(0.5, [1, 2]), spaced=False, grid=0.1),
        id="float-gaps",
    ),
    pytest.param(
        ColumnType.DATE, [MONDAY, MONDAY + DAY, MONDAY + 3 * DAY], DatetimeMeta,
        ["get_column_dtype('c')", Q, "get_nunique('c')", "num_rows", "get_unique_diff('c')",
         "get_min_value('c')", G, "get_missing_value_count('c')",
         f"expand_datetime(col='c', exogenous_features={DATE_PARTS!r})"]
        + CAL(DATE_PARTS, constant=("month", "year")) + ["get_missing_value_count('c')"],
        Record(spaced=True, unix_dtype=ColumnType.LONG, hour=False, grid=DAY),
        id="date",
    ),
    pytest.param(
        ColumnType.DATE, [MONDAY, None, MONDAY + 2 * DAY], DatetimeMeta,
        ["get_column_dtype('c')", Q, "get_nunique('c')", "num_rows", G, "get_missing_value_count('c')", QKW]
        + MV("c", [None])
        + [f"expand_datetime(col='c', exogenous_features={DATE_PARTS!r})"]
        + CAL(DATE_PARTS, constant=("month", "year"), gaps=True)
        + ["get_missing_value_count('c')", QKW] + MV("c", [None]),
        Record(missing=(1 / 3, [1]), spaced=False, unix_dtype=ColumnType.LONG, hour=False, grid=DAY),
        id="date-gaps",
    ),
    pytest.param(
        ColumnType.DATETIME, [MONDAY + 3600.5, MONDAY + 7200.25, MONDAY + DAY], DatetimeMeta,
        ["get_column_dtype('c')", Q, G, "get_missing_value_count('c')",
         f"expand_datetime(col='c', exogenous_features={STAMP_PARTS!r})"]
        + CAL(STAMP_PARTS, constant=("month", "year")) + ["get_missing_value_count('c')"],
        Record(spaced=False, unix_dtype=ColumnType.DOUBLE, hour=True, grid=0.01),
        id="timestamp",
    ),
    pytest.param(
        ColumnType.DATETIME, [MONDAY + 3600.5, NAN, MONDAY + DAY], DatetimeMeta,
        ["get_column_dtype('c')", Q, G, "get_missing_value_count('c')", QKW] + MV("c", [NAN])
        + [f"expand_datetime(col='c', exogenous_features={STAMP_PARTS!r})"]
        + CAL(STAMP_PARTS, constant=("month", "year"), gaps=True)
        + ["get_missing_value_count('c')", QKW] + MV("c", [NAN]),
        Record(missing=(1 / 3, [1]), spaced=False, unix_dtype=ColumnType.DOUBLE, hour=True, grid=0.1),
        id="timestamp-gaps",
    ),
]


@pytest.mark.parametrize("dtype, values, meta_class, questions, record", KINDS)
def test_questions_are_asked_in_order_and_form(fake_gate, dtype, values, meta_class, questions, record):
    gate = fake_gate({"c": (dtype, values)}, label="table")
    (meta,) = MetaFactory(rowgate=gate, num_quantiles=5, min_num_unique=3).get_metas()
    assert type(meta) is meta_class
    assert [_fmt(entry) for entry in gate.log] == questions


@pytest.mark.parametrize("dtype, values, meta_class, questions, record", KINDS)
def test_records_describe_the_column(fake_gate, dtype, values, meta_class, questions, record):
    gate = fake_gate({"c": (dtype, values)}, label="table")
    (meta,) = MetaFactory(rowgate=gate, num_quantiles=5, min_num_unique=3).get_metas()
    assert meta.name == "c" and meta.observed_dtype == dtype
    gapprofile = meta.gapprofile
    if record.missing is None:
        assert gapprofile is None
    else:
        assert (gapprofile.name, gapprofile.proportion_missing, gapprofile.missing_value_indices) == (
            "c_missing_values", *record.missing
        )
    affine = meta.unix_meta if meta_class is DatetimeMeta else meta
    if record.spaced is not None:
        assert (affine.intervals is not None, affine.min_value is not None) == (record.spaced, record.spaced)
        assert affine.granularity == record.grid
    if meta_class is DatetimeMeta:
        assert affine.observed_dtype == record.unix_dtype
        assert (meta.hour_meta is not None) == record.hour
        assert type(meta.dow_meta) is CategoricalMeta and type(meta.year_meta) is ConstantMeta
        # Every part is missing exactly where the column is.
        parts = [meta.dow_meta, meta.day_meta, meta.month_meta, meta.year_meta, meta.unix_meta]
        assert [part.gapprofile for part in parts] == [gapprofile] * len(parts)


def test_unique_integer_gets_its_gaps_and_minimum(fake_gate):
    gate = fake_gate({"c": (ColumnType.INTEGER, [3, 1, 2, 5])})
    (meta,) = MetaFactory(rowgate=gate, num_quantiles=5, min_num_unique=3).get_metas()
    assert meta.intervals == [-2, 1, 3] and meta.min_value == 1


def test_a_mixed_table_asks_types_and_distinct_counts_first_and_quantiles_of_all_continuous_columns(fake_gate):
    data = {
        "s": (ColumnType.STRING, ["a", "b", "a", "b"]),
        "i": (ColumnType.LONG, [1, 2, 3, 4]),
        "f": (ColumnType.DOUBLE, [0.1, 0.2, NAN, 0.4]),
        "k": (ColumnType.INTEGER, [1, 1, 2, 2]),
        "d": (ColumnType.DATE, [MONDAY, MONDAY + DAY, MONDAY + 2 * DAY, MONDAY + 5 * DAY]),
    }
    gate = fake_gate(data, label="table")
    factory = MetaFactory(rowgate=gate, num_quantiles=5, min_num_unique=3)
    metas = factory.get_metas()
    assert [type(m) for m in metas] == [CategoricalMeta, AffineMeta, AffineMeta, CategoricalMeta, DatetimeMeta]
    assert factory._continuous_meta_columns == ("i", "f", "d")
    log = [_fmt(e) for e in gate.log if e[0] == "table"]
    assert log[:7] == [f"get_column_dtype({c!r})" for c in data] + ["get_nunique('i')", "get_nunique('k')"]
    quantile_questions = {q for q in log if q.startswith("get_quantiles")}
    assert quantile_questions == {
        "get_quantiles(('i', 'f', 'd'), 5)",
        "get_quantiles(cols=('i', 'f', 'd'), num_quantiles=5)",
    }


@pytest.mark.parametrize("overrides", [None, [], "missing"], ids=["none", "empty", "no-argument"])
def test_no_overrides_give_the_same_records(fake_gate, overrides):
    data = {"s": (ColumnType.STRING, ["a", "b", None]), "f": (ColumnType.DOUBLE, [0.5, 1.0, 2.0])}
    factory = MetaFactory(rowgate=fake_gate(data), num_quantiles=5, min_num_unique=3)
    metas = factory.get_metas() if overrides == "missing" else factory.get_metas(overrides)
    assert metas == MetaFactory(rowgate=fake_gate(data), num_quantiles=5, min_num_unique=3).get_metas()


@pytest.mark.parametrize(
    "values, min_num_unique, expected",
    [
        pytest.param([1, 2, 3, 1], 4, CategoricalMeta, id="one-below-threshold"),
        pytest.param([1, 2, 3, 4], 4, AffineMeta, id="at-threshold"),
        pytest.param([7, 7, None], 4, ConstantMeta, id="single-value"),
    ],
)
def test_integer_columns_switch_to_continuous_at_the_distinct_count_threshold(fake_gate, values, min_num_unique, expected):
    gate = fake_gate({"c": (ColumnType.INTEGER, values)})
    (meta,) = MetaFactory(rowgate=gate, num_quantiles=5, min_num_unique=min_num_unique).get_metas()
    assert type(meta) is expected


@pytest.mark.parametrize(
    "dtype, values, overrides, expected",
    [
        pytest.param(ColumnType.STRING, ["x", "x"], [{"name": "c", "type": "BooleanMeta"}], ConstantMeta,
                     id="single-value-beats-override"),
        pytest.param(ColumnType.BOOLEAN, [True, True, None], [], ConstantMeta, id="boolean-only-true"),
        pytest.param(ColumnType.BOOLEAN, [True, False, True], [], BooleanMeta, id="boolean"),
        pytest.param(ColumnType.LONG, [1, 2, 3, 4], [{"name": "c", "type": "NoSuchMeta"}], AffineMeta,
                     id="unknown-type-name-infers", marks=pytest.mark.filterwarnings("ignore:meta_overrides gives")),
        pytest.param(ColumnType.LONG, [1, 2, 3, 4],
                     [{"name": "c", "type": "AffineMeta"}, {"name": "c", "type": "CategoricalMeta"}],
                     CategoricalMeta, id="later-override-wins"),
        pytest.param(ColumnType.LONG, [1, 2, 3, 4], [{"name": "elsewhere", "type": "CategoricalMeta"}], AffineMeta,
                     id="override-of-absent-column-ignored"),
    ],
)
def test_overrides_and_small_columns(fake_gate, dtype, values, overrides, expected):
    gate = fake_gate({"c": (dtype, values)})
    (meta,) = MetaFactory(rowgate=gate, num_quantiles=5, min_num_unique=3).get_metas(overrides)
    assert type(meta) is expected
    if expected is ConstantMeta:
        assert not any(e[1] == "get_frequencies" for e in gate.log)
        assert (meta.gapprofile is not None) == (None in values)


def test_an_unknown_override_type_warns_with_column_type_and_known_classes(fake_gate):
    gate = fake_gate({"c": (ColumnType.LONG, [1, 2, 3, 4]), "d": (ColumnType.LONG, [1, 2, 3, 4])})
    overrides = [{"name": "c", "type": "AfineMeta"}, {"name": "d", "type": "CategoricalMeta"}]
    with pytest.warns(UserWarning) as record:
        metas = MetaFactory(rowgate=gate, num_quantiles=5, min_num_unique=3).get_metas(overrides)
    assert [type(meta) for meta in metas] == [AffineMeta, CategoricalMeta]
    (warning,) = record
    assert warning.filename == __file__
    message, known = str(warning.message).split(" Known meta classes: ")
    assert message == (
        "meta_overrides gives column 'c' the type 'AfineMeta', which names no meta class, "
        "so the column's meta is inferred instead."
    )
    assert {"AffineMeta", "BooleanMeta", "CategoricalMeta", "ConstantMeta", "DatetimeMeta"} <= set(known.rstrip(".").split(", "))
    assert "Meta" not in known.rstrip(".").split(", ")


@pytest.mark.parametrize(
    "overrides",
    [
        pytest.param([{"name": "c", "type": "CategoricalMeta"}], id="known-type"),
        pytest.param([{"name": "c", "type": "Typo"}, {"name": "c", "type": "AffineMeta"}], id="typo-overridden-later"),
    ],
)
def test_known_override_types_do_not_warn(fake_gate, overrides):
    gate = fake_gate({"c": (ColumnType.LONG, [1, 2, 3, 4])})
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        MetaFactory(rowgate=gate, num_quantiles=5, min_num_unique=3).get_metas(overrides)


def test_an_overridden_column_asks_no_distinct_count(fake_gate):
    gate = fake_gate({"c": (ColumnType.LONG, [1, 2, 3, 4])}, label="table")
    MetaFactory(rowgate=gate, num_quantiles=5, min_num_unique=3).get_metas([{"name": "c", "type": "AffineMeta"}])
    assert [_fmt(e) for e in gate.log][:2] == ["get_column_dtype('c')", "get_quantiles(('c',), 5)"]


def test_safe_name_of_missing_value_record_avoids_existing_columns(fake_gate):
    data = {"c": (ColumnType.STRING, ["a", None, "b"]), "c_missing_values": (ColumnType.STRING, ["x", "y", "x"])}
    metas = MetaFactory(rowgate=fake_gate(data), num_quantiles=5, min_num_unique=3).get_metas()
    assert metas[0].gapprofile.name == "c_missing_values_1"


def test_proportion_missing_is_a_float_share_of_rows(fake_gate):
    gate = fake_gate({"c": (ColumnType.STRING, ["a", None, None, None])})
    (meta,) = MetaFactory(rowgate=gate, num_quantiles=5, min_num_unique=3).get_metas()
    assert isinstance(meta, ConstantMeta)
    assert meta.gapprofile.proportion_missing == 0.75 and isinstance(meta.gapprofile, MissingValueMeta)


def test_a_table_without_columns_gives_no_metas(fake_gate):
    assert MetaFactory(rowgate=fake_gate({}), num_quantiles=5, min_num_unique=3).get_metas() == []


def test_calling_twice_rebuilds_and_replaces_the_continuous_tuple(fake_gate):
    gate = fake_gate({"f": (ColumnType.DOUBLE, [0.5, 1.0]), "s": (ColumnType.STRING, ["a", "b"])})
    factory = MetaFactory(rowgate=gate, num_quantiles=5, min_num_unique=3)
    first = factory.get_metas()
    assert factory._continuous_meta_columns == ("f",)
    second = factory.get_metas([{"name": "f", "type": "CategoricalMeta"}])
    assert type(first[0]) is AffineMeta and type(second[0]) is CategoricalMeta
    assert first[1] == second[1] and first[1] is not second[1]
    assert factory._continuous_meta_columns == ()


@pytest.mark.parametrize(
    "dtype, values",
    [
        pytest.param(ColumnType.STRING, [None, None], id="string"),
        pytest.param(ColumnType.BOOLEAN, [None, None], id="boolean"),
        pytest.param(ColumnType.INTEGER, [None, None], id="integer"),
    ],
)
def test_an_entirely_missing_categorical_column_is_named_in_the_error(fake_gate, dtype, values):
    gate = fake_gate({"ok": (ColumnType.STRING, ["a", "b"]), "empty": (dtype, values)})
    with pytest.raises(ValueError, match="^Column 'empty' holds only missing values") as info:
        MetaFactory(rowgate=gate, num_quantiles=5, min_num_unique=3).get_metas()
    assert not isinstance(info.value, ValidationError)
    assert "Please drop the column or fill in its values" in str(info.value)


def test_an_entirely_missing_continuous_column_is_named_in_the_error(fake_gate):
    gate = fake_gate({"ok": (ColumnType.DOUBLE, [0.5, 1.5]), "empty": (ColumnType.DOUBLE, [NAN, None])})
    with pytest.raises(ValueError, match="'empty'"):
        MetaFactory(rowgate=gate, num_quantiles=5, min_num_unique=3).get_metas()


@pytest.mark.parametrize(
    "call, message",
    [
        pytest.param(lambda f: f._create_continuous_meta(AffineMeta, "c", ColumnType.DOUBLE),
                     "Quantile extraction cannot occur since the _continuous_meta_columns variable has not been set "
                     "in the MetaFactory.", id="continuous-before-get-metas"),
        pytest.param(lambda f: f._create_gapprofile("c", is_continuous=True),
                     "Quantile extraction cannot occur", id="gapprofile-before-get-metas"),
        pytest.param(lambda f: f._create_clockprofile(ColumnType.STRING, "c"),
                     "Unsupported observed_dtype", id="datetime-of-a-string"),
    ],
)
def test_value_errors(fake_gate, call, message):
    factory = MetaFactory(rowgate=fake_gate({"c": (ColumnType.STRING, ["a"])}), num_quantiles=5, min_num_unique=3)
    with pytest.raises(ValueError, match=re.escape(message)):
        call(factory)


def test_a_datetime_override_on_a_string_column_fails(fake_gate):
    gate = fake_gate({"c": (ColumnType.STRING, ["a", "b"])})
    factory = MetaFactory(rowgate=gate, num_quantiles=5, min_num_unique=3)
    with pytest.raises(ValueError, match="Unsupported observed_dtype"):
        factory.get_metas([{"name": "c", "type": "DatetimeMeta"}])


def test_a_boolean_override_on_three_categories_fails_validation(fake_gate):
    gate = fake_gate({"c": (ColumnType.STRING, ["a", "b", "c"])})
    with pytest.raises(ValidationError, match="categories"):
        MetaFactory(rowgate=gate, num_quantiles=5, min_num_unique=3).get_metas([{"name": "c", "type": "BooleanMeta"}])


@pytest.mark.parametrize(
    "call, argument, expected, got",
    [
        pytest.param(lambda g: MetaFactory(rowgate=g, num_quantiles=True, min_num_unique=3), "num_quantiles", "int",
                     "bool", id="num_quantiles-bool"),
        pytest.param(lambda g: MetaFactory(rowgate=g, num_quantiles=5, min_num_unique=3.0), "min_num_unique", "int",
                     "float", id="min_num_unique-float"),
        pytest.param(lambda g: MetaFactory(rowgate=g, num_quantiles=5, min_num_unique=3).get_metas(({"name": "c"},)),
                     "meta_overrides", "list", "tuple", id="overrides-tuple"),
        pytest.param(lambda g: MetaFactory(rowgate=g, num_quantiles=5, min_num_unique=3)
                     .extract_exogenous_datetime_features("c", ("dow",)), "exogenous_features", "list", "tuple",
                     id="features-tuple"),
        pytest.param(lambda g: MetaFactory(rowgate=g, num_quantiles=5, min_num_unique=3)._create_gapprofile(None),
                     "column_name", "str", "NoneType", id="column-name-none"),
    ],
)
def test_argument_types_are_checked(fake_gate, call, argument, expected, got):
    message = f"Argument '{argument}' has incorrect type (expected {expected}, got {got})"
    with pytest.raises(TypeError, match=re.escape(message)):
        call(fake_gate({"c": (ColumnType.STRING, ["a", "b"])}))


@pytest.mark.parametrize("override, key", [({"type": "AffineMeta"}, "name"), ({"name": "c"}, "type")])
def test_an_incomplete_override_raises_key_error_before_any_statistic(fake_gate, override, key):
    gate = fake_gate({"c": (ColumnType.LONG, [1, 2, 3])})
    with pytest.raises(KeyError, match=key):
        MetaFactory(rowgate=gate, num_quantiles=5, min_num_unique=3).get_metas([override])
    assert {e[1] for e in gate.log} == {"get_column_dtype"}


@pytest.fixture
def frame():
    import numpy as np
    import pandas as pd

    return pd.DataFrame(
        {
            "colour": ["red", "blue", "red", None, "green", "red"],
            "flag": [True, False, True, True, False, True],
            "count": pd.array([4, 2, 3, 1, 5, 6], dtype="Int64"),
            "small": [1, 1, 2, 2, 1, 2],
            "height": [1.5, np.nan, 2.5, 3.0, 1.0, 2.0],
            "stamp": pd.to_datetime(
                ["2024-01-01 10:00", "2024-01-02 11:30", "2024-01-05 10:00", None, "2024-01-06 12:00", "2024-01-07 10:00"]
            ),
            "k": ["x"] * 6,
        }
    )


def test_profiles_a_pandas_frame(frame):
    from quorvel3.rowgate import PandasDataInterface

    metas = MetaFactory(rowgate=PandasDataInterface(frame), num_quantiles=5, min_num_unique=3).get_metas()
    by_name = {m.name: m for m in metas}
    assert [type(m) for m in metas] == [
        CategoricalMeta, BooleanMeta, AffineMeta, CategoricalMeta, AffineMeta, DatetimeMeta, ConstantMeta
    ]
    assert by_name["colour"].gapprofile.name == "colour_missing_values"
    assert by_name["colour"].categories == ["red", "blue", "green"]
    assert by_name["count"].intervals == [-2, 1, 4] and by_name["count"].min_value == 1
    assert by_name["height"].intervals is None and by_name["height"].gapprofile.proportion_missing == 1 / 6
    stamp = by_name["stamp"]
    assert stamp.unix_meta.observed_dtype == ColumnType.DOUBLE and stamp.hour_meta.categories == [10, 11, 12]
    assert type(stamp.month_meta) is ConstantMeta and stamp.month_meta.categories == [1]
    assert stamp.gapprofile == stamp.unix_meta.gapprofile == stamp.dow_meta.gapprofile


@pytest.mark.parametrize(
    "column, dtype, overrides, match",
    [
        pytest.param([None] * 3, "string", [], "^Column 'c' holds only missing values", id="string"),
        pytest.param([None] * 3, None, [], "^Column 'c' holds only missing values", id="object-nulls"),
        pytest.param([math.nan] * 3, None, [], "^Column 'c' holds only missing values", id="float-nans"),
        pytest.param([math.nan] * 3, None, [{"name": "c", "type": "AffineMeta"}],
                     "'c' which contains no numerical values", id="float-nans-as-continuous"),
    ],
)
def test_an_entirely_missing_pandas_column_is_named(column, dtype, overrides, match):
    import pandas as pd

    from quorvel3.rowgate import PandasDataInterface

    frame = pd.DataFrame({"ok": ["a", "b", "c"], "c": pd.Series(column, dtype=dtype)})
    with pytest.raises(ValueError, match=match):
        MetaFactory(rowgate=PandasDataInterface(frame), num_quantiles=5, min_num_unique=3).get_metas(overrides)


@pytest.mark.parametrize(
    "column, intervals, min_value",
    [
        pytest.param("durations-whole", [2], 0, id="whole-second-durations"),
        pytest.param("durations-half", None, None, id="one-and-a-half-second-durations"),
        pytest.param("durations-offset", None, None, id="whole-steps-from-half-a-second"),
        pytest.param("unsigned", None, None, id="distinct-UInt64"),
    ],
)
def test_a_step_is_the_columns_own_or_none(column, intervals, min_value):
    import numpy as np
    import pandas as pd

    from quorvel3.rowgate import PandasDataInterface

    steps = np.arange(8)
    frame = pd.DataFrame(
        {
            "durations-whole": pd.to_timedelta(steps * 2, unit="s"),
            "durations-half": pd.to_timedelta(steps * 1.5, unit="s"),
            "durations-offset": pd.to_timedelta(steps + 0.5, unit="s"),
            "unsigned": pd.array([2**63 + step * 2**20 for step in range(8)], dtype="UInt64"),
        }
    )[[column]]
    (meta,) = MetaFactory(rowgate=PandasDataInterface(frame), num_quantiles=5, min_num_unique=3).get_metas()
    assert type(meta) is AffineMeta and (meta.intervals, meta.min_value) == (intervals, min_value)
