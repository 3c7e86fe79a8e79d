"""Seeding of the random generators the system draws from, and fresh seeds."""
import hashlib
import random

import numpy as np
import tensorflow as tf


def set_random_seed(seed) -> None:
    """Seed Python's, NumPy's and TensorFlow's global random generators with `seed`."""
    # Any int passes, booleans included; NumPy integer scalars do not.
    if not isinstance(seed, int):
        raise ValueError(
            f"Expected `seed` argument to be an integer. Received: seed={seed} (of type {type(seed)})"
        )
    random.seed(seed)
    np.random.seed(seed)
    tf.random.set_seed(seed)


def get_random_seed() -> int:
    """Return a fresh seed from 1 to 1,000,000,000 drawn from Python's global generator."""
    return random.randint(1, 1_000_000_000)


def derive_seed(seed, *keys) -> list:
    """A stateless seed pair of its own for one stream of draws made under `seed` (an int or a pair).

    Each stream (one model's, one column's, one chunk's) is named by `keys`, so that streams under
    one seed draw independent numbers. The pair depends on the texts of the seed and the keys only,
    never on Python's per-process salted `hash`, so the same seed gives the same draws in every process.
    """
    text = "\x1f".join([str(seed), *(str(key) for key in keys)])
    digest = hashlib.blake2b(text.encode("utf-8"), digest_size=16).digest()
    return [
        int.from_bytes(digest[:8], "little", signed=True),
        int.from_bytes(digest[8:], "little", signed=True),
    ]
