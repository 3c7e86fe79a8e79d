"""The abstract data interface: names, column checks, missing-value codes, quantile spikes, batches."""
import gc
import math
import re
import weakref
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest
import tensorflow as tf

from quorvel3.meta.profilebook import MetaCollection
from quorvel3.rowgate import DataInterface, PandasDataInterface, pass_through
from quorvel3.rowgate.rowgate import _replace_spaces


@pytest.mark.parametrize(
    "name, cleaned",
    [
        ("two words", "two_words"),
        ("two \t\n  words", "two_words"),
        ('"quoted"', "quoted"),
        ('""""', "A"),
        ("", "A"),
        ("_under", "A_under"),
        ("-dash", "A-dash"),
        ("1st", "1st"),
        (".dot", ".dot"),
        ("price ($)", "price_"),
        ("a__b", "a_b"),
        ("caf\u00e9s", "caf_s"),
        ("a/b>c-d", "a/b>c-d"),
    ],
    ids=lambda v: repr(v),
)
def test_replace_spaces_cleans_names(name, cleaned):
    assert _replace_spaces(name) == cleaned
    assert _replace_spaces(cleaned) == cleaned


def _frame_interface(*names):
    return PandasDataInterface(pd.DataFrame({name: [1, 2] for name in names}))


@pytest.mark.parametrize(
    "columns, expected",
    [(("c",), "c_p"), (("c", "c_p"), "c_p_1"), (("c", "c_p", "c_p_1"), "c_p_2")],
)
def test_get_safe_name_skips_existing_columns(columns, expected):
    assert _frame_interface(*columns).get_safe_name("c", "p") == expected


def test_get_safe_name_refuses_unknown_column():
    with pytest.raises(ValueError, match="Column my col is not in the data interface but an extension"):
        _frame_interface("my col").get_safe_name("my col", "p")


@pytest.mark.parametrize(
    "kwargs, ending",
    [
        ({"optional_text": "Passed in via meta_overrides."}, "{'x'}. Passed in via meta_overrides."),
        ({}, "{'x'}. "),
        ({"optional_text": None}, "{'x'}. None"),
    ],
    ids=["text", "default", "none"],
)
def test_assert_column_names_exist_names_missing_columns(kwargs, ending):
    rowgate = _frame_interface("a")
    with pytest.raises(KeyError) as info:
        rowgate.assert_column_names_exist(["a", "x"], **kwargs)
    assert info.value.args[0] == "The following column names do not exist in the data interface: " + ending


@pytest.mark.parametrize("names", [[], ["a"], ["a", "a"]], ids=["empty", "one", "repeated"])
def test_assert_column_names_exist_accepts_existing(names):
    assert _frame_interface("a").assert_column_names_exist(names) is None


def _fake_class(**members):
    """A backend whose abstract members do nothing, apart from the ones given."""
    stubs = {name: (lambda self, *args, **kwargs: None) for name in DataInterface.__abstractmethods__}
    stubs["_get_missing_values_column_map"] = lambda self: {"x": [float("nan")]}
    stubs.update(members)
    return type("FakeInterface", (DataInterface,), stubs)


def test_backend_missing_an_abstract_member_cannot_be_built():
    stubs = {name: (lambda self: None) for name in DataInterface.__abstractmethods__ if name != "get_nunique"}
    incomplete = type("Incomplete", (DataInterface,), stubs)
    with pytest.raises(TypeError, match="get_nunique"):
        incomplete()


def test_abstract_members_raise_through_the_base():
    fake = _fake_class()()
    with pytest.raises(NotImplementedError):
        DataInterface.get_nunique(fake, "x")
    assert fake.missing_values_column_map == {"x": [fake.missing_values_column_map["x"][0]]}


def test_pass_through_returns_the_object():
    obj = object()
    assert pass_through(obj) is obj


NAN = float("nan")


@pytest.mark.parametrize(
    "possible, value, code",
    [
        ([NAN, None], NAN, 1),
        ([NAN, None], None, 2),
        ([NAN, None], 3.5, 0),
        ([None, NAN], NAN, 2),
        ([], NAN, 0),
        ([None], NAN, 0),
    ],
)
def test_get_missing_value_repr(possible, value, code):
    assert DataInterface._get_missing_value_repr(possible, value) == code


def test_process_missing_value_row_encodes_one_cell():
    row = DataInterface._process_missing_value_row("x", "x_missing_values", None, [NAN, None], -1.0)
    assert list(row.items()) == [("x", -1.0), ("x_missing_values", 2)]
    assert DataInterface._process_missing_value_row("x", "x_mv", 3.5, [NAN, None], -1.0) == {"x": 3.5, "x_mv": 0}


