import copy
import gc
import pickle
import struct
import warnings
import weakref

import numpy as np
import pandas as pd
import pytest

from quorvel3.meta import DatetimeMeta
from quorvel3.model.models import DeepTableModel, SamplingModel
from quorvel3.rowgate import PandasDataInterface
from quorvel3.schema import TrainConfig
from quorvel3.synthesizer import gridforge
from quorvel3.synthesizer.gridforge import TableSynthesizer
from quorvel3.utils.random import set_random_seed

FAST = dict(batch_size=64, epochs=2, steps_per_epoch=3, verbose=0)


@pytest.fixture(scope="module")
def trained(small_frame):
    return TableSynthesizer.from_df(small_frame).fit(small_frame, **FAST)


def test_a_new_synthesizer_is_untrained(small_frame):
    synth = TableSynthesizer.from_df(small_frame)
    assert (synth.rowgate, synth.is_fit, synth._batch_size, synth.n_training_epochs) == (None, False, None, None)
    assert synth.learn == synth.fit and synth.synthesize == synth.sample
    with pytest.raises(ValueError, match=r"You must fit the synthesizer before sampling. Please call .fit\(\) or .learn\(\)"):
        synth.sample(5)
    with pytest.raises(ValueError, match="num_rows must be greater than 0"):
        synth.sample(0)


def test_pandas_road(small_frame, trained):
    synth = trained.sample(250, seed=11)
    assert list(synth.columns) == list(small_frame.columns) and len(synth) == 250
    assert synth.dtypes.to_dict() == small_frame.dtypes.to_dict()
    assert synth["amount"].isna().any() and not synth.drop(columns="amount").isna().any().any()
    assert set(synth["kind"]) <= {"a", "b", "c"}
    pd.testing.assert_frame_equal(trained.sample(250, seed=11), synth)
    assert not trained.sample(250, seed=12).equals(synth)
    assert len(trained.sample()) == len(small_frame)
    assert trained.n_training_epochs == 2 and trained._batch_size == 64


def test_copies_sample_the_same_rows_and_hold_no_training_row():
    rng = np.random.default_rng(4)
    n = 300
    frame = pd.DataFrame(
        {
            "x": rng.normal(size=n),
            "n": pd.array(np.where(rng.random(n) < 0.2, None, rng.integers(0, 5, n)), dtype="Int64"),
            "s": pd.Series(np.where(rng.random(n) < 0.2, None, rng.choice(["a", "b"], n)), dtype=object),
        }
    )
    synth = TableSynthesizer.from_df(frame).fit(frame, **FAST)
    blob = pickle.dumps(synth)
    # Of the numbers, only those the column's meta keeps may be found.
    meta = synth.profilebook["x"]
    assert {value for value in frame["x"] if struct.pack("<d", value) in blob} <= {*meta.quantiles, meta.min_value}
    expected = synth.sample(50, seed=3)
    for copied in (pickle.loads(blob), copy.deepcopy(synth)):
        assert copied.rowgate.num_rows == 0 and copied.learn.__self__ is copied
        pd.testing.assert_frame_equal(copied.sample(50, seed=3), expected)


def _interfaces_holding_rows():
    gc.collect()
    return [item for item in gc.get_objects() if isinstance(item, PandasDataInterface) and item.num_rows]


def test_no_copy_of_the_table_outlives_profiling_or_training(small_frame):
    # Each interface holds a copy of the table: kept by a memo or by the synthesizer, it stayed
    # beside every sample for as long as the process ran.
    held = len(_interfaces_holding_rows())
    synth = TableSynthesizer.from_df(small_frame)
    assert len(_interfaces_holding_rows()) == held
    synth.fit(small_frame, **FAST)
    assert len(_interfaces_holding_rows()) == held and synth.rowgate.num_rows == 0
    assert list(synth.sample(20, seed=1).columns) == list(small_frame.columns)


