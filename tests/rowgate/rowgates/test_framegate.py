"""The pandas data interface: construction, statistics, batches, rebuilding and datetime expansion."""
import datetime
import gc
import pickle
import weakref

import numpy as np
import pandas as pd
import pytest
import tensorflow as tf

from quorvel3.fieldkind import ColumnType
from quorvel3.meta.profilebook import MetaCollection
from quorvel3.rowgate import PandasDataInterface
from quorvel3.rowgate.rowgates import frametools

NAN = float("nan")


def _interface(**columns):
    return PandasDataInterface(pd.DataFrame(columns))


def _batches(rowgate, profilebook, batch_size):
    return [{k: v.numpy() for k, v in batch.items()} for batch in rowgate.get_tf_dataset(profilebook, batch_size)]


# --------------------------------------------------------------------------------------------------
# Construction
# --------------------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "df", [pd.DataFrame({"a": []}), pd.DataFrame(index=range(3))], ids=["no-rows", "no-columns"]
)
def test_empty_frame_is_refused(df):
    with pytest.raises(ValueError, match="df can't be empty"):
        PandasDataInterface(df)


def test_names_and_schemas_of_a_cleaned_column():
    df = pd.DataFrame({"my col": pd.to_datetime(["2020-01-01", "2020-01-02"]).astype("datetime64[s]"), "x": [1.0, 2.0]})
    before = df.copy(deep=True)
    rowgate = PandasDataInterface(df=df)
    assert rowgate.columns == ["my_col", "x"]
    assert rowgate.column_name_mapping == {"my_col": "my col", "x": "x"}
    assert rowgate.inv_column_name_mapping == {"my col": "my_col", "x": "x"}
    assert rowgate._schema_raw == {"my col": "datetime64[s]", "x": "float64"}
    assert rowgate._schema == {"my_col": "datetime64[ns]", "x": "Int32"}
    assert rowgate._schema is rowgate._schema
    assert rowgate.missing_values_column_map["x"][0] is pd.NA
    assert rowgate.get_column_dtype("x") == ColumnType.INTEGER
    assert list(rowgate.raw_dataframe.dtypes.astype(str)) == ["datetime64[ns]", "Int32"]
    assert rowgate.num_rows == 2 and isinstance(rowgate.num_rows, int)
    pd.testing.assert_frame_equal(df, before)
    with pytest.raises(KeyError, match="Cannot get ColumnType for my col as it is not in dataframe"):
        rowgate.get_column_dtype("my col")


@pytest.mark.parametrize(
    "dtype, failure",
    [
        ("int8", (KeyError, "Unknown dtype 'int8'; dtype not supported.")),
        ("Int16", (KeyError, "Unknown dtype 'Int16'; dtype not supported.")),
    ],
)
def test_unsupported_dtypes_fail_construction(dtype, failure):
    with pytest.raises(failure[0], match=failure[1]):
        PandasDataInterface(pd.DataFrame({"c": pd.Series([1, 2], dtype=dtype)}))


def test_unsigned_numpy_column_has_no_storage_type():
    rowgate = _interface(u=np.array([1, 2], dtype="uint64"))
    assert rowgate.missing_values_column_map == {"u": []}
    assert rowgate._missing_value_type_replacement["uint64"] == 0
    with pytest.raises(TypeError, match="Cannot get ColumnType for u as dtype uint64 is not supported."):
        rowgate.get_column_dtype("u")


def test_dtype_tables_give_each_column_its_own_list():
    first = _interface(a=[0.5, 1.5], b=[2.5, 3.5])
    second = _interface(a=[0.5, 1.5])
    first.missing_values_column_map["a"].append(-1.0)
    assert len(first.missing_values_column_map["b"]) == 1
    assert len(second.missing_values_column_map["a"]) == 1
    assert len(PandasDataInterface._missing_values_type_map["float64"]) == 1
    assert type(PandasDataInterface._missing_values_type_map["float32"][0]) is np.float32
    assert PandasDataInterface._missing_values_type_map["Float64"] == [pd.NA]
    replacements = PandasDataInterface._missing_value_type_replacement
    assert (type(replacements["datetime64[ns]"]), type(replacements["timedelta64[ns]"])) == (float, int)


def test_remove_timezones_keeps_the_wall_clock_in_place():
    df = pd.DataFrame({"t": pd.to_datetime(["2020-06-01 10:00"]).tz_localize("Europe/Berlin"), "n": [1]})
    assert PandasDataInterface._remove_timezones(df) is df
    assert df["t"].dtype.name == "datetime64[ns]" and df["t"].tolist() == [pd.Timestamp("2020-06-01 10:00")]


