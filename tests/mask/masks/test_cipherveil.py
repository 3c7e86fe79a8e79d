import pandas as pd
import pytest
from pydantic import ValidationError
from pyspark.sql.types import StringType

from quorvel3.mask import DeterministicEncryptionMask

KEY = "k" * 32
TWEAK = "t" * 16


@pytest.mark.parametrize(
    "key, tweak, val, stored",
    [
        (KEY, None, "zoë", "vHB4jw==WoFQX2BRzEHElahMHt7Smw=="),
        (KEY, TWEAK, "secret", "hemqDM2nrDBHEipx7C3x086egrFmmg==+8OyvpRXa9UII6Im8lJM2g=="),
        ("k" * 64, None, "a text longer than one block", "6PBzOOBl4J322Mew0ccj5XmJGB/1IdXNWPhmrg==vjph+Yjw+1EfLXz+LiphhQ=="),
    ],
    ids=["aes128", "aes128-tweak", "aes256-two-blocks"],
)
def test_stored_texts_stay_the_same(key, tweak, val, stored):
    # Saved masked tables must stay decryptable by later versions: these texts are fixed.
    mask = DeterministicEncryptionMask(columns=["a"], key=key, tweak=tweak)
    assert mask._mask(val) == stored and mask._mask_values([val]) == [stored]
    assert mask._inverse_mask(stored) == val and mask._inverse_mask_values([stored]) == [val]


def test_masked_text_is_ciphertext_then_tag():
    mask = DeterministicEncryptionMask(columns=["a"], key=KEY)
    assert len(mask._mask("a")) == 28
    assert len(DeterministicEncryptionMask(columns=["a"], key=KEY, tweak=TWEAK)._mask("abc")) == 52
    assert mask._mask("same") == mask._mask("same") != mask._mask("other")
    assert mask._mask("a")[-2:] == "=="


def test_round_trip_on_pandas_and_spark(spark, spark_rows):
    mask = DeterministicEncryptionMask(columns=["a"], key=KEY, tweak=TWEAK)
    frame = pd.DataFrame({"a": ["zoë", None, "x", "zoë"]})
    masked = mask.transform(frame)
    assert masked["a"].dtype == object and masked["a"].iloc[1] is None
    assert masked["a"].iloc[0] == masked["a"].iloc[3]
    assert mask.inverse_transform(masked).equals(frame)
    spark_masked = mask.transform(spark.createDataFrame(frame))
    assert spark_masked.schema["a"].dataType == StringType()
    assert [row[0] for row in spark_rows(spark_masked)] == masked["a"].tolist()
    assert spark_rows(mask.inverse_transform(spark_masked)) == [("zoë",), (None,), ("x",), ("zoë",)]


@pytest.mark.parametrize(
    "val, message",
    [("", "Value must be at least 1 characters long, got $"), (5, "Value must be a string, got 5")],
    ids=["empty", "integer"],
)
def test_refused_values(val, message):
    with pytest.raises(ValueError, match=message):
        DeterministicEncryptionMask(columns=["a"], key=KEY)._mask(val)


@pytest.mark.parametrize(
    "tweak, valid",
    [("t" * 16, True), ("t" * 15, False), ("t" * 17, False), ("é" * 8, True), ("", False)],
    ids=["16-ascii", "15", "17", "8-two-byte", "empty"],
)
def test_tweak_is_16_bytes(tweak, valid):
    if valid:
        DeterministicEncryptionMask(columns=["a"], key=KEY, tweak=tweak)
    else:
        with pytest.raises(ValidationError, match="Tweak must be 16 bytes long."):
            DeterministicEncryptionMask(columns=["a"], key=KEY, tweak=tweak)


@pytest.mark.parametrize("key", ["k" * 16, "k" * 33, "é" * 8], ids=["16-bytes", "33-bytes", "8-chars-16-bytes"])
def test_a_key_of_another_length_is_refused_when_the_mask_is_built(key):
    with pytest.raises(ValidationError, match=f"got {len(key.encode())} bytes") as error:
        DeterministicEncryptionMask(columns=["a"], key=key)
    assert key not in str(error.value)
    DeterministicEncryptionMask(columns=["a"], key="é" * 16)  # 32 bytes in UTF-8


def test_altered_tag_is_refused():
    mask = DeterministicEncryptionMask(columns=["a"], key=KEY)
    masked = mask._mask("secret")
    position = len(masked) - 24
    altered = masked[:position] + ("B" if masked[position] == "A" else "A") + masked[position + 1:]
    with pytest.raises(ValueError):
        mask._inverse_mask(altered)


def test_unmasking_checks_the_tweak():
    masked = DeterministicEncryptionMask(columns=["a"], key=KEY, tweak=TWEAK)._mask("secret")
    with pytest.raises(ValueError, match="was not made with this mask's tweak"):
        DeterministicEncryptionMask(columns=["a"], key=KEY, tweak="u" * 16)._inverse_mask(masked)
    untweaked = DeterministicEncryptionMask(columns=["a"], key=KEY)._mask("a longer secret text")
    with pytest.raises(ValueError, match="was not made with this mask's tweak"):
        DeterministicEncryptionMask(columns=["a"], key=KEY, tweak=TWEAK)._inverse_mask(untweaked)


def test_secrets_stay_out_of_printed_forms():
    mask = DeterministicEncryptionMask(columns=["a"], key=KEY, tweak=TWEAK)
    for text in (repr(mask), str(mask)):
        assert KEY not in text and TWEAK not in text
    assert mask.dict()["key"] == KEY  # the record keeps what unmasking needs


@pytest.mark.parametrize("key", ["k" * 32, "k" * 48, "k" * 64], ids=["aes128", "aes192", "aes256"])
@pytest.mark.parametrize("tweak", [None, TWEAK], ids=["no-tweak", "tweak"])
def test_many_values_at_once_match_the_library_value_by_value(key, tweak):
    mask = DeterministicEncryptionMask(columns=["a"], key=key, tweak=tweak)
    values = ["x" * n for n in range(1, 40)] + ["zoë", "€" * 7]
    masked = mask._mask_values(values)
    assert masked == [mask._mask(val) for val in values]
    assert mask._inverse_mask_values(masked) == values
    assert [mask._inverse_mask(val) for val in masked] == values


def test_many_values_at_once_refuse_an_altered_text():
    mask = DeterministicEncryptionMask(columns=["a"], key=KEY)
    masked = mask._mask("a secret of some length")
    with pytest.raises(ValueError, match="MAC check failed"):
        mask._inverse_mask_values([("B" if masked[0] == "A" else "A") + masked[1:]])
    with pytest.raises(ValueError):
        DeterministicEncryptionMask(columns=["a"], key="k" * 16)._mask_values(["x"])
