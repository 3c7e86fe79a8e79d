"""Coding the Spark backend's working frame into column blocks, one Arrow batch at a time.

A coder holds only plain values (names, lists, NumPy dtypes) and imports only NumPy and pyarrow,
so Spark executors unpickle and run it without starting TensorFlow; a column whose missing values
are more than nulls and NaN also imports pandas, for the general rule of `utils.holetools`.
"""
import numpy as np
import pyarrow as pa
import pyarrow.compute as pc


class ColumnCoder:
    """The coding of one working-frame column: a value and, with a missing-value meta, its code.

    The code is 0 for a present value, else the 1-based position of the value among the meta's
    possible missing values (None matching nulls, NaN matching NaN); a coded value is replaced
    by the column type's replacement. `code_cell` applies it to one cell and `code_block` to an
    Arrow array, with the same result.
    """

    def __init__(self, name: str, code_name, possible_missing_values, replacement, dtype):
        self.name = name
        self.code_name = code_name
        self.possible_missing_values = list(possible_missing_values or [])
        self.replacement = replacement
        self.dtype = np.dtype(dtype)
        # Nulls and NaN have codes of their own only when they are all that is listed; any other
        # listed value is matched cell by cell, by the general rule.
        self.markers_only = all(value is None or _is_float_nan(value) for value in self.possible_missing_values)
        self.none_code = _first_position(self.possible_missing_values, lambda value: value is None)
        self.nan_code = _first_position(self.possible_missing_values, _is_float_nan)

    def code(self, value) -> int:
        """The missing-value code of one cell."""
        if self.markers_only:
            if value is None:
                return self.none_code
            kind = type(value)
            if kind is float:
                return self.nan_code if value != value else 0
            if kind is int or kind is str or kind is bool:
                return 0
        # pandas' notion of NaN-likes is the general rule's; after the first cell, the import is a
        # lookup in the loaded modules.
        from quorvel3.utils.holetools import missing_value_code

        return missing_value_code(value, self.possible_missing_values)

    def code_cell(self, value) -> dict:
        """The record entries of one cell: the value, and its code under the code name if any."""
        if self.code_name is None:
            return {self.name: value}
        code = self.code(value)
        return {self.name: self.replacement if code else value, self.code_name: code}

    def code_block(self, array) -> dict:
        """The block entries of an Arrow array: NumPy values, and int32 codes under the code name."""
        if isinstance(array, pa.ChunkedArray):
            array = array.combine_chunks()
        if self.code_name is None:
            if array.null_count:
                raise ValueError(
                    f"Column {self.name} holds missing values, but its meta has no missing-value meta. "
                    "Please profile the table again."
                )
            return {self.name: self._to_numpy(array)}
        if not self.markers_only:
            return self._code_cells(array.to_pylist())
        codes = np.zeros(len(array), dtype=np.int32)
        if array.null_count:
            if not self.none_code:
                raise ValueError(
                    f"Column {self.name} holds nulls, but its missing values "
                    f"{self.possible_missing_values} do not list None. Please profile the table again."
                )
            codes[array.is_null().to_numpy(zero_copy_only=False)] = self.none_code
            array = pc.fill_null(array, pa.scalar(self.replacement, type=array.type))
        values = self._to_numpy(array)
        if self.nan_code and self.dtype.kind == "f":
            nan = np.isnan(values)
            if nan.any():
                values = values.copy()
                values[nan] = self.replacement
                codes[nan] = self.nan_code
        return {self.name: values, self.code_name: codes}

    def _code_cells(self, cells: list) -> dict:
        codes = [self.code(value) for value in cells]
        values = [self.replacement if code else value for value, code in zip(cells, codes)]
        return {self.name: np.array(values, dtype=self.dtype), self.code_name: np.array(codes, dtype=np.int32)}

    def _to_numpy(self, array) -> np.ndarray:
        if self.dtype.kind == "O":
            return np.asarray(array.to_numpy(zero_copy_only=False), dtype=object)
        return np.asarray(array.to_numpy(zero_copy_only=False), dtype=self.dtype)


class BlockCoder:
    """Turns Arrow RecordBatches of the working frame into column blocks, one block per batch.

    A block is a dictionary from every batch-signature name (each column, followed by its
    missing-value codes where it has a missing-value meta) to a NumPy array of the signature's
    dtype (object arrays of text for string columns), one element per row of the batch.
    """

    def __init__(self, column_coders: list):
        self.column_coders = column_coders

    def __call__(self, batches):
        for batch in batches:
            yield self.code_batch(batch)

    def code_batch(self, batch) -> dict:
        block = {}
        for coder in self.column_coders:
            block.update(coder.code_block(batch.column(coder.name)))
        return block


def _first_position(values: list, predicate) -> int:
    """1 + the position of the first value the predicate holds for, or 0 when there is none."""
    return next((position + 1 for position, value in enumerate(values) if predicate(value)), 0)


def _is_float_nan(value) -> bool:
    return isinstance(value, float) and value != value
