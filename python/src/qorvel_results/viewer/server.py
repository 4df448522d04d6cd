"""The viewer's server: the runs named at start, behind a token, on 127.0.0.1.

``serve`` is what ``qorvel-results view`` runs; ``running`` starts the same
server on a thread of its own, for tests and the benchmark.
"""
import asyncio
import contextlib
import os
import signal
import socket
import sys
import threading
from concurrent.futures import ThreadPoolExecutor
from urllib.parse import urlsplit

from aiohttp import web

from qorvel_results.viewer import connections, guard, launch
from qorvel_results.viewer.endpoints import Endpoints
from qorvel_results.viewer.live import LiveChannel
from qorvel_results.viewer.page import page_files
from qorvel_results.viewer.plan import Plan
from qorvel_results.viewer.served_run import ServedRun

HOST = "127.0.0.1"
# Seconds that stopping waits for answers under way before it cuts them off.
STOP_SECONDS = 0.5


class Viewer:
    """Runs opened at construction (a bad file fails here, before any server starts)."""

    def __init__(self, paths, start=None, units=None, chainage=None, port=0, thresholds=None,
                 network=None, tiles=None):
        self.port = port
        self.token = guard.new_token()
        self.runs = []
        try:
            for index, path in enumerate(paths):
                self.runs.append(ServedRun(index, path, start=start, units=units, chainage=chainage,
                                           thresholds=thresholds))
            # A network that does not fit a run fails here too, before any server starts.
            self.plan = Plan(network, self.runs, tiles) if network is not None else None
        except BaseException:
            self.close_runs()
            raise
        self._files = page_files()
        # One worker thread: the library is called from one thread at a time,
        # and the event loop never waits on a disk.
        self._worker = ThreadPoolExecutor(max_workers=1, thread_name_prefix="qorvel-viewer")
        self._runner = None
        self._listener = None
        self._live = None
        self.address = None
        self.log = connections.OneLineLog()
        self._admission = connections.Admission(self.log)

    def _tile_origin(self):
        """Scheme and host of the map's tile template (its {s} subdomains as a wildcard)."""
        if self.plan is None or not self.plan.tiles:
            return None
        parts = urlsplit(self.plan.tiles.replace("{s}", "*"))
        return f"{parts.scheme}://{parts.netloc}" if parts.scheme and parts.netloc else None

    async def _call(self, function, *args):
        return await asyncio.get_running_loop().run_in_executor(self._worker, function, *args)

    async def start(self):
        """Listen; returns the address with its token."""
        loop = asyncio.get_running_loop()
        loop.set_exception_handler(self._loop_trouble)
        hosts = set()
        self._live = LiveChannel(self.runs, self._call)
        guarded = guard.guard(self.token, hosts, self._tile_origin())
        app = web.Application(middlewares=[self._admission.middleware, guarded])
        app.add_routes(Endpoints(self.runs, self._call, self._files, self._live,
                                 self.plan).routes(f"/{self.token}"))
        self._runner = web.AppRunner(app, handle_signals=False, access_log=None,
                                     keepalive_timeout=connections.HEAD_SECONDS)
        await self._runner.setup()
        self._admission.serve(self._runner.server)
        listening = listening_socket(HOST, self.port)
        self._listener = await loop.create_server(self._admission, sock=listening)
        self.port = listening.getsockname()[1]
        hosts.update(guard.allowed_hosts(self.port))
        self._live.start()
        self.address = f"http://{HOST}:{self.port}/{self.token}/"
        return self.address

    async def stop(self):
        if self._live is not None:
            await self._live.stop()
        if self._listener is not None:
            self._listener.close()
        self._admission.stop()
        if self._runner is not None:
            if self._runner.server is not None:
                await self._runner.shutdown()
                # Answers under way (a client not reading one, too) are cut off.
                await self._runner.server.shutdown(STOP_SECONDS)
            self._admission.cut_off()
            await self._runner.cleanup()
            await asyncio.sleep(0)          # the connections' losses are told to them
        # The worker finishes its read before the runs close; waited for
        # off the loop, so that a second signal is still heard meanwhile.
        await asyncio.get_running_loop().run_in_executor(None, self._worker.shutdown)
        self.close_runs()

    def _loop_trouble(self, loop, context):
        error = context.get("exception")
        self.log(f"qorvel-results view: {context.get('message', 'trouble')}"
                 + (f": {error!r}" if error is not None else ""))

    def close_runs(self):
        for served in self.runs:
            served.close()


def listening_socket(host, port):
    """A socket listening on host:port; a port just left by a viewer is taken again at once."""
    listening = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        if sys.platform == "win32":
            # Windows lets another program share a port taken with the reuse
            # option: take it exclusively instead (a port just left is free there).
            listening.setsockopt(socket.SOL_SOCKET, socket.SO_EXCLUSIVEADDRUSE, 1)
        else:
            listening.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listening.bind((host, port))
        listening.listen(128)
        listening.setblocking(False)
    except BaseException:
        listening.close()
        raise
    return listening


def _say(text):
    print(text, flush=True)  # the address must reach a pipe at once


def serve(paths, start=None, units=None, chainage=None, port=0, open_browser=True, say=_say,
          thresholds=None, network=None, tiles=None):
    """Serve until Ctrl-C (or SIGTERM); returns when everything is closed."""
    viewer = Viewer(paths, start=start, units=units, chainage=chainage, port=port,
                    thresholds=thresholds, network=network, tiles=tiles)
    for note in viewer.plan.notes if viewer.plan is not None else ():
        sys.stderr.write(f"qorvel-results: warning: {note}\n")

    async def main():
        stop = asyncio.Event()
        loop = asyncio.get_running_loop()
        signals = (signal.SIGINT, signal.SIGTERM)

        def at_once():
            os._exit(1)

        def first():
            # A second Ctrl-C (or SIGTERM) while stopping ends the process at once.
            stop.set()
            for signum in signals:
                loop.add_signal_handler(signum, at_once)

        for signum in signals:
            with contextlib.suppress(NotImplementedError, AttributeError, ValueError):
                loop.add_signal_handler(signum, first)
        address = await viewer.start()
        redirect = None
        try:
            say(f"viewer on {address}")
            say("(only this machine's browser can open it; Ctrl-C stops it)")
            if open_browser:
                redirect = launch.open_browser(address, say)
            await stop.wait()
        finally:
            await viewer.stop()
            launch.forget(redirect)

    try:
        asyncio.run(main())
    except KeyboardInterrupt:  # where signal handlers cannot be set (Windows)
        pass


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
