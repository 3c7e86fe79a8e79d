"""Abstract base of the layers through which a feature enters the deep table model."""
from typing import Any, Dict

from tensorflow import keras


class InputLayer(keras.layers.Layer):
    """Declares one named model input of a fixed width and hands its feature on."""

    def __init__(self, shape: tuple, input_name: str, **kwargs):
        # Further keywords are dropped: the layer name always follows the feature name.
        super().__init__(name=input_name + "_InputLayer")
        self.shape = shape
        self._input_tensor = keras.Input(shape=shape, name=input_name)
        self.input_name = input_name

    @property
    def input_tensor(self):
        return self._input_tensor

    def call(self, inputs, *args, **kwargs):
        raise NotImplementedError

    @classmethod
    def from_meta(cls, meta):
        raise NotImplementedError

    def get_config(self) -> Dict[str, Any]:
        config = super().get_config()
        config.update({"input_name": self.input_name})
        config.update({"shape": self.shape})
        return config
