"""build/fake-data-server as a process for end-to-end checks and benchmarks:
it listens on a free port, writes the settings file that points every host
at it, and offers calls against its account service (the page's API and the
fake's own /_fake controls)."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import tempfile
import urllib.request

import harness

FAKE = os.path.abspath(os.environ.get(
    "TAVELUND_FAKE_DATA_SERVER", os.path.join(os.path.dirname(harness.EXE), "fake-data-server")))


class FakeServices:
    """One fake-data-server. `demo` gives the generated demo market (its
    market hosts over HTTPS, with the certificate it makes), `tls` serves HTTPS, `routes` replaces the route files, `flags` answers
    these remote feature flag values, `settings` is laid over the
    settings the fake writes, and `env` is added to the process's environment
    (a stepped wall clock). Stopped through its own process."""

    def __init__(self, demo: bool = False, tls: bool = False, routes: str | None = None,
                 flags: dict | None = None, settings: dict | None = None, env: dict | None = None):
        if not os.access(FAKE, os.X_OK):
            raise harness.Failure(f"no fake-data-server at {FAKE}; build first")
        self.dir = tempfile.mkdtemp(prefix="tavelund-fake-")
        self.settings_path = os.path.join(self.dir, "settings.json")
        if flags:
            routes = self.routes_with_flags(routes, flags)
        args = [FAKE, "--port", "0", "--settings-out", self.settings_path]
        args += ["--demo"] if demo else []
        args += ["--tls"] if tls else []
        args += ["--routes", routes] if routes else []
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                     env={**os.environ, **(env or {})})
        line = self.proc.stdout.readline().strip()
        if not line.isdigit():
            self.close()
            raise harness.Failure(f"fake-data-server did not print its port (got {line!r})")
        self.port = int(line)
        with open(self.settings_path) as f:
            self.settings = json.load(f)
        self.settings.update(settings or {})
        self.api = self.settings["account.base_url"]

    def routes_with_flags(self, routes: str | None, flags: dict) -> str:
        """A copy of the route files whose remote feature flags answer these values."""
        source = routes or os.path.join(harness.ROOT, "tests", "fakes", "routes")
        copy = os.path.join(self.dir, "routes")
        shutil.copytree(source, copy)
        # Route files name their fixtures relative to the routes folder's parent.
        os.symlink(os.path.join(os.path.dirname(source), "fixtures"), os.path.join(self.dir, "fixtures"))
        path = os.path.join(copy, "feature_flags.json")
        with open(path) as f:
            service = json.load(f)
        for route in service["routes"]:
            if route["name"] == "feature_flags.list":
                for flag in route["bodyJson"]["flags"]:
                    flag["value"] = flags.get(flag["key"], flag["value"])
        with open(path, "w") as f:
            json.dump(service, f)
        return copy

    def call(self, method: str, path: str, body=None, token: str | None = None):
        """One JSON call against the account service, as the page makes it."""
        headers = {"Content-Type": "application/json"}
        if token:
            headers["Authorization"] = f"Bearer {token}"
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.api + path, data=data, method=method, headers=headers)
        with urllib.request.urlopen(request, timeout=10) as reply:
            return json.load(reply)

    def get(self, path: str):
        return self.call("GET", path)

    def post(self, path: str, body: dict):
        return self.call("POST", path, body)

    def demo_clock(self, now: int | None) -> None:
        """Stands the demo market at this moment (Unix seconds); None: the real clock."""
        self.demo_call("POST", "/_fake/clock", {"now": now})

    def demo_now(self) -> int:
        """The moment the demo market answers for (Unix seconds), as its own clock reads it."""
        return self.demo_call("GET", "/_fake/clock")["now"]

    def demo_quote(self, secid: str) -> dict:
        """The demo market's quote row (Eastmoney fields) of one security, e.g. "0.000001"."""
        reply = self.demo_call("GET", "/eastmoney/push2/api/qt/ulist.np/get?secids=" + secid)
        return reply["data"]["diff"][0]

    def demo_call(self, method: str, path: str, body=None):
        """The demo market service as this process's plain listener also serves it."""
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}/demo{path}", data=data, method=method)
        with urllib.request.urlopen(request, timeout=10) as reply:
            return json.load(reply)

    def close(self) -> None:
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        self.proc.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)