@pytest.mark.parametrize(
    "values, codes, expected",
    [([1.5, 0.0, 0.0], [0, 1, 2], [1.5, NAN, None]), ([1.5, 0.0], [0, 3], [1.5, 0.0]), ([1.0, 2.0, 3.0], [0, 0], [1.0, 2.0])],
    ids=["restored", "out-of-range", "shorter-codes"],
)
def test_impute_missing_values(values, codes, expected):
    result = DataInterface.impute_missing_values(values, codes, [NAN, None])
    assert len(result) == len(expected)
    for got, want in zip(result, expected):
        assert (isinstance(want, float) and math.isnan(want) and math.isnan(got)) or got == want


def test_missing_value_codes_outside_the_list_are_refused():
    assert [DataInterface._is_missing_value_repr([1, 2], code) for code in (0, 1, 2, 3)] == [False, True, True, False]
    assert DataInterface._get_missing_value_from_repr([7, 8], 2) == 8
    with pytest.raises(ValueError) as info:
        DataInterface._get_missing_value_from_repr([7, 8], 0)
    assert str(info.value) == "repr must be in [1, 2], got\n            0"
    with pytest.raises(ValueError, match=r"repr must be in \[\], got"):
        DataInterface._get_missing_value_from_repr([], 1)


def test_decode_byte_strings():
    assert DataInterface.decode_byte_strings([b"abc", "x", None, 3]) == ["abc", "x", None, 3]


def _spike_interface(categories, possible):
    calls = []

    def _get_quantiles(self, col, num_quantiles, possible_missing_values):
        calls.append((col, num_quantiles, possible_missing_values))
        return ["recomputed"]

    fake = _fake_class(
        get_nunique=lambda self, col: len(categories),
        _get_quantiles=_get_quantiles,
        _get_missing_values_column_map=lambda self: {"x": list(possible)},
    )()
    return fake, calls


def test_post_process_quantiles_without_spikes_returns_the_same_list():
    fake, calls = _spike_interface(list(range(50)), [NAN])
    quantiles = [float(i) for i in range(100)]
    assert fake._post_process_quantiles("x", quantiles) is quantiles
    assert len(fake.missing_values_column_map["x"]) == 1 and calls == []


@pytest.mark.parametrize(
    "quantiles, categories, possible, appended",
    [
        ([0.0] * 60 + [float(i) for i in range(1, 41)], 50, [NAN], [0.0]),
        ([0.0] * 10 + [float(i) for i in range(1, 91)], 50, [NAN], []),
        ([1.0] * 30 + [2.0] * 20 + [float(i) for i in range(3, 53)], 4, [NAN], [2.0]),
        ([1.0] * 20 + [2.0] * 20 + [float(i) for i in range(3, 63)], 4, [NAN], [1.0]),
        ([1.0] * 50 + [2.0] * 50, 1, [NAN], []),
        ([1.0] * 50 + [2.0] * 50, 1, [], [1.0]),
    ],
    ids=["spike", "ten-is-not-enough", "rarer-spike-first", "equal-counts-smaller-first", "one-category-full", "one-category-empty"],
)
def test_post_process_quantiles_appends_spikes(quantiles, categories, possible, appended):
    fake, calls = _spike_interface(list(range(categories)), possible)
    result = fake._post_process_quantiles("x", quantiles)
    assert fake.missing_values_column_map["x"][len(possible):] == appended
    if appended:
        assert result == ["recomputed"]
        assert calls == [("x", len(quantiles), tuple(fake.missing_values_column_map["x"]))]
    else:
        assert result is quantiles and calls == []


def test_post_process_quantiles_of_no_quantiles_is_empty():
    fake, _ = _spike_interface([1, 2], [NAN])
    assert fake._post_process_quantiles("x", []) == []


def _ab_interface():
    return PandasDataInterface(pd.DataFrame({"a": np.arange(10, dtype="int64"), "b": [0.5, np.nan] * 5}))


@pytest.fixture
def ab_interface():
    return _ab_interface()


@pytest.mark.parametrize("batch_size, shape", [(4, (4,)), (None, ())])
def test_base_signature_follows_the_schema(ab_interface, batch_size, shape):
    profilebook = MetaCollection.from_rowgate(rowgate=ab_interface)
    signature = DataInterface._get_tf_signature(ab_interface, profilebook=profilebook, batch_size=batch_size)
    assert list(signature) == ["a", "b", "b_missing_values"]
    assert [spec.shape for spec in signature.values()] == [shape] * 3
    assert [spec.dtype for spec in signature.values()] == [tf.int64, tf.float64, tf.int32]


