"""The Spark backend's column coders: a block coded at once equals its cells coded one by one."""
import subprocess
import sys

import numpy as np
import pyarrow as pa
import pytest

from quorvel3.rowgate.rowgates.flintblocks import BlockCoder, ColumnCoder

NAN = float("nan")


def _key(value):
    return "NaN" if isinstance(value, float) and value != value else value


@pytest.mark.parametrize(
    "cells, arrow_type, possible, replacement, dtype",
    [
        ([1.5, NAN, None, 2.0], pa.float64(), [NAN, None], 0.0, np.float64),
        ([1.5, NAN, None, 2.0], pa.float64(), [None, NAN], 0.0, np.float64),
        ([1.5, NAN, 2.0], pa.float32(), [None], 0.0, np.float32),
        ([1.5, 4.0, None, NAN], pa.float64(), [NAN, None, 4.0], 0.0, np.float64),
        ([3, None, 5], pa.int32(), [None], 0, np.int32),
        ([3, None, 5], pa.int64(), [None], 0, np.int64),
        (["a", None, "a\x00"], pa.string(), [None], "\ufffd", np.object_),
        ([True, None, False], pa.bool_(), [None], False, np.bool_),
    ],
    ids=["nan-null", "null-nan", "nan-unlisted", "listed-value", "int", "long", "text", "bool"],
)
def test_a_block_is_its_cells_coded_one_by_one(cells, arrow_type, possible, replacement, dtype):
    coder = ColumnCoder("c", "c_mv", possible, replacement, dtype)
    block = coder.code_block(pa.array(cells, type=arrow_type, from_pandas=False))
    records = [coder.code_cell(cell) for cell in cells]
    assert list(block) == ["c", "c_mv"]
    assert block["c"].dtype == np.dtype(dtype) and block["c_mv"].dtype == np.int32
    assert [_key(v) for v in block["c"].tolist()] == [_key(record["c"]) for record in records]
    assert block["c_mv"].tolist() == [record["c_mv"] for record in records]


@pytest.mark.parametrize(
    "code_name, possible, message",
    [
        (None, [], "Column c holds missing values, but its meta has no missing-value meta"),
        ("c_mv", [NAN], r"Column c holds nulls, but its missing values \[nan\] do not list None"),
    ],
    ids=["no-missing-value-meta", "null-not-listed"],
)
def test_nulls_the_meta_cannot_code_are_refused(code_name, possible, message):
    with pytest.raises(ValueError, match=message):
        ColumnCoder("c", code_name, possible, 0.0, np.float64).code_block(pa.array([1.0, None]))


def test_the_block_coder_codes_every_batch_by_column_name():
    coder = BlockCoder([ColumnCoder("b", None, [], None, np.int64), ColumnCoder("a", "a_mv", [None], 0, np.int64)])
    batch = pa.RecordBatch.from_pydict({"a": [1, None], "b": [5, 6]})
    (block,) = coder([batch])
    assert list(block) == ["b", "a", "a_mv"]
    assert {name: values.tolist() for name, values in block.items()} == {"b": [5, 6], "a": [1, 0], "a_mv": [0, 1]}


def test_executors_unpickle_a_coder_without_tensorflow_or_spark():
    code = (
        "import pickle, sys; import quorvel3.rowgate.rowgates.flintblocks as blocks; "
        "print(sorted(name for name in ('tensorflow', 'pyspark', 'pandas') if name in sys.modules))"
    )
    out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True).stdout
    assert out.strip() == "[]"


def test_the_general_rule_codes_without_tensorflow():
    code = (
        "import sys; from quorvel3.rowgate.rowgates.flintblocks import ColumnCoder; "
        "coder = ColumnCoder('c', 'c_mv', [None, 'n/a'], '', object); "
        "print([coder.code(value) for value in ('n/a', None, 'x')], 'tensorflow' in sys.modules)"
    )
    out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True).stdout
    assert out.strip() == "[2, 1, 0] False"
