import pickle
from typing import Literal

import numpy as np
import pandas as pd
import pytest
import tensorflow as tf
from pydantic import BaseModel
from pyspark import cloudpickle

from quorvel3.fieldkind import ColumnType
from quorvel3.meta import AffineMeta, BooleanMeta, MetaCollection
from quorvel3.rowgate import PandasDataInterface
from quorvel3.transformer import TransformerCollection
from quorvel3.transformer.transformers import (
    BooleanTransformer,
    CategoricalTransformer,
    MissingValueTransformer,
    PassThroughTransformer,
    QuantileTransformer,
)

BATCH_SIZE = 64


def every_kind_of_column(num_rows: int = 512, seed: int = 3) -> pd.DataFrame:
    rng = np.random.default_rng(seed)

    def with_gaps(values, share=0.2):
        return pd.Series(values).mask(rng.random(num_rows) < share)

    # A month of timestamps near 2021: fine enough for a float32 feature to carry seconds,
    # near enough to 2021 that a float32 cast of the seconds (a 128 s grid) shows.
    stamps = pd.Timestamp("2021-03-01") + pd.to_timedelta(rng.integers(0, 30 * 86400, num_rows), unit="s")
    return pd.DataFrame(
        {
            "amount": rng.lognormal(3.0, 1.0, num_rows),
            "visits": rng.poisson(20.0, num_rows),
            "row": np.arange(num_rows),
            "balance": with_gaps(rng.normal(50.0, 10.0, num_rows)),
            "segment": with_gaps(rng.choice(["north", "south", "east", "west"], num_rows)),
            "active": rng.random(num_rows) < 0.7,
            "opted in": with_gaps(rng.random(num_rows) < 0.4).astype(object),
            "signed up": with_gaps(stamps, 0.1),
            "country": ["NL"] * num_rows,
        }
    )


@pytest.fixture(scope="module")
def table():
    rowgate = PandasDataInterface(every_kind_of_column())
    profilebook = MetaCollection.from_rowgate(rowgate=rowgate)
    return rowgate, profilebook


def as_sampled(features: dict, names) -> dict:
    """What sampling hands the inverse collection: one-hot features become slot indices."""
    sampled = {}
    for name in names:
        value = features[name]
        sampled[name] = tf.argmax(value, axis=1, output_type=tf.int32) if value.shape.rank == 2 else value
    return sampled


def test_values_come_back_through_the_training_pipeline_and_sampling(table):
    rowgate, profilebook = table
    forward = TransformerCollection.from_profilebook(profilebook, inverse=False)
    inverse = TransformerCollection.from_profilebook(profilebook, inverse=True)
    raw = rowgate.get_tf_dataset(profilebook, BATCH_SIZE).take(4)
    mapped = raw.map(forward)

    walk = [meta.name for meta in profilebook.iter_feature_metas()]
    for batch, features in zip(raw, mapped):
        assert list(features) == walk
        assert all(value.dtype == tf.float32 for name, value in features.items() if name != "row")
        values = inverse(as_sampled(features, inverse.features))
        gaps = {meta.name: batch[meta.gapprofile.name].numpy() > 0 for meta in profilebook.metas if meta.gapprofile}
        for meta in profilebook.metas:
            name, original, back = meta.name, batch[meta.name].numpy(), values[meta.name].numpy()
            present = ~gaps.get(name, np.zeros(len(original), bool))
            if meta.gapprofile is not None:
                np.testing.assert_array_equal(values[meta.gapprofile.name].numpy(), batch[meta.gapprofile.name].numpy())
            assert back.dtype == original.dtype, name
            if isinstance(meta, AffineMeta) or name == "signed_up":
                span = float(np.ptp(original[present]))
                atol = 1.0 if name == "signed_up" else 1e-4 * span
                np.testing.assert_allclose(back[present], original[present], rtol=0, atol=atol, err_msg=name)
            else:
                np.testing.assert_array_equal(back[present], original[present])


