import datetime as dt
import pickle

import numpy as np
import pandas as pd
import pytest
from pyspark.sql.types import LongType, StringType

from quorvel3.mask import (
    CryptographicHashingMask,
    DateShiftMask,
    DeterministicEncryptionMask,
    FormatPreservingEncryptionMask,
    FormatPreservingHashingMask,
    Mask,
    NullMask,
    RedactionMask,
    ReplacementMask,
)
from quorvel3.mask.mask import factorize


class Recorder(Mask):
    """Records what reaches the per-value function."""

    @property
    def ps_output_type(self):
        return StringType()

    @property
    def pd_output_type(self):
        return object

    def _mask(self, val, *args):
        return f"{type(val).__name__}:{val}"


class Appender(Mask):
    """Keeps the column's type; appends a letter, and removes it again."""

    @property
    def ps_output_type(self):
        return None

    @property
    def pd_output_type(self):
        return None

    def _mask(self, val, *args):
        return val + "x"

    def _inverse_mask(self, val, *args):
        return val[:-1]


def test_type_tag_and_subclasses():
    assert NullMask(columns=["a"]).type == "NullMask"
    assert Mask.__fields__["type"].default == "Mask"
    assert NullMask(columns=["a"], type="Other").type == "Other"
    assert Recorder in Mask.get_subclasses()
    with pytest.raises(TypeError, match="abstract"):
        Mask(columns=["a"])


def test_undeclared_field_is_refused():
    with pytest.raises(ValueError, match="extra fields not permitted"):
        CryptographicHashingMask(columns=["a"], sead="x" * 32)


def test_empty_columns_return_argument_unchanged():
    thing = object()
    assert Recorder(columns=[]).transform(thing) is thing


def test_unsupported_data_type():
    with pytest.raises(NotImplementedError) as error:
        Recorder(columns=["a"]).transform([1])
    assert str(error.value).startswith("Data type <class 'list'> not supported.")
    assert str(error.value).endswith("\n" + " " * 24 + "DataFrames are supported.")


def test_column_argument_must_be_str():
    frame = pd.DataFrame({"a": ["x"]})
    with pytest.raises(TypeError, match="Argument 'col' has incorrect type"):
        Recorder(columns=["a"])._transform_pandas(data=frame, col=np.str_("a"))


def test_each_value_reaches_the_mask_in_its_column_type():
    # Row by row, the frame's common float type would turn 42 into "42.0".
    frame = pd.DataFrame({"i": [42, 2**53 + 1], "f": [1.5, 2.0]})
    masked = Recorder(columns=["i", "f"]).transform(frame)
    assert masked["i"].tolist() == ["int:42", f"int:{2**53 + 1}"]
    assert masked["f"].tolist() == ["float:1.5", "float:2.0"]
    assert masked is not frame and frame["i"].tolist() == [42, 2**53 + 1]


@pytest.mark.parametrize("missing", [None, np.nan, pd.NaT, pd.NA], ids=["None", "NaN", "NaT", "NA"])
def test_missing_values_pass_through_as_none(missing):
    frame = pd.DataFrame({"a": pd.Series(["x", missing], dtype=object)})
    assert Recorder(columns=["a"]).transform(frame)["a"].tolist() == ["str:x", None]


def test_text_output_keeps_missing_values_missing():
    frame = pd.DataFrame({"a": ["None", None]})
    masked = CryptographicHashingMask(columns=["a"], seed="s" * 32).transform(frame)
    assert masked["a"].dtype == object
    assert masked["a"].iloc[1] is None and len(masked["a"].iloc[0]) == 64


def test_column_listed_twice_is_masked_twice(spark, spark_rows):
    frame = pd.DataFrame({"a": ["p"]})
    mask = Appender(columns=["a", "a"])
    assert mask.transform(frame)["a"].tolist() == ["pxx"]
    assert spark_rows(mask.transform(spark.createDataFrame(frame))) == [("pxx",)]


@pytest.mark.parametrize(
    "values, once_per_distinct",
    [
        (pd.Series([0.0, -0.0, 1.5, 0.0]), True),
        (pd.Series([1, 2, 1], dtype="Int64"), True),
        (pd.Series(["b", "a", "b"]), True),
        (pd.Series([dt.date(2024, 1, 1), dt.date(2024, 1, 1)]), True),
        (pd.Series(pd.to_datetime(["2024-01-01", "2024-01-01"])), True),
        (pd.Series(["a", "a\x00", "a\x00b", "", "\x00", "a"]), True),
        (pd.Series(["a", "a\x00"], dtype="string"), True),
        (pd.Series([b"a", b"a\x00", b"a"]), True),
        (pd.Series([1, 1.0, True, "1"], dtype=object), False),
    ],
    ids=["signed-zeros", "nullable-int", "strings", "dates", "timestamps", "nul-texts", "nul-string-dtype",
         "nul-bytes", "mixed-objects"],
)
def test_once_per_distinct_value_matches_value_by_value(values, once_per_distinct):
    factors = factorize(values)
    assert (factors is not None) == once_per_distinct
    if factors is not None:
        codes, uniques = factors
        assert [repr(uniques[code]) for code in codes] == [repr(val) for val in values]


def test_spark_refers_to_columns_by_exact_name(spark, spark_rows):
    frame = spark.createDataFrame([("x", 1)], "`a.b` string, `c``d` long")
    masked = Recorder(columns=["a.b", "c`d"]).transform(frame)
    assert masked.columns == ["a.b", "c`d"]
    assert spark_rows(masked) == [("str:x", "int:1")]


