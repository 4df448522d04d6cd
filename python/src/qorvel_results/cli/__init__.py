"""The ``qorvel-results`` command: what is in a run, what happened at its
nodes, and what changed between two runs, without writing code."""
from qorvel_results.cli.app import main

__all__ = ["main"]