def test_non_nan_missing_values_follow_appended_values():
    rowgate = _interface(x=[0.5, 0.0, 0.0])
    assert rowgate._non_nan_missing_values("x") == []
    rowgate.missing_values_column_map["x"].append(0.0)
    assert rowgate._non_nan_missing_values("x") == [0.0]
    with pytest.raises(KeyError, match="Column y not found in missing_values_column_map"):
        rowgate._non_nan_missing_values("y")


# --------------------------------------------------------------------------------------------------
# Argument types
# --------------------------------------------------------------------------------------------------


@pytest.fixture
def one_of_each():
    rowgate = _interface(c=[4.0, np.nan, 1.5, 3.5], t=pd.to_datetime(["2024-01-01", None, "2024-01-03", None]))
    return rowgate, MetaCollection.from_rowgate(rowgate=rowgate)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda rowgate, profilebook: rowgate.get_quantiles(["c"], 10), "has incorrect type"),
        (lambda rowgate, profilebook: rowgate.get_quantiles(("c",), True), "has incorrect type"),
        (lambda rowgate, profilebook: rowgate._get_quantiles("c", 2, [NAN]), "has incorrect type"),
        (lambda rowgate, profilebook: rowgate.get_categories(1), "has incorrect type"),
        (lambda rowgate, profilebook: rowgate.get_missing_value_count(1), "col"),
        (lambda rowgate, profilebook: rowgate.expand_datetime("t", ("hour",)), "exogenous_features"),
        (lambda rowgate, profilebook: rowgate.from_tensors([("c", tf.constant([1.0]))], profilebook=profilebook),
         "tensors"),
    ],
    ids=["list-cols", "bool-count", "list-possible-missing-values", "int-col-categories", "int-col-count",
         "tuple-features", "list-tensors"],
)
def test_arguments_of_the_wrong_type(one_of_each, call, message):
    with pytest.raises(TypeError, match=message):
        call(*one_of_each)


# --------------------------------------------------------------------------------------------------
# Column statistics
# --------------------------------------------------------------------------------------------------


def test_statistics_of_a_nullable_integer_column():
    rowgate = _interface(c=pd.array([1, 2, None, 4], dtype="Int64"))
    assert rowgate.get_quantiles(("c",), 3) == {"c": [1.0, 2.0, 4.0]}
    assert rowgate.get_categories("c") == [1, 2, 4]
    assert rowgate.get_frequencies("c") == pytest.approx([1 / 3] * 3)
    assert rowgate.get_unique_diff("c") == [1, 2]
    assert rowgate.get_min_value("c") == 1
    assert rowgate.get_nunique("c") == 3


def test_statistics_leave_out_listed_values():
    rowgate = _interface(c=[1.0, 1.0, -9.0, 2.0, np.nan])
    rowgate.missing_values_column_map["c"].append(-9.0)
    assert rowgate.get_categories("c") == [1.0, 2.0]
    assert rowgate.get_frequencies("c") == [0.5, 0.25]
    assert rowgate.get_nunique("c") == 2
    assert rowgate.get_min_value("c") == -9.0
    assert rowgate.get_unique_diff("c") == [0.0, -10.0, 11.0]
    assert rowgate.get_quantiles(("c",), 3) == {"c": [1.0, 1.0, 2.0]}
    assert _interface(c=[5, 1, 2, 3]).get_unique_diff("c") == [-4, 1]


def test_temporal_statistics_are_in_seconds():
    days = pd.to_datetime(["2020-01-01", "2020-01-02", "2020-01-03"])
    rowgate = _interface(t=days, d=pd.to_timedelta([1, 2, 3], unit="s"))
    seconds = [day.timestamp() for day in days]
    assert rowgate.get_quantiles(("t", "d"), 3) == {"t": seconds, "d": [1.0, 2.0, 3.0]}
    assert rowgate.get_categories("t") == seconds
    assert rowgate.get_categories("d") == [1, 2, 3]
    assert rowgate.get_min_value("t") == seconds[0] and isinstance(rowgate.get_min_value("t"), float)
    assert rowgate.get_unique_diff("t") == [86400.0]
    assert (rowgate.get_unique_diff("d"), rowgate.get_min_value("d")) == ([1.0], 1.0)


def test_repeated_timestamp_becomes_a_missing_value_of_the_column():
    placeholder = pd.Timestamp("1900-01-01")
    stamps = [placeholder] * 60 + list(pd.date_range("2020-01-01", periods=40, freq="h"))
    rowgate = _interface(t=stamps)
    quantiles = rowgate.get_quantiles(("t",), 100)["t"]
    assert rowgate.missing_values_column_map["t"][1:] == [placeholder.timestamp()]
    assert min(quantiles) == pd.Timestamp("2020-01-01").timestamp()
    assert rowgate.get_missing_value_count("t") == 60
    assert rowgate.get_unique_missing_values("t") == [placeholder.timestamp()]


