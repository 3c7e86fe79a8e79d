"""The validate shell command: a banner, then the installed version of quorvel3."""
from forgecheck3.forgecheck import validate

__all__ = ["validate"]