def several_of_every_kind(copies: int) -> pd.DataFrame:
    """`copies` tables of every kind of column side by side, each drawn afresh, texts of other widths that
    share some categories, and numbers on grids of cents and of whole units beside the ones on none."""
    rng = np.random.default_rng(5)
    parts = [every_kind_of_column(seed=seed).add_suffix(f" {seed}") for seed in range(copies)]
    others = {
        "region": pd.Series(rng.choice(["south", "east", "up", "down", "left"], 512)).mask(rng.random(512) < 0.1),
        "weight": rng.lognormal(0, 1, 512).astype(np.float32),
        "price": np.round(rng.lognormal(3, 1, 512), 2),
        "stock": np.round(rng.lognormal(3, 1, 512)),
    }
    return pd.concat(parts + [pd.DataFrame(others)], axis=1)


def one_by_one(collection):
    """The collection's members called one after another on a batch, each on what the ones before wrote."""

    def call(batch):
        xs = dict(batch)
        for transformer in collection.transformers:
            xs.update(transformer(xs))
        return {feature: xs[feature] for t in collection.transformers for feature in t.features}

    return call


@pytest.mark.parametrize("distribution", ["normal", "uniform"])
def test_members_computed_together_give_what_they_give_one_by_one(distribution):
    rowgate = PandasDataInterface(several_of_every_kind(3))
    profilebook = MetaCollection.from_rowgate(rowgate=rowgate)
    forward = TransformerCollection.from_profilebook(profilebook, quantile_distribution=distribution)
    inverse = TransformerCollection.from_profilebook(profilebook, inverse=True, quantile_distribution=distribution)
    raw = rowgate.get_tf_dataset(profilebook, BATCH_SIZE).take(2).cache()
    for batch, together, alone in zip(raw, raw.map(forward), raw.map(one_by_one(forward))):
        assert list(together) == list(alone)
        for name, value in alone.items():
            got, want = together[name].numpy(), value.numpy()
            assert got.dtype == want.dtype and got.shape == want.shape, name
            gaps = next((t.missing_value_col for t in forward.transformers if isinstance(t, MissingValueTransformer)
                         and t.columns[0] == name), None)
            if gaps is not None:  # imputed rows are fresh draws
                flagged = batch[gaps].numpy() > 0
                assert flagged.any() and np.isfinite(got[flagged]).all()
                got, want = got[~flagged], want[~flagged]
            np.testing.assert_array_equal(got, want, err_msg=name)
        # Sampled features, with indices beyond every column's categories.
        sampled = as_sampled(alone, inverse.features)
        sampled = {name: tf.where(tf.range(BATCH_SIZE) % 7 == 0, tf.cast(99, value.dtype), value)
                   if value.dtype.is_integer else value for name, value in sampled.items()}
        together, alone = inverse(dict(sampled)), one_by_one(inverse)(dict(sampled))
        assert list(together) == list(alone)
        for name, value in alone.items():
            assert together[name].dtype == value.dtype
            np.testing.assert_array_equal(together[name].numpy(), value.numpy(), err_msg=name)


def test_the_map_grows_by_no_step_for_more_columns_of_the_same_kinds():
    """Members of one kind compute together: more such columns map in the same steps, only with more
    inputs and outputs."""

    def steps(copies):
        frame = pd.concat([every_kind_of_column().add_suffix(f" {copy}") for copy in range(copies)], axis=1)
        rowgate = PandasDataInterface(frame)
        profilebook = MetaCollection.from_rowgate(rowgate=rowgate)
        forward = TransformerCollection.from_profilebook(profilebook)
        spec = rowgate.get_tf_dataset(profilebook, BATCH_SIZE).element_spec
        graph = tf.function(forward, autograph=False).get_concrete_function(spec).graph
        return sorted(op.type for op in graph.get_operations() if op.type not in ("Placeholder", "Identity"))

    assert steps(2) == steps(4)


def test_pickles_before_and_after_use_inside_dataset_map(table):
    rowgate, profilebook = table
    # The kinds whose members hold state after a first call: lookup tables and distributions.
    some = MetaCollection([profilebook[name] for name in ("balance", "segment", "signed_up")], profilebook.num_rows)
    forward = TransformerCollection.from_profilebook(some, inverse=False)
    dataset = rowgate.get_tf_dataset(profilebook, BATCH_SIZE).take(1).cache()
    before = cloudpickle.loads(cloudpickle.dumps(forward))
    expected = next(iter(dataset.map(forward)))
    after = [pickle.loads(pickle.dumps(forward)), cloudpickle.loads(cloudpickle.dumps(forward))]
    flagged = next(iter(dataset))["balance_missing_values"].numpy() > 0
    for copy in [before, *after]:
        result = next(iter(dataset.map(copy)))
        assert [t.name for t in copy.transformers] == [t.name for t in forward.transformers]
        for name, value in expected.items():
            got, want = result[name].numpy(), value.numpy()
            if name == "balance":  # imputed rows are fresh draws
                got, want = got[~flagged], want[~flagged]
            np.testing.assert_array_equal(got, want, err_msg=name)