@pytest.mark.parametrize(
    "column, dtype_name",
    [(pd.array([True, False, True], dtype="boolean"), "boolean"), (pd.array(["a", "b", "a"], dtype="string"), "string")],
)
def test_numeric_statistics_refuse_boolean_and_text(column, dtype_name):
    rowgate = _interface(c=column)
    assert rowgate.get_categories("c") == list(dict.fromkeys(column.tolist()))
    assert sum(rowgate.get_frequencies("c")) == pytest.approx(1.0)
    with pytest.raises(TypeError, match="Column must be numerical or interpretable as a datetime/timestamp."):
        rowgate.get_quantiles(("c",), 2)
    with pytest.raises(TypeError, match=f"Cannot calculate unique diff for column 'c' which has dtype `{dtype_name}`."):
        rowgate.get_unique_diff("c")
    with pytest.raises(TypeError, match=f"Cannot calculate min value for column 'c' which has dtype `{dtype_name}`."):
        rowgate.get_min_value("c")


def test_unsigned_column_has_quantiles_but_no_differences():
    rowgate = _interface(c=pd.array([3, 1, 2], dtype="UInt64"))
    assert rowgate.get_quantiles(("c",), 3) == {"c": [1.0, 2.0, 3.0]}
    assert rowgate.get_min_value("c") == 1
    with pytest.raises(TypeError, match="which has dtype `UInt64`"):
        rowgate.get_unique_diff("c")


@pytest.fixture
def without_values():
    """A column whose only present value is listed as missing."""
    rowgate = _interface(c=[np.nan, np.nan, 0.5])
    rowgate.missing_values_column_map["c"].append(0.5)
    return rowgate


def test_column_without_values_has_no_categories(without_values):
    rowgate = without_values
    assert (rowgate.get_categories("c"), rowgate.get_frequencies("c"), rowgate.get_nunique("c")) == ([], [], 0)


@pytest.mark.parametrize(
    "call, what",
    [
        (lambda rowgate: rowgate.get_quantiles(("c",), 2), "calculate quantiles"),
        (lambda rowgate: rowgate.get_unique_diff("c"), "calculate unique diff"),
        (lambda rowgate: rowgate.get_min_value("c"), "get minimum value"),
    ],
    ids=["quantiles", "diffs", "min"],
)
def test_column_without_values_has_no_numeric_statistics(without_values, call, what):
    with pytest.raises(ValueError, match=f"Cannot {what} for column 'c' which contains no numerical values."):
        call(without_values)


def test_quantile_counts():
    rowgate = _interface(c=[4.0, np.nan, 1.5, 3.5])
    assert rowgate.get_quantiles(("c",), 1) == {"c": [1.5]}
    assert len(rowgate.get_quantiles(("c",), 10)["c"]) == 4
    assert rowgate.get_quantiles((), 0) == {}
    with pytest.raises(ValueError, match="num_quantiles must be greater than 0"):
        rowgate.get_quantiles(("c",), 0)
    with pytest.raises(KeyError, match="d"):
        rowgate.get_quantiles(("d",), 2)


def test_memoised_statistics_keep_their_first_answer():
    rowgate = _interface(c=[1.0, -999.0, 2.0])
    categories = rowgate.get_categories("c")
    assert categories == [1.0, -999.0, 2.0] and rowgate.get_categories("c") is categories
    rowgate.missing_values_column_map["c"].append(-999.0)
    assert len(rowgate.get_categories("c")) == 3 and rowgate.get_nunique("c") == 3
    assert len(rowgate.get_frequencies("c")) == 2
    assert -999.0 not in rowgate.get_quantiles(("c",), 3)["c"]


def test_quantiles_of_a_table_wider_than_the_memo_are_computed_once(monkeypatch):
    # Profiling asks for every column's quantiles once per column: with more columns than the memo
    # holds, each request would compute all of them again, a wide table's quantiles squared.
    cols = tuple(f"c{i}" for i in range(200))
    rowgate = _interface(**{col: [float(i), 2.0 * i + 1, 3.0 * i + 2] for i, col in enumerate(cols)})
    computed = []
    post_process = PandasDataInterface._post_process_quantiles
    monkeypatch.setattr(
        PandasDataInterface, "_post_process_quantiles", lambda self, col, q: computed.append(col) or post_process(self, col, q)
    )
    first = rowgate.get_quantiles(cols, 3)
    for col in cols:
        assert rowgate.get_quantiles(cols, 3) == first
    assert sorted(computed) == sorted(cols) and first["c1"] == [1.0, 3.0, 5.0]


def test_memo_keeps_no_interface_alive():
    # A memo shared by all interfaces held every interface it had answered, and so a copy of every
    # table profiled, for as long as the process ran.
    rowgate = _interface(c=[1.0, 2.0, 2.0, 5.0])
    MetaCollection.from_rowgate(rowgate, num_quantiles=3, min_num_unique=2)
    assert rowgate.get_nunique("c") == 3
    released = [weakref.ref(rowgate), weakref.ref(rowgate.raw_dataframe)]
    del rowgate
    gc.collect()
    assert all(ref() is None for ref in released)


