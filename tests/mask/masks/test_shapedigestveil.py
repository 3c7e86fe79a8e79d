import hashlib
import random
import string

import pandas as pd
import pytest
import rstr
from pydantic import ValidationError

from quorvel3.mask import FormatPreservingHashingMask

SALT = "x" * 32


def seeded_rule(val: str, salt: str, alphabet: str) -> str:
    """Seeding the process's generator, then drawing from it."""
    random.seed(int.from_bytes(hashlib.sha256((val + salt).encode()).digest(), byteorder="big"))
    return rstr.rstr(alphabet, len(val))


def test_same_values_as_seeding_the_process_generator_which_stays_untouched():
    mask = FormatPreservingHashingMask(columns=["a"], salt=SALT)
    values = ["ab", "hello world", "ab", "ZZ top!"]
    expected = [seeded_rule(val, SALT, mask.alphabet) for val in values]
    random.seed(5)
    before = random.getstate()
    assert mask.transform(pd.DataFrame({"a": values}))["a"].tolist() == expected
    assert random.getstate() == before


@pytest.mark.parametrize(
    "alphabet, val, stored",
    [
        (None, "hello world", "{2w\\\\?cltaJ"),
        (None, "ZZ top!", 'K/"q(B3'),
        (string.digits, "0123", "3280"),
    ],
    ids=["default-alphabet", "default-alphabet-punctuation", "digits"],
)
def test_stored_texts_stay_the_same(alphabet, val, stored):
    # Hashed values join tables masked at different times: they must not change between versions.
    fields = {} if alphabet is None else {"alphabet": alphabet}
    mask = FormatPreservingHashingMask(columns=["a"], salt=SALT, **fields)
    assert mask._mask(val) == stored and mask._mask_values([val]) == [stored]


@pytest.mark.parametrize(
    "alphabet, salt",
    [
        (string.ascii_letters + string.digits + " " + string.punctuation, SALT),
        (string.digits, "é" * 16),
        ("01", SALT),
        (string.ascii_letters + string.digits + "+/", SALT),  # 64: half of each 7-bit draw is rejected
    ],
    ids=["default", "digits-utf8-salt", "binary", "radix-64"],
)
def test_replacements_follow_the_seeded_rule(alphabet, salt):
    # Long values use more words than one state of the generator holds (624).
    draw = random.Random(len(alphabet))
    lengths = list(range(2, 40)) + [113, 114, 300, 700]
    values = ["".join(draw.choice(alphabet) for _ in range(length)) for length in lengths for _ in range(4)]
    mask = FormatPreservingHashingMask(columns=["a"], alphabet=alphabet, salt=salt)
    masked = mask.transform(pd.DataFrame({"a": values}))["a"].tolist()
    assert masked == [seeded_rule(val, salt, alphabet) for val in values]


def test_length_and_alphabet_kept_on_pandas_and_spark(spark, spark_rows):
    mask = FormatPreservingHashingMask(columns=["a"], alphabet=string.digits, salt=SALT)
    frame = pd.DataFrame({"a": ["0123", None, "99"]})
    masked = mask.transform(frame)["a"].tolist()
    assert masked[1] is None and len(masked[0]) == 4 and masked[0].isdigit() and len(masked[2]) == 2
    assert [row[0] for row in spark_rows(mask.transform(spark.createDataFrame(frame)))] == masked


@pytest.mark.parametrize(
    "val, message",
    [
        ("é", "contains characters not in ASCII"),
        ("a\nb", "contains characters not in alphabet"),
        ("a", "Value a contains less than 2 characters"),
        ("", "contains less than 2 characters"),
    ],
    ids=["non-ascii", "line-feed", "one-char", "empty"],
)
def test_refused_values(val, message):
    with pytest.raises(ValueError, match=message):
        FormatPreservingHashingMask(columns=["a"])._mask(val)


@pytest.mark.parametrize(
    "fields, message",
    [
        ({"alphabet": "a"}, "at least 2 characters"),
        ({"alphabet": "aaé"}, "contained duplicate characters"),
        ({"alphabet": "ab\t"}, "not allowed characters"),
        ({"salt": "x" * 31}, "less than 32 bytes"),
    ],
    ids=["one-char", "duplicate-first", "tab", "short-salt"],
)
def test_refused_records(fields, message):
    with pytest.raises(ValidationError, match=message):
        FormatPreservingHashingMask(columns=["a"], **fields)


def test_default_salt_shared_in_process_and_hidden():
    first, second = FormatPreservingHashingMask(columns=["a"]), FormatPreservingHashingMask(columns=["a"])
    assert first._mask("abc") == second._mask("abc")
    assert len(first.salt) == 43 and first.salt not in repr(first)
    FormatPreservingHashingMask(columns=["a"], salt="é" * 11 + "x" * 10)
