"""Outputs appear under their name only when complete.

Each is written to a temporary name in the same directory (so the final
rename stays on one file system) and renamed over the requested name at the
end; on any failure or interruption the temporary file is removed.

An output named through a symbolic link is written to the link's target:
the link stays, and points at the new file. A replaced file keeps its mode.
"""
import contextlib
import os
import sys
import tempfile

from qorvel_results.cli.problems import CommandError, OutputFailure

# The longest file name most file systems take, in bytes.
NAME_BYTES = 255
# What mkstemp adds to the prefix: 8 random characters, and the suffix.
SUFFIX = ".part"
RANDOM_PART = 8


def _permissions(existing):
    if existing is not None:
        return existing
    # mkstemp makes the file private; a new output gets what any new file
    # would get under the user's umask.
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


def _temporary_prefix(name):
    """"." + name + ".", cut so that the whole temporary name stays within
    NAME_BYTES; a cut never splits a UTF-8 character."""
    room = NAME_BYTES - len(SUFFIX) - RANDOM_PART - 2
    encoded = os.fsencode(name)
    if len(encoded) > room:
        end = room
        while end > 0 and encoded[end] & 0xC0 == 0x80:
            end -= 1
        encoded = encoded[:end]
    return "." + os.fsdecode(encoded) + "."


def _target(path):
    """Where ``path`` leads: the file itself, or a symbolic link's target."""
    if not os.path.islink(path):
        return path
    target = os.path.realpath(path)
    if os.path.islink(target):
        raise CommandError(f"{path}: cannot write: a symbolic link that leads "
                           "nowhere (a loop)")
    if os.path.isdir(target):
        raise CommandError(f"{path}: cannot write: a symbolic link to a directory")
    return target


def quiet_after_failure():
    """Objects of a writer that failed or was stopped may fail again as they
    are collected (a zip archive finishing itself on a full disk, a sheet's
    stream closing on a file already removed); the one-line message already
    said what went wrong, so those late errors print nothing."""
    sys.unraisablehook = lambda unraisable: None


def reason_with_space(reason, *paths):
    """A writer's reason for failing, with a note when a disk it writes to
    (the output's, or the temporary directory's) is full: libraries that
    write for us often say no more than "I/O error"."""
    if not hasattr(os, "statvfs"):  # Windows
        return reason
    for path in paths or (tempfile.gettempdir(),):
        with contextlib.suppress(OSError):
            if os.statvfs(os.path.dirname(os.path.abspath(path)) or ".").f_bavail == 0:
                return f"no space left on the device ({reason})"
    return reason


def _failure_to_write(error):
    # A run that fails to read is an OSError too, and says so itself.
    from qorvel_results import QorvelError

    return (isinstance(error, OutputFailure)
            or isinstance(error, OSError) and not isinstance(error, QorvelError))


@contextlib.contextmanager
def written_in_place_of(path):
    """Yields a temporary path to write; renames it to ``path`` on success.

    Failures to write come out as one line naming ``path``: an OSError or an
    OutputFailure from the writer becomes a CommandError.
    """
    target = _target(path)
    directory = os.path.dirname(os.path.abspath(target))
    try:
        existing = os.stat(target).st_mode & 0o7777
    except OSError:
        existing = None
    try:
        handle, temporary = tempfile.mkstemp(prefix=_temporary_prefix(os.path.basename(target)),
                                             suffix=SUFFIX, dir=directory)
    except OSError as error:
        raise CommandError(f"{path}: cannot write here: {error.strerror}") from None
    os.close(handle)
    try:
        yield temporary
        os.chmod(temporary, _permissions(existing))
        os.replace(temporary, target)
    except BaseException as error:
        with contextlib.suppress(OSError):
            os.remove(temporary)
        quiet_after_failure()
        if _failure_to_write(error):
            reason = error.strerror if isinstance(error, OSError) and error.strerror else str(error)
            failure = CommandError(f"{path}: cannot write: {reason}")
            failure.exit_at_once = getattr(error, "exit_at_once", False)
            raise failure from None
        raise
