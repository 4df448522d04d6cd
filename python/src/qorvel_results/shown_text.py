"""Texts from a run as a file format can hold them.

Labels, names and titles are whatever bytes the simulation wrote. A
character that a format cannot store is shown as a visible escape (\\x01,
\\ufffe), never dropped, so two labels stay two labels and a reader can
tell what was there.
"""
import re

# Characters XML 1.0 (and so an xlsx file) cannot hold.
NOT_IN_XML = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ud800-\udfff\ufffe\uffff]")
# NetCDF texts end at a NUL byte.
NOT_IN_NETCDF = re.compile("\x00")


def _escape(match):
    code = ord(match.group())
    return f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}"


def escaped(text, not_held):
    """``text`` with each character matched by ``not_held`` written as an escape."""
    return not_held.sub(_escape, text)
