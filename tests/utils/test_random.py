import random

import numpy as np
import pytest
import tensorflow as tf

from quorvel3.utils.random import derive_seed, get_random_seed, set_random_seed


def _draws():
    return random.random(), float(np.random.rand()), float(tf.random.uniform(()))


def test_same_seed_same_draws():
    set_random_seed(7)
    first = _draws() + (get_random_seed(),)
    set_random_seed(7)
    assert _draws() + (get_random_seed(),) == first
    set_random_seed(8)
    assert _draws() != first[:3]


def test_boolean_seed_is_accepted():
    set_random_seed(True)
    first = _draws()
    set_random_seed(1)
    assert _draws() == first


@pytest.mark.parametrize(
    "seed, shown",
    [(7.0, "7.0 (of type <class 'float'>)"), ("7", "7 (of type <class 'str'>)"),
     (np.int64(7), "7 (of type <class 'numpy.int64'>)"), (None, "None (of type <class 'NoneType'>)")],
    ids=["float", "text", "numpy-int", "none"],
)
def test_non_integer_seed_refused(seed, shown):
    with pytest.raises(ValueError) as info:
        set_random_seed(seed)
    assert str(info.value) == f"Expected `seed` argument to be an integer. Received: seed={shown}"


@pytest.mark.parametrize("seed", [-1, 2**32], ids=["negative", "too-large"])
def test_out_of_range_seed_refused_by_numpy(seed):
    with pytest.raises(ValueError, match="Seed must be between 0 and 2"):
        set_random_seed(seed)


def test_fresh_seeds_stay_within_bounds(monkeypatch):
    bounds = []
    monkeypatch.setattr(random, "randint", lambda low, high: bounds.append((low, high)) or high)
    assert get_random_seed() == 1_000_000_000
    assert bounds == [(1, 1_000_000_000)]


def test_fresh_seeds_are_integers_in_range():
    seeds = [get_random_seed() for _ in range(200)]
    assert all(type(s) is int and 1 <= s <= 1_000_000_000 for s in seeds)
    assert len(set(seeds)) > 190


def test_derived_seeds_are_stable_and_distinct():
    pair = derive_seed(7, "colour", "categories")
    # A fixed value: Python's string hash is salted per process, the derived pair must not be.
    assert pair == [4328840938083296038, -3179445943300255988]
    others = [derive_seed(8, "colour", "categories"), derive_seed(7, "colour", "missing"), derive_seed(7, "size", "categories")]
    assert len({tuple(p) for p in others + [pair]}) == 4
    assert derive_seed(0, "colour") != derive_seed(1, "colour")
