import pytest
import tensorflow as tf

from quorvel3.fieldkind import ColumnType, fieldkind_to_tf_type_map

ORDER = [
    ("BOOLEAN", "bool", tf.bool),
    ("DATETIME", "datetime", tf.float64),
    ("DATE", "date", tf.int64),
    ("FLOAT", "float32", tf.float32),
    ("DOUBLE", "float64", tf.float64),
    ("INTEGER", "int32", tf.int32),
    ("LONG", "int64", tf.int64),
    ("STRING", "string", tf.string),
]


def test_members_values_and_dtypes_in_order():
    assert [(m.name, m.value) for m in ColumnType] == [(name, value) for name, value, _ in ORDER]
    assert list(fieldkind_to_tf_type_map) == list(ColumnType)
    assert [fieldkind_to_tf_type_map[m] for m in ColumnType] == [dtype for *_, dtype in ORDER]
    assert type(fieldkind_to_tf_type_map) is dict


@pytest.mark.parametrize(
    "text, member",
    [("float64", ColumnType.DOUBLE), ("datetime", ColumnType.DATETIME), ("int64", ColumnType.LONG)],
    ids=["float64-is-double", "datetime", "int64-is-long"],
)
def test_lookup_by_value(text, member):
    assert ColumnType(text) is member


def test_lookup_by_name_and_unknown_value():
    assert ColumnType["LONG"] is ColumnType.LONG
    with pytest.raises(ValueError, match="'double' is not a valid ColumnType"):
        ColumnType("double")


def test_members_are_texts_shown_by_name():
    assert isinstance(ColumnType.DOUBLE, str)
    assert ColumnType.DOUBLE == "float64"
    assert ColumnType.LONG != "long"
    assert str(ColumnType.LONG) == "ColumnType.LONG"
    assert f"got {ColumnType.LONG}" == "got ColumnType.LONG"
    assert ColumnType.__doc__ == "Class to define the internal dtypes that can be handled."
