"""The ten privacy masks."""
from quorvel3.mask.masks.binveil import BucketingMask, CustomisedBucket
from quorvel3.mask.masks.blankveil import RedactionMask
from quorvel3.mask.masks.cipherveil import DeterministicEncryptionMask
from quorvel3.mask.masks.clockveil import TimeExtractionMask, TimePart
from quorvel3.mask.masks.digestveil import CryptographicHashingMask
from quorvel3.mask.masks.driftveil import DateShiftMask
from quorvel3.mask.masks.shapecipherveil import FormatPreservingEncryptionMask
from quorvel3.mask.masks.shapedigestveil import FormatPreservingHashingMask
from quorvel3.mask.masks.swapveil import ReplacementMask
from quorvel3.mask.masks.voidveil import NullMask

__all__ = [
    "BucketingMask",
    "CryptographicHashingMask",
    "CustomisedBucket",
    "DateShiftMask",
    "DeterministicEncryptionMask",
    "FormatPreservingEncryptionMask",
    "FormatPreservingHashingMask",
    "NullMask",
    "RedactionMask",
    "ReplacementMask",
    "TimeExtractionMask",
    "TimePart",
]
