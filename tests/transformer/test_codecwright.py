import pytest

from quorvel3.fieldkind import ColumnType
from quorvel3.meta import AffineMeta, BooleanMeta, CategoricalMeta, ConstantMeta, DatetimeMeta
from quorvel3.transformer.codecwright import TransformerFactory
from quorvel3.transformer.transformers import (
    BooleanTransformer,
    CategoricalTransformer,
    ConstantTransformer,
    DatetimeTransformer,
    MissingValueTransformer,
    PassThroughTransformer,
    QuantileTransformer,
)


def affine(intervals=None, gapprofile=None):
    return AffineMeta(
        name="x", observed_dtype=ColumnType.LONG, quantiles=[0.0, 9.0], intervals=intervals, gapprofile=gapprofile
    )


def stamp(gapprofile=None):
    def part(name, categories):
        return CategoricalMeta(name=name, observed_dtype=ColumnType.INTEGER, categories=categories,
                               frequencies=[1 / len(categories)] * len(categories))

    return DatetimeMeta(
        name="ts", observed_dtype=ColumnType.DATETIME,
        unix_meta=AffineMeta(name="ts", observed_dtype=ColumnType.DOUBLE, quantiles=[0.0, 1e9]),
        dow_meta=part("ts_dow", [0, 1]), day_meta=part("ts_day", [1, 2]), month_meta=part("ts_month", [1, 2]),
        year_meta=part("ts_year", [1990, 2000]), gapprofile=gapprofile,
    )


@pytest.mark.parametrize(
    "build, classes",
    [
        (lambda gaps: affine([1]), [PassThroughTransformer]),
        (lambda gaps: affine([1], gaps("x_missing_values")), [QuantileTransformer, MissingValueTransformer]),
        (lambda gaps: affine(None), [QuantileTransformer]),
        (lambda gaps: affine([1, 2]), [QuantileTransformer]),
        (lambda gaps: stamp(gaps("ts_missing_values")), [DatetimeTransformer]),
        (lambda gaps: BooleanMeta(name="b", observed_dtype=ColumnType.BOOLEAN, categories=[False, True],
                                  frequencies=[0.5, 0.5]),
         [BooleanTransformer]),
        (lambda gaps: CategoricalMeta(name="c", observed_dtype=ColumnType.STRING, categories=["a", "b"],
                                      frequencies=[0.5, 0.5]),
         [CategoricalTransformer]),
        (lambda gaps: gaps("x_missing_values"), [CategoricalTransformer]),
        (lambda gaps: ConstantMeta(name="k", observed_dtype=ColumnType.STRING, categories=["x"]), [ConstantTransformer]),
    ],
    ids=["one-interval", "one-interval-with-gaps", "no-intervals", "two-intervals", "datetime-with-gaps", "boolean",
         "categorical", "missing-values", "constant"],
)
@pytest.mark.parametrize("inverse", [False, True], ids=["forward", "inverse"])
def test_meta_kinds(make_gapprofile, build, classes, inverse):
    transformers = TransformerFactory("normal").get_transformer(build(make_gapprofile), inverse)
    assert [type(t) for t in transformers] == classes
    assert all(t.inverse == (inverse and not isinstance(t, PassThroughTransformer)) for t in transformers)


def test_missing_value_transformer_shares_the_quantile_distribution(make_gapprofile):
    meta = affine(gapprofile=make_gapprofile("x_missing_values"))
    quantile, imputer = TransformerFactory("uniform").get_transformer(meta, False)
    assert imputer.sampling_distribution is quantile.distribution and quantile._output_distribution == "uniform"


def test_datetime_keeps_the_normal_output_under_uniform():
    (transformer,) = TransformerFactory("uniform").get_transformer(stamp(), False)
    assert transformer.sub_transformers[0]._output_distribution == "normal"


def test_column_owned_by_another_model_is_never_passed_through():
    factory = TransformerFactory("normal")
    assert [type(t) for t in factory.get_transformer(affine([1]), True, pass_through=False)] == [QuantileTransformer]


def test_each_call_builds_new_transformers():
    factory = TransformerFactory("normal")
    assert factory.get_transformer(affine(), False)[0] is not factory.get_transformer(affine(), False)[0]


@pytest.mark.parametrize(
    "build, error, message",
    [
        (lambda: TransformerFactory(None), TypeError,
         "Argument 'quantile_distribution' has incorrect type (expected str, got NoneType)"),
        (lambda: TransformerFactory("normal").get_transformer(None, False), NotImplementedError,
         "Unrecognized meta type NoneType"),
        (lambda: TransformerFactory("Normal").get_transformer(affine(), False), NotImplementedError,
         "Normal not recognised."),
    ],
    ids=["distribution-not-str", "not-a-meta", "unknown-distribution"],
)
def test_errors(build, error, message):
    with pytest.raises(error) as info:
        build()
    assert str(info.value).startswith(message)