def test_spark_integers_stay_exact_beside_nulls(spark, spark_rows):
    # Arrow hands a nullable integer column to pandas as floats: 2**53 + 1 would round.
    frame = spark.createDataFrame([(2**53 + 1,), (None,)], "i long")
    masked = Recorder(columns=["i"]).transform(frame)
    assert spark_rows(masked) == [(f"int:{2**53 + 1}",), (None,)]


def test_spark_masks_all_columns_in_one_projection(spark, spark_rows):
    frame = spark.createDataFrame([("x", "y", 1)], "a string, b string, c long")
    masked = Appender(columns=["a", "b"]).transform(frame)
    plan = masked._jdf.queryExecution().analyzed().toString()
    assert plan.count("Project") == 1
    assert masked.schema == frame.schema
    assert spark_rows(masked) == [("xx", "yx", 1)]


def test_spark_keeps_output_type_of_column(spark, spark_rows):
    frame = spark.createDataFrame([(1,), (None,)], "i long")
    masked = NullMask(columns=["i"]).transform(frame)
    assert masked.schema["i"].dataType == LongType()
    assert spark_rows(masked) == [(None,), (None,)]


def test_not_invertible(spark):
    frame = pd.DataFrame({"a": ["x", None]})
    mask = RedactionMask(columns=["a"])
    with pytest.raises(NotImplementedError, match="This mask is not invertible."):
        mask.inverse_transform(frame)
    assert mask.inverse_transform(pd.DataFrame({"a": [None, None]}))["a"].tolist() == [None, None]
    unmasked = mask.inverse_transform(spark.createDataFrame(frame))  # lazy: fails when evaluated
    with pytest.raises(Exception, match="This mask is not invertible."):
        unmasked.collect()


def test_round_trip_and_pickle(spark, spark_rows):
    mask = Appender(columns=["a"])
    assert pickle.loads(pickle.dumps(mask)) == mask
    frame = spark.createDataFrame([("p",), (None,)], "a string")
    assert spark_rows(mask.inverse_transform(mask.transform(frame))) == [("p",), (None,)]


# Texts that differ only after a NUL: a hash table reading C strings would merge them.
AFTER_NUL = ["a", "a\x00", "a\x00b", "\x00", "", "b", "a\x00"]
NUL_MASKS = {
    "hmac": CryptographicHashingMask(columns=["s"], seed="s" * 32),
    "redaction": RedactionMask(columns=["s"], portion=0.5, replacement_value="*"),
    "replacement": ReplacementMask(columns=["s"], pattern="\x00", replacement_value="<NUL>"),
    "null": NullMask(columns=["s"]),
    "date-shift-entity": DateShiftMask(columns=["d"], maintain_diff=True, entity_col="s", seed=5,
                                       lower_bound_days=-1000, upper_bound_days=1000),
}
ENCRYPTION = DeterministicEncryptionMask(columns=["s"], key="k" * 32)


@pytest.mark.parametrize(
    "mask, texts",
    [(mask, AFTER_NUL) for mask in NUL_MASKS.values()] + [(ENCRYPTION, [text for text in AFTER_NUL if text])],
    ids=list(NUL_MASKS) + ["encryption"],
)
def test_texts_differing_after_a_nul_stay_distinct(mask, texts, spark):
    frame = pd.DataFrame({"s": texts, "d": [dt.date(2024, 1, 1)] * len(texts)})
    col = mask.columns[0]
    expected = [mask._mask(row[col], *[row[c] for c in mask.exogenous_cols]) for _, row in frame.iterrows()]
    assert mask.transform(frame)[col].tolist() == expected
    spark_frame = spark.createDataFrame(frame, "s string, d date")
    assert [row[col] for row in mask.transform(spark_frame).collect()] == expected


def test_encryption_round_trips_texts_differing_after_a_nul(spark, spark_rows):
    mask = ENCRYPTION
    values = ["a", "a\x00", "a\x00b", "\x00", "b"]
    frame = pd.DataFrame({"s": values})
    masked = mask.transform(frame)
    assert masked["s"].nunique() == len(values)
    assert mask.inverse_transform(masked)["s"].tolist() == values
    spark_masked = mask.transform(spark.createDataFrame(frame))
    assert [row[0] for row in spark_rows(mask.inverse_transform(spark_masked))] == values


def test_hmac_gives_texts_differing_after_a_nul_their_own_digests():
    digests = NUL_MASKS["hmac"].transform(pd.DataFrame({"s": AFTER_NUL}))["s"]
    assert digests.nunique() == len(set(AFTER_NUL))


@pytest.mark.parametrize(
    "mask",
    [
        FormatPreservingEncryptionMask(columns=["s"], key="EF4359D8D580AA4F7F036D6F04FC6A94", tweak="D8E7920AFA330A"),
        FormatPreservingHashingMask(columns=["s"], salt="x" * 32),
    ],
    ids=["encryption", "hashing"],
)
@pytest.mark.parametrize("backend", ["pandas", "spark"])
def test_format_preserving_masks_refuse_a_nul(mask, backend, spark):
    # "ab\x00" first met beside its twin "ab": it must be refused, not given the twin's output.
    frame = pd.DataFrame({"s": ["ab", "ab\x00"]})
    message = "Value ab\x00 contains characters not in alphabet"
    if backend == "pandas":
        with pytest.raises(ValueError, match=message):
            mask.transform(frame)
    else:
        with pytest.raises(Exception, match=message):
            mask.transform(spark.createDataFrame(frame)).collect()
