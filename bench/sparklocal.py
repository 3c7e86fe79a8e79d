"""The local Spark session and the Spark job counter that the benchmarks and the test suite share.

Imports nothing of Spark until a session is asked for, so a script can set its own environment
first.
"""
import os
import sys


def local_spark(master: str, app_name: str, settings: dict):
    """A Spark session on this machine whose workers run this interpreter, in UTC, without a web UI.

    `settings` are further Spark settings of the caller (memory, partitions, ...).
    """
    # Executors unpickle compiled functions by importing the same modules: they must run the
    # driver's interpreter, with its installed package.
    os.environ["PYSPARK_PYTHON"] = sys.executable
    os.environ["PYSPARK_DRIVER_PYTHON"] = sys.executable
    os.environ.setdefault("SPARK_LOCAL_IP", "127.0.0.1")
    from pyspark.sql import SparkSession

    builder = (
        SparkSession.builder.master(master)
        .appName(app_name)
        .config("spark.ui.enabled", "false")
        .config("spark.ui.showConsoleProgress", "false")
        .config("spark.driver.bindAddress", "127.0.0.1")
        .config("spark.driver.host", "127.0.0.1")
        .config("spark.sql.session.timeZone", "UTC")
    )
    for key, value in settings.items():
        builder = builder.config(key, value)
    return builder.getOrCreate()


class JobCounter:
    """Counts the Spark jobs started since it was made or since the last call of `new`."""

    def __init__(self, session):
        self._context = session.sparkContext
        self._seen = self._ids()

    def _ids(self):
        # Job starts reach the status tracker through the listener bus: drain it first.
        self._context._jsc.sc().listenerBus().waitUntilEmpty()
        return set(self._context.statusTracker().getJobIdsForGroup())

    def new(self) -> int:
        ids = self._ids()
        started = len(ids - self._seen)
        self._seen = ids
        return started
