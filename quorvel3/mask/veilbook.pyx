"""A collection of masks, built from mask records and applied to a frame one after another."""
from typing import Any, Dict, List, Union

from quorvel3.mask.mask import Mask
from quorvel3.utils.kindtools import get_registry


class MaskCollection:
    """Class for storing and calling sequential methods with a collection of masks.

    Mask records carry the masks' secrets (keys, tweaks, seeds, salts), since unmasking
    needs them: store them as the secrets they are.
    """

    def __init__(self, masks: list):
        self.masks = {tuple(mask.columns): mask for mask in masks}

    def transform(self, data):
        for mask in self.masks.values():
            data = mask.transform(data)
        return data

    def inverse_transform(self, data):
        # Undo the last mask first: a mask may rewrite what an earlier one wrote.
        for mask in reversed(list(self.masks.values())):
            data = mask.inverse_transform(data)
        return data

    @classmethod
    def from_config(cls, config: list):
        from quorvel3.schema import SynthesizerConfig

        records = SynthesizerConfig(train={"masks": config}).get_train_kwargs()["masks"]
        if records is not None and type(records) is not list:
            raise TypeError(f"Expected list, got {type(records).__name__}")
        mask_registry = get_registry(Mask)
        masks = []
        for record in records:
            record = dict(record)
            mask_type = record.pop("type")
            if not isinstance(mask_type, str):
                # Only mask classes named in the record are built, never a callable it carries.
                raise TypeError(f"A mask record's 'type' must be the name of a mask class, got {type(mask_type).__name__}")
            mask_cls = mask_registry[mask_type]
            columns = record.pop("columns")
            masks.append(mask_cls(columns=columns, **record))
        return cls(masks=masks)