def test_sampled_tensors_are_the_column_values_of_a_sample(trained):
    tensors = trained._sample_tensors(30, seed=5)
    # The columns, with the missing-value codes they are rebuilt from.
    assert set(trained.profilebook) <= set(tensors) and all(value.shape == (30,) for value in tensors.values())
    frame = trained.rowgate.from_tensors(tensors, profilebook=trained.profilebook)
    pd.testing.assert_frame_equal(frame, trained.sample(30, seed=5))
    with pytest.raises(TypeError, match="Argument 'num_rows' has incorrect type"):
        trained._sample_tensors(None)
    with pytest.raises(ValueError, match="You must fit the synthesizer before sampling"):
        TableSynthesizer.from_profilebook(trained.profilebook)._sample_tensors(30)


def test_chunks_of_one_sample_follow_from_its_seed(trained, monkeypatch):
    monkeypatch.setattr(gridforge, "TABLE_CHUNK_ROWS", 40)
    chunked = trained.sample(100, seed=5)
    assert len(chunked) == 100 and chunked.index.equals(pd.RangeIndex(100))
    pd.testing.assert_frame_equal(trained.sample(100, seed=5), chunked)
    # The first chunk is the one-chunk sample of its seed; later chunks get seeds of their own.
    pd.testing.assert_frame_equal(chunked.iloc[:40], trained.sample(40, seed=5))
    assert not chunked.iloc[40:80].reset_index(drop=True).equals(chunked.iloc[:40])


@pytest.mark.parametrize("seed", [5, 0, -7, 2**70], ids=["small", "zero", "negative", "huge"])
def test_chunk_seeds_are_distinct_positive_ints_and_the_first_is_the_seed(seed):
    seeds = [gridforge._chunk_seed(seed, index) for index in range(50)]
    assert seeds[0] == seed and len(set(seeds[1:])) == 49
    assert all(type(s) is int and 1 <= s < 2**31 for s in seeds[1:])
    assert gridforge._chunk_seed(None, 3) is None


def test_chunk_frames_are_copied_into_whole_columns():
    def chunk(start, rows):
        index = np.arange(start, start + rows)
        return pd.DataFrame(
            {
                "x": index * 1.5,
                "n": pd.array(np.where(index % 3 == 0, None, index), dtype="Int64"),
                "s": pd.Series(np.where(index % 2 == 0, "a", None), dtype=object),
                "c": pd.Categorical(np.where(index % 2 == 0, "u", "v"), categories=["u", "v", "w"]),
                "t": pd.to_datetime(index, unit="D").tz_localize("Europe/Paris"),
                "naive": pd.to_datetime(index, unit="h"),
                "text": pd.array(np.where(index % 4 == 0, None, index.astype(str)), dtype="string"),
                "flag": pd.array(np.where(index % 5 == 0, None, index % 2 == 0), dtype="boolean"),
                "b": index % 2 == 1,
            },
            copy=False,
        )

    frames = [chunk(0, 5), chunk(5, 3), chunk(8, 4)]
    expected = pd.concat(frames, ignore_index=True)
    table = gridforge._ChunkedTable(12)
    released = []
    while frames:
        frame = frames.pop(0)
        table.add(frame)
        released.append(weakref.ref(frame))
        del frame
    assert all(ref() is None for ref in released)  # a chunk is not kept once copied
    pd.testing.assert_frame_equal(table.result(), expected)

    whole = chunk(0, 4)  # one chunk holding the whole table is the table
    single = gridforge._ChunkedTable(4)
    single.add(whole)
    assert single.result() is whole


def test_fit_releases_the_heap_without_its_pipeline(small_frame, monkeypatch):
    # The pipeline holds its traced map function and the training interface's table: while it
    # lives, releasing the heap gives none of their memory back.
    made = []
    get_tf_dataset = PandasDataInterface.get_tf_dataset

    def recorded(self, *args, **kwargs):
        dataset = get_tf_dataset(self, *args, **kwargs)
        made.append(weakref.ref(dataset))
        return dataset

    alive = []

    def release():
        gc.collect()
        alive.extend(ref() is not None for ref in made)

    monkeypatch.setattr(PandasDataInterface, "get_tf_dataset", recorded)
    monkeypatch.setattr(gridforge, "release_free_heap", release)
    TableSynthesizer.from_df(small_frame).fit(small_frame, **FAST)
    assert len(made) == 1 and alive == [False]


