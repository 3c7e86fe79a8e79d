"""Privacy masks: rewrite chosen columns of a pandas or Spark DataFrame, alone or as a collection.

Importing all ten lets mask records name any of them.
"""
from quorvel3.mask.mask import Mask
from quorvel3.mask.masks import (
    BucketingMask,
    CryptographicHashingMask,
    CustomisedBucket,
    DateShiftMask,
    DeterministicEncryptionMask,
    FormatPreservingEncryptionMask,
    FormatPreservingHashingMask,
    NullMask,
    RedactionMask,
    ReplacementMask,
    TimeExtractionMask,
    TimePart,
)
from quorvel3.mask.veilbook import MaskCollection

__all__ = [
    "BucketingMask",
    "CryptographicHashingMask",
    "CustomisedBucket",
    "DateShiftMask",
    "DeterministicEncryptionMask",
    "FormatPreservingEncryptionMask",
    "FormatPreservingHashingMask",
    "Mask",
    "MaskCollection",
    "NullMask",
    "RedactionMask",
    "ReplacementMask",
    "TimeExtractionMask",
    "TimePart",
]
