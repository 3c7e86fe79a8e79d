"""The deterministic encryption mask: AES-SIV, written as Base64 text."""
import hmac
from base64 import b64decode, b64encode
from typing import Optional

from Crypto.Cipher import AES
from pydantic import Field, root_validator
from pyspark.sql.types import StringType

from quorvel3.mask.mask import Mask

_TAG_CHARS = 24  # Base64 of the 16-byte synthetic IV
_TWEAK_BYTES = 16


class DeterministicEncryptionMask(Mask):
    """Encrypts every string with AES-SIV (RFC 5297): equal values give equal texts.

    The masked text is the Base64 ciphertext followed by the 24-character Base64 tag.
    With a `tweak`, its bytes follow every value before encryption, and unmasking checks
    that they come back. Key and tweak are kept out of the mask's printed form, but a
    saved mask record carries them, since unmasking needs them: keep such records secret.
    """

    key: str = Field(..., repr=False, description="Key to be used for encryption.")
    tweak: Optional[str] = Field(
        None, repr=False, description="Tweak to be used to adjust encryption output, must be 16 bytes long."
    )

    @root_validator(skip_on_failure=True)
    def validate_tweak(cls, values):
        tweak = values.get("tweak")
        if tweak is not None and len(tweak.encode()) != _TWEAK_BYTES:
            raise AssertionError("Tweak must be 16 bytes long.")
        return values

    @property
    def ps_output_type(self):
        return StringType()

    @property
    def pd_output_type(self):
        return object

    @staticmethod
    def _validate_val(val) -> None:
        if not isinstance(val, str):
            raise ValueError(f"Value must be a string, got {val}")
        if len(val) < 1:
            raise ValueError(f"Value must be at least 1 characters long, got {val}")

    def _mask(self, val, *args) -> str:
        self._validate_val(val)
        if self.tweak is not None:
            val = val + self.tweak
        # An SIV cipher object serves one message only.
        cipher = AES.new(self.key.encode(), AES.MODE_SIV)
        ciphertext, tag = cipher.encrypt_and_digest(val.encode())
        return b64encode(ciphertext).decode() + b64encode(tag).decode()

    def _inverse_mask(self, val) -> str:
        ciphertext = b64decode(val[:-_TAG_CHARS])
        tag = b64decode(val[-_TAG_CHARS:])
        cipher = AES.new(self.key.encode(), AES.MODE_SIV)
        plaintext = cipher.decrypt_and_verify(ciphertext, tag)
        if self.tweak is not None:
            tweak = self.tweak.encode()
            if not hmac.compare_digest(plaintext[-_TWEAK_BYTES:], tweak):
                raise ValueError("The masked value was not made with this mask's tweak.")
            plaintext = plaintext[:-_TWEAK_BYTES]
        return plaintext.decode()
