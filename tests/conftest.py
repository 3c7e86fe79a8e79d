"""Fixtures shared by the whole suite: capped TensorFlow threads, one local Spark session, sample metas."""
import importlib.util
import os
import pathlib

# Few cores in CI: keep every runtime small. Set before TensorFlow or Spark start. Under
# pytest-xdist, each of several test processes gets one TensorFlow thread.
_THREADS = 1 if "PYTEST_XDIST_WORKER" in os.environ else 2
os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "2")
os.environ.setdefault("OMP_NUM_THREADS", str(_THREADS))

import pytest  # noqa: E402
import tensorflow as tf  # noqa: E402

tf.config.threading.set_intra_op_parallelism_threads(_THREADS)
tf.config.threading.set_inter_op_parallelism_threads(_THREADS)


@pytest.hookimpl(optionalhook=True)  # a hook of pytest-xdist, absent under -p no:xdist
def pytest_xdist_make_scheduler(config, log):
    """Under pytest-xdist's `--dist loadgroup`: whole modules go to one process each, so that module
    fixtures (trained models, Spark frames) are made once; the tests of one `xdist_group` go to one
    process together, out of their modules."""
    if config.getvalue("dist") != "loadgroup":
        return None
    from xdist.scheduler import LoadGroupScheduling

    class ModuleOrGroupScheduling(LoadGroupScheduling):
        def _split_scope(self, nodeid):
            if nodeid.rfind("@") > nodeid.rfind("]"):
                return nodeid.split("@")[-1]
            return nodeid.split("::", 1)[0]

    return ModuleOrGroupScheduling(config, log)


