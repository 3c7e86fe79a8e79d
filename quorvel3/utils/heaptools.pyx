"""Handing the C heap's free memory back to the system after a phase that filled it."""
import ctypes

try:
    # glibc's; other C libraries (musl, macOS) have no such call, and their heaps are left alone.
    _malloc_trim = ctypes.CDLL(None).malloc_trim
except AttributeError:
    _malloc_trim = None


def release_free_heap() -> None:
    """Return the free pages of every heap of the C allocator to the system.

    glibc gives memory back by itself only from the top of a heap. The arrays of a whole table
    freed after profiling or training leave free pages below live ones, which stay resident; the
    phases after them allocate in other threads' heaps and in TensorFlow's pool, and so add to the
    process's peak instead of reusing them. The call takes a few milliseconds.
    """
    if _malloc_trim is not None:
        _malloc_trim(0)
