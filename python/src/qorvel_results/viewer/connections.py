"""The server's connections held within bounds, so no local process can stall it without the token.

Any process on this machine can open connections to the viewer; the token
is checked only once a whole request head has come. So a connection must
send its head within HEAD_SECONDS (and an idle kept-alive one is closed as
soon), and the connections stay below a cap under the descriptor limit: at
the cap, the one that has waited longest without a request gives way to
the newcomer. Complaints go to stderr as one line each, a few per window.
"""
import asyncio
import sys
import time

from aiohttp import web
from aiohttp.web_protocol import RequestHandler

# Seconds a connection may take to send a whole request head, or stay idle after an answer.
HEAD_SECONDS = 10.0
# The most connections held at once, and the descriptors kept free below the limit for the rest.
MOST_CONNECTIONS = 512
SPARE_DESCRIPTORS = 64


def connection_cap():
    try:
        import resource
    except ImportError:  # Windows: no descriptor limit of this kind
        return MOST_CONNECTIONS
    soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft == resource.RLIM_INFINITY:
        return MOST_CONNECTIONS
    return max(8, min(MOST_CONNECTIONS, soft - SPARE_DESCRIPTORS))


class OneLineLog:
    """Lines to stderr, each cut to one line, at most ``burst`` in each ``window`` seconds.

    A flood of bad requests then neither fills the terminal nor, through a
    pipe that nobody reads, blocks the server on a full pipe.
    """

    def __init__(self, burst=10, window=10.0, write=None):
        self._burst, self._window = burst, window
        self._write = write or _to_stderr
        self._since, self._said, self._dropped = None, 0, 0

    def __call__(self, text):
        now = time.monotonic()
        if self._since is None or now - self._since >= self._window:
            if self._dropped:
                self._write(f"qorvel-results view: {self._dropped} more such lines not shown")
            self._since, self._said, self._dropped = now, 0, 0
        if self._said < self._burst:
            self._said += 1
            self._write(one_line(text))
        else:
            self._dropped += 1


def one_line(text, width=200):
    text = " ".join(str(text).split())
    text = text.encode("ascii", "backslashreplace").decode("ascii")
    return text if len(text) <= width else text[:width - 3] + "..."


def _to_stderr(line):
    try:
        sys.stderr.write(line + "\n")
        sys.stderr.flush()
    except (OSError, ValueError):
        pass


class Admission:
    """Makes the server's connections (asyncio's protocol factory) and keeps them within bounds.

    ``serve`` hands it aiohttp's server once the app runner is set up;
    ``middleware`` tells it when a connection has a request in hand.
    """

    def __init__(self, log, cap=None):
        self._log = log
        self.cap = connection_cap() if cap is None else cap
        self._server = None
        self._waiting = {}       # connection: loop time since it waits for a request head (oldest first)
        self._busy = set()
        self._open = {}          # connection: its transport, until the connection is lost
        self._sweeper = None

    def serve(self, server):
        self._server = server
        self._sweeper = asyncio.get_running_loop().create_task(self._sweep())

    def stop(self):
        if self._sweeper is not None:
            self._sweeper.cancel()

    def cut_off(self):
        """Drop every connection still open, with whatever it had yet to send.

        Stopping the server only closes a connection, which keeps it open
        until its client has read all that was written: a client that never
        reads keeps its socket open past the stop, and a writer cancelled
        while it waited for that client leaves a wait behind that the
        connection's later loss fails with an error nobody takes.
        """
        for transport in list(self._open.values()):
            transport.abort()

    def __call__(self):
        server = self._server
        return _Connection(self, server, loop=server._loop, **server._kwargs)

    @web.middleware
    async def middleware(self, request, handler):
        connection = request.protocol
        self._waiting.pop(connection, None)
        self._busy.add(connection)
        try:
            return await handler(request)
        finally:
            self._busy.discard(connection)
            if connection.transport is not None:
                self._waiting[connection] = asyncio.get_running_loop().time()

    def opened(self, connection):
        self._open[connection] = connection.transport
        if len(self._waiting) + len(self._busy) >= self.cap:
            if self._waiting:
                oldest = next(iter(self._waiting))
                self._waiting.pop(oldest)
                oldest.force_close()
            else:
                self._log(f"qorvel-results view: a connection refused: {self.cap} held, each with a request")
                connection.force_close()
                return
        self._waiting[connection] = asyncio.get_running_loop().time()

    def closed(self, connection):
        self._open.pop(connection, None)
        self._waiting.pop(connection, None)
        self._busy.discard(connection)

    async def _sweep(self):
        loop = asyncio.get_running_loop()
        while True:
            await asyncio.sleep(1.0)
            late = loop.time() - HEAD_SECONDS
            for connection, since in list(self._waiting.items()):
                if since > late:
                    break
                self._waiting.pop(connection, None)
                connection.force_close()


class _Connection(RequestHandler):
    """aiohttp's connection, telling the admission when it opens and closes, and logging in one line."""

    def __init__(self, admission, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.admission = admission

    def connection_made(self, transport):
        super().connection_made(transport)
        self.admission.opened(self)

    def connection_lost(self, exc):
        self.admission.closed(self)
        super().connection_lost(exc)

    def log_exception(self, *args, **kw):
        # A malformed request is the sender's fault: one line, no traceback.
        error = kw.get("exc_info")
        if error is True:
            error = sys.exc_info()[1]
        what = args[0] if args else "error"
        self.admission._log(f"qorvel-results view: {what}: {error!r}" if error is not None
                            else f"qorvel-results view: {what}")
