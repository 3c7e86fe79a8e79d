"""All models of one table, trained and sampled together."""
from typing import Dict, Iterator, List, Mapping, Optional, Sequence, Tuple

import tensorflow as tf

from quorvel3.model.callbacks.pacewatch import ProgressManager
from quorvel3.model.model import Model


class ModelCollection(Mapping[Tuple[str, ...], Model]):
    """Container of Models. Mapping between tuple of col names and Model.

    Attributes:
        models: list of the underlying models.
    """

    def __init__(self, models: Sequence[Model]):
        # A later model over the same tuple of columns replaces an earlier one in its place.
        self._models = {}
        for model in models:
            self._models[tuple(model.cols)] = model

    def __getitem__(self, key: tuple) -> Model:
        return self._models[key]

    def __iter__(self) -> Iterator[Tuple[str, ...]]:
        return iter(self._models)

    def __len__(self) -> int:
        return len(self._models)

    @property
    def models(self) -> List[Model]:
        return list(self._models.values())

    def fit(
        self,
        data,
        epochs: int,
        steps_per_epoch: int,
        callbacks: Optional[List[tf.keras.callbacks.Callback]] = None,
        verbose: int = 1,
    ) -> "ModelCollection":
        if callbacks is None:
            # The progress line takes the place of Keras's own progress output.
            log_callbacks = [ProgressManager(monitor="loss", verbose=verbose)]
            verbose = 0
        else:
            log_callbacks = callbacks
        for model in self._models.values():
            model.fit(
                data,
                epochs=epochs,
                steps_per_epoch=steps_per_epoch,
                callbacks=log_callbacks + model.get_callbacks(distributed=False),
                verbose=verbose,
            )
        return self

    def fit_spark(
        self,
        rowgate,
        codecbook,
        profilebook,
        batch_size: int,
        epochs: int,
        steps_per_epoch: int,
        num_workers: int,
        callbacks: Optional[List[tf.keras.callbacks.Callback]] = None,
        verbose: int = 1,
    ) -> "ModelCollection":
        if callbacks is None:
            log_callbacks = [ProgressManager(monitor="loss", verbose=verbose)]
        else:
            log_callbacks = callbacks
        for model in self._models.values():
            model.fit_spark(
                rowgate=rowgate,
                codecbook=codecbook,
                profilebook=profilebook,
                batch_size=batch_size,
                epochs=epochs,
                steps_per_epoch=steps_per_epoch,
                num_workers=num_workers,
                callbacks=log_callbacks + model.get_callbacks(distributed=True),
                verbose=0,
            )
        return self

    def sample(self, num_rows: int, seed: Optional[int] = None) -> Dict[str, tf.Tensor]:
        # Every model gets the same seed; each derives streams of its own from it.
        samples = {}
        for model in self._models.values():
            samples.update(model.sample(num_rows, seed))
        return samples
