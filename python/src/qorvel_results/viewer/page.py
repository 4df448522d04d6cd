"""The page's files, read once at start from the package and served from memory.

Only these files are ever served: no path the page asks for reaches the file system.
"""
from pathlib import Path

STATIC = Path(__file__).resolve().parent / "static"

_TYPES = {".html": "text/html", ".js": "text/javascript", ".css": "text/css",
          ".svg": "image/svg+xml", ".png": "image/png", "": "text/plain"}


def page_files():
    """{relative path with forward slashes: (bytes, content type)} of every file of the page."""
    files = {}
    for path in sorted(STATIC.rglob("*")):
        if path.is_file():
            kind = _TYPES.get(path.suffix, "application/octet-stream")
            charset = "; charset=utf-8" if kind.startswith("text/") or kind.endswith("+xml") else ""
            files[path.relative_to(STATIC).as_posix()] = (path.read_bytes(), kind + charset)
    if "index.html" not in files:
        raise RuntimeError(f"the viewer's page is missing from {STATIC}")
    return files
