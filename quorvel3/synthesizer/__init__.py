"""The table synthesizer: the whole pipeline from a DataFrame to synthetic rows."""
from quorvel3.synthesizer.gridforge import TableSynthesizer

__all__ = ["TableSynthesizer"]
