"""Example data for the usage examples in the documentation."""
import quorvel_datasets
from pyspark.sql import SparkSession


def get_example_spark_session():
    """Return a Spark session for running documentation examples."""
    return SparkSession.builder.master("local[2]").appName("SparkExample").getOrCreate()


def get_example_spark_df():
    """Return a Spark DataFrame and session for running documentation examples."""
    spark = get_example_spark_session()
    return quorvel_datasets.customers.load_spark(spark=spark), spark


def get_example_pandas_df():
    """Return a pandas DataFrame for running documentation examples."""
    return quorvel_datasets.customers.load()
