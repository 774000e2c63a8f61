"""vxbody: Python side of the imaging colour analyser's host tools."""

from . import analysis

__all__ = ["analysis"]
