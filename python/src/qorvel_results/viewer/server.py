"""The viewer's server: the runs named at start, behind a token, on 127.0.0.1.

``serve`` is what ``qorvel-results view`` runs; ``running`` starts the same
server on a thread of its own, for tests and the benchmark.
"""
import asyncio
import contextlib
import os
import signal
import sys
import threading
import webbrowser
from concurrent.futures import ThreadPoolExecutor

from aiohttp import web

from qorvel_results.viewer import guard
from qorvel_results.viewer.endpoints import Endpoints
from qorvel_results.viewer.live import LiveChannel
from qorvel_results.viewer.page import page_files
from qorvel_results.viewer.served_run import ServedRun

HOST = "127.0.0.1"


class Viewer:
    """Runs opened at construction (a bad file fails here, before any server starts)."""

    def __init__(self, paths, start=None, units=None, chainage=None, port=0, thresholds=None):
        self.port = port
        self.token = guard.new_token()
        self.runs = []
        try:
            for index, path in enumerate(paths):
                self.runs.append(ServedRun(index, path, start=start, units=units, chainage=chainage,
                                           thresholds=thresholds))
        except BaseException:
            self.close_runs()
            raise
        self._files = page_files()
        # One worker thread: the library is called from one thread at a time,
        # and the event loop never waits on a disk.
        self._worker = ThreadPoolExecutor(max_workers=1, thread_name_prefix="qorvel-viewer")
        self._runner = None
        self._live = None
        self.address = None

    async def _call(self, function, *args):
        return await asyncio.get_running_loop().run_in_executor(self._worker, function, *args)

    async def start(self):
        """Listen; returns the address with its token."""
        hosts = set()
        self._live = LiveChannel(self.runs, self._call)
        app = web.Application(middlewares=[guard.guard(self.token, hosts)])
        app.add_routes(Endpoints(self.runs, self._call, self._files, self._live).routes(f"/{self.token}"))
        self._runner = web.AppRunner(app, handle_signals=False, access_log=None)
        await self._runner.setup()
        site = web.TCPSite(self._runner, HOST, self.port, reuse_address=False)
        await site.start()
        self.port = site._server.sockets[0].getsockname()[1]
        hosts.update(guard.allowed_hosts(self.port))
        self._live.start()
        self.address = f"http://{HOST}:{self.port}/{self.token}/"
        return self.address

    async def stop(self):
        if self._live is not None:
            await self._live.stop()
        if self._runner is not None:
            await self._runner.cleanup()
        self._worker.shutdown(wait=True)
        self.close_runs()

    def close_runs(self):
        for served in self.runs:
            served.close()


def _say(text):
    print(text, flush=True)  # the address must reach a pipe at once


def serve(paths, start=None, units=None, chainage=None, port=0, open_browser=True, say=_say,
          thresholds=None):
    """Serve until Ctrl-C (or SIGTERM); returns when everything is closed."""
    viewer = Viewer(paths, start=start, units=units, chainage=chainage, port=port,
                    thresholds=thresholds)

    async def main():
        stop = asyncio.Event()
        loop = asyncio.get_running_loop()
        for signum in (signal.SIGINT, signal.SIGTERM):
            with contextlib.suppress(NotImplementedError, AttributeError, ValueError):
                loop.add_signal_handler(signum, stop.set)
        address = await viewer.start()
        try:
            say(f"viewer on {address}")
            say("(only this machine's browser can open it; Ctrl-C stops it)")
            if open_browser:
                _open_browser(address, say)
            await stop.wait()
        finally:
            await viewer.stop()

    try:
        asyncio.run(main())
    except KeyboardInterrupt:  # where signal handlers cannot be set (Windows)
        pass


def _open_browser(address, say):
    # Without a display, Python's webbrowser falls back to a text browser
    # that would take over this terminal: leave the address to the user.
    if sys.platform.startswith("linux") and not (os.environ.get("DISPLAY")
                                                 or os.environ.get("WAYLAND_DISPLAY")):
        say("no display here: open the address above in a browser on this machine")
    elif not webbrowser.open(address):
        say("no browser could be started: open the address above")


@contextlib.contextmanager
def running(paths, **options):
    """A viewer served from a thread of its own; yields the Viewer (its address is set)."""
    viewer = Viewer(paths, **options)
    ready = threading.Event()
    held = {}

    async def main():
        held["loop"], held["stop"] = asyncio.get_running_loop(), asyncio.Event()
        try:
            await viewer.start()
        except BaseException as error:  # noqa: B902 - handed to the caller's thread
            held["failure"] = error
            await viewer.stop()
            return
        finally:
            ready.set()
        try:
            await held["stop"].wait()
        finally:
            await viewer.stop()

    thread = threading.Thread(target=asyncio.run, args=(main(),), name="qorvel-viewer", daemon=True)
    thread.start()
    ready.wait()
    if "failure" in held:
        thread.join()
        raise held["failure"]
    try:
        yield viewer
    finally:
        held["loop"].call_soon_threadsafe(held["stop"].set)
        thread.join()