# --------------------------------------------------------------------------------------------------
# Missing-value statistics
# --------------------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "column, appended, unique, count, frequencies",
    [
        ([1.5, 2.5], [], [], 0, []),
        ([1.5, np.nan, np.nan, 2.5], [], ["nan"], 2, [1.0]),
        ([1.0, np.nan, 3.0], [], ["NA"], 1, [1.0]),
        ([0.5, np.nan, 0.0, 0.0, 0.0], [0.0], ["nan", 0.0], 4, [0.25, 0.75]),
        ([0.5, 0.0, 0.0, 0.0], [0.0], [0.0], 3, [1.0]),
        (np.array([1, 2], dtype="int64"), [], [], 0, []),
    ],
    ids=["none", "float-nan", "int32-na", "nan-and-spike", "spike-only", "numpy-int"],
)
def test_missing_value_statistics(column, appended, unique, count, frequencies):
    rowgate = _interface(c=column)
    rowgate.missing_values_column_map["c"].extend(appended)
    shown = ["NA" if v is pd.NA else "nan" if pd.isna(v) else v for v in rowgate.get_unique_missing_values("c")]
    assert shown == unique
    assert rowgate.get_missing_value_count("c") == count and type(rowgate.get_missing_value_count("c")) is int
    assert rowgate.get_missing_value_frequencies("c") == pytest.approx(frequencies)


def test_missing_value_frequencies_are_memoised_while_presence_is_not():
    rowgate = _interface(c=[0.5, np.nan, 0.0, 0.0])
    frequencies = rowgate.get_missing_value_frequencies("c")
    assert rowgate.get_unique_missing_values("c") is rowgate.get_unique_missing_values("c")
    rowgate.missing_values_column_map["c"].append(0.0)
    assert rowgate.get_missing_value_frequencies("c") is frequencies
    assert rowgate.get_missing_value_count("c") == 3 and len(rowgate.get_unique_missing_values("c")) == 2


def test_missing_value_statistics_of_unknown_columns():
    rowgate = _interface(c=[1.0])
    with pytest.raises(KeyError, match="x"):
        rowgate.get_unique_missing_values("x")
    with pytest.raises(KeyError, match="Column x not found in missing_values_column_map"):
        rowgate.get_missing_value_count("x")


# --------------------------------------------------------------------------------------------------
# Training batches
# --------------------------------------------------------------------------------------------------


@pytest.fixture
def ten_rows():
    rowgate = _interface(a=np.arange(10, dtype="int64"), b=[0.5, np.nan] * 5)
    return rowgate, MetaCollection.from_rowgate(rowgate=rowgate)


@pytest.mark.parametrize("batch_size, starts", [(4, [0, 4]), (10, [0])])
def test_generator_yields_whole_batches_in_row_order(ten_rows, batch_size, starts):
    rowgate, profilebook = ten_rows
    batches = list(rowgate._generate_data(profilebook=profilebook, batch_size=batch_size))
    assert [batch["a"].tolist() for batch in batches] == [list(range(s, s + batch_size)) for s in starts]
    assert list(batches[0]) == ["a", "b", "b_missing_values"]


@pytest.mark.parametrize(
    "batch_size, message",
    [
        (11, "Batch size 11 is larger than the number of rows 10"),
        (0, "Batch size 0 is smaller than 1. Please pass a batch size of at least 1."),
        (-3, "Batch size -3 is smaller than 1. Please pass a batch size of at least 1."),
    ],
)
def test_batch_size_is_checked_at_the_first_batch(ten_rows, batch_size, message):
    rowgate, profilebook = ten_rows
    generator = rowgate._generate_data(profilebook=profilebook, batch_size=batch_size)
    with pytest.raises(ValueError, match=message):
        next(generator)


@pytest.mark.parametrize("batch_size", [0, -3])
def test_dataset_refuses_batch_sizes_below_one(ten_rows, batch_size):
    rowgate, profilebook = ten_rows
    with pytest.raises(ValueError, match=f"Batch size {batch_size} is smaller than 1"):
        rowgate.get_tf_dataset(profilebook, batch_size=batch_size)


def test_signature_follows_the_collection(ten_rows):
    rowgate, profilebook = ten_rows
    signature = rowgate._get_tf_signature(profilebook=profilebook, batch_size=4)
    assert list(signature) == ["a", "b", "b_missing_values"]
    assert [(s.shape, s.dtype) for s in signature.values()] == [((4,), tf.int64), ((4,), tf.float64), ((4,), tf.int32)]
    assert {s.shape for s in rowgate._get_tf_signature(profilebook=profilebook).values()} == {()}
    only_a = MetaCollection(metas=[profilebook["a"]], num_rows=10)
    assert list(rowgate._get_tf_signature(profilebook=only_a, batch_size=4)) == ["a"]
    assert list(next(rowgate._generate_data(profilebook=only_a, batch_size=4))) == ["a", "b"]


