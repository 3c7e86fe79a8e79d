"""All output heads of a table, as one read-only mapping from head name to head."""
from typing import Dict, Iterator, List, Mapping, Optional

import tensorflow as tf

from quorvel3.layer.yieldheads.yieldhead import OutputLayer
from quorvel3.layer.yieldheads.yieldwright import OutputLayerFactory
from quorvel3.meta.profilebook import MetaCollection


class OutputLayerCollection(Mapping[str, OutputLayer]):
    """Heads keyed by feature name; calls them all on one decoder output."""

    def __init__(self, yieldheads: list):
        self._yieldheads = {}
        # A repeated name keeps its first position and its last head.
        for yieldhead in yieldheads:
            self._yieldheads[yieldhead.output_name] = yieldhead

    def __getitem__(self, key: str) -> OutputLayer:
        return self._yieldheads[key]

    def __iter__(self) -> Iterator[str]:
        return iter(self._yieldheads)

    def __len__(self) -> int:
        return len(self._yieldheads)

    def __call__(self, inputs, *args, **kwargs) -> Dict[str, tf.Tensor]:
        return {name: yieldhead(inputs) for name, yieldhead in self._yieldheads.items()}

    def call_fused(self, inputs, weights: Optional[tuple] = None) -> Dict[str, tf.Tensor]:
        """What calling the heads gives, through one matrix product of all their kernels side by side.

        Each head's product reads the whole decoder output once; a product per head reads it once
        for each of them, which costs more than the narrow products themselves.

        `weights`, what `fused_weights` gave, spares the call reading every head's variables. Traced,
        those reads are four ops and two inputs a head, which a wide table's hundreds of heads make
        the bulk of the program, and its tracing and first run pay for every op.
        """
        denses = self._denses()
        if not denses:
            return {}
        kernel, bias = weights or self.fused_weights()
        parts = tf.split(tf.matmul(inputs, kernel) + bias, [dense.units for dense in denses], axis=1)
        return {name: dense.activation(part) for name, dense, part in zip(self._yieldheads, denses, parts)}

    def fused_weights(self) -> Optional[tuple]:
        """The heads' kernels side by side and their biases end to end, as `call_fused` multiplies
        them; None without heads."""
        denses = self._denses()
        if not denses:
            return None
        return tf.concat([dense.kernel for dense in denses], axis=1), tf.concat([dense.bias for dense in denses], axis=0)

    def _denses(self) -> list:
        return [yieldhead.yieldhead for yieldhead in self._yieldheads.values()]

    @property
    def losses(self) -> Dict[str, object]:
        return {name: yieldhead.loss for name, yieldhead in self._yieldheads.items()}

    def get_loss_masks(self, inputs: Dict[str, tf.Tensor]) -> Dict[str, tf.Tensor]:
        return {
            name: yieldhead.get_loss_mask(inputs)
            for name, yieldhead in self._yieldheads.items()
            if yieldhead.missing_value_col is not None
        }

    @classmethod
    def from_profilebook(cls, profilebook: MetaCollection):
        yieldheads = [
            yieldhead
            for feature_meta in profilebook.iter_feature_metas(generated_only=True)
            for yieldhead in OutputLayerFactory.get_yieldhead(feature_meta)
        ]
        return cls(yieldheads=yieldheads)