def test_base_signature_needs_a_meta_for_every_column(ab_interface):
    profilebook = MetaCollection.from_rowgate(rowgate=ab_interface)
    partial_collection = MetaCollection(metas=[profilebook["a"]], num_rows=10)
    with pytest.raises(KeyError, match="b"):
        DataInterface._get_tf_signature(ab_interface, profilebook=partial_collection, batch_size=4)


@pytest.mark.parametrize(
    "get_tf_dataset", [DataInterface.get_tf_dataset, PandasDataInterface.get_tf_dataset], ids=["base", "pandas"]
)
def test_get_tf_dataset_yields_whole_batches_on_every_pass(ab_interface, get_tf_dataset):
    profilebook = MetaCollection.from_rowgate(rowgate=ab_interface)
    dataset = get_tf_dataset(ab_interface, profilebook, batch_size=4)
    assert dataset.element_spec == ab_interface._get_tf_signature(profilebook=profilebook, batch_size=4)
    first_pass, second_pass = list(dataset), list(dataset)
    assert [batch["a"].numpy().tolist() for batch in first_pass] == [[0, 1, 2, 3], [4, 5, 6, 7]]
    assert [batch["a"].numpy().tolist() for batch in second_pass] == [[0, 1, 2, 3], [4, 5, 6, 7]]
    too_large = get_tf_dataset(ab_interface, profilebook, batch_size=11)
    with pytest.raises(Exception, match="Batch size 11 is larger than the number of rows 10"):
        list(too_large)


def test_a_dataset_keeps_its_interface_while_it_can_be_read_and_no_longer():
    # TensorFlow keeps a generator dataset's callable for the rest of the process: holding the
    # interface, it kept a copy of the table from every training run.
    rowgate = _ab_interface()
    dataset = rowgate.get_tf_dataset(MetaCollection.from_rowgate(rowgate=rowgate), batch_size=4)
    released = weakref.ref(rowgate)
    del rowgate
    gc.collect()
    iterator = iter(dataset.repeat())
    del dataset
    gc.collect()
    assert [next(iterator)["a"].numpy().tolist() for _ in range(3)] == [[0, 1, 2, 3], [4, 5, 6, 7], [0, 1, 2, 3]]
    del iterator
    gc.collect()
    assert released() is None


# --- argument types -----------------------------------------------------------------------------

def _tf_dataset_of_ab(batch_size):
    rowgate = _ab_interface()
    return rowgate.get_tf_dataset(MetaCollection.from_rowgate(rowgate=rowgate), batch_size=batch_size)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: _replace_spaces(3), "Argument 'col_name' has incorrect type"),
        (lambda: _frame_interface("a").assert_column_names_exist(["a"], optional_text=5), "optional_text"),
        (lambda: DataInterface._get_missing_value_repr((NAN,), 1.0), "has incorrect type"),
        (lambda: DataInterface.impute_missing_values([1.0], [True], [NAN]), "has incorrect type"),
        (lambda: DataInterface._is_missing_value_repr([NAN], 1.0), "has incorrect type"),
        (lambda: DataInterface._process_missing_value_row(1, "x", 1.0, [NAN], 0.0), "has incorrect type"),
        (lambda: _spike_interface([1, 2], [NAN])[0]._post_process_quantiles("x", (1.0,)), "quantiles"),
        (lambda: _tf_dataset_of_ab(True), "batch_size"),
        (lambda: _tf_dataset_of_ab(4.0), "batch_size"),
        (lambda: _tf_dataset_of_ab(np.int64(4)), "batch_size"),
    ],
    ids=["int-name", "int-optional-text", "tuple-list", "bool-code", "float-code", "int-col", "tuple-quantiles",
         "bool-batch-size", "float-batch-size", "numpy-batch-size"],
)
def test_arguments_of_the_wrong_type(call, message):
    with pytest.raises(TypeError, match=message):
        call()


# --- rules both backends share, on both backends ------------------------------------------------

def _pandas_interface(request, columns: dict):
    return PandasDataInterface(pd.DataFrame(columns))


def _spark_interface(request, columns: dict):
    names = list(columns)
    return _spark_interface_of(request, names, list(zip(*columns.values())))


