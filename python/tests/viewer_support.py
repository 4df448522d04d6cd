"""Talking to a running viewer from the tests: requests with any Host, and the live channel."""
from __future__ import annotations

import http.client
import json
import time
from urllib.parse import urlsplit


class Client:
    def __init__(self, viewer):
        parts = urlsplit(viewer.address)
        self.port = parts.port
        self.prefix = parts.path            # "/TOKEN/"
        self.token = parts.path.strip("/")

    def get(self, path, host=None, prefix=None):
        """(status, body bytes, headers) of GET prefix+path; host defaults to the server's own."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            connection.putrequest("GET", (self.prefix if prefix is None else prefix) + path,
                                  skip_host=True)
            connection.putheader("Host", host if host is not None else f"127.0.0.1:{self.port}")
            connection.endheaders()
            response = connection.getresponse()
            return response.status, response.read(), dict(response.getheaders())
        finally:
            connection.close()

    def json(self, path):
        status, body, _ = self.get(path)
        assert status == 200, (status, body)
        return json.loads(body)

    def frame(self, path):
        from qorvel_results.viewer import frames

        status, body, headers = self.get(path)
        assert status == 200, (status, body)
        assert headers["Content-Type"] == "application/octet-stream"
        return frames.decode(body)


class LiveEvents:
    """The live channel, read line by line on an open connection."""

    def __init__(self, client):
        self._connection = http.client.HTTPConnection("127.0.0.1", client.port, timeout=30)
        self._connection.request("GET", client.prefix + "api/live",
                                 headers={"Host": f"127.0.0.1:{client.port}"})
        self._response = self._connection.getresponse()
        assert self._response.status == 200
        assert self._response.getheader("Content-Type").startswith("text/event-stream")
        assert self.next_event(kind=None, name="hello") == {}

    def next_event(self, kind, name="message", within=20.0):
        """The next event of this kind (data parsed), skipping others; fails after ``within`` seconds."""
        give_up = time.monotonic() + within
        event_name, data = "message", None
        while time.monotonic() < give_up:
            line = self._response.fp.readline().decode("utf-8").rstrip("\n")
            if line.startswith("event:"):
                event_name = line[6:].strip()
            elif line.startswith("data:"):
                data = json.loads(line[5:])
            elif line == "" and data is not None:
                if event_name == name and (kind is None or data.get("kind") == kind):
                    return data
                event_name, data = "message", None
        raise AssertionError(f"no {kind or name} event within {within} s")

    def close(self):
        self._connection.close()


def move_over(fresh, directory):
    """A simulation starting again: files made aside in ``fresh`` replace those of the same names."""
    import os

    for made in list(fresh.iterdir()):
        os.replace(made, directory / made.name)


def package_notices_replaced_files(scratch):
    """Whether Run.refresh() tells a replaced file (the viewer learns of one through it)."""
    import qorvel_results
    from run_writer import RunPlan, write_classic

    scratch.mkdir(parents=True, exist_ok=True)
    (scratch / "fresh").mkdir(exist_ok=True)
    path = write_classic(scratch, RunPlan(saved_steps=9))
    with qorvel_results.open(path) as run:
        write_classic(scratch / "fresh", RunPlan(saved_steps=4, seed=5))
        move_over(scratch / "fresh", scratch)
        run.refresh()
        return getattr(run, "generation", 0) > 0
