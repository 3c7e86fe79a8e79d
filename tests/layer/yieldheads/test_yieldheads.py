"""The three output heads and their base."""
import numpy as np
import pytest
import tensorflow as tf

from quorvel3.fieldkind import ColumnType
from quorvel3.layer.yieldheads.manyyield import MultiCategoricalOutput
from quorvel3.layer.yieldheads.smoothyield import ContinuousOutput
from quorvel3.layer.yieldheads.twinyield import BinaryCategoricalOutput
from quorvel3.layer.yieldheads.yieldhead import OutputLayer
from quorvel3.loss.manypenalty import FrequencyWeightedCategoricalCrossEntropy
from quorvel3.loss.squarepenalty import MeanSquaredError
from quorvel3.loss.twinpenalty import FrequencyWeightedBinaryCrossEntropy
from quorvel3.meta import BooleanMeta, CategoricalMeta


HEADS = {
    "continuous": lambda: ContinuousOutput("age", "m"),
    "categorical": lambda: MultiCategoricalOutput(4, "age", [1, 0.5, 0.25, 0.25], "m"),
    "binary": lambda: BinaryCategoricalOutput("age", "m", [0.6, 0.4]),
}


@pytest.mark.parametrize(
    "kind, width, activation",
    [("continuous", 1, "linear"), ("categorical", 4, "softmax"), ("binary", 1, "sigmoid")],
)
def test_head_names_dense_layer_and_prediction(kind, width, activation):
    head = HEADS[kind]()
    assert head.name == "age_OutputLayer"
    assert head.yieldhead.name == "age_OutputLayer"
    assert head.yieldhead.units == width
    assert head.yieldhead.activation.__name__ == activation
    out = head(tf.random.normal((32, 64)), training=True)
    assert out.shape == (32, width) and out.dtype == tf.float32
    assert [v.name.split("/")[-1] for v in head.trainable_weights] == ["kernel:0", "bias:0"]
    if kind == "categorical":
        np.testing.assert_allclose(tf.reduce_sum(out, axis=1).numpy(), 1.0, rtol=1e-5)


@pytest.mark.parametrize("kind", list(HEADS))
def test_config_holds_names_only_and_round_trips_the_names(kind):
    head = HEADS[kind]()
    config = head.get_config()
    assert config["name"] == "age_OutputLayer"
    assert config["output_name"] == "age" and config["missing_value_col"] == "m"
    assert not {"nodes", "frequencies", "__class__"} & set(config)
    if kind == "continuous":
        assert ContinuousOutput.from_config(config).get_config() == config


def test_keywords_change_nothing():
    head = ContinuousOutput("age", None, name="other", dtype="float64", trainable=False)
    assert head.name == "age_OutputLayer" and head.dtype == "float32" and head.trainable


def test_frequencies_are_the_callers_list():
    frequencies = [1, 0.5, 0.5]
    head = MultiCategoricalOutput(3, "c", frequencies, None)
    assert head.frequencies is frequencies
    assert head.loss.frequencies == frequencies
    binary = BinaryCategoricalOutput("b", None, frequencies)
    assert binary.frequencies is frequencies
    assert binary.loss.frequencies is frequencies


@pytest.mark.parametrize(
    "kind, loss_class, multiplier",
    [
        ("continuous", MeanSquaredError, 5.0),
        ("categorical", FrequencyWeightedCategoricalCrossEntropy, 3.5),
        ("binary", FrequencyWeightedBinaryCrossEntropy, 3.5),
    ],
)
def test_loss_is_new_per_read_and_per_row(kind, loss_class, multiplier):
    head = HEADS[kind]()
    first, second = head.loss, head.loss
    assert first is not second
    assert type(first) is loss_class
    assert first.multiplier == multiplier
    assert first.reduction == tf.keras.losses.Reduction.NONE
    if kind != "continuous":
        assert first.from_logits is False


def test_continuous_loss_values_per_row():
    loss = ContinuousOutput("age", None).loss
    y_true = tf.constant([[1.0], [2.0], [0.0]])
    y_pred = tf.constant([[0.0], [4.0], [0.0]])
    np.testing.assert_allclose(loss(y_true, y_pred).numpy(), [5.0, 20.0, 0.0])


def test_categorical_loss_weights_rare_slots_more():
    loss = MultiCategoricalOutput(4, "c", [1, 0.5, 0.25, 0.25], None).loss
    y_true = tf.constant([[1.0, 0, 0, 0], [0, 0, 1.0, 0]])
    y_pred = tf.constant([[0.5, 0.5, 0, 0], [0, 0.5, 0.5, 0]])
    np.testing.assert_allclose(loss(y_true, y_pred).numpy(), np.log(2) * 3.5 * np.array([1.0, 2.0]), rtol=1e-5)


def _categorical(gapprofile=None):
    return CategoricalMeta(
        name="c",
        observed_dtype=ColumnType.STRING,
        categories=["x", "y", "z"],
        frequencies=[0.5, 0.3, 0.2],
        gapprofile=gapprofile,
    )


def _boolean(gapprofile=None):
    return BooleanMeta(
        name="b",
        observed_dtype=ColumnType.BOOLEAN,
        categories=[False, True],
        frequencies=[0.6, 0.4],
        gapprofile=gapprofile,
    )


