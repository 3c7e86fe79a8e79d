"""The call-tracking decorator: a pass-through wrapper that records nothing."""
import functools


def track():
    """Return a decorator that wraps a function without changing what it does."""

    def decorator(func):
        @functools.wraps(func)
        def wrapper(*args, **kwargs):
            return func(*args, **kwargs)

        return wrapper

    return decorator
