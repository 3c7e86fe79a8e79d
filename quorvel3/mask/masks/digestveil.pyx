"""The cryptographic hashing mask: keyed SHA-256 digests of the values' texts."""
import hashlib
import hmac
import secrets

import numpy as np
from pydantic import Field, validator
from pyspark.sql.types import StringType

from quorvel3.mask.mask import Mask


def default_seed() -> str:
    """A fresh 256-bit key, as the text `hex` gives it."""
    return hex(secrets.randbits(256))


class CryptographicHashingMask(Mask):
    """Replaces every value by the HMAC-SHA256 of its text under the secret `seed`.

    Equal values give equal digests under one seed, so a masked column still groups and
    joins. The seed is kept out of the mask's printed form, but a saved mask record
    carries it: keep such records secret.
    """

    seed: str = Field(
        default_factory=default_seed,
        repr=False,
        description="Secret key used to generate the hash, must be at least 32 bytes long. Defaults to a random string.",
    )

    @validator("seed")
    def validate_seed_length(cls, value):
        if len(value.encode()) < 32:
            raise AssertionError("Seed must be at least 32 bytes long")
        return value

    @property
    def ps_output_type(self):
        return StringType()

    @property
    def pd_output_type(self):
        return np.str_

    def _mask(self, val, *args) -> str:
        text = val if isinstance(val, str) else str(val)
        return hmac.new(self.seed.encode(), text.encode(), "sha256").hexdigest()

    def _mask_values(self, values: list) -> list:
        # One keyed HMAC state, copied for every value, instead of a key schedule per value.
        keyed = hmac.new(self.seed.encode(), digestmod=hashlib.sha256)
        digests = []
        for val in values:
            h = keyed.copy()
            h.update((val if isinstance(val, str) else str(val)).encode())
            digests.append(h.hexdigest())
        return digests
