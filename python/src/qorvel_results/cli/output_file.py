"""Outputs appear under their name only when complete.

Each is written to a temporary name in the same directory (so the final
rename stays on one file system) and renamed over the requested name at the
end; on any failure or interruption the temporary file is removed.
"""
import contextlib
import os
import tempfile

from qorvel_results.cli.problems import CommandError


def _permissions():
    # mkstemp makes the file private; the finished output gets what any new
    # file would get under the user's umask.
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


@contextlib.contextmanager
def written_in_place_of(path):
    """Yields a temporary path to write; renames it to ``path`` on success."""
    directory = os.path.dirname(os.path.abspath(path))
    try:
        handle, temporary = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".",
                                             suffix=".part", dir=directory)
    except OSError as error:
        raise CommandError(f"{path}: cannot write here: {error.strerror}") from None
    os.close(handle)
    try:
        yield temporary
        os.chmod(temporary, _permissions())
        os.replace(temporary, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.remove(temporary)
        raise