def _spark_interface_of(request, schema, rows):
    from quorvel3.rowgate.rowgates.flintgate import SparkDataInterface

    return SparkDataInterface(request.getfixturevalue("spark").createDataFrame(rows, schema))


BACKENDS = [pytest.param(_pandas_interface, id="pandas"), pytest.param(_spark_interface, id="spark")]


@pytest.mark.parametrize("backend", BACKENDS)
@pytest.mark.parametrize(
    "labels, error, message",
    [
        (["a b", "a_b"], ValueError, r"\['a b', 'a_b'\] all become 'a_b'"),
        (["a`b", "a_b"], ValueError, r"\['a`b', 'a_b'\] all become 'a_b'"),
        (["k", "p(q", "p q"], ValueError, r"^Input columns clash once their names are cleaned: \['p\(q', 'p q'\] all "
                                          r"become 'p_q'. Please rename these columns so that each keeps a distinct name.$"),
        (["x", "y", "x"], ValueError, r"\['x', 'x'\] all become 'x'"),
    ],
    ids=["blank-vs-underscore", "backtick", "among-others", "duplicate"],
)
def test_labels_that_would_share_one_name_are_refused(request, backend, labels, error, message):
    # Spark refuses them before any job.
    jobs = request.getfixturevalue("spark_jobs") if backend is _spark_interface else None
    with pytest.raises(error, match=message):
        if backend is _pandas_interface:
            PandasDataInterface(pd.DataFrame([list(range(len(labels)))], columns=labels))
        else:
            df = request.getfixturevalue("spark").createDataFrame([tuple(range(len(labels)))], labels)
            jobs.new()
            from quorvel3.rowgate.rowgates.flintgate import SparkDataInterface

            SparkDataInterface(df)
    assert jobs is None or jobs.new() == 0


@pytest.mark.parametrize("backend", BACKENDS)
@pytest.mark.parametrize("batch_size", [0, -3])
def test_batch_sizes_below_one_are_refused_at_the_first_batch(request, backend, batch_size):
    rowgate = backend(request, {"n": [1, 2, 3]})
    batches = rowgate._generate_data(profilebook={"n": SimpleNamespace(gapprofile=None)}, batch_size=batch_size)
    with pytest.raises(ValueError, match=f"^Batch size {batch_size} is smaller than 1. Please pass a batch size of at least 1.$"):
        next(batches)


@pytest.mark.parametrize(
    "backend, message",
    [
        (_pandas_interface, r"^Batch size 4 is larger than the number of rows 3$"),
        (_spark_interface, r"^Batch size 4 is larger than the number of rows in the dataset \(3\).$"),
    ],
    ids=["pandas", "spark"],
)
def test_batches_larger_than_the_table_are_refused_at_the_first_batch(request, backend, message):
    rowgate = backend(request, {"n": [1, 2, 3]})
    batches = rowgate._generate_data(profilebook={"n": SimpleNamespace(gapprofile=None)}, batch_size=4)
    with pytest.raises(ValueError, match=message):
        next(batches)


@pytest.mark.parametrize(
    "make, dtype",
    [
        (lambda request: PandasDataInterface(pd.DataFrame({"a b": np.array([1, 2], dtype="int8")})), "int8"),
        (lambda request: _spark_interface_of(request, "`a b` byte", [(1,)]), "ByteType()"),
    ],
    ids=["pandas", "spark"],
)
def test_a_type_without_missing_values_is_refused_naming_the_column(request, make, dtype):
    with pytest.raises(KeyError, match=re.escape(f"Unknown dtype '{dtype}'; dtype not supported. Column 'a b' has")):
        make(request)


@pytest.mark.parametrize("backend", ["pandas", "spark", "spark-cached"])
def test_persisted_keeps_the_working_table_at_hand_for_the_block_only(request, backend):
    from quorvel3.rowgate.gatewright import DataInterfaceFactory

    df = pd.DataFrame({"n": [1.5, 2.5, 3.5]})
    if backend.startswith("spark"):
        df = request.getfixturevalue("spark").createDataFrame(df)
    rowgate = DataInterfaceFactory().get_rowgate_from_df(df=df)
    frame = getattr(rowgate, "_df")
    if backend == "spark-cached":
        frame.persist()
    cached_before = getattr(frame, "is_cached", None)
    with rowgate.persisted() as held:
        assert held is rowgate
        if backend.startswith("spark"):
            assert frame.is_cached
    # A frame the caller cached stays cached; one cached for the block is released.
    assert getattr(frame, "is_cached", None) == cached_before
    if backend == "spark-cached":
        frame.unpersist()