@pytest.mark.parametrize(
    "kwargs, message",
    [
        pytest.param({"batch_size": True}, "Argument 'batch_size' has incorrect type (expected int, got bool)", id="bool-batch"),
        pytest.param({"epochs": 400.0}, "Argument 'epochs' has incorrect type (expected int, got float)", id="float-epochs"),
        pytest.param({"callbacks": ()}, "Argument 'callbacks' has incorrect type (expected list, got tuple)", id="tuple-callbacks"),
        pytest.param({"num_workers": np.int64(2)}, "Argument 'num_workers' has incorrect type", id="numpy-workers"),
    ],
)
def test_fit_checks_argument_types(small_frame, trained, kwargs, message):
    with pytest.raises(TypeError) as error:
        trained.fit(small_frame, **kwargs)
    assert str(error.value).startswith(message)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        pytest.param({"num_workers": 0}, "num_workers should be >= 1, you supplied 0", id="no-workers"),
        pytest.param({"num_workers": -2}, "num_workers should be >= 1, you supplied -2", id="negative"),
        pytest.param({"num_workers": 2}, "needs a Spark DataFrame, got DataFrame", id="pandas-with-two-workers"),
        pytest.param({"epochs": 0}, "epochs must be at least 1, got 0", id="no-epochs"),
        pytest.param({"epochs": -3}, "epochs must be at least 1, got -3", id="negative-epochs"),
    ],
)
def test_refused_settings_leave_the_synthesizer_untouched(small_frame, kwargs, message):
    synth = TableSynthesizer.from_df(small_frame)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # and no batch-size warning before the refusal
        with pytest.raises(ValueError, match=message):
            synth.fit(small_frame, verbose=0, **kwargs)
    assert (synth.is_fit, synth.rowgate, synth._epochs) == (False, None, None)
    assert all(int(model.optimizer.iterations) == 0 for model in synth._deep_models())


def test_batch_size_is_cut_to_the_rows_per_worker(trained):
    with pytest.warns(UserWarning) as caught:
        assert trained._check_batch_size(batch_size=1024, num_rows=1000, num_workers=1) == 1000
    assert str(caught[0].message) == (
        "Batch size (1024) is larger than the number of rows per worker in the\n"
        "                dataset (1000). Setting batch_size to 1000."
    )
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert trained._check_batch_size(batch_size=1024, num_rows=10_000, num_workers=4) == 1024


@pytest.mark.parametrize(
    "batch_size, num_workers, message",
    [
        pytest.param(30, 4, "must be divisible without remainder", id="indivisible"),
        pytest.param(28, 4, r"of at least 8\. $", id="too-small-per-worker"),
        pytest.param(32, 4, None, id="fits"),
        pytest.param(3, 1, None, id="one-worker-unchecked"),
    ],
)
def test_distributed_batch_checks(batch_size, num_workers, message):
    if message is None:
        TableSynthesizer._check_distributed_args(batch_size, num_workers)
    else:
        with pytest.raises(ValueError, match=message):
            TableSynthesizer._check_distributed_args(batch_size, num_workers)


def test_epochs_count_the_last_fit_only(small_frame):
    synth = TableSynthesizer.from_df(small_frame)
    synth.fit(small_frame, batch_size=64, epochs=3, steps_per_epoch=5, verbose=0)
    assert synth.n_training_epochs == 3
    # The optimizer counter now holds 3 x 5 + 2 x 2 steps; divided by 2 it would claim 9 epochs.
    synth.fit(small_frame, batch_size=64, epochs=2, steps_per_epoch=2, verbose=0)
    assert synth.n_training_epochs == 2 and synth._steps_per_epoch == 2


@pytest.mark.parametrize(
    "columns",
    [
        pytest.param(["ident"], id="id-strings"),
        pytest.param(["counter"], id="counter"),
        pytest.param(["ident", "counter"], id="both"),
    ],
)
def test_a_table_no_network_serves_fits_and_samples(columns):
    n = 300
    frame = pd.DataFrame({"ident": [f"id{i}" for i in range(n)], "counter": np.arange(n)})[columns]
    synth = TableSynthesizer.from_df(frame)
    assert not synth._deep_models()
    synth.fit(frame, **FAST)
    out = synth.sample(40, seed=2)
    assert out.dtypes.to_dict() == frame.dtypes.to_dict() and len(out) == 40
    assert set(out[columns[0]]) <= set(frame[columns[0]])
    assert synth.is_fit and synth.n_training_epochs is None


