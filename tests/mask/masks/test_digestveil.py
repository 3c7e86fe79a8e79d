import hmac
import re

import pandas as pd
import pytest
from pydantic import ValidationError

from quorvel3.mask import CryptographicHashingMask

SEED = "s" * 32


def digest(text: str) -> str:
    return hmac.new(SEED.encode(), text.encode(), "sha256").hexdigest()


def test_digests_are_keyed_sha256_of_the_text():
    mask = CryptographicHashingMask(columns=["a"], seed=SEED)
    assert mask._mask("") == digest("") and re.fullmatch("[0-9a-f]{64}", mask._mask("x"))
    assert mask._mask(42) == mask._mask("42") == digest("42")
    assert mask._mask(42.0) == digest("42.0")


@pytest.mark.parametrize(
    "val, stored",
    [
        ("x", "ce776111772cf6ee29bff24c009544a2b0ed778cb5841c0015f321e6226d0e84"),
        (42, "c0710264512b5f7658aa2c75da11f9cf7b1a67cfa2f10c722a562008805d5457"),
        (1.5, "b3dd39a16001835b1fe8ab3ee2902590430f7d7f89cb83ec0675f24920950b84"),
    ],
    ids=["text", "integer", "float"],
)
def test_stored_digests_stay_the_same(val, stored):
    # Digests join tables masked at different times: they must not change between versions.
    mask = CryptographicHashingMask(columns=["a"], seed=SEED)
    assert mask._mask(val) == stored and mask._mask_values([val]) == [stored]


def test_column_values_hash_in_their_own_type_on_pandas_and_spark(spark, spark_rows):
    mask = CryptographicHashingMask(columns=["i", "s"], seed=SEED)
    frame = pd.DataFrame({"i": pd.array([42, None, 2**62 + 1], dtype="Int64"), "s": ["a", "b", None]})
    masked = mask.transform(frame)
    assert masked["i"].tolist() == [digest("42"), None, digest(str(2**62 + 1))]
    assert masked["s"].tolist() == [digest("a"), digest("b"), None]
    # A float column beside an integer one: the integers still hash as integers.
    mixed = mask.transform(pd.DataFrame({"i": [42], "s": [1.5]}))
    assert mixed.values.tolist() == [[digest("42"), digest("1.5")]]
    spark_frame = spark.createDataFrame([(42, "a"), (None, "b"), (2**62 + 1, None)], "i long, s string")
    assert spark_rows(mask.transform(spark_frame)) == list(masked.itertuples(index=False, name=None))


@pytest.mark.parametrize(
    "seed, valid",
    [("s" * 31, False), ("s" * 32, True), ("é" * 16, True), (None, False)],
    ids=["31-ascii", "32-ascii", "16-two-byte", "none"],
)
def test_seed_is_at_least_32_bytes(seed, valid):
    if valid:
        CryptographicHashingMask(columns=["a"], seed=seed)
    else:
        with pytest.raises(ValidationError):
            CryptographicHashingMask(columns=["a"], seed=seed)


def test_default_seeds_are_fresh_and_hidden():
    first, second = CryptographicHashingMask(columns=["a"]), CryptographicHashingMask(columns=["a"])
    assert first.seed.startswith("0x") and len(first.seed) <= 66
    assert first._mask("x") != second._mask("x")
    assert first.seed not in repr(first)


def test_not_invertible():
    with pytest.raises(NotImplementedError, match="This mask is not invertible."):
        CryptographicHashingMask(columns=["a"]).inverse_transform(pd.DataFrame({"a": ["x"]}))
