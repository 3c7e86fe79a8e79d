"""The redaction mask: part of every string is deleted or overwritten."""
import re
from typing import Optional

import numpy as np
from pydantic import Field, validator
from pyspark.sql.types import StringType

from quorvel3.mask.mask import Mask, pattern_is_regex


class RedactionMask(Mask):
    """Deletes, or overwrites with `replacement_value`, a `portion` of every string.

    By default the portion is counted from the start (or, without `mask_start`, from the
    end); with a `pattern`, every match is replaced instead. Line feeds are removed.
    """

    pattern: Optional[str] = Field(None, description="A regex pattern to match against the string.")
    portion: float = Field(1.0, gt=0.0, le=1.0, description="The portion of the string to redact.")
    replacement_value: Optional[str] = Field(
        None, max_length=1, description="The value to replace the redacted portion of the string with."
    )
    mask_start: bool = Field(
        True,
        description="Whether to start the redaction at the start of the string (True) or at the\n        end of the string (False)",
    )

    _validate_pattern_is_regex = validator("pattern", allow_reuse=True)(pattern_is_regex)

    @property
    def ps_output_type(self):
        return StringType()

    @property
    def pd_output_type(self):
        return object

    def _mask(self, val: str, *args) -> str:
        if "\n" in val:
            val = val.replace("\n", "")
        num_chars_to_mask = int(np.ceil(len(val) * self.portion))
        repl = self.replacement_value * num_chars_to_mask if self.replacement_value else ""
        pattern = self.pattern
        if not pattern:
            if self.mask_start:
                pattern = "^.{" + str(num_chars_to_mask) + "}"
            else:
                pattern = ".{" + str(num_chars_to_mask) + "}$"
        # The replacement is text, not a template: a backslash stays one backslash.
        return re.sub(pattern, lambda match: repl, val)
