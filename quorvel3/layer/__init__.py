"""Network layers of the deep table model; engine classes are found here by name."""
from quorvel3.layer.engines import DEFAULT_TF_DTYPE, HighDimEngine