def test_spike_values_are_coded_and_replaced():
    rowgate = _interface(x=[1.5, np.nan, 2.0, -999.0])
    profilebook = MetaCollection.from_rowgate(rowgate=rowgate)
    profilebook["x"].gapprofile.possible_missing_values.append(-999.0)
    before = rowgate.raw_dataframe.copy(deep=True)
    (batch,) = _batches(rowgate, profilebook, 4)
    assert batch["x"].tolist() == [1.5, 0.0, 2.0, 0.0]
    assert batch["x_missing_values"].tolist() == [0, 1, 0, 2]
    pd.testing.assert_frame_equal(rowgate.raw_dataframe, before)


def test_missing_timestamps_and_durations_get_their_code(gappy_temporal_df):
    rowgate = PandasDataInterface(gappy_temporal_df)
    profilebook = MetaCollection.from_rowgate(rowgate=rowgate)
    (batch,) = _batches(rowgate, profilebook, 6)
    assert batch["when_missing_values"].tolist() == [0, 1, 0, 0, 1, 0]
    assert batch["how_long_missing_values"].tolist() == [0, 0, 1, 0, 0, 0]
    assert batch["when"][[1, 4]].tolist() == [0.0, 0.0] and batch["how_long"][2] == 0
    assert batch["when"][[2, 3]].tolist() == [-0.5, 2147483647.0]
    assert batch["how_long"].dtype == np.int64 and batch["how_long"].tolist() == [90, 1, 0, -2, 259200, 7]


def test_batches_cross_into_the_dataset_in_groups():
    rowgate = _interface(a=np.arange(3 * 8192, dtype="int64"))
    profilebook = MetaCollection.from_rowgate(rowgate=rowgate)
    groups = list(rowgate._generate_batch_groups(profilebook=profilebook, batch_size=8192))
    assert [group["a"].shape for group in groups] == [(2, 8192), (1, 8192)]
    firsts = [int(batch["a"][0]) for batch in rowgate.get_tf_dataset(profilebook, batch_size=8192)]
    assert firsts == [0, 8192, 16384]


def test_two_passes_give_identical_batches(ten_rows):
    rowgate, profilebook = ten_rows
    dataset = rowgate.get_tf_dataset(profilebook, batch_size=4)
    first, second = list(dataset), list(dataset)
    for one, two in zip(first, second):
        assert all(np.array_equal(one[k].numpy(), two[k].numpy(), equal_nan=True) for k in one)


@pytest.mark.parametrize(
    "possible, fails",
    [([None, NAN], True), ([NAN, None], False), ([pd.NA], False), ([NAN, np.float64("nan")], True), ([np.float64("nan"), NAN], False)],
    ids=["none-first", "nan-first", "na-only", "float-then-numpy", "numpy-then-float"],
)
def test_nan_must_stand_first(possible, fails):
    if fails:
        with pytest.raises(ValueError, match="If a float-type nan is in the possible missing values, it must be first\n"):
            PandasDataInterface._check_float_nan_assumption(possible)
    else:
        assert PandasDataInterface._check_float_nan_assumption(possible) is None


@pytest.mark.parametrize(
    "value, mapping, code",
    [(NAN, {}, 1), (3, {3: 2}, 2), ("a", {}, 0), (pd.NaT, {}, 1), (np.datetime64("NaT"), {}, 1)],
    ids=["nan", "mapped", "absent", "pandas-nat", "numpy-nat"],
)
def test_map_missing_values(value, mapping, code):
    assert PandasDataInterface._map_missing_values(value, mapping) == code


@pytest.mark.parametrize(
    "column, possible",
    [
        (pd.Series([1.5, np.nan, 0.0, 2.0, 0.0]), [np.float64("nan"), 0.0]),
        (pd.Series(pd.array([1, None, 3, 0], dtype="Int32")), [pd.NA, 0.0]),
        (pd.Series(pd.array(["a", None, "b"], dtype="string")), [pd.NA]),
        (pd.Series(pd.array([True, None], dtype="boolean")), [pd.NA]),
        (pd.Series([4, 5, 4], dtype="int64"), [4.0]),
    ],
    ids=["float", "Int32", "string", "boolean", "int64"],
)
def test_column_codes_equal_the_cell_by_cell_codes(column, possible):
    mapping = {value: PandasDataInterface._get_missing_value_repr(possible, value) for value in possible}
    expected = column.map(lambda value: PandasDataInterface._map_missing_values(value, mapping))
    codes = PandasDataInterface._get_missing_value_representation(column, possible)
    assert codes.tolist() == expected.tolist() and codes.index.equals(column.index)
    assert codes.dtype == np.int32  # the type of the batches' codes


