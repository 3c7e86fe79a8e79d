"""Handing the C heap's free memory back to the system after a phase that filled it."""
import contextlib
import ctypes
import gc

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
    process's peak instead of reusing them.

    Unreachable cycles are collected first: a traced TensorFlow function's graph (its operations
    and tensors refer to each other) goes only with the cycle collector, which would otherwise run
    at some later allocation, after the next phase has grown the heap beside the graph. After
    training the wide table of `bench/bench_wide.py` that is 0.14 GB: the input pipeline's traced map
    function and the traces behind it. The call takes a few tenths of a second after a wide table's
    training, a few milliseconds otherwise.
    """
    gc.collect()
    if _malloc_trim is not None:
        _malloc_trim(0)


@contextlib.contextmanager
def cycles_collected_after():
    """Python's cycle collector held back while the block runs, for `release_free_heap` to run once
    after it.

    Building a synthesizer makes hundreds of thousands of objects that live on (metas, layers,
    variables, transformers), and the collector walks every one of them each time the survivors
    have grown by a quarter: for the 300-column table of `bench/bench_wide.py`, three full passes
    of about 0.5 s each in `from_df`, where the pass at its end walks them once. The block's own
    unreachable cycles (scratch graphs of the layers' first calls) wait for that pass: 0.03 GB there.
    """
    enabled = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if enabled:
            gc.enable()
