import numpy as np
import pytest
import tensorflow as tf

from quorvel3.fieldkind import ColumnType
from quorvel3.meta import CategoricalMeta
from quorvel3.transformer.transformers.labelcodec import CategoricalTransformer

COLOURS = ["red", "green", "blue"]


def colours(inverse=False, missing_value_col=None):
    return CategoricalTransformer("colour", inverse, COLOURS, tf.string, missing_value_col)


@pytest.mark.parametrize(
    "transformer, batch, expected",
    [
        (colours(), {"colour": ["green", "purple"]}, [[0, 0, 1, 0], [1, 0, 0, 0]]),
        (colours(missing_value_col="m"), {"colour": ["red", "red"], "m": [2, 0]}, [[1, 0, 0, 0], [0, 1, 0, 0]]),
        (CategoricalTransformer("n", False, [10, 20], tf.int64), {"n": tf.constant([20, 30], tf.int64)},
         [[0, 0, 1], [1, 0, 0]]),
        (CategoricalTransformer("m", False, [1, 2], tf.int32), {"m": [0, 1, 2]}, [[1, 0, 0], [0, 1, 0], [0, 0, 1]]),
    ],
    ids=["strings", "missing-rows-to-slot-0", "int64", "missing-value-codes"],
)
def test_forward_one_hot(map_in_graph, transformer, batch, expected):
    batch = {name: tf.constant(values) for name, values in batch.items()}
    result = map_in_graph(transformer, batch)
    assert result[transformer.columns[0]].tolist() == expected
    assert result[transformer.columns[0]].dtype == "float32"


@pytest.mark.parametrize(
    "transformer, indices, expected",
    [
        (colours(inverse=True), tf.constant([3, 1, 0, 4]), [b"blue", b"red", "\ufffd".encode(), "\ufffd".encode()]),
        (CategoricalTransformer("n", True, [10, 20], tf.int64), tf.constant([2, 0], tf.int64), [20, 0]),
        (CategoricalTransformer("m", True, [1, 2], tf.int32), tf.constant([0, 2]), [0, 2]),
    ],
    ids=["strings", "int64", "missing-value-codes"],
)
def test_inverse_lookup(transformer, indices, expected):
    name = transformer.columns[0]
    assert transformer({name: indices})[name].numpy().tolist() == expected


@pytest.mark.parametrize(
    "storage, dtype",
    [(ColumnType.STRING, "string"), (ColumnType.INTEGER, "int32"), (ColumnType.DATE, "int64"),
     (ColumnType.LONG, "int64"), (ColumnType.DOUBLE, "int32")],
    ids=lambda v: getattr(v, "name", v),
)
def test_from_meta_dtype(storage, dtype):
    categories = ["a", "b"] if storage == ColumnType.STRING else [1, 2]
    meta = CategoricalMeta(name="c", observed_dtype=storage, categories=categories, frequencies=[0.5, 0.5])
    assert CategoricalTransformer.from_meta(meta, False).dtype == dtype


def test_from_meta_of_a_missing_value_meta_and_of_a_column_with_gaps(make_gapprofile):
    gaps = make_gapprofile("colour_missing_values")
    transformer = CategoricalTransformer.from_meta(gaps, False)
    assert (transformer.dtype, transformer.categories, transformer.missing_value_col) == ("int32", [1, 2], None)
    meta = CategoricalMeta(
        name="colour", observed_dtype=ColumnType.STRING, categories=COLOURS, frequencies=[0.2, 0.3, 0.5], gapprofile=gaps
    )
    assert CategoricalTransformer.from_meta(meta, True).missing_value_col == "colour_missing_values"


@pytest.mark.parametrize("inverse", [False, True], ids=["forward", "inverse"])
def test_config_round_trip(inverse):
    transformer = colours(inverse, "m")
    config = transformer.get_config()
    assert (config["categories"], config["missing_value_col"], config["dtype"]) == (COLOURS, "m", "string")
    rebuilt = CategoricalTransformer.from_dict(config, inverse)
    assert (rebuilt.name, rebuilt.categories, rebuilt.inverse) == ("CategoricalTransformer_colour", COLOURS, inverse)
    indices = tf.constant([2]) if inverse else tf.constant(["green"])
    assert rebuilt({"colour": indices, "m": tf.constant([0])})["colour"].numpy().tolist() == (
        [b"green"] if inverse else [[0, 0, 1, 0]]
    )


