"""Seeding of the random generators the system draws from, and fresh seeds."""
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
