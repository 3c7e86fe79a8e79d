"""A run in four calls, as the `synthesize` command makes it: configure, train, generate.

    config = load_and_validate_config(yaml.safe_load(text))   # or None for the defaults
    synth = train(df, config)
    df_synth = generate(synth, config, spark=spark)
"""
from typing import Any, Dict, List, Optional

import pydantic

from quorvel3.schema import SynthesizerConfig


def load_and_validate_config(d: Optional[Dict[str, Any]]) -> SynthesizerConfig:
    """The run's configuration from a mapping (a loaded YAML file); None gives the defaults.

    Unknown keys and values of the wrong kind raise pydantic's `ValidationError` (a `ValueError`).
    The masks are built here, once each, so that a record that cannot make its mask fails now,
    with a `ValueError` naming the record and the field, and not inside a Spark job.
    """
    if d is None:
        return SynthesizerConfig()
    if not isinstance(d, dict):
        raise TypeError(
            f"A configuration must be a mapping of sections, got {type(d).__name__}: {d!r}. "
            "Please start from the file that `synthesize -g` writes."
        )
    config = SynthesizerConfig.parse_obj(d)
    masks = config.train.get_masks()
    if masks:
        _check_mask_records(masks)
    return config


def _check_mask_records(records: List[Dict[str, Any]]) -> None:
    from quorvel3.mask.mask import Mask
    from quorvel3.mask.veilbook import MaskCollection
    from quorvel3.utils.kindtools import get_registry

    names = sorted(name for name in get_registry(Mask) if name != "Mask")
    for position, record in enumerate(records, start=1):
        where = f"train.masks record {position}"  # the schema has made every record a mapping
        if "type" not in record:
            raise ValueError(f"{where} has no 'type'. Please name one of the masks: {', '.join(names)}.")
        kind = record["type"]
        if kind not in names:
            raise ValueError(f"{where} has an unknown 'type' {kind!r}. Please name one of the masks: {', '.join(names)}.")
        where = f"{where} ({kind})"
        if "columns" not in record:
            raise ValueError(f"{where} has no 'columns'. Please list the columns it masks.")
        try:
            MaskCollection.from_config([record])
        except pydantic.ValidationError as error:
            # pydantic's errors name the field but never its value: a key stays out of the message.
            fields = "; ".join(
                f"field {'.'.join(str(part) for part in item['loc'])!r}: {item['msg']}" for item in error.errors()
            )
            raise ValueError(f"{where} is invalid: {fields}.") from None


def generate_default_config(df=None) -> Dict[str, Any]:
    """The default configuration as plain data (mappings, lists, texts, numbers, booleans, None).

    Plain data is what a safe YAML loader reads back, so the file written from it round-trips
    through `load_and_validate_config`. The frame is not profiled: every default holds for any table.
    """
    return SynthesizerConfig().to_plain()


def train(df, config: Optional[SynthesizerConfig] = None):
    """A `TableSynthesizer` built from `df` and trained on it, as `config` says.

    The masks of the `train` section rewrite their columns first, so the synthesizer never sees the
    real values of a masked column.
    """
    from quorvel3.synthesizer.gridforge import TableSynthesizer

    config = config if config is not None else SynthesizerConfig()
    masks = config.train.get_masks()
    if masks:
        from quorvel3.mask.veilbook import MaskCollection

        df = MaskCollection.from_config(masks).transform(df)
    hyperparameters = config.hyperparameters
    synth = TableSynthesizer.from_df(df, config.get_train_config())
    return synth.fit(
        df,
        batch_size=hyperparameters.batch_size,
        epochs=hyperparameters.epochs,
        steps_per_epoch=hyperparameters.steps_per_epoch,
        num_workers=hyperparameters.num_workers,
    )


def generate(synth, config: Optional[SynthesizerConfig] = None, spark=None):
    """Synthetic rows from a trained synthesizer, a DataFrame of the kind it was trained on."""
    config = config if config is not None else SynthesizerConfig()
    return synth.sample(config.generate.num_rows, seed=config.generate.seed, spark=spark)