def test_float64_columns_are_not_cast_on_the_way_in():
    pass_through = TransformerCollection([PassThroughTransformer("t", tf.float64)])
    stamps = tf.constant([1.6e9 + 1, 1.6e9 + 3], tf.float64)
    result = next(iter(tf.data.Dataset.from_tensors({"t": stamps}).map(pass_through)))["t"]
    assert result.dtype == tf.float64 and result.numpy().tolist() == stamps.numpy().tolist()


@pytest.fixture
def small_profilebook(make_gapprofile):
    """Builds a table of a number with gaps, a flag and a row number (with gaps if asked)."""

    def build(enumerated_gaps=False):
        metas = [
            AffineMeta(name="a", observed_dtype=ColumnType.DOUBLE, quantiles=[0.0, 1.0],
                       gapprofile=make_gapprofile("a_missing_values")),
            BooleanMeta(name="b", observed_dtype=ColumnType.BOOLEAN, categories=[False, True], frequencies=[0.5, 0.5]),
            AffineMeta(name="e", observed_dtype=ColumnType.LONG, quantiles=[0.0, 99.0], intervals=[1], min_value=0,
                       gapprofile=make_gapprofile("e_missing_values") if enumerated_gaps else None),
        ]
        return MetaCollection(metas, 100)

    return build


class DeepSchema(BaseModel):
    type: Literal["DeepTableModel"] = "DeepTableModel"


class EnumerationSchema(BaseModel):
    type: Literal["EnumerationModel"] = "EnumerationModel"


def kinds(collection):
    return [(type(t).__name__, t.columns[0]) for t in collection.transformers]


@pytest.mark.parametrize("inverse", [False, True], ids=["forward", "inverse"])
def test_members_and_result_order_with_an_enumeration_override(small_profilebook, inverse):
    collection = TransformerCollection.from_profilebook(
        small_profilebook(), inverse=inverse, model_overrides=[{"columns": ["e"], "type": "EnumerationModel"}]
    )
    assert kinds(collection) == [
        ("PassThroughTransformer", "e"), ("QuantileTransformer", "a"), ("MissingValueTransformer", "a"),
        ("CategoricalTransformer", "a_missing_values"), ("BooleanTransformer", "b"),
    ]
    if not inverse:
        batch = {"a": tf.constant([0.5]), "a_missing_values": tf.constant([0]), "b": tf.constant([True]),
                 "e": tf.constant([7], tf.int64)}
        assert list(collection(batch)) == ["e", "a", "a_missing_values", "b"]


@pytest.mark.parametrize(
    "overrides, expected",
    [
        (None, ("PassThroughTransformer",)),
        ([], ("PassThroughTransformer",)),
        ([{"columns": ["b"], "type": "SamplingModel"}], ("PassThroughTransformer",)),
        ([{"columns": ["e", "a"], "type": EnumerationSchema}], ("PassThroughTransformer",)),
        ([{"columns": ["a", "e"], "type": "DeepTableModel"}], ("QuantileTransformer",)),
        ([{"columns": ["e"], "type": DeepSchema}], ("QuantileTransformer",)),
    ],
    ids=["none", "empty", "other-type", "enumeration-class", "deep-override", "deep-override-by-class"],
)
@pytest.mark.parametrize("inverse", [False, True], ids=["forward", "inverse"])
def test_an_arithmetic_sequence_passes_through_only_to_an_enumeration_model(
    small_profilebook, overrides, expected, inverse
):
    collection = TransformerCollection.from_profilebook(small_profilebook(), inverse=inverse, model_overrides=overrides)
    members = [type(t).__name__ for t in collection.transformers if t.columns[0] == "e"]
    assert tuple(members) == expected