@pytest.mark.parametrize(
    "build, nodes, frequencies, missing_value_col",
    [
        (lambda gaps: _categorical(), 4, [1, 0.5, 0.3, 0.2], None),
        (lambda gaps: _categorical(gaps("c_missing")), 4, [1, 0.5, 0.3, 0.2], "c_missing"),
        (lambda gaps: _boolean(gaps("m")), 3, [1, 0.6, 0.4], "m"),
        # Slot 1 is False's whatever the order the backend listed the values in.
        (
            lambda gaps: BooleanMeta(name="b", categories=[True, False], frequencies=[0.9, 0.1]),
            3,
            [1, 0.1, 0.9],
            None,
        ),
        (lambda gaps: gaps("m"), 3, [0.8, 0.15, 0.05], None),
    ],
    ids=["categorical", "categorical-missing", "boolean-missing", "boolean-true-first", "missing-values"],
)
def test_multicategorical_from_meta(make_gapprofile, build, nodes, frequencies, missing_value_col):
    meta = build(make_gapprofile)
    head = MultiCategoricalOutput.from_meta(meta=meta)
    assert type(head) is MultiCategoricalOutput
    assert head.output_name == meta.name
    assert head.nodes == nodes and head.yieldhead.units == nodes
    assert type(head.frequencies) is list
    np.testing.assert_allclose(head.frequencies, frequencies)
    assert head.frequencies[0] == frequencies[0]
    assert head.missing_value_col == missing_value_col


def test_binary_from_meta(make_gapprofile):
    meta = _boolean()
    head = BinaryCategoricalOutput.from_meta(meta)
    assert head.yieldhead.units == 1
    assert head.frequencies is meta.frequencies
    gap = BinaryCategoricalOutput.from_meta(make_gapprofile("m"))
    np.testing.assert_allclose(gap.frequencies, [0.8, 0.15, 0.05])


def test_continuous_from_meta(sample_metas):
    head = ContinuousOutput.from_meta(sample_metas["affine-gaps"])
    assert (head.output_name, head.missing_value_col) == ("height", "height_missing_values")
    assert ContinuousOutput.from_meta(sample_metas["affine"]).missing_value_col is None


def test_from_meta_lets_meta_errors_through():
    with pytest.raises(ValueError, match="^frequencies is a required property, but has not been set yet.$"):
        MultiCategoricalOutput.from_meta(BooleanMeta(name="b", categories=[False, True]))
    with pytest.raises(ValueError, match="^categories is a required property, but has not been set yet.$"):
        MultiCategoricalOutput.from_meta(CategoricalMeta(name="c", frequencies=[0.5, 0.5]))


def test_loss_mask_marks_present_rows():
    head = ContinuousOutput("age", "m")
    target = tf.constant([[1.0, 0, 0], [0, 1.0, 0], [0, 0, 1.0], [1.0, 0, 0]])
    mask = head.get_loss_mask({"m": target, "age": tf.zeros(4)})
    assert mask.dtype == tf.float32 and mask.shape == (4,)
    np.testing.assert_array_equal(mask.numpy(), [1.0, 0.0, 0.0, 1.0])


def test_loss_mask_failures():
    with pytest.raises(ValueError) as info:
        ContinuousOutput("age", None).get_loss_mask({})
    assert str(info.value) == "Missing value column not set. Cannot get loss mask of output layer age."
    with pytest.raises(KeyError, match="'m'"):
        ContinuousOutput("age", "m").get_loss_mask({"age": tf.zeros(1)})


@pytest.mark.parametrize(
    "build, message",
    [
        (lambda: MultiCategoricalOutput(True, "c", [1, 0.5, 0.5], None), "Argument 'nodes' has incorrect type (expected int, got bool)"),
        (lambda: MultiCategoricalOutput(3, "c", (1, 0.5, 0.5), None), "Argument 'frequencies' has incorrect type (expected list, got tuple)"),
        (lambda: MultiCategoricalOutput(3, "c", [1.0], 3), "Argument 'missing_value_col' has incorrect type (expected str, got int)"),
        (lambda: ContinuousOutput(None, None), "Argument 'output_name' has incorrect type (expected str, got NoneType)"),
        (lambda: BinaryCategoricalOutput("b", None, np.array([0.5])), "Argument 'frequencies' has incorrect type (expected list, got numpy.ndarray)"),
        (lambda: ContinuousOutput("age", "m").get_loss_mask([]), "Argument 'inputs' has incorrect type (expected dict, got list)"),
    ],
    ids=["nodes-bool", "frequencies-tuple", "missing-col-int", "name-none", "frequencies-array", "loss-mask-inputs-list"],
)
def test_argument_types_are_exact(build, message):
    with pytest.raises(TypeError) as info:
        build()
    assert str(info.value) == message


def test_missing_arguments_are_refused():
    with pytest.raises(TypeError):
        ContinuousOutput("age")
    with pytest.raises(TypeError):
        MultiCategoricalOutput(3, "c", [1.0])


def test_base_operations_are_abstract():
    head = OutputLayer("x", None)
    with pytest.raises(NotImplementedError):
        head.call(tf.zeros((1, 1)))
    with pytest.raises(NotImplementedError):
        head.loss
    with pytest.raises(NotImplementedError):
        OutputLayer.from_meta(_categorical())
