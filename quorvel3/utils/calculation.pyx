"""Element-wise closeness of numeric arrays that copes with zeros."""
import numpy as np


def allclose_with_zeros(a_arr: np.ndarray, b_arr: np.ndarray, rtol=1e-05, atol=0) -> bool:
    """Return whether two arrays are element-wise close, with an absolute bound at zeros.

    A relative tolerance means nothing next to a zero, so where either array holds a zero
    the two elements must differ by at most `rtol`; all other elements must satisfy
    |a - b| <= atol + rtol * |b|.
    """
    zero_positions = np.array([], dtype=np.intp)
    if np.any(a_arr == 0) or np.any(b_arr == 0):
        zero_positions = np.union1d(np.flatnonzero(a_arr == 0), np.flatnonzero(b_arr == 0))
        if not np.allclose(a_arr[zero_positions], b_arr[zero_positions], rtol=0, atol=rtol):
            return False
    return bool(
        np.allclose(
            np.delete(a_arr, zero_positions), np.delete(b_arr, zero_positions), rtol=rtol, atol=atol
        )
    )