def test_missing_cells_are_never_coded_as_present():
    with pytest.raises(ValueError, match=r"none of its possible missing values \[0.0\] is a missing marker"):
        PandasDataInterface._get_missing_value_representation(pd.Series([np.nan, 0.0]), [0.0])


def test_temporal_seconds_equal_the_cell_by_cell_rule():
    rng = np.random.default_rng(7)
    ns = np.concatenate([
        rng.integers(-(2**62), 2**62, 3000),
        rng.integers(0, 2 * 10**9, 3000) * 10**9 + rng.integers(0, 1000, 3000) * 10**6,
        np.array([0, 500, 1500, -500, 499, 501]),
    ])
    stamps = pd.Series(ns.astype("datetime64[ns]"))
    durations = pd.Series(ns.astype("timedelta64[ns]"))
    expected_stamps = [PandasDataInterface._cast_value_to_tf_acceptable_type(v) for v in stamps]
    expected_durations = [PandasDataInterface._cast_value_to_tf_acceptable_type(v) for v in durations]
    assert frametools.comparable_values(stamps).tolist() == expected_stamps
    assert frametools.comparable_values(durations).tolist() == expected_durations


@pytest.mark.parametrize(
    "value, seconds",
    [
        (np.datetime64("1970-01-02T00:00:00", "ns"), 86400.0),
        (pd.Timestamp("1970-01-01 00:00:00.5"), 0.5),
        (np.timedelta64(90, "s"), 90.0),
        (pd.Timedelta(1.5, "s"), 1.5),
        (datetime.timedelta(seconds=3), 3.0),
        (0.0, 0.0),
    ],
)
def test_cast_value_to_tf_acceptable_type(value, seconds):
    assert PandasDataInterface._cast_value_to_tf_acceptable_type(value) == seconds


# --------------------------------------------------------------------------------------------------
# Rebuilding a table
# --------------------------------------------------------------------------------------------------


def _profile(df):
    rowgate = PandasDataInterface(df)
    return rowgate, MetaCollection.from_rowgate(rowgate=rowgate)


def test_every_dtype_survives_a_round_trip(every_dtype_df):
    rowgate, profilebook = _profile(every_dtype_df)
    (batch,) = list(rowgate.get_tf_dataset(profilebook, batch_size=4))
    rebuilt = rowgate.from_tensors(dict(batch), profilebook=profilebook, spark=object())
    expected = every_dtype_df.copy()
    expected["object text"] = expected["object text"].astype("string").astype(object)
    expected["object bool"] = expected["object bool"].astype("boolean").astype(object)
    pd.testing.assert_frame_equal(rebuilt, expected)


def test_a_copy_without_rows_rebuilds_the_same_table(every_dtype_df):
    rowgate, profilebook = _profile(every_dtype_df)
    (batch,) = list(rowgate.get_tf_dataset(profilebook, batch_size=4))
    empty = pickle.loads(pickle.dumps(rowgate.without_rows()))
    assert (empty.num_rows, rowgate.num_rows) == (0, 4)
    rebuilt = rowgate.from_tensors(dict(batch), profilebook=profilebook)
    pd.testing.assert_frame_equal(empty.from_tensors(dict(batch), profilebook=profilebook), rebuilt)


def test_temporal_columns_round_trip_in_seconds(gappy_temporal_df):
    rowgate, profilebook = _profile(gappy_temporal_df)
    (batch,) = list(rowgate.get_tf_dataset(profilebook, batch_size=6))
    rebuilt = rowgate.from_tensors(dict(batch), profilebook=profilebook)
    pd.testing.assert_series_equal(rebuilt["when"], gappy_temporal_df["when"])
    whole_seconds = np.trunc(gappy_temporal_df["how long"].dt.total_seconds())
    pd.testing.assert_series_equal(rebuilt["how long"], pd.to_timedelta(whole_seconds, unit="s"), check_names=False)
    assert rebuilt["how long"].isna().tolist() == gappy_temporal_df["how long"].isna().tolist()


def test_zoned_timestamps_get_their_zone_back():
    zoned = pd.to_datetime(["2021-03-28 01:30", "2021-03-28 03:30", "2021-10-31 02:30", None]).tz_localize(
        "Europe/Berlin", ambiguous=[True, True, True, True]
    )
    df = pd.DataFrame({"at": zoned, "n": [1, 2, 3, 4]})
    rowgate, profilebook = _profile(df)
    assert rowgate._schema["at"] == "datetime64[ns]"
    assert rowgate.get_quantiles(("at",), 2)["at"][0] == pd.Timestamp("2021-03-28 01:30").timestamp()
    (batch,) = list(rowgate.get_tf_dataset(profilebook, batch_size=4))
    rebuilt = rowgate.from_tensors(dict(batch), profilebook=profilebook)
    pd.testing.assert_series_equal(rebuilt["at"], df["at"])


