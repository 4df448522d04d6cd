"""Failures the command reports in one line and exits 2 for.

Errors from reading a run come as the package's QorvelError; these cover
what the command itself refuses: a wrong option, an output it cannot write,
an optional dependency that is not installed.
"""
import importlib


class CommandError(Exception):
    """Bad usage or an output that cannot be made: one line, exit status 2."""


class OutputFailure(Exception):
    """A writer could not complete its file. The message is the reason
    alone: the file is named by whoever knows the name the user gave.

    ``exit_at_once``: the writer's library is left in a state that its own
    exit handlers may crash on, so the command ends without running them.
    """

    def __init__(self, reason, exit_at_once=False):
        super().__init__(reason)
        self.exit_at_once = exit_at_once


class MissingDependencyError(CommandError):
    """An optional module needed for this output is not installed."""


def require_module(module, debian_package, purpose):
    """Import an optional module, or say how to install it (the pip extra on
    Windows, the Debian package elsewhere).

    Parameters
    ----------
    module : str
        The module to import, e.g. ``"openpyxl"``.
    debian_package : str
        The Debian package that installs it, e.g. ``"python3-openpyxl"``.
    purpose : str
        What needs it, e.g. ``"writing .xlsx"``.
    """
    from qorvel_results._optional import how_to_install

    try:
        return importlib.import_module(module)
    except ImportError:
        raise MissingDependencyError(f"{purpose} needs the Python module {module}: "
                                     f"{how_to_install(module, debian_package)}") from None
