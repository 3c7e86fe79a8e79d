"""The format-preserving hashing mask: same-length strings over an alphabet, chosen by a salted digest."""
import array
import hashlib
import secrets

from pydantic import Field, root_validator
from pyspark.sql.types import StringType

from quorvel3.mask.mask import ALLOWED_CHARACTERS, Mask, check_alphabet_value, split_text

# Drawn once per process: masks built without a salt agree within one process only.
DEFAULT_SALT = secrets.token_urlsafe(32)

cdef extern from "seededdraw.hpp" namespace "quorvel3":
    void draw_texts(const unsigned char* digests, const long long* lengths, long long count,
                    const unsigned char* alphabet, int radix, unsigned char* out)


class FormatPreservingHashingMask(Mask):
    """Replaces every string by a pseudo-random string of its length over `alphabet`.

    The SHA-256 digest of the value followed by `salt` seeds a private generator that
    draws the replacement as `rstr.rstr(alphabet, len(value))` would, so equal values get equal replacements and the process's
    own `random` generator is left alone. The salt is kept out of the mask's printed
    form, but a saved mask record carries it: keep such records secret.
    """

    alphabet: str = Field(ALLOWED_CHARACTERS, min_length=2, max_length=95, description="Alphabet to be used for masking")
    salt: str = Field(
        DEFAULT_SALT,
        repr=False,
        description="Salt to be used for hashing function. Defaults to a random 32-byte string.",
    )

    @root_validator(skip_on_failure=True)
    def _alphabet_is_unique(cls, values):
        alphabet = values["alphabet"]
        if len(set(alphabet)) != len(alphabet):
            raise AssertionError("Alphabet used to create contained duplicate characters, please use a unique alphabet.")
        return values

    @root_validator(skip_on_failure=True)
    def _alphabet_is_in_ascii_digits_punctuation(cls, values):
        if not set(values["alphabet"]) <= set(ALLOWED_CHARACTERS):
            raise AssertionError(
                "Alphabet supplied contains not allowed characters. Allowed alphabet characters are "
                f"ascii, digits, and punctuation only '{ALLOWED_CHARACTERS}'."
            )
        return values

    @root_validator(skip_on_failure=True)
    def _salt_is_gt_32_byte(cls, values):
        if len(values["salt"].encode()) < 32:
            raise AssertionError("The salt supplied is less than 32 bytes, please use at least a 32 byte salt.")
        return values

    @property
    def pd_output_type(self):
        return object

    @property
    def ps_output_type(self):
        return StringType()

    def _validate_val(self, val) -> None:
        check_alphabet_value(val, self.alphabet)

    def _mask(self, val, *args) -> str:
        return self._mask_values([val])[0]

    def _mask_values(self, values: list) -> list:
        cdef long long[::1] sizes
        salt = self.salt
        digests = []
        for val in values:
            self._validate_val(val)
            digests.append(hashlib.sha256((val + salt).encode()).digest())
        if not values:
            return []
        # A generator of this call's own, in C++: it seeds and draws exactly as
        # `random.Random` would, and the process's generator is left alone.
        seeds = b"".join(digests)
        alphabet = self.alphabet.encode("ascii")
        lengths = array.array("q", [len(val) for val in values])
        sizes = lengths
        out = bytearray(sum(lengths))
        draw_texts(seeds, &sizes[0], len(values), alphabet, len(alphabet), out)
        return split_text(out.decode("ascii"), lengths)
