"""The deterministic encryption mask: AES-SIV, written as Base64 text."""
import hmac
from base64 import b64decode, b64encode
from typing import Optional

from Crypto.Cipher import AES
from pydantic import Field, root_validator, validator
from pyspark.sql.types import StringType

from quorvel3.mask.mask import Mask

_TAG_CHARS = 24  # Base64 of the 16-byte synthetic IV
_TWEAK_BYTES = 16
_KEY_BYTES = (32, 48, 64)  # two AES keys of 128, 192 or 256 bits
_BLOCK = 16
_MASK128 = (1 << 128) - 1
# The counter block is the synthetic IV with bits 31 and 63 cleared.
_COUNTER_MASK = _MASK128 ^ (1 << 63) ^ (1 << 31)


def _dbl(block: int) -> int:
    """Doubling in GF(2^128), as CMAC and S2V define it."""
    block <<= 1
    return (block ^ 0x87) & _MASK128 if block >> 128 else block


class _Siv:
    """AES-SIV of one key without associated data or nonce, built once for many values.

    The cipher library's SIV object serves one message and derives its CMAC subkeys
    anew each time; here the two block ciphers and the subkeys are made once.
    """

    def __init__(self, key: bytes):
        AES.new(key, AES.MODE_SIV)  # the library's own key checks
        half = len(key) // 2
        self._mac = AES.new(key[:half], AES.MODE_ECB)
        self._ctr = AES.new(key[half:], AES.MODE_ECB)
        first = _dbl(int.from_bytes(self._mac.encrypt(bytes(_BLOCK)), "big"))
        self._k1, self._k2 = first, _dbl(first)
        self._d = self._cmac(bytes(_BLOCK))  # S2V's CMAC of the zero block

    def _cmac(self, message: bytes) -> int:
        if message and len(message) % _BLOCK == 0:
            last = int.from_bytes(message[-_BLOCK:], "big") ^ self._k1
        else:
            tail = message[len(message) - len(message) % _BLOCK:] + b"\x80"
            last = int.from_bytes(tail.ljust(_BLOCK, b"\0"), "big") ^ self._k2
            message = message[: len(message) - len(message) % _BLOCK + _BLOCK]
        state = 0
        encrypt = self._mac.encrypt
        for start in range(0, len(message) - _BLOCK, _BLOCK):
            block = int.from_bytes(message[start:start + _BLOCK], "big")
            state = int.from_bytes(encrypt((state ^ block).to_bytes(_BLOCK, "big")), "big")
        return int.from_bytes(encrypt((state ^ last).to_bytes(_BLOCK, "big")), "big")

    def _s2v(self, plaintext: bytes) -> int:
        if len(plaintext) >= _BLOCK:
            head, end = plaintext[:-_BLOCK], int.from_bytes(plaintext[-_BLOCK:], "big") ^ self._d
            return self._cmac(head + end.to_bytes(_BLOCK, "big"))
        padded = (plaintext + b"\x80").ljust(_BLOCK, b"\0")
        return self._cmac((int.from_bytes(padded, "big") ^ _dbl(self._d)).to_bytes(_BLOCK, "big"))

    def _stream(self, iv: int, data: bytes) -> bytes:
        if not data:
            return b""
        counter = iv & _COUNTER_MASK
        blocks = -(-len(data) // _BLOCK)
        counters = b"".join(((counter + i) & _MASK128).to_bytes(_BLOCK, "big") for i in range(blocks))
        keystream = self._ctr.encrypt(counters)[: len(data)]
        return (int.from_bytes(data, "big") ^ int.from_bytes(keystream, "big")).to_bytes(len(data), "big")

    def encrypt(self, plaintext: bytes):
        iv = self._s2v(plaintext)
        return self._stream(iv, plaintext), iv.to_bytes(_BLOCK, "big")

    def decrypt(self, ciphertext: bytes, tag: bytes) -> bytes:
        plaintext = self._stream(int.from_bytes(tag, "big"), ciphertext)
        if not hmac.compare_digest(self._s2v(plaintext).to_bytes(_BLOCK, "big"), tag):
            raise ValueError("MAC check failed")
        return plaintext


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

    @validator("key")
    def validate_key_length(cls, key):
        # Refused here, at the record: unchecked, it would fail at the first value, inside a Spark
        # job, naming neither the mask nor its column. The message gives the length, never the key.
        length = len(key.encode())
        if length not in _KEY_BYTES:
            raise ValueError(f"The key must be 32, 48 or 64 bytes long in UTF-8, got {length} bytes.")
        return key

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
        return self._without_tweak(cipher.decrypt_and_verify(ciphertext, tag))

    def _without_tweak(self, plaintext: bytes) -> str:
        if self.tweak is not None:
            if not hmac.compare_digest(plaintext[-_TWEAK_BYTES:], self.tweak.encode()):
                raise ValueError("The masked value was not made with this mask's tweak.")
            plaintext = plaintext[:-_TWEAK_BYTES]
        return plaintext.decode()

    def _mask_values(self, values: list) -> list:
        siv = _Siv(self.key.encode())
        tweak = self.tweak if self.tweak is not None else ""
        masked = []
        for val in values:
            self._validate_val(val)
            ciphertext, tag = siv.encrypt((val + tweak).encode())
            masked.append(b64encode(ciphertext).decode() + b64encode(tag).decode())
        return masked

    def _inverse_mask_values(self, values: list) -> list:
        siv = _Siv(self.key.encode())
        return [
            self._without_tweak(siv.decrypt(b64decode(val[:-_TAG_CHARS]), b64decode(val[-_TAG_CHARS:])))
            for val in values
        ]
