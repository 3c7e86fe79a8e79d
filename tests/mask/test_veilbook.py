import pathlib

import pandas as pd
import pytest
from pyspark.sql.types import StringType

from quorvel3.mask import DateShiftMask, DeterministicEncryptionMask, Mask, MaskCollection, NullMask

KEY = "k" * 32


class Suffix(Mask):
    """Appends its letter, and removes it again."""

    letter: str

    @property
    def ps_output_type(self):
        return StringType()

    @property
    def pd_output_type(self):
        return object

    def _mask(self, val, *args):
        return val + self.letter

    def _inverse_mask(self, val, *args):
        assert val.endswith(self.letter), val
        return val[: -len(self.letter)]


def test_masks_keyed_by_columns_in_first_order():
    b1, a, b2 = Suffix(columns=["b"], letter="1"), Suffix(columns=["a"], letter="2"), Suffix(columns=["b"], letter="3")
    collection = MaskCollection([b1, a, b2])
    assert list(collection.masks.items()) == [(("b",), b2), (("a",), a)]
    both = MaskCollection([Suffix(columns=["a", "b"], letter="x"), Suffix(columns=["b", "a"], letter="y")])
    assert len(both.masks) == 2


def test_masks_must_be_a_list():
    with pytest.raises(TypeError, match="Argument 'masks' has incorrect type"):
        MaskCollection((NullMask(columns=["a"]),))


def test_empty_collection_returns_argument():
    frame = pd.DataFrame({"a": [1]})
    collection = MaskCollection([])
    assert collection.transform(frame) is frame and collection.inverse_transform(frame) is frame


def test_unmasks_in_reverse_order(spark, spark_rows):
    collection = MaskCollection([Suffix(columns=["a"], letter="1"), Suffix(columns=["a", "b"], letter="2")])
    frame = pd.DataFrame({"a": ["p"], "b": ["q"]})
    masked = collection.transform(frame)
    assert masked.values.tolist() == [["p12", "q2"]]
    assert collection.inverse_transform(masked).values.tolist() == [["p", "q"]]
    spark_masked = collection.transform(spark.createDataFrame(frame))
    assert spark_rows(collection.inverse_transform(spark_masked)) == [("p", "q")]


def test_two_encryptions_of_one_column_round_trip():
    collection = MaskCollection.from_config(
        [
            {"type": "DeterministicEncryptionMask", "columns": ["a"], "key": KEY},
            {"type": "DeterministicEncryptionMask", "columns": ["a", "b"], "key": "j" * 32, "tweak": "t" * 16},
        ]
    )
    frame = pd.DataFrame({"a": ["secret"], "b": ["other"]})
    assert collection.inverse_transform(collection.transform(frame)).equals(frame)


def test_from_config_builds_masks_and_leaves_records_alone():
    records = [
        {"type": "DeterministicEncryptionMask", "columns": ["a"], "key": KEY},
        {"type": "DateShiftMask", "columns": ["d"], "maintain_diff": True, "seed": 1},
    ]
    given = [dict(record) for record in records]
    collection = MaskCollection.from_config(records)
    assert records == given
    masks = list(collection.masks.values())
    assert [type(mask) for mask in masks] == [DeterministicEncryptionMask, DateShiftMask]
    assert masks[1].seed == 1 and masks[0].key == KEY


@pytest.mark.parametrize(
    "record, error, message",
    [
        ({"columns": ["a"]}, KeyError, "type"),
        ({"type": "NullMask"}, KeyError, "columns"),
        ({"type": "NoSuchMask", "columns": ["a"]}, KeyError, "NoSuchMask"),
        ({"type": "Mask", "columns": ["a"]}, TypeError, "abstract"),
        ({"type": NullMask, "columns": ["a"]}, TypeError, "must be the name of a mask class"),
        ({"type": print, "columns": ["a"]}, TypeError, "must be the name of a mask class"),
    ],
    ids=["no-type", "no-columns", "unknown-name", "abstract-base", "class-object", "any-callable"],
)
def test_from_config_refuses_bad_records(record, error, message):
    with pytest.raises(error, match=message):
        MaskCollection.from_config([record])


def test_from_config_needs_a_list():
    with pytest.raises(TypeError, match="Argument 'config' has incorrect type"):
        MaskCollection.from_config(({"type": "NullMask", "columns": ["a"]},))


def test_not_invertible_member_stops_unmasking():
    collection = MaskCollection(
        [DeterministicEncryptionMask(columns=["a"], key=KEY), DateShiftMask(columns=["d"])]
    )
    frame = pd.DataFrame({"a": ["x"], "d": pd.to_datetime(["2024-01-01"])})
    with pytest.raises(NotImplementedError, match="This mask is not invertible."):
        collection.inverse_transform(collection.transform(frame))


def test_readme_example_runs_as_written():
    readme = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text()
    section = readme.split("## Privacy masks", 1)[1]
    code = section.split("```python\n", 1)[1].split("```", 1)[0]
    scope = {}
    exec(compile(code, "README.md", "exec"), scope)
    masked, df = scope["masked"], scope["df"]
    assert not masked["email"].isin(df["email"]).any()
    assert masked["age"].tolist() == ["30.0:40.0", "70.0:80.0"]
    assert scope["emails"].tolist() == df["email"].tolist()
