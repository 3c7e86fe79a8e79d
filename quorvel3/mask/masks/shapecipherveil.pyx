"""The format-preserving encryption mask: FF3-1 over an alphabet."""
import array
import logging
import math
from typing import Optional

from ff3 import FF3Cipher
from ff3.ff3 import calculate_tweak64_ff3_1
from pydantic import Field, root_validator
from pyspark.sql.types import StringType

from quorvel3.mask.mask import ALLOWED_CHARACTERS, Mask, check_alphabet_value, split_text


def _drop_tweak_records(record) -> bool:
    # The cipher library logs its tweak at debug level; a secret never reaches a log.
    return not str(record.msg).startswith("Tweak:")


logging.getLogger("ff3.ff3").addFilter(_drop_tweak_records)

cdef extern from "ff3core.hpp" namespace "quorvel3":
    cdef cppclass Ff3Batch:
        Ff3Batch(int radix, const unsigned char* alphabet, const unsigned char* tweak, bint decrypt) except +
        void load(const unsigned char* text, const long long* lengths, long long count) except +
        void blocks(int round, unsigned char* out)
        void absorb(int round, const unsigned char* encrypted)
        void store(unsigned char* text)


def _feistel(aes, alphabet: str, tweak: bytes, values: list, decrypt: bool) -> list:
    """FF3-1 of every value at once: eight calls of `aes` (ECB under the reversed key) in all.

    The values are texts over `alphabet` whose halves stay within the FF3-1 bound; `tweak`
    is the 64-bit T_L || T_R.
    """
    cdef Ff3Batch* batch
    cdef long long[::1] sizes
    cdef const unsigned char[::1] encrypted
    count = len(values)
    if not count:
        return []
    text = "".join(values).encode("ascii")
    characters = alphabet.encode("ascii")
    lengths = array.array("q", [len(val) for val in values])
    sizes = lengths
    blocks = bytearray(16 * count)
    out = bytearray(len(text))
    batch = new Ff3Batch(len(alphabet), characters, tweak, decrypt)
    try:
        batch.load(text, &sizes[0], count)
        for step in range(8):
            round_ = 7 - step if decrypt else step
            batch.blocks(round_, blocks)
            encrypted = aes.encrypt(blocks)
            batch.absorb(round_, &encrypted[0])
        batch.store(out)
    finally:
        del batch
    return split_text(out.decode("ascii"), lengths)


def _tweak64(tweak: str):
    """T_L || T_R of a 56-bit (FF3-1) or 64-bit (FF3) hexadecimal tweak, or None if the cipher refuses it."""
    try:
        raw = bytes.fromhex(tweak)
    except ValueError:
        return None
    if len(raw) == 8:
        return raw
    if len(raw) != 7:
        return None
    return bytes(calculate_tweak64_ff3_1(raw))


def _longest_half(radix: int) -> int:
    """The most digits m with radix^m <= 2^96: longer halves do not fit a round's 12 bytes."""
    m = 0
    while radix ** (m + 1) <= 2 ** 96:
        m += 1
    return m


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
        return self._rewrite(values, False)

    def _inverse_mask_values(self, values: list) -> list:
        return self._rewrite(values, True)

    def _rewrite(self, values: list, decrypt: bool) -> list:
        """The cipher's `encrypt` (or `decrypt`) of every value, in one batch over one AES key schedule.

        Values the batch cannot take (lengths outside the bounds, characters outside the
        alphabet, a tweak the cipher refuses) go through the cipher one by one, in order,
        so that they fail, or pass, as they would there.
        """
        cipher = self._cipher()  # the cipher's own checks of key and alphabet
        alphabet = self.alphabet
        tweak = _tweak64(self.tweak)
        longest = 2 * _longest_half(len(alphabet))
        rewritten = [None] * len(values)
        batched = []
        for position, val in enumerate(values):
            if not decrypt:
                self._validate_val(val)
            if (
                tweak is not None
                and isinstance(val, str)
                and self.min_length <= len(val) <= min(self.max_length, longest)
                and (not decrypt or (val.isascii() and not val.strip(alphabet)))
            ):
                batched.append(position)
            else:
                rewritten[position] = cipher.decrypt(val) if decrypt else cipher.encrypt(val)
        if batched:
            aes = cipher.aesCipher  # the cipher's own key schedule
            texts = _feistel(aes, alphabet, tweak, [values[position] for position in batched], decrypt)
            for position, text in zip(batched, texts):
                rewritten[position] = text
        return rewritten