def test_columns_no_network_reads_get_no_training_transform():
    rng = np.random.default_rng(3)
    n = 400
    frame = pd.DataFrame(
        {
            "x": rng.normal(size=n),
            "ident": [f"id{i}" for i in rng.integers(0, 300, n)],
            "kind": rng.choice(["a", "b"], n).astype(object),
        }
    )
    synth = TableSynthesizer.from_df(frame)
    assert any(isinstance(model, SamplingModel) and model.cols == ["ident"] for model in synth.learnerbook.models)
    codecbook = synth._training_codecbook()
    deep_inputs = {name for model in synth._deep_models() for name in model.input_names}
    assert deep_inputs <= codecbook.features
    assert "ident" not in codecbook.columns and "ident" in synth.codecbook.columns
    synth.fit(frame, batch_size=32, epochs=1, steps_per_epoch=2, verbose=0)
    assert set(synth.sample(50, seed=1)["ident"]) <= set(frame["ident"])


def test_a_dependency_and_skewed_frequencies_come_back():
    """A category fixes the range of a number; frequencies are skewed 70/25/5.

    3,000 rows give per-group shares within about 1.5 points of the truth (binomial standard error
    under 0.9 points). The tolerances below (8 points on shares, the group's range holding 80 % of
    the numbers, the medians of the two groups that hold 95 % of the rows within 5 of their centres)
    are far wider than sampling noise, and far narrower than what a model that ignores the
    dependency gives: its numbers would fall in a group's range about a third of the time, and both
    medians would sit near the low group's. Over six training seeds the worst share was 4.8 points
    off, the range held 89-93 % and those medians were at most 1.4 off. The 150 rows of the rare
    group are not placed reliably at this budget (its median ranged from 50 to 76), so it is not judged.
    """
    # Training draws from the global generators: seeded, so that the run is the one judged above.
    set_random_seed(11)
    rng = np.random.default_rng(0)
    n = 3000
    group = rng.choice(["low", "mid", "high"], n, p=[0.7, 0.25, 0.05]).astype(object)
    centre = pd.Series(group).map({"low": 10.0, "mid": 50.0, "high": 90.0}).to_numpy()
    frame = pd.DataFrame({"group": group, "value": centre + rng.uniform(-5, 5, n)})
    synth = TableSynthesizer.from_df(frame).fit(frame, batch_size=256, epochs=40, steps_per_epoch=20, verbose=0)
    out = synth.sample(3000, seed=3)
    shares = out["group"].value_counts(normalize=True)
    for name, share in {"low": 0.7, "mid": 0.25, "high": 0.05}.items():
        assert abs(shares.get(name, 0.0) - share) < 0.08, shares
    centres = out["group"].map({"low": 10.0, "mid": 50.0, "high": 90.0})
    assert ((out["value"] - centres).abs() <= 10).mean() > 0.8
    medians = out.groupby("group")["value"].median()
    assert abs(medians["low"] - 10) < 5 and abs(medians["mid"] - 50) < 5, medians


