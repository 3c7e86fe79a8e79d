"""All output heads of a table, as one read-only mapping from head name to head."""
from typing import Dict, Iterator, List, Mapping, Optional

import tensorflow as tf

from quorvel3.layer.yieldheads.manyyield import MultiCategoricalOutput
from quorvel3.layer.yieldheads.smoothyield import ContinuousOutput
from quorvel3.layer.yieldheads.yieldhead import OutputLayer
from quorvel3.layer.yieldheads.yieldwright import OutputLayerFactory
from quorvel3.loss.manypenalty import class_weights, segment_log_softmax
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

    def fused_loss(self, inputs, targets: Dict[str, tf.Tensor]) -> tf.Tensor:
        """Each row's loss summed over the heads, as their own losses weigh and their masks count it,
        from one matrix product of all their kernels and one loss over the heads of each kind.

        On a wide table a product, an activation, a loss and a mask per head, and their gradients,
        make a graph of thousands of ops; this one has a few dozen. The categorical heads' targets
        are one-hot, so the class weight of a row is its hot slot's weight. Heads of other kinds
        keep their own loss.
        """
        items = list(self._yieldheads.items())
        categorical = [(name, head) for name, head in items if type(head) is MultiCategoricalOutput]
        continuous = [(name, head) for name, head in items if type(head) is ContinuousOutput]
        others = [(name, head) for name, head in items if type(head) not in (MultiCategoricalOutput, ContinuousOutput)]
        ordered = categorical + continuous + others
        rows = tf.shape(inputs)[0]
        if not ordered:
            return tf.zeros([rows])
        denses = [head.yieldhead for _, head in ordered]
        kernel, bias = _side_by_side(denses)
        widths = [dense.units for dense in denses]
        outputs = tf.matmul(inputs, kernel) + bias
        categorical_width = sum(widths[: len(categorical)])
        logits, predictions, other_outputs = tf.split(
            outputs, [categorical_width, len(continuous), sum(widths) - categorical_width - len(continuous)], axis=1
        )
        masks = self.get_loss_masks(targets)
        # Column 0 counts every row, column 1 + i the rows the i-th mask counts.
        present = tf.stack([tf.ones([rows])] + list(masks.values()), axis=1)
        mask_column = {name: 1 + index for index, name in enumerate(masks)}
        total = tf.zeros([rows])
        if categorical:
            heads = [head for _, head in categorical]
            losses = [head.loss for head in heads]
            segment_ids = [segment for segment, head in enumerate(heads) for _ in range(head.nodes)]
            weights = class_weights(tf.constant([f for loss in losses for f in loss.frequencies], tf.float32))
            weights *= tf.constant([loss.multiplier for loss, head in zip(losses, heads) for _ in range(head.nodes)])
            counted = tf.gather(present, [mask_column.get(name, 0) for name, _ in categorical], axis=1)
            one_hot = tf.concat([targets[name] for name, _ in categorical], axis=1)
            log_probabilities = segment_log_softmax(logits, tf.constant(segment_ids))
            coefficients = one_hot * weights * tf.gather(counted, segment_ids, axis=1)
            total -= tf.reduce_sum(coefficients * log_probabilities, axis=1)
        if continuous:
            multipliers = tf.constant([head.loss.multiplier for _, head in continuous], tf.float32)
            counted = tf.gather(present, [mask_column.get(name, 0) for name, _ in continuous], axis=1)
            values = tf.stack([tf.reshape(targets[name], [-1]) for name, _ in continuous], axis=1)
            total += tf.reduce_sum(tf.square(values - predictions) * multipliers * counted, axis=1)
        parts = tf.split(other_outputs, widths[len(categorical) + len(continuous) :], axis=1) if others else []
        for (name, head), part in zip(others, parts):
            total += head.loss(targets[name], head.yieldhead.activation(part), sample_weight=masks.get(name))
        return total

    def fused_weights(self) -> Optional[tuple]:
        """The heads' kernels side by side and their biases end to end, as `call_fused` multiplies
        them; None without heads."""
        denses = self._denses()
        return _side_by_side(denses) if denses else None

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


def _side_by_side(denses: list) -> tuple:
    """The kernels of dense layers side by side and their biases end to end: one layer's weights."""
    return tf.concat([dense.kernel for dense in denses], axis=1), tf.concat([dense.bias for dense in denses], axis=0)
