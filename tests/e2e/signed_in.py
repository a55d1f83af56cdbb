"""A signed-in start for end-to-end checks and benchmarks: fake-data-server
with generated quotes (its account service knows the demo user), and the
sign-in through the real form. The session is kept in the page's storage, so
later starts on the same harness.Desktop come up signed in."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import tempfile
import urllib.request

import harness

FAKE = os.path.join(harness.ROOT, "build", "fake-data-server")
DEMO_PHONE = "13800138000"
DEMO_PASSWORD = "secret1"
DEMO_ROWS = 3  # the demo user's cloud watchlist

# React keeps its own copy of an input's value: set it the way typing does.
TYPE_INTO = """
const [selector, value] = arguments;
const input = document.querySelector(selector);
Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
input.dispatchEvent(new Event('input', {bubbles: true}));
"""

ROWS_SHOWN = f"document.querySelectorAll('[data-watchlist-row]').length === {DEMO_ROWS}"


class FakeServices:
    """fake-data-server on its own port (generated quotes with `demo`);
    stopped through its own process."""

    def __init__(self, demo: bool = True, flags: dict | None = None):
        self.dir = tempfile.mkdtemp(prefix="tavelund-signed-in-")
        self.settings_path = os.path.join(self.dir, "settings.json")
        args = [FAKE, *(["--demo"] if demo else []), "--settings-out", self.settings_path]
        if flags:
            args += ["--routes", self.routes_with_flags(flags)]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.port = int(self.proc.stdout.readline())
        with open(self.settings_path) as f:
            self.settings = json.load(f)
        self.api = self.settings["account.base_url"]

    def routes_with_flags(self, flags: dict) -> str:
        """A copy of the route files whose remote feature flags answer these values."""
        source = os.path.join(harness.ROOT, "tests", "fakes")
        routes = os.path.join(self.dir, "routes")
        shutil.copytree(os.path.join(source, "routes"), routes)
        os.symlink(os.path.join(source, "fixtures"), os.path.join(self.dir, "fixtures"))
        path = os.path.join(routes, "feature_flags.json")
        with open(path) as f:
            service = json.load(f)
        for route in service["routes"]:
            if route["name"] == "feature_flags.list":
                for flag in route["bodyJson"]["flags"]:
                    flag["value"] = flags.get(flag["key"], flag["value"])
        with open(path, "w") as f:
            json.dump(service, f)
        return routes

    def get(self, path: str):
        with urllib.request.urlopen(self.api + path, timeout=5) as reply:
            return json.load(reply)

    def post(self, path: str, body: dict):
        request = urllib.request.Request(self.api + path, data=json.dumps(body).encode(), method="POST",
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=5) as reply:
            return json.load(reply)

    def close(self) -> None:
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def sign_in(page) -> None:
    """Signs the demo user in through "我的" and waits for the cloud rows."""
    page.wait_for("document.querySelector('.empty-state')")
    page.execute("document.querySelector('.icon-rail-item[aria-label=\"我的\"]').click();")
    page.wait_for("document.querySelector('.phone-auth-form') && "
                  "document.querySelector('.app-view-shell').classList.contains('app-view-idle')")
    page.execute(TYPE_INTO, "input[type=tel]", DEMO_PHONE)
    page.execute(TYPE_INTO, "input[type=password]", DEMO_PASSWORD)
    page.execute("document.querySelector('.auth-submit').click();")
    page.wait_for(f"!document.querySelector('.phone-auth-form') && {ROWS_SHOWN}", timeout=20)


def crop_to_window(desktop: harness.Desktop, path: str, page) -> None:
    """Cuts a full-screen picture down to the main window's client area."""
    width, height = page.execute("return [window.innerWidth, window.innerHeight];")
    wins = desktop.viewable_windows()
    if not wins:
        return
    info = subprocess.run(["xwininfo", "-id", wins[0]["id"]], env=desktop.env(), capture_output=True, text=True).stdout
    fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
    x = int(fields["Absolute upper-left X"].strip())
    y = int(fields["Absolute upper-left Y"].strip())
    subprocess.run(["convert", path, "-crop", f"{width}x{height}+{x}+{y}", "+repage", path], check=True)
