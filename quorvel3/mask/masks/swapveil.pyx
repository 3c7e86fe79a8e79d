"""The replacement mask: what a regular expression matches is replaced by a fixed or a drawn value."""
import re
from typing import List, Union

import numpy as np
from pydantic import Field, validator
from pyspark.sql.types import StringType

from quorvel3.mask.mask import Mask, pattern_is_regex

_WHOLE_VALUE = ".*"


class ReplacementMask(Mask):
    """Rewrites every string through `re.sub(pattern, replacement, value)`.

    With the default pattern the whole value, line feeds included, becomes the
    replacement once. The replacement is a template and may refer to groups of the
    match. With a list, one entry is drawn for every value from NumPy's global
    generator, and only the first match is replaced.
    """

    pattern: str = Field(_WHOLE_VALUE, description="A regex pattern to match against the string.")
    replacement_value: Union[str, List[str]] = Field(
        ...,
        description="The value to replace the redacted portion of the string with. This can\n        either be a single value or a list of values. If a list of values is provided, a random\n        value will be selected from the list for each string.",
    )

    _validate_pattern_is_regex = validator("pattern", allow_reuse=True)(pattern_is_regex)

    @property
    def _deterministic(self) -> bool:
        return isinstance(self.replacement_value, str)

    @property
    def ps_output_type(self):
        return StringType()

    @property
    def pd_output_type(self):
        return object

    def _mask(self, val: str, *args) -> str:
        if isinstance(self.replacement_value, str):
            replacement = self.replacement_value
            count = 0
        else:
            replacement = np.random.choice(self.replacement_value)
            count = 1
        if self.pattern == _WHOLE_VALUE:
            # Not re.sub: it would also replace the empty match at the end, and stop at a line feed.
            return re.fullmatch(self.pattern, val, flags=re.DOTALL).expand(replacement)
        return re.sub(self.pattern, replacement, val, count=count)