def test_rebuilt_table_follows_the_collection():
    rowgate, profilebook = _profile(pd.DataFrame({"my col": [1.5, np.nan, 2.0], "s": ["abc", None, "x"]}))
    tensors = {
        "s": tf.constant([b"abc", b"x", b"zz"]),
        "s_missing_values": tf.constant([0, 0, 1]),
        "unrelated": tf.constant([1, 2, 3]),
        "my_col": tf.constant([1.5, 0.0, 2.0], dtype=tf.float64),
        "my_col_missing_values": tf.constant([0, 1, 3]),
    }
    rebuilt = rowgate.from_tensors(tensors, profilebook=profilebook)
    assert list(rebuilt.columns) == ["my col", "s"]
    assert rebuilt["my col"].tolist()[0] == 1.5 and np.isnan(rebuilt["my col"][1]) and rebuilt["my col"][2] == 2.0
    assert rebuilt["s"].tolist() == ["abc", "x", pd.NA] and rebuilt["s"].dtype == object


def test_rebuilt_whole_float_column_is_float_again():
    rowgate, profilebook = _profile(pd.DataFrame({"x": [1.0, np.nan, 3.0]}))
    rebuilt = rowgate.from_tensors(
        {"x": tf.constant([1, 7, 3], dtype=tf.int32), "x_missing_values": tf.constant([0, 1, 0])}, profilebook=profilebook
    )
    assert rebuilt["x"].dtype == np.float64 and rebuilt["x"].isna().tolist() == [False, True, False]


@pytest.mark.parametrize(
    "column, tensor, value",
    [
        (pd.to_datetime(["2020-01-01", "2020-01-02"]), tf.constant([86400.0, 0.5], dtype=tf.float64),
         [pd.Timestamp("1970-01-02"), pd.Timestamp("1970-01-01 00:00:00.5")]),
        (pd.to_timedelta([1, 2], unit="s"), tf.constant([1, 90], dtype=tf.int64), [pd.Timedelta(1, "s"), pd.Timedelta(90, "s")]),
    ],
    ids=["datetime", "timedelta"],
)
def test_generated_temporal_numbers_are_seconds(column, tensor, value):
    rowgate, profilebook = _profile(pd.DataFrame({"c": column}))
    assert rowgate.from_tensors({"c": tensor}, profilebook=profilebook)["c"].tolist() == value


def test_from_tensors_needs_every_column():
    rowgate, profilebook = _profile(pd.DataFrame({"x": [1.5, 2.5]}))
    with pytest.raises(KeyError, match="x"):
        rowgate.from_tensors({}, profilebook=profilebook)


# --------------------------------------------------------------------------------------------------
# Datetime expansion
# --------------------------------------------------------------------------------------------------


@pytest.fixture
def stamps():
    return _interface(t=pd.to_datetime(["2024-01-01 13:45:10", None, "2024-01-03 00:00:00"]), n=[1, 2, 3])


@pytest.mark.parametrize(
    "features, columns",
    [(["hour", "dow"], ["t_hour", "t_dow"]), (["year", "second"], ["t_year", "t_second"]), (["day", "day"], ["t_day"])],
)
def test_expand_datetime_in_request_order(stamps, features, columns):
    expanded = stamps.expand_datetime("t", features)
    assert list(expanded.columns) == columns
    assert expanded.index.equals(stamps.raw_dataframe.index)
    assert expanded.iloc[:, 0].isna().tolist() == [False, True, False]


def test_expand_datetime_values_and_failures(stamps):
    expanded = stamps.expand_datetime("t", ["hour", "dow"])
    assert expanded.loc[0].tolist() == [13.0, 0.0]
    assert stamps.expand_datetime("t", []).shape == (0, 0)
    with pytest.raises(ValueError, match=r"Valid exogenous features are \['second', 'minute', 'hour', 'day', 'dow', 'month', 'year'\]$"):
        stamps.expand_datetime("t", ["week"])
    with pytest.raises(KeyError):
        stamps.expand_datetime("x", ["hour"])


def test_infer_datetime_format_from_sample():
    assert PandasDataInterface._infer_datetime_format_from_sample(pd.Series([None, "nope", "2020-03-04 10:00"])) == "2020-03-04"
    assert PandasDataInterface._infer_datetime_format_from_sample(pd.Series(["nope"])) is None


# --------------------------------------------------------------------------------------------------
# Hostile tables: each gives a correct round trip or an early error naming the column
# --------------------------------------------------------------------------------------------------

ROUND_TRIP = "round trip"
_STAMPS = pd.to_datetime(["2020-01-01 00:00", "2021-06-30 12:00"])


def _odd(values, **kwargs):
    return pd.DataFrame({"odd": pd.Series(values, **kwargs)})