def test_an_enumerated_column_with_gaps_gets_only_its_pass_through(small_profilebook):
    collection = TransformerCollection.from_profilebook(
        small_profilebook(enumerated_gaps=True), model_overrides=[{"columns": ["e"], "type": "EnumerationModel"}]
    )
    assert "e_missing_values" not in collection.features and kinds(collection)[0] == ("PassThroughTransformer", "e")


def test_only_the_first_column_of_an_enumeration_record_passes_through(small_profilebook):
    collection = TransformerCollection.from_profilebook(
        small_profilebook(), model_overrides=[{"columns": ["b", "e"], "type": "EnumerationModel"}]
    )
    assert kinds(collection)[0] == ("PassThroughTransformer", "b")
    assert ("PassThroughTransformer", "e") in kinds(collection)


def test_forward_and_inverse_pass_throughs_are_equal(small_profilebook):
    configs = [
        TransformerCollection.from_profilebook(small_profilebook(), inverse=inverse).get_config()["transformers"][
            "PassThroughTransformer_e"
        ]
        for inverse in (False, True)
    ]
    assert configs[0] == configs[1]


@pytest.mark.parametrize("inverse", [False, True], ids=["forward", "inverse"])
def test_config_round_trip(small_profilebook, inverse):
    collection = TransformerCollection.from_profilebook(small_profilebook(), inverse=inverse)
    config = collection.get_config()
    assert list(config) == ["__class__", "columns", "features", "transformers"]
    assert set(config["features"]) == {"a", "a_missing_values", "b", "e"}
    rebuilt = TransformerCollection.from_dict(config, inverse)
    assert [(type(t), t.name, t.inverse) for t in rebuilt.transformers] == [
        (type(t), t.name, t.inverse) for t in collection.transformers
    ]
    assert all("__class__" in member for member in config["transformers"].values())


def test_an_empty_collection():
    collection = TransformerCollection([])
    assert collection({"x": tf.constant([1])}) == {}
    assert collection.get_config() == {"__class__": "TransformerCollection", "columns": [], "features": [], "transformers": {}}


def test_a_feature_written_twice_keeps_its_first_place_and_last_value(small_profilebook):
    collection = TransformerCollection.from_profilebook(MetaCollection([small_profilebook()["a"]], 10))
    batch = {"a": tf.constant([0.5, 0.5], tf.float64), "a_missing_values": tf.constant([0, 1])}
    result = collection(batch)
    assert list(result) == ["a", "a_missing_values"]
    assert result["a"].dtype == tf.float32 and result["a_missing_values"].shape == (2, 3)


@pytest.mark.parametrize(
    "build, error, message",
    [
        (lambda book: TransformerCollection([]).call([]), TypeError,
         "Argument 'inputs' has incorrect type (expected dict, got list)"),
        (lambda book: TransformerCollection.from_dict({"__class__": "MetaCollection"}, False), AssertionError,
         "The supplied dictionary is a config for the MetaCollection class"),
        (lambda book: TransformerCollection.from_profilebook(book(), quantile_distribution=None), TypeError,
         "Argument 'quantile_distribution' has incorrect type (expected str, got NoneType)"),
        (lambda book: TransformerCollection.from_profilebook(book(), model_overrides=()), TypeError,
         "Argument 'model_overrides' has incorrect type (expected list, got tuple)"),
        (lambda book: TransformerCollection.from_profilebook(book(), model_overrides=[{"columns": ["e"]}]),
         KeyError, "'type'"),
        (lambda book: TransformerCollection.from_profilebook(
            book(), model_overrides=[{"columns": [], "type": "EnumerationModel"}]), IndexError, ""),
        (lambda book: TransformerCollection.from_profilebook(
            book(), model_overrides=[{"columns": ["zz"], "type": "EnumerationModel"}]), KeyError, "'zz'"),
    ],
    ids=["inputs-not-dict", "other-class", "distribution-not-str", "overrides-not-list", "record-without-type",
         "enumeration-without-columns", "unknown-column"],
)
def test_errors(small_profilebook, build, error, message):
    with pytest.raises(error) as info:
        build(small_profilebook)
    assert str(info.value).startswith(message)
