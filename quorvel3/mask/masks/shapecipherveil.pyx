"""The format-preserving encryption mask: FF3-1 over an alphabet."""
import logging
import math
from typing import Optional

from ff3 import FF3Cipher
from pydantic import Field, root_validator
from pyspark.sql.types import StringType

from quorvel3.mask.mask import ALLOWED_CHARACTERS, Mask, check_alphabet_value


def _drop_tweak_records(record) -> bool:
    # The cipher library logs its tweak at debug level; a secret never reaches a log.
    return not str(record.msg).startswith("Tweak:")


logging.getLogger("ff3.ff3").addFilter(_drop_tweak_records)


class FormatPreservingEncryptionMask(Mask):
    """Encrypts every string with FF3-1 (NIST SP 800-38G Rev. 1) over `alphabet`.

    A masked value has the value's length and only alphabet characters. `key` and
    `tweak` are hexadecimal texts (a 128-, 192- or 256-bit AES key and a 56-bit tweak).
    They are kept out of the mask's printed form, but a saved mask record carries them,
    since unmasking needs them: keep such records secret.
    """

    key: str = Field(..., repr=False, description="Key to be used for the encryption.")
    tweak: str = Field(..., repr=False, description="Tweak to be added to the encryption.")
    alphabet: str = Field(
        ALLOWED_CHARACTERS, min_length=2, max_length=95, description="Alphabet to be used for masking"
    )
    min_length: Optional[int] = Field(2, ge=1, description="Minimum length of input value.")
    max_length: Optional[int] = Field(64, ge=2, description="Maximum length of input value.")

    @root_validator(skip_on_failure=True)
    def _alphabet_is_unique(cls, values):
        alphabet = values.get("alphabet")
        if alphabet is not None and len(set(alphabet)) != len(alphabet):
            raise AssertionError(
                "alphabet used to create contained duplicate characters, please use a unique alphabet"
            )
        return values

    @root_validator(skip_on_failure=True)
    def _alphabet_is_in_ascii_digits_punctuation(cls, values):
        alphabet = values.get("alphabet")
        if alphabet is not None and not set(alphabet) <= set(ALLOWED_CHARACTERS):
            raise AssertionError(
                f"allowed alphabet characters are ascii, digits, and punctuation only '{ALLOWED_CHARACTERS}'"
            )
        return values

    @root_validator(skip_on_failure=True)
    def _min_length_is_less_than_max_length(cls, values):
        if values["min_length"] > values["max_length"]:
            raise ValueError("min_length must be less than max_length")
        return values

    @property
    def ps_output_type(self):
        return StringType()

    @property
    def pd_output_type(self):
        return object

    def _validate_val(self, val) -> None:
        check_alphabet_value(val, self.alphabet)
        limit = 2 * math.floor(96 / math.log2(len(self.alphabet)))
        if len(val) > limit:
            raise ValueError(f"Value {val} contains too many characters: more than {limit}")

    def _cipher(self):
        cipher = FF3Cipher.withCustomAlphabet(key=self.key, tweak=self.tweak, alphabet=self.alphabet)
        cipher.minLen = self.min_length
        cipher.maxLen = self.max_length
        return cipher

    def _mask(self, val, *args) -> str:
        self._validate_val(val)
        return self._cipher().encrypt(val)

    def _inverse_mask(self, val) -> str:
        return self._cipher().decrypt(val)

    def _mask_values(self, values: list) -> list:
        # One cipher (and AES key schedule) for all values.
        cipher = self._cipher()
        masked = []
        for val in values:
            self._validate_val(val)
            masked.append(cipher.encrypt(val))
        return masked

    def _inverse_mask_values(self, values: list) -> list:
        cipher = self._cipher()
        return [cipher.decrypt(val) for val in values]
