"""All sampling layers of a table, as one read-only mapping from feature name to layer."""
from typing import Dict, Iterator, List, Mapping, Optional

import tensorflow as tf

from quorvel3.layer.drawheads.drawhead import SamplingLayer
from quorvel3.layer.drawheads.drawwright import SamplingLayerFactory
from quorvel3.utils import derive_seed


class SamplingLayerCollection(Mapping[str, SamplingLayer]):
    """Sampling layers keyed by feature name; each samples its own entry of the heads' output."""

    def __init__(self, drawheads: List[SamplingLayer]):
        self._drawheads = {}
        # A repeated name keeps its first position and its last layer.
        for drawhead in drawheads:
            self._drawheads[drawhead.sampling_name] = drawhead

    def __getitem__(self, key: str) -> SamplingLayer:
        return self._drawheads[key]

    def __iter__(self) -> Iterator[str]:
        return iter(self._drawheads)

    def __len__(self) -> int:
        return len(self._drawheads)

    def __call__(self, inputs, *args, uniforms: Optional[dict] = None, **kwargs) -> Dict[str, tf.Tensor]:
        """Every layer's values from its head's output; a layer named in `uniforms` draws from those.

        Drawing layers given uniforms draw together with the others of their class, dtype and
        head width (see `DrawingLayer.draw_alike`); the rest are called one by one.
        """
        uniforms = uniforms or {}
        alike = {}
        for name, drawhead in self._drawheads.items():
            width = inputs[name].shape[-1]
            if drawhead.draws and name in uniforms and width is not None:
                kind = (type(drawhead), drawhead.dtype_policy.name, width, inputs[name].dtype)
                alike.setdefault(kind, []).append(name)
        drawn = {}
        for names in alike.values():
            first = self._drawheads[names[0]]
            drawn.update(zip(names, first.draw_alike([inputs[n] for n in names], [uniforms[n] for n in names])))
        return {
            name: drawn[name] if name in drawn else drawhead(inputs[name]) for name, drawhead in self._drawheads.items()
        }

    @property
    def drawing_names(self) -> List[str]:
        """The names of the layers that draw, in order."""
        return [name for name, drawhead in self._drawheads.items() if drawhead.draws]

    def draw_seeds(self, seed: list) -> Dict[str, list]:
        """The stateless seed pair of every drawing layer's stream under the seed pair `seed`, in
        the order of `drawing_names`.

        Derived from `seed` and the feature's name, as `from_profilebook` derives the layers' own seeds.
        """
        return {name: derive_seed(seed, name) for name in self.drawing_names}

    @staticmethod
    def uniforms(num_rows, seeds: dict) -> Dict[str, tf.Tensor]:
        """One uniform per row, shape (num_rows, 1), from each seed pair of `seeds` (see `draw_seeds`);
        `num_rows` is a number or a scalar integer tensor.

        The values of `tf.random.stateless_uniform((num_rows, 1), seed=pair)`, in two ops per
        stream where that takes nine: it looks the algorithm up for every stream and scales its
        values to [minval, maxval), which for [0, 1) is a product with 1 and a sum with 0.
        """
        shape = tf.convert_to_tensor([num_rows, 1])
        algorithm = tf.raw_ops.StatelessRandomGetAlg()
        streams = {}
        for name, pair in seeds.items():
            key, counter = tf.raw_ops.StatelessRandomGetKeyCounter(seed=pair)
            streams[name] = tf.raw_ops.StatelessRandomUniformV2(
                shape=shape, key=key, counter=counter, alg=algorithm, dtype=tf.float32
            )
        return streams

    @classmethod
    def from_profilebook(cls, profilebook, seed: Optional[list] = None):
        """The sampling layers of every generated feature of every column, in column order.

        With a stateless seed pair `seed`, every layer draws from a stream of its own, derived from
        `seed` and its feature's name: one pair shared by all would give every column the same uniforms.
        """
        drawheads = [
            drawhead
            for feature_meta in profilebook.iter_feature_metas(generated_only=True)
            for drawhead in SamplingLayerFactory.get_drawhead(
                feature_meta, seed=None if seed is None else derive_seed(seed, feature_meta.name)
            )
        ]
        return cls(drawheads=drawheads)
