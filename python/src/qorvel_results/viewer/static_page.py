"""The viewer's page without a server: the run library's WebAssembly module
reads the files the user opens, in the browser.

Two shapes: a folder of static files (index.html and static/, served from
anywhere), and one self-contained qorvel-viewer.html that works when opened
from disk (file://). In the single file every script is inlined: the page's
ES modules as data: URLs behind an import map (their relative imports
rewritten to names the map holds), the worker (the module and worker.js) as
text the page turns into a Blob. Nothing is fetched from a network.
"""
from __future__ import annotations

import base64
import os
import posixpath
import re
import shutil
from pathlib import Path

from qorvel_results.viewer.page import STATIC

SINGLE_FILE = "qorvel-viewer.html"
MODULE = "qorvel_run.js"
# Where the built module is looked for, first to last: a folder named by
# QORVEL_WASM (wasm/build.sh's output), the package's own copy (wheels carry
# it), the source tree's build/wasm.
PACKAGED_MODULE = STATIC / "local" / MODULE
SOURCE_TREE_MODULE = STATIC.parents[4] / "build" / "wasm" / MODULE

# The worker's own scripts (no modules), after the module, in this order;
# proj4 reprojects a network file's nodes in the worker.
WORKER_SCRIPTS = ("vendor/proj4/proj4.js", "local/chainage.js", "local/network.js", "local/settings.js",
                  "local/worker.js")

# Style sheets a view adds when it first draws (marked data-leaflet and so
# on), put in the single file's head from the start.
VIEW_STYLES = {"leaflet": "vendor/leaflet/leaflet.css"}

# The page picks its back end by this mark; without it the page asks the server.
LOCAL_MARK = '<meta name="qorvel-backend" content="local">'

_IMPORT = re.compile(r"""((?:import|export)\s[^'";]*?\sfrom\s*|import\s*\(?\s*)(["'])(\.{1,2}/[^"']+)\2""")


class PageError(Exception):
    """The page cannot be written: the module is not built, or the folder cannot be."""


def module_path() -> Path:
    candidates = []
    if os.environ.get("QORVEL_WASM"):
        candidates.append(Path(os.environ["QORVEL_WASM"]) / MODULE)
    candidates += [PACKAGED_MODULE, SOURCE_TREE_MODULE]
    for candidate in candidates:
        if candidate.is_file():
            return candidate
    raise PageError("the run library's WebAssembly module is not built (looked for "
                    + ", ".join(str(c) for c in candidates) + "): run wasm/build.sh")


def local_index() -> str:
    """index.html marked for the local back end."""
    html = (STATIC / "index.html").read_text("utf-8")
    return html.replace("<head>", "<head>\n" + LOCAL_MARK, 1)


def write_static(out_dir) -> Path:
    """index.html and static/ in out_dir; the module beside the worker. Returns out_dir."""
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    target = out / "static"
    if target.exists():
        shutil.rmtree(target)
    shutil.copytree(STATIC, target, ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copyfile(module_path(), target / "local" / MODULE)
    (out / "index.html").write_text(local_index(), "utf-8")
    (out / SINGLE_FILE).write_text(single_file(), "utf-8")
    return out


def _scripts():
    """{path under static/: text} of the page's ES modules (the worker is no module)."""
    return {path.relative_to(STATIC).as_posix(): path.read_text("utf-8")
            for path in sorted(STATIC.rglob("*.js")) if path.relative_to(STATIC).as_posix() not in WORKER_SCRIPTS
            and path.name != MODULE}


def _bare(name):
    return "qorvel-viewer/" + name


def _rewritten(name, text):
    """A module's relative imports as names of the import map."""
    here = posixpath.dirname(name)

    def bare(match):
        target = posixpath.normpath(posixpath.join(here, match.group(3)))
        return f"{match.group(1)}{match.group(2)}{_bare(target)}{match.group(2)}"
    return _IMPORT.sub(bare, text)


def _data_url(text):
    return "data:text/javascript;base64," + base64.b64encode(text.encode("utf-8")).decode("ascii")


def _inline_text(text):
    # Script element content ends at "</script": none may stand inside.
    return text.replace("</script", "<\\/script").replace("<!--", "<\\!--")


def single_file() -> str:
    """The whole page in one HTML document, for file://."""
    import json

    html = local_index()
    # Style sheets inlined in place of their links.
    def style(match):
        return "<style>\n" + (STATIC / match.group(1)[len("static/"):]).read_text("utf-8") + "\n</style>"
    html = re.sub(r'<link rel="stylesheet" href="([^"]+)">', style, html)
    later = "".join(f"<style data-{key}>\n{(STATIC / path).read_text('utf-8')}\n</style>\n"
                    for key, path in VIEW_STYLES.items())
    html = html.replace("</head>", later + "</head>", 1)
    imports = {_bare(name): _data_url(_rewritten(name, text)) for name, text in _scripts().items()}
    worker = "\n".join([module_path().read_text("utf-8")] + [(STATIC / name).read_text("utf-8")
                                                                for name in WORKER_SCRIPTS])
    scripts = ('<script type="importmap">' + json.dumps({"imports": imports}) + "</script>\n"
               '<script type="text/plain" id="qorvel-worker">' + _inline_text(worker) + "</script>\n"
               f'<script type="module">import "{_bare("app.js")}";</script>')
    html, found = re.subn(r'<script type="module" src="static/app.js"></script>', lambda _: scripts, html)
    if found != 1:
        raise PageError("index.html does not load static/app.js as expected")
    return html
