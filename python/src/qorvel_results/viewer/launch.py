"""Opening the viewer in the user's browser without showing its token to other users.

A browser started with the address on its command line shows the token to
every local user (the process list is public), and the token is all that
guards the run's values. The browser is given instead a file of this user's
only (mode 0600) that sends it on to the address; the file goes at stop.
"""
import html
import os
import sys
import tempfile
import webbrowser
from pathlib import Path


def redirect_file(address):
    """Path of a new file that only this user can read, sending a browser on to ``address``."""
    # mkstemp makes the file with mode 0600 and opens it exclusively, so no
    # other user can have made it first or read it meanwhile.
    descriptor, path = tempfile.mkstemp(prefix="qorvel-viewer-", suffix=".html")
    quoted = html.escape(address, quote=True)
    text = ("<!DOCTYPE html>\n<meta charset=\"utf-8\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
            f"<meta http-equiv=\"refresh\" content=\"0;url={quoted}\">\n<title>qorvel-results view</title>\n"
            f"<p><a href=\"{quoted}\">Open the viewer</a></p>\n")
    with os.fdopen(descriptor, "w", encoding="utf-8") as out:
        out.write(text)
    return path


def open_browser(address, say, opener=webbrowser.open):
    """Starts a browser on the address through a redirect file; returns the file's path, or None."""
    # Without a display, Python's webbrowser falls back to a text browser
    # that would take over this terminal: leave the address to the user.
    if sys.platform.startswith("linux") and not (os.environ.get("DISPLAY")
                                                 or os.environ.get("WAYLAND_DISPLAY")):
        say("no display here: open the address above in a browser on this machine")
        return None
    path = redirect_file(address)
    if not opener(Path(path).as_uri()):
        forget(path)
        say("no browser could be started: open the address above")
        return None
    return path


def forget(path):
    if path is not None:
        try:
            os.unlink(path)
        except OSError:
            pass