def test_gap_rate_and_rare_category_come_back():
    """A 10 % gap column and a 5 % category keep their rates after a short fit.

    The bounds are those a user checks first: the gap rate within 1.5 points or 25 % of the real
    one (whichever is larger), the category's frequencies within 0.05 total variation distance.
    The real gap rate is 11.0 %. Over six training seeds this fit gave gap rates of 8.2-10.6 % (the
    lowest just outside the bound) and frequencies within 0.03; with the divergence averaged over
    the latent dimensions as well as the rows, it gave gap rates up to 14.8 % and frequencies up to
    0.071 off.
    """
    set_random_seed(4)
    rng = np.random.default_rng(0)
    n = 2000
    kind = rng.choice(["a", "b", "rare"], n, p=[0.65, 0.30, 0.05]).astype(object)
    amount = rng.lognormal(3.0, 0.5, n) * np.where(kind == "b", 2.0, 1.0)
    amount[rng.random(n) < 0.10] = np.nan
    frame = pd.DataFrame({"amount": amount, "kind": kind, "size": rng.normal(0.0, 1.0, n)})
    synth = TableSynthesizer.from_df(frame).fit(frame, batch_size=256, epochs=40, steps_per_epoch=20, verbose=0)
    out = synth.sample(4000, seed=3)
    real_gaps = frame["amount"].isna().mean()
    assert abs(out["amount"].isna().mean() - real_gaps) <= max(0.015, 0.25 * real_gaps)
    real, synthetic = frame["kind"].value_counts(normalize=True).align(
        out["kind"].value_counts(normalize=True), fill_value=0.0
    )
    assert 0.5 * (real - synthetic).abs().sum() <= 0.05, synthetic


def test_dates_come_back_as_dates():
    rng = np.random.default_rng(5)
    n = 400
    day = pd.Timestamp("2022-01-01") + pd.to_timedelta(rng.integers(0, 700, n), unit="D")
    frame = pd.DataFrame(
        {
            "day": day.where(rng.random(n) > 0.1),  # with gaps
            "zoned": day.tz_localize("Europe/Berlin"),  # midnights on the zone's clock
            # Hour always 0 too, but one value half past midnight: a time, not a date.
            "almost": day.where(np.arange(n) != 3, day[3] + pd.Timedelta(minutes=30)),
            "stamp": day + pd.to_timedelta(rng.integers(0, 86400, n), unit="s"),
            "x": rng.normal(size=n),
        }
    )
    synth = TableSynthesizer.from_df(frame).fit(frame, **FAST)
    assert _on_whole_days(synth.profilebook) == {"day", "zoned"}
    out = synth.sample(300, seed=2)
    assert out.dtypes.to_dict() == frame.dtypes.to_dict()
    days = out["day"].dropna()
    assert out["day"].isna().any() and (days == days.dt.normalize()).all()
    assert (out["zoned"] == out["zoned"].dt.normalize()).all()
    for name in ("almost", "stamp"):
        assert (out[name] != out[name].dt.normalize()).mean() > 0.5, name


def _grids_and_categories_frame():
    """Numbers and times on grids, and category columns of every kind of value, some with gaps."""
    rng = np.random.default_rng(8)
    n = 300
    gaps = rng.random(n) < 0.15

    def categories(values, with_gaps):
        return pd.Series(rng.choice(values, n), dtype="category").mask(gaps if with_gaps else np.zeros(n, bool))

    return pd.DataFrame(
        {
            "whole": np.where(gaps, np.nan, rng.integers(0, 5000, n).astype(float)),
            "cents": np.round(rng.lognormal(3, 1, n), 2),
            "hourly": pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 5000, n), unit="h"),
            "integers": categories([1, 2, 3], True),
            "integers full": categories([1, 2, 3], False),
            "floats": categories([0.5, 1.25, 2.0], True),
            "booleans": categories([True, False], True),
            "texts": categories(["x", "y", "z"], True),
        }
    )


@pytest.fixture(scope="module", params=["pandas", "spark"])
def grids_and_categories(request):
    """The frame, and a sample of a synthesizer fit on it on each backend, as pandas frames."""
    frame = _grids_and_categories_frame()
    if request.param == "pandas":
        synth = TableSynthesizer.from_df(frame).fit(frame, **FAST)
        return frame, synth.sample(200, seed=5)
    from quorvel3.utils import pandas_flintcast_df

    spark = request.getfixturevalue("spark")
    sdf = pandas_flintcast_df(frame, spark)
    synth = TableSynthesizer.from_df(sdf).fit(sdf, **FAST)
    return frame, synth.sample(200, seed=5, spark=spark).toPandas()


def test_sampled_values_keep_the_grid_of_their_column(grids_and_categories):
    _, out = grids_and_categories
    whole, cents = out["whole"].dropna(), out["cents"].dropna()
    assert out["whole"].dtype == np.float64 and out["whole"].isna().any() and (whole == np.round(whole)).all()
    assert (cents == np.round(cents, 2)).all() and (cents != np.round(cents, 1)).any()
    assert (out["hourly"] == out["hourly"].dt.floor("h")).all()


