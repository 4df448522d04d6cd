"""The live channel: server-sent events telling open pages what changed in a run.

Events carry no values, only "steps n to m of run r are new", "run r was
rewritten" (same nodes and variables, start again), "run r now holds another
run", or trouble reading it; each view then asks for just what it shows.
"""
import asyncio
import sys

from aiohttp import web

from qorvel_results.viewer import json_text

# Seconds between looks at the files: new steps reach the page well within two seconds.
POLL_SECONDS = 0.5
KEEPALIVE_SECONDS = 15.0


class LiveChannel:
    def __init__(self, runs, call):
        self._runs = runs
        self._call = call            # runs a blocking function on the worker thread
        self._queues = set()
        self._task = None

    def start(self):
        self._task = asyncio.get_running_loop().create_task(self._watch())

    async def stop(self):
        if self._task is not None:
            self._task.cancel()
            try:
                await self._task
            except asyncio.CancelledError:
                pass
        for queue in list(self._queues):
            queue.put_nowait(None)

    def _check_all(self):
        events = []
        for served in self._runs:
            events.extend(served.check())
        return events

    async def _watch(self):
        said = None
        while True:
            await asyncio.sleep(POLL_SECONDS)
            try:
                events = await self._call(self._check_all)
            except Exception as error:  # noqa: BLE001 - the channel must outlive one bad look
                if repr(error) != said:
                    said = repr(error)
                    sys.stderr.write(f"qorvel-results view: looking at the runs failed: {error}\n")
                continue
            for event in events:
                for queue in list(self._queues):
                    queue.put_nowait(event)

    async def handle(self, request):
        response = web.StreamResponse(headers={"Content-Type": "text/event-stream",
                                               "Cache-Control": "no-store",
                                               "X-Content-Type-Options": "nosniff"})
        await response.prepare(request)
        queue = asyncio.Queue()
        self._queues.add(queue)
        try:
            await response.write(b"retry: 1000\nevent: hello\ndata: {}\n\n")
            while True:
                try:
                    event = await asyncio.wait_for(queue.get(), KEEPALIVE_SECONDS)
                except asyncio.TimeoutError:
                    await response.write(b": still here\n\n")
                    continue
                if event is None:
                    break
                await response.write(f"data: {json_text.dumps(event)}\n\n".encode("utf-8"))
        except (ConnectionResetError, asyncio.CancelledError):
            pass
        finally:
            self._queues.discard(queue)
        return response