def _load_sparklocal():
    # The benchmarks' module: the suite's session is set up the same way, with its own settings.
    path = pathlib.Path(__file__).resolve().parent.parent / "bench" / "sparklocal.py"
    spec = importlib.util.spec_from_file_location("sparklocal", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


sparklocal = _load_sparklocal()


@pytest.fixture(scope="session")
def spark():
    session = sparklocal.local_spark(
        "local[2]",
        "quorvel3-tests",
        {
            "spark.sql.shuffle.partitions": "2",
            "spark.default.parallelism": "2",
            "spark.executorEnv.PYTHONNOUSERSITE": "1",
            # Several test processes may each run a session.
            "spark.driver.memory": "1g",
        },
    )
    yield session
    session.stop()


@pytest.fixture(scope="session")
def two_worker_fit(spark):
    """A synthesizer trained on two Spark workers, once for the run: a barrier stage costs seconds
    of start-up, so the tests of Spark training share this one.

    Gives `synth`, its Spark frame `sdf` (numbers and text with gaps, flags, dates, times), the deep
    models' weights before training (`weights_before`) and what the driver printed (`printed`).
    Trained with batches of 16, 2 epochs of 4 steps, progress lines on (`verbose=1`).
    """
    import contextlib
    import datetime as dt
    import io
    from types import SimpleNamespace

    from quorvel3.synthesizer.gridforge import TableSynthesizer

    moment = dt.datetime(2024, 3, 1, 12, 30, tzinfo=dt.timezone.utc)
    rows = [
        (
            [0.5, float("nan"), None, 2.0, 7.5][i % 5], i % 3 * 10**10, ["a", None, "b c", ""][i % 4],
            [True, False, None][i % 3], [dt.date(2020, 1, 1 + i % 28), None][i % 2], moment + dt.timedelta(hours=i),
        )
        for i in range(96)
    ]
    sdf = spark.createDataFrame(rows, "x double, n long, s string, b boolean, day date, t timestamp")
    synth = TableSynthesizer.from_df(sdf)
    weights_before = [model.get_weights() for model in synth._deep_models()]
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        synth.fit(sdf, batch_size=16, epochs=2, steps_per_epoch=4, num_workers=2, verbose=1)
    return SimpleNamespace(synth=synth, sdf=sdf, weights_before=weights_before, printed=printed.getvalue())


@pytest.fixture
def spark_jobs(spark):
    """The Spark jobs started during a test: `spark_jobs.new()` gives the number since the last call."""
    return sparklocal.JobCounter(spark)


def _gapprofile(name: str):
    """Two kinds of missing value, None thrice as often as NaN, in a fifth of the rows."""
    from quorvel3.meta import MissingValueMeta

    return MissingValueMeta(
        name=name,
        missing_value_indices=[1, 2],
        possible_missing_values=[None, float("nan")],
        frequencies=[0.75, 0.25],
        proportion_missing=0.2,
    )


@pytest.fixture
def make_gapprofile():
    """Builds the missing-value meta named by its argument (see `_gapprofile`)."""
    return _gapprofile


def _sample_metas() -> dict:
    from quorvel3.fieldkind import ColumnType
    from quorvel3.meta import AffineMeta, BooleanMeta, CategoricalMeta, ConstantMeta, DatetimeMeta

    def categorical(name, categories, frequencies=None, dtype=ColumnType.LONG, gaps=False):
        if frequencies is None:
            frequencies = [1 / len(categories)] * len(categories)
        return CategoricalMeta(
            name=name,
            observed_dtype=dtype,
            categories=categories,
            frequencies=frequencies,
            gapprofile=_gapprofile(f"{name}_missing_values") if gaps else None,
        )

    def constant(name, categories, dtype=ColumnType.LONG, gaps=False):
        return ConstantMeta(
            name=name,
            observed_dtype=dtype,
            categories=categories,
            gapprofile=_gapprofile(f"{name}_missing_values") if gaps else None,
        )

    metas = [
        ("missing", _gapprofile("gaps")),
        ("affine", AffineMeta(name="age", observed_dtype=ColumnType.LONG, quantiles=[1, 5, 9], intervals=[1, 2], min_value=1)),
        ("affine-gaps", AffineMeta(
            name="height", observed_dtype=ColumnType.DOUBLE, quantiles=[1.5, 2.0],
            gapprofile=_gapprofile("height_missing_values"),
        )),
        ("categorical", categorical("colour", ["red", "green", "blue"], [0.5, 0.3, 0.2], dtype=ColumnType.STRING)),
        ("categorical-gaps", categorical("size", ["S", "M"], [0.4, 0.6], dtype=ColumnType.STRING, gaps=True)),
        ("boolean", BooleanMeta(name="flag", observed_dtype=ColumnType.BOOLEAN, categories=[False, True], frequencies=[0.25, 0.75])),
        ("boolean-gaps", BooleanMeta(
            name="opt_in", observed_dtype=ColumnType.BOOLEAN, categories=[False, True], frequencies=[0.5, 0.5],
            gapprofile=_gapprofile("opt_in_missing_values"),
        )),
        ("constant", constant("country", ["NL"], dtype=ColumnType.STRING)),
        ("constant-gaps", constant("unit", ["kg"], dtype=ColumnType.STRING, gaps=True)),
        # Hour, day of week and month vary; day and year are constant and feed no input.
        ("timestamp", DatetimeMeta(
            name="stamp",
            observed_dtype=ColumnType.DATETIME,
            unix_meta=AffineMeta(
                name="stamp", observed_dtype=ColumnType.DOUBLE, quantiles=[0.0, 1e9],
                gapprofile=_gapprofile("stamp_missing_values"),
            ),
            hour_meta=categorical("stamp_hour", [0, 6, 12, 18]),
            dow_meta=categorical("stamp_dow", list(range(7))),
            day_meta=constant("stamp_day", [1]),
            month_meta=categorical("stamp_month", [1, 2]),
            year_meta=constant("stamp_year", [2024]),
            gapprofile=_gapprofile("stamp_missing_values"),
        )),
        # A date has no hour part.
        ("date", DatetimeMeta(
            name="birthday",
            observed_dtype=ColumnType.DATE,
            unix_meta=AffineMeta(
                name="birthday", observed_dtype=ColumnType.LONG, quantiles=[0, 86400], intervals=[86400], min_value=0
            ),
            dow_meta=categorical("birthday_dow", [0, 1]),
            day_meta=categorical("birthday_day", [1, 2]),
            month_meta=constant("birthday_month", [1]),
            year_meta=constant("birthday_year", [1970]),
        )),
    ]
    return dict(metas)


@pytest.fixture
def sample_metas() -> dict:
    """One fully set meta of every kind, with and without missing values, keyed by a readable id.

    Every meta, sub-meta and missing-value meta has a name of its own, so that any of them
    can share a table. "missing" is a missing-value meta on its own; the others are columns.
    """
    return _sample_metas()


@pytest.fixture
def sample_profilebook(sample_metas):
    """A table of 100 rows whose columns are the column metas of `sample_metas`, in its order."""
    from quorvel3.meta import MetaCollection

    columns = [meta for kind, meta in sample_metas.items() if kind != "missing"]
    return MetaCollection(metas=columns, num_rows=100)


@pytest.fixture
def sample_models(sample_metas, sample_profilebook) -> dict:
    """One model of every kind: the deep model over every kind of column, a small engine."""
    from quorvel3.layer.engines import HighDimEngine
    from quorvel3.meta import MetaCollection
    from quorvel3.model import DeepTableModel, EnumerationModel, SamplingModel

    def alone(kind):
        return MetaCollection(metas=[sample_metas[kind]], num_rows=100)

    engine = HighDimEngine(latent_dim=4, encoder_kwargs={"units": 8}, decoder_kwargs={"units": 8})
    return {
        "deep": DeepTableModel(profilebook=sample_profilebook, engine=engine, name="deep"),
        "sampling": SamplingModel(profilebook=alone("categorical-gaps"), name="sizes"),
        "enumeration": EnumerationModel(profilebook=alone("affine"), start=10, step=-2),
    }


@pytest.fixture
def sample_schemas() -> dict:
    """One model schema of every kind, with settings of their own."""
    from quorvel3.model import DeepTableModelSchema, EnumerationModelSchema, SamplingModelSchema

    return {
        "deep": DeepTableModelSchema(columns=["a", "b"], name="net", engine="HighDimEngine"),
        "enumeration": EnumerationModelSchema(columns=["id"], start=100, step=10),
        "sampling": SamplingModelSchema(columns=["c"]),
    }


@pytest.fixture
def sample_transformers(sample_metas) -> dict:
    """The forward and inverse transformers of every sample meta, keyed by kind, direction and class."""
    from quorvel3.transformer import PassThroughTransformer, TransformerFactory

    factory = TransformerFactory("normal")
    samples = {}
    for kind, meta in sample_metas.items():
        for direction, inverse in (("forward", False), ("inverse", True)):
            for transformer in factory.get_transformer(meta, inverse):
                samples[f"{kind}-{direction}-{type(transformer).__name__}"] = transformer
    # An integer column of one step passes through; no sample column is one.
    samples["pass-through"] = PassThroughTransformer.from_meta(sample_metas["affine"])
    return samples


@pytest.fixture
def sample_masks() -> dict:
    """One mask of every kind (two bucketing modes), by readable id, with optional fields set."""
    from quorvel3.mask import (
        BucketingMask,
        CryptographicHashingMask,
        DateShiftMask,
        DeterministicEncryptionMask,
        FormatPreservingEncryptionMask,
        FormatPreservingHashingMask,
        NullMask,
        RedactionMask,
        ReplacementMask,
        TimeExtractionMask,
    )

    return {
        "deterministic-encryption": DeterministicEncryptionMask(columns=["a"], key="k" * 32, tweak="t" * 16),
        "format-preserving-encryption": FormatPreservingEncryptionMask(
            columns=["b"], key="EF4359D8D580AA4F7F036D6F04FC6A94", tweak="D8E7920AFA330A", alphabet="0123456789"
        ),
        "cryptographic-hashing": CryptographicHashingMask(columns=["c"], seed="s" * 32),
        "format-preserving-hashing": FormatPreservingHashingMask(columns=["d"], alphabet="abc", salt="x" * 32),
        "custom-buckets": BucketingMask(
            columns=["e"], bucket_config=[{"min": 0, "max": 1.5, "replacement_value": "low"}]
        ),
        "global-buckets": BucketingMask(columns=["e", "f"], bucket_size=2.5, lower_bound=0, upper_bound=10),
        "null": NullMask(columns=["g"]),
        "entity-date-shift": DateShiftMask(
            columns=["h"], maintain_diff=True, entity_col="a", seed=7, lower_bound_days=-2
        ),
        "time-extraction": TimeExtractionMask(columns=["i"], time_part="WEEK_OF_YEAR"),
        "redaction": RedactionMask(
            columns=["j"], pattern="[0-9]", portion=0.5, replacement_value="#", mask_start=False
        ),
        "replacement": ReplacementMask(columns=["k"], pattern="(a)", replacement_value=["x", "y"]),
    }