def test_one_transformer_serves_several_pipelines_and_eager_calls(map_in_graph):
    transformer = colours()
    batch = {"colour": tf.constant(["blue"])}
    first = map_in_graph(transformer, batch)["colour"]
    second = map_in_graph(transformer, batch)["colour"]
    assert first.tolist() == second.tolist() == transformer(dict(batch))["colour"].numpy().tolist()


@pytest.mark.parametrize(
    "build, error, message",
    [
        (lambda: CategoricalTransformer("c", False, COLOURS, tf.string, missing_value_col=1), TypeError,
         "Argument 'missing_value_col' has incorrect type (expected str, got int)"),
        (lambda: colours().call({"colour": tf.constant(["red"])}), AssertionError,
         "<class 'quorvel3.transformer.transformers.labelcodec.CategoricalTransformer'> object is being called "
         "but has not yet been fit."),
        (lambda: CategoricalTransformer.from_dict({"col": "c"}, False), KeyError, "'categories'"),
        (lambda: CategoricalTransformer.from_dict([], False), TypeError,
         "Argument 'd' has incorrect type (expected dict, got list)"),
    ],
    ids=["missing-value-col-not-str", "called-before-build", "missing-key", "d-not-dict"],
)
def test_errors(build, error, message):
    with pytest.raises(error) as info:
        build()
    assert str(info.value).startswith(message)


@pytest.mark.parametrize("inverse", [False, True], ids=["forward", "inverse"])
def test_categories_that_are_their_own_indices_agree_with_the_table(inverse):
    codes = {"m": tf.constant([0, 1, 2, 3, -1, 4])}
    fast = CategoricalTransformer("m", inverse, [1, 2, 3], tf.int32)
    table = CategoricalTransformer("m", inverse, [1, 2, 3], tf.int32)
    object.__setattr__(table, "_own_indices", False)  # the lookup-table rule
    assert fast(dict(codes))["m"].numpy().tolist() == table(dict(codes))["m"].numpy().tolist()
    assert fast.table is None and table.table is not None


@pytest.mark.parametrize(
    "dtype, categories, values",
    [
        # Shared categories, of other indices in each member.
        (tf.string, [COLOURS, ["blue", "black", "red", "white", "grey"], ["red"]],
         ["red", "blue", "purple", "grey", "black", "green", ""]),
        (tf.int64, [[10, 20], [20, 30, 40], [5]], [10, 20, 30, 40, 5, 99, -10]),
        (tf.int32, [[7, 8, 9], [9, 10], [0]], [7, 8, 9, 10, 0, -1, 2**31 - 1]),
        (tf.int32, [[1, 2], [1, 2, 3], [1]], [0, 1, 2, 3, 4, -1, 2**31 - 1]),
    ],
    ids=["strings", "int64", "int32", "own-indices"],
)
@pytest.mark.parametrize("inverse", [False, True], ids=["forward", "inverse"])
def test_a_group_gives_what_its_members_give_one_by_one(together_and_alone, dtype, categories, values, inverse):
    members = [
        CategoricalTransformer(f"c{i}", inverse, own, dtype, missing_value_col=None if i == 1 else f"c{i}_missing")
        for i, own in enumerate(categories)
    ]
    assert len({member.group_key for member in members}) == 1
    if inverse:
        # Indices beyond every member's categories, and beyond the group's widest.
        indices = [0, 1, 2, 3, 4, 5, 6, -1, -7, 2**31 - 1]
        index_dtype = tf.int64 if dtype == tf.int64 else tf.int32
        batch = {member.columns[0]: tf.constant(indices, index_dtype) for member in members}
    else:
        batch = {member.columns[0]: tf.constant(values, dtype) for member in members}
        codes = [0, 1, 0, 2, 0, 0, 1]
        batch.update({f"c{i}_missing": tf.constant(codes[i:] + codes[:i]) for i in (0, 2)})
    together, alone = together_and_alone(members, batch, in_graph=not inverse)
    assert sorted(together) == sorted(alone) == [member.columns[0] for member in members]
    for name, value in alone.items():
        assert together[name].dtype == value.dtype
        np.testing.assert_array_equal(together[name], value, err_msg=name)
