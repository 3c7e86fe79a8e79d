"""Small frames shared by the mask tests."""
import pandas as pd
import pytest


def spark_rows(frame):
    """The rows of a Spark frame as tuples, in order."""
    return [tuple(row) for row in frame.collect()]


@pytest.fixture
def text_frame():
    return pd.DataFrame({"name": ["ann", "bob", None, "ann"], "n": [1, 2, 3, 4]})


@pytest.fixture
def sample_masks():
    """One mask of every kind, each with its optional fields set."""
    from quorvel3.mask import (
        BucketingMask,
        CryptographicHashingMask,
        DateShiftMask,
        DeterministicEncryptionMask,
        FormatPreservingEncryptionMask,
        FormatPreservingHashingMask,
        NullMask,
        RedactionMask,
        ReplacementMask,
        TimeExtractionMask,
    )

    return [
        DeterministicEncryptionMask(columns=["a"], key="k" * 32, tweak="t" * 16),
        FormatPreservingEncryptionMask(columns=["b"], key="EF4359D8D580AA4F7F036D6F04FC6A94", tweak="D8E7920AFA330A", alphabet="0123456789"),
        CryptographicHashingMask(columns=["c"], seed="s" * 32),
        FormatPreservingHashingMask(columns=["d"], alphabet="abc", salt="x" * 32),
        BucketingMask(columns=["e"], bucket_config=[{"min": 0, "max": 1.5, "replacement_value": "low"}]),
        BucketingMask(columns=["e", "f"], bucket_size=2.5, lower_bound=0, upper_bound=10),
        NullMask(columns=["g"]),
        DateShiftMask(columns=["h"], maintain_diff=True, entity_col="a", seed=7, lower_bound_days=-2),
        TimeExtractionMask(columns=["i"], time_part="WEEK_OF_YEAR"),
        RedactionMask(columns=["j"], pattern="[0-9]", portion=0.5, replacement_value="#", mask_start=False),
        ReplacementMask(columns=["k"], pattern="(a)", replacement_value=["x", "y"]),
    ]
