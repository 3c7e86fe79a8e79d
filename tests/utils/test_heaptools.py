import contextlib
import gc

import pytest

from quorvel3.utils.heaptools import cycles_collected_after


@pytest.mark.parametrize("enabled", [True, False], ids=["enabled-before", "disabled-before"])
@pytest.mark.parametrize("fails", [False, True], ids=["block-returns", "block-raises"])
def test_the_collector_waits_for_the_block_and_is_left_as_it_was(enabled, fails):
    was = gc.isenabled()
    (gc.enable if enabled else gc.disable)()
    try:
        with pytest.raises(KeyError) if fails else contextlib.nullcontext():
            with cycles_collected_after():
                assert not gc.isenabled()
                if fails:
                    raise KeyError("x")
        assert gc.isenabled() == enabled
    finally:
        (gc.enable if was else gc.disable)()