HOSTILE_TABLES = [
    pytest.param(_odd(pd.Categorical([1.0, 2.0, 1.0, None], categories=[3.0, 2.0, 1.0], ordered=True)), ROUND_TRIP, id="ordered-number-categories"),
    pytest.param(_odd(pd.Categorical(_STAMPS[[0, 1, 0]], categories=_STAMPS[::-1])), ROUND_TRIP, id="timestamp-categories"),
    pytest.param(_odd(pd.Categorical(["a", "b", "a"], categories=["b", "a", "unused"])), ROUND_TRIP, id="text-categories-unused"),
    *[
        pytest.param(_odd(pd.Categorical(values)), ROUND_TRIP, id=f"{kind}-categories{gaps}")
        for kind, values in (
            ("integer", [1, 2, 1, 3, 2]), ("float", [1.5, 2.0, 1.5, 0.25]),
            ("boolean", [True, False, True]), ("text", ["x", "y", "x", "z"]),
        )
        for gaps, values in (("", values), ("-gaps", [*values[:1], None, *values[1:]]))
    ],
    pytest.param(_odd([True, 1, False, 0], dtype=object), _odd(["True", "1", "False", "0"], dtype=object), id="object-true-and-one"),
    pytest.param(_odd(["a\x00b", "a\x00c", "a\x00b", "x"], dtype=object), ROUND_TRIP, id="texts-differing-after-nul"),
    pytest.param(_odd(pd.array([2**31 + 3 * step for step in range(12)], dtype="UInt32")), ROUND_TRIP, id="distinct-UInt32"),
    pytest.param(_odd(pd.array([2**63 + step * 2**20 for step in range(12)], dtype="UInt64")), ROUND_TRIP, id="distinct-UInt64"),
    pytest.param(
        _odd([pd.Timestamp.min, pd.Timestamp.max, pd.Timestamp("2020-01-01")]),
        _odd([pd.Timestamp.min.ceil("us"), pd.Timestamp.max.floor("us"), pd.Timestamp("2020-01-01")]),
        id="timestamp-bounds",
    ),
    pytest.param(_odd(pd.to_timedelta(np.arange(12) * 1.5, unit="s")), _odd(pd.to_timedelta(np.trunc(np.arange(12) * 1.5), unit="s")), id="one-and-a-half-second-steps"),
    pytest.param(_odd([b"\xff\xfe", b"ab"], dtype=object), (ValueError, "Column 'odd' holds bytes that are not UTF-8 text"), id="non-utf8-bytes"),
    pytest.param(_odd(["a\ud800", "b"], dtype=object), (ValueError, "Column 'odd' holds text that cannot be written as UTF-8"), id="lone-surrogate"),
    pytest.param(_odd(pd.interval_range(0, 3)), (TypeError, "Column 'odd' has dtype interval"), id="interval"),
    *[
        pytest.param(_odd([1, 2, 3], dtype=dtype), (KeyError, f"Unknown dtype '{dtype}'; dtype not supported. Column 'odd' .* Please cast it"), id=dtype)
        for dtype in ("int8", "int16", "uint8", "Int16")
    ],
    pytest.param(_odd([1 + 1j, 2]), (KeyError, "Unknown dtype 'complex128'; dtype not supported. Column 'odd' .* real and imaginary"), id="complex"),
    pytest.param(_odd([1.5, 2.0], dtype="float16"), (ValueError, "Expected series with float-like dtype. Received dtype: float16. Column 'odd' .* 'float32'"), id="float16"),
    pytest.param(_odd(pd.arrays.SparseArray([0.0, 1.5])), (ValueError, r"Received dtype: Sparse\[float64, nan\]. Column 'odd' .*to_dense"), id="sparse"),
    pytest.param(_odd(np.array(["1000-01-01", "2000-01-01"], dtype="datetime64[s]")), (ValueError, "Column 'odd' holds values from 1000-01-01"), id="datetime-seconds-out-of-range"),
    pytest.param(pd.DataFrame(np.arange(6).reshape(3, 2)), (TypeError, "Column label 0 is of type int, not a string"), id="integer-labels"),
    pytest.param(_odd([np.inf, -np.inf, 1.5, 2.5, 0.25]), (ValueError, "Column 'odd' holds infinite values"), id="infinities"),
]


@pytest.mark.parametrize("df, outcome", HOSTILE_TABLES)
def test_hostile_table(df, outcome):
    if isinstance(outcome, tuple):
        with pytest.raises(outcome[0], match=outcome[1]):
            _profile(df)
        return
    rowgate, profilebook = _profile(df)
    (batch,) = list(rowgate.get_tf_dataset(profilebook, batch_size=len(df)))
    rebuilt = rowgate.from_tensors(dict(batch), profilebook=profilebook)
    pd.testing.assert_frame_equal(rebuilt, df if outcome is ROUND_TRIP else outcome)
