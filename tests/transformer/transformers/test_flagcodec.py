import pytest
import tensorflow as tf

from quorvel3.fieldkind import ColumnType
from quorvel3.meta import BooleanMeta
from quorvel3.transformer.transformers.flagcodec import BooleanTransformer
from quorvel3.transformer.transformers.labelcodec import CategoricalTransformer


@pytest.mark.parametrize(
    "codes, expected",
    [(None, [[0, 0, 1], [0, 1, 0]]), ([0, 1], [[0, 0, 1], [1, 0, 0]]), ([2, 0], [[1, 0, 0], [0, 1, 0]])],
    ids=["no-gaps", "second-missing", "first-missing"],
)
def test_forward_one_hot(map_in_graph, codes, expected):
    transformer = BooleanTransformer("b", False, tf.bool, missing_value_col=None if codes is None else "m")
    batch = {"b": tf.constant([True, False])}
    if codes is not None:
        batch["m"] = tf.constant(codes)
    result = map_in_graph(transformer, batch)
    assert result["b"].tolist() == expected and result["b"].dtype == "float32"


def test_inverse_indices_to_booleans():
    transformer = BooleanTransformer("b", True, tf.bool)
    assert transformer({"b": tf.constant([1, 2, 2])})["b"].numpy().tolist() == [False, True, True]


def test_from_meta_and_config_round_trip(make_gapprofile):
    meta = BooleanMeta(
        name="b", observed_dtype=ColumnType.BOOLEAN, categories=[False, True], frequencies=[0.5, 0.5],
        gapprofile=make_gapprofile("b_missing_values"),
    )
    transformer = BooleanTransformer.from_meta(meta, False)
    assert (transformer.dtype, transformer.missing_value_col) == ("bool", "b_missing_values")
    for inverse in (False, True):
        rebuilt = BooleanTransformer.from_dict(transformer.get_config(), inverse)
        assert (rebuilt.name, rebuilt.dtype, rebuilt.missing_value_col, rebuilt.inverse) == (
            "BooleanTransformer_b", "bool", "b_missing_values", inverse
        )
    plain = BooleanTransformer.from_dict(BooleanTransformer("b", False, tf.bool).get_config(), False)
    assert plain.missing_value_col is None


@pytest.mark.parametrize(
    "build, error, message",
    [
        (lambda: BooleanTransformer("b", False, tf.bool, missing_value_col=b"m"), TypeError,
         "Argument 'missing_value_col' has incorrect type (expected str, got bytes)"),
        (lambda: BooleanTransformer.from_dict(CategoricalTransformer("b", False, [1], tf.int32).get_config(), False),
         AssertionError, "The supplied dictionary is a config for the CategoricalTransformer class"),
        (lambda: BooleanTransformer("b", False, tf.bool, missing_value_col="m").call({"b": tf.constant([True])}),
         KeyError, "'m'"),
    ],
    ids=["missing-value-col-not-str", "other-class", "missing-codes"],
)
def test_errors(build, error, message):
    with pytest.raises(error) as info:
        build()
    assert str(info.value).startswith(message)


@pytest.mark.parametrize("inverse", [False, True], ids=["forward", "inverse"])
def test_a_group_gives_what_its_members_give_one_by_one(together_and_alone, inverse):
    members = [BooleanTransformer(f"b{i}", inverse, tf.bool, missing_value_col=gaps) for i, gaps in enumerate(["m0", None, "m2"])]
    values = [1, 2, 2, 1] if inverse else [True, False, True, False]
    batch = {f"b{i}": tf.constant(values[i:] + values[:i]) for i in range(3)}
    if not inverse:
        batch.update({"m0": tf.constant([0, 1, 0, 2]), "m2": tf.constant([2, 0, 0, 1])})
    together, alone = together_and_alone(members, batch, in_graph=not inverse)
    assert list(together) == list(alone) == ["b0", "b1", "b2"]
    for name, value in alone.items():
        assert together[name].dtype == value.dtype and together[name].tolist() == value.tolist(), name
