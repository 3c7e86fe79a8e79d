import math
import random
import re
import string

import pandas as pd
import pytest
from ff3 import FF3Cipher
from pydantic import ValidationError

from quorvel3.mask import FormatPreservingEncryptionMask
from quorvel3.mask.mask import ALLOWED_CHARACTERS

KEY = "EF4359D8D580AA4F7F036D6F04FC6A94"
TWEAK = "D8E7920AFA330A"
DIGITS = "0123456789"
RADIX26 = DIGITS + "abcdefghijklmnop"
K192 = KEY + "2B7E151628AED2A6"
K256 = K192 + "ABF7158809CF4F3C"


@pytest.mark.parametrize(
    "key, tweak, alphabet, plaintext, ciphertext",
    [
        (KEY, "D8E7920AFA330A73", DIGITS, "890121234567890000", "750918814058654607"),
        (KEY, "9A768A92F60E12D8", DIGITS, "890121234567890000", "018989839189395384"),
        (KEY, "D8E7920AFA330A73", DIGITS, "89012123456789000000789000000", "48598367162252569629397416226"),
        (KEY, "0000000000000000", DIGITS, "89012123456789000000789000000", "34695224821734535122613701434"),
        (KEY, "9A768A92F60E12D8", RADIX26, "0123456789abcdefghi", "g2pk40i992fn20cjakb"),
        (K192, "D8E7920AFA330A73", DIGITS, "890121234567890000", "646965393875028755"),
        (K192, "9A768A92F60E12D8", RADIX26, "0123456789abcdefghi", "i0ihe2jfj7a9opf9p88"),
        (K256, "D8E7920AFA330A73", DIGITS, "890121234567890000", "922011205562777495"),
        (K256, "9A768A92F60E12D8", RADIX26, "0123456789abcdefghi", "p0b2godfja9bhb7bk38"),
        ("2DE79D232DF5585D68CE47882AE256D6", "CBD09280979564", DIGITS, "3992520240", "8901801106"),
    ],
    ids=["aes128-1", "aes128-2", "aes128-3", "aes128-4", "aes128-5", "aes192-1", "aes192-5", "aes256-1", "aes256-5",
         "ff3-1-56-bit-tweak"],
)
def test_nist_samples_through_the_mask(key, tweak, alphabet, plaintext, ciphertext):
    mask = FormatPreservingEncryptionMask(columns=["a"], key=key, tweak=tweak, alphabet=alphabet)
    frame = pd.DataFrame({"a": [plaintext]})
    masked = mask.transform(frame)
    assert masked["a"].tolist() == [ciphertext]
    assert mask.inverse_transform(masked).equals(frame)


def test_stored_texts_in_the_default_alphabet_stay_the_same():
    # The default alphabet's order maps characters to digits: changing it would leave saved
    # tables undecryptable.
    mask = FormatPreservingEncryptionMask(columns=["a"], key=KEY, tweak=TWEAK)
    values, stored = ["Hello, World!", "ab"], ["{kF+,OZQ(&pM[", "<|"]
    assert mask._mask_values(values) == stored and [mask._mask(val) for val in values] == stored
    assert mask._inverse_mask_values(stored) == values


def test_format_kept_and_round_trip_on_spark(spark, spark_rows):
    mask = FormatPreservingEncryptionMask(columns=["a"], key=KEY, tweak=TWEAK)
    frame = pd.DataFrame({"a": ["Hello, World!", None, "ab", "Hello, World!"]})
    masked = mask.transform(frame)
    values = masked["a"].tolist()
    assert values[1] is None and values[0] == values[3] != "Hello, World!"
    assert len(values[0]) == 13 and set(values[0]) <= set(mask.alphabet)
    spark_masked = mask.transform(spark.createDataFrame(frame))
    assert [row[0] for row in spark_rows(spark_masked)] == values
    assert [row[0] for row in spark_rows(mask.inverse_transform(spark_masked))] == frame["a"].tolist()


@pytest.mark.parametrize(
    "val, message",
    [
        ("é" * 3, "contains characters not in ASCII"),
        ("a\tb", "contains characters not in alphabet"),
        ("a", "Value a contains less than 2 characters"),
        ("", "Value  contains less than 2 characters"),
        ("a" * 29, "contains too many characters"),
    ],
    ids=["non-ascii", "tab", "one-char", "empty", "too-long"],
)
def test_refused_values(val, message):
    with pytest.raises(ValueError, match=message):
        FormatPreservingEncryptionMask(columns=["a"], key=KEY, tweak=TWEAK)._mask(val)


def test_length_limit_follows_alphabet_size():
    assert len(FormatPreservingEncryptionMask(columns=["a"], key=KEY, tweak=TWEAK)._mask("a" * 28)) == 28
    digits = FormatPreservingEncryptionMask(columns=["a"], key=KEY, tweak=TWEAK, alphabet=DIGITS)
    digits._validate_val("1" * 56)
    with pytest.raises(ValueError, match="too many"):
        digits._validate_val("1" * 57)
    short = FormatPreservingEncryptionMask(columns=["a"], key=KEY, tweak=TWEAK, max_length=10)
    with pytest.raises(ValueError, match="message length 11"):  # the cipher's own bound
        short._mask("a" * 11)