@pytest.mark.parametrize("col", ["integers", "integers full", "floats", "booleans", "texts"])
def test_sampled_categories_are_those_of_the_column(grids_and_categories, col):
    frame, out = grids_and_categories
    assert out[col].notna().any() and out[col].isna().any() == frame[col].isna().any()
    values = out[col].dropna()
    if out[col].dtype == np.float64:
        # On Spark, which has no categories, float categories make a float column: its values
        # lie between the real ones and on their grid.
        assert values.between(0.5, 2.0).all() and (values == np.round(values, 2)).all()
        return
    # On Spark, categories arrive as their values or, beside gaps, as their texts.
    assert set(values) <= set(frame[col].dropna()) | {str(value) for value in frame[col].dropna()}


def _on_whole_days(profilebook):
    """The datetime columns whose values the profile found on whole days."""
    return {
        name for name, meta in profilebook.items()
        if isinstance(meta, DatetimeMeta) and meta.unix_meta.granularity == 86400
    }


def test_builders_share_one_configuration(small_frame):
    config = TrainConfig(model_overrides=[{"columns": ["kind"], "type": "SamplingModel"}])
    first = TableSynthesizer.from_df(small_frame, config)
    second = TableSynthesizer.from_df(small_frame, config)
    assert list(first.learnerbook) == list(second.learnerbook)
    assert any(isinstance(model, DeepTableModel) for model in second.learnerbook.models)
    assert type(TableSynthesizer.from_profilebook(first.profilebook)) is TableSynthesizer


@pytest.fixture(scope="module")
def spark_frame(spark, small_frame):
    """The small frame on Spark, its dates as a date column, and its profile (made once: it costs
    a few dozen Spark jobs)."""
    # `stamp`: the same midnights as Spark timestamps, as a CSV column of dates may be read.
    sdf = spark.createDataFrame(small_frame.assign(day=small_frame["day"].dt.date, stamp=small_frame["day"]))
    return sdf, TableSynthesizer.from_df(sdf).profilebook


def test_spark_road_in_process(spark, small_frame, spark_frame):
    sdf, profilebook = spark_frame
    synth = TableSynthesizer.from_profilebook(profilebook)
    synth.fit(sdf, **FAST)
    out = synth.sample(120, seed=4, spark=spark)
    assert out.columns == sdf.columns and out.dtypes == sdf.dtypes and out.count() == 120
    local = out.toPandas()
    assert set(local["kind"]) <= {"a", "b", "c"}
    assert _on_whole_days(profilebook) == {"day", "stamp"} and (local["stamp"] == local["stamp"].dt.normalize()).all()
    pd.testing.assert_frame_equal(synth.sample(120, seed=4, spark=spark).toPandas(), local)
    for copied in (pickle.loads(pickle.dumps(synth)), copy.deepcopy(synth)):
        assert copied.rowgate.raw_dataframe is None
        pd.testing.assert_frame_equal(copied.sample(120, seed=4, spark=spark).toPandas(), local)
    with pytest.raises(ValueError, match="SparkSession required"):
        synth.sample(10)
    assert synth.n_training_epochs == 2
    local_frame = small_frame.assign(stamp=small_frame["day"])
    assert isinstance(synth.fit(local_frame, **FAST).sample(10), pd.DataFrame)  # follows the last fit


@pytest.mark.xdist_group("barrier")
def test_spark_road_on_two_workers(spark, two_worker_fit):
    synth, sdf = two_worker_fit.synth, two_worker_fit.sdf
    assert synth.n_training_epochs == 2 and synth._batch_size == 16
    out = synth.sample(90, seed=6, spark=spark)
    assert out.columns == sdf.columns and out.dtypes == sdf.dtypes and out.count() == 90
    local = out.toPandas()
    assert set(local["s"].dropna()) <= {"a", "b c", ""}
    assert _on_whole_days(synth.profilebook) == {"day"} and local["x"].isna().any()