@pytest.mark.parametrize(
    "fields, message",
    [
        ({"alphabet": "aab"}, "duplicate characters"),
        ({"alphabet": "ab\t"}, "allowed alphabet characters are ascii, digits, and punctuation only"),
        ({"alphabet": "a"}, "at least 2 characters"),
        ({"min_length": 5, "max_length": 4}, "min_length must be less than max_length"),
        ({"min_length": None}, "not supported between"),
    ],
    ids=["duplicate", "tab", "one-char", "min-above-max", "min-none"],
)
def test_refused_records(fields, message):
    with pytest.raises(ValidationError, match=message):
        FormatPreservingEncryptionMask(columns=["a"], key=KEY, tweak=TWEAK, **fields)


def test_alphabet_order_matters():
    reordered = string.digits + string.ascii_letters + " " + string.punctuation
    default = FormatPreservingEncryptionMask(columns=["a"], key=KEY, tweak=TWEAK)
    other = FormatPreservingEncryptionMask(columns=["a"], key=KEY, tweak=TWEAK, alphabet=reordered)
    assert default._mask("secret") != other._mask("secret")
    assert FormatPreservingEncryptionMask(columns=["a"], key=KEY, tweak=TWEAK, min_length=4, max_length=4)


def test_integer_value_fails():
    with pytest.raises(AttributeError):
        FormatPreservingEncryptionMask(columns=["a"], key=KEY, tweak=TWEAK).transform(pd.DataFrame({"a": [12]}))


def test_secrets_stay_out_of_printed_forms_and_logs(caplog):
    mask = FormatPreservingEncryptionMask(columns=["a"], key=KEY, tweak=TWEAK)
    assert KEY not in repr(mask) and TWEAK not in repr(mask)
    with caplog.at_level("DEBUG", logger="ff3.ff3"):
        mask._mask("secret")
    assert TWEAK not in caplog.text


def cipher_rule(mask, val, decrypt=False):
    """The cipher library, one value at a time."""
    cipher = FF3Cipher.withCustomAlphabet(key=mask.key, tweak=mask.tweak, alphabet=mask.alphabet)
    cipher.minLen, cipher.maxLen = mask.min_length, mask.max_length
    return cipher.decrypt(val) if decrypt else cipher.encrypt(val)


@pytest.mark.parametrize(
    "alphabet, key, tweak",
    [
        (ALLOWED_CHARACTERS, KEY, TWEAK),
        (DIGITS, K192, "D8E7920AFA330A73"),
        ("01", K256, TWEAK),
        (string.ascii_lowercase, KEY, "D8E7920AFA330A73"),
        (RADIX26, K256, TWEAK),
    ],
    ids=["default-56-bit", "digits-aes192-64-bit", "binary-aes256", "letters-64-bit", "radix26-aes256"],
)
def test_batch_matches_the_cipher_value_by_value(alphabet, key, tweak):
    # Every length up to the FF3-1 bound, where a half fills all 96 bits of a round's number.
    mask = FormatPreservingEncryptionMask(columns=["a"], key=key, tweak=tweak, alphabet=alphabet, max_length=192)
    limit = 2 * math.floor(96 / math.log2(len(alphabet)))
    draw = random.Random(len(alphabet))
    values = ["".join(draw.choice(alphabet) for _ in range(length)) for length in range(2, limit + 1) for _ in range(3)]
    values += [alphabet[-1] * limit, alphabet[0] * 2]
    masked = mask.transform(pd.DataFrame({"a": values}))
    assert masked["a"].tolist() == [cipher_rule(mask, val) for val in values]
    assert mask.inverse_transform(masked)["a"].tolist() == values


@pytest.mark.parametrize(
    "fields, values, decrypt",
    [
        ({"min_length": 5}, ["abcdef", "abcd"], False),
        ({"max_length": 10}, ["abcdef", "a" * 11], False),
        ({"tweak": "D8E7920AFA33"}, ["abcdef"], False),
        ({"tweak": "not hex"}, ["abcdef"], True),
        ({"key": "EF4359D8D580"}, ["abcdef"], False),
        ({}, ["abcdef", "ab\tcd"], True),
        ({"alphabet": DIGITS}, ["1234", "9" * 60, "1" * 60], True),
    ],
    ids=["below-min-length", "above-max-length", "short-tweak", "tweak-not-hex", "short-key", "unmask-tab",
         "unmask-past-bound"],
)
def test_values_outside_the_batch_go_through_the_cipher(fields, values, decrypt):
    mask = FormatPreservingEncryptionMask(columns=["a"], **{"key": KEY, "tweak": TWEAK, **fields})
    try:
        expected = [cipher_rule(mask, val, decrypt) for val in values]
    except Exception as error:
        with pytest.raises(type(error), match=re.escape(str(error))):
            mask._rewrite(values, decrypt)
    else:
        assert mask._rewrite(values, decrypt) == expected
