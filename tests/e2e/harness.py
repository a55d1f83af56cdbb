"""End-to-end harness: the real tavelund executable under a virtual display
and a private session bus, driven through WebKitWebDriver.

Import it from a test file in this folder:

    import harness

    class MyTest(harness.TestCase):
        def test_something(self):
            with self.desktop.driver(settings={"account.base_url": "http://127.0.0.1:9/api"}) as page:
                page.wait_for("document.querySelector('#root') !== null")
                self.assertEqual(page.invoke("plugin:app|version"), "1.8.6")
                page.screenshot("something")

    if __name__ == "__main__":
        harness.main()

Everything a test starts is its own: one Xvfb (display picked by the
server), one session bus started by dbus-run-session with tests/e2e/session.conf
(only our own service folder, tests/e2e/dbus-services), fresh XDG folders per
test unless a test passes the same ones again, and a settings file written
from a dict laid over the loopback addresses (`loopback_settings()`): every
service address of the settings registry names a port on 127.0.0.1 that this
process holds and never listens on, so a start that a test gives no service
for reaches nothing outside the machine. Only standard-library Python is used
(the status-item label log takes Debian's GObject bindings); run with
Debian's /usr/bin/python3.

Environment: TAVELUND_EXE (the executable; default build/tavelund),
TAVELUND_ARTIFACTS (where screenshots go; default build/artifacts).
"""

from __future__ import annotations

import contextlib
import json
import os
import re
import shutil
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
EXE = os.path.abspath(os.environ.get("TAVELUND_EXE", os.path.join(ROOT, "build", "tavelund")))
ARTIFACTS = os.path.abspath(os.environ.get("TAVELUND_ARTIFACTS", os.path.join(ROOT, "build", "artifacts")))
ORIGIN = "tavelund://localhost"
MAIN_URL = ORIGIN + "/index.html"
TICKER_URL = ORIGIN + "/index.html?view=ticker"

# Every wait has a limit: a driver whose application failed to start hangs.
COMMAND_TIMEOUT = 30
# What a start's first page may take on a loaded machine (about 0.8 s on a
# quiet one, 9-11 s beside sixteen busy loops): the default of Page.wait_for.
FIRST_RENDER_TIMEOUT = 60

# What the page writes to its console two frames after each of its loads:
# on the application's output with TAVELUND_PAGE_CONSOLE=1 in its environment.
# A web process whose page has written it has finished starting (the web
# engine ends the whole application when one dies before that).
PAGE_LOADED_LINE = "[app] two frames after the load event"

# The table every deploy-time setting is declared in, and its kinds that name
# a service's address.
SETTING_REGISTRY = os.path.join(ROOT, "src", "app_config", "setting_registry.hpp")
ADDRESS_KINDS = ("https_url", "origin", "host_port")


def ensure_private_bus() -> None:
    """Re-runs this process under its own session bus unless it is under one."""
    if os.environ.get("TAVELUND_E2E_BUS") == "1":
        return
    env = dict(os.environ, TAVELUND_E2E_BUS="1")
    conf = os.path.join(HERE, "session.conf")
    os.execvpe("dbus-run-session", ["dbus-run-session", "--config-file=" + conf, "--", sys.executable, *sys.argv], env)


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Failure(AssertionError):
    pass


def setting_registry() -> list[tuple[str, str, str]]:
    """(key, built-in default, kind) of each row of the settings registry, in
    its order, read from the table itself so that a key added there is
    covered here too. The defaults are only read: no start uses them."""
    with open(SETTING_REGISTRY) as f:
        text = f.read()
    table = text.split("kSettingRegistry[] = {", 1)[1].split("};", 1)[0]
    rows = re.findall(r'^\s*\{\s*"([^"]+)",\s*"([^"]*)",\s*SettingKind::(\w+)', table, re.MULTILINE)
    if not rows:
        raise Failure(f"no settings found in {SETTING_REGISTRY}")
    return rows


_closed_port: socket.socket | None = None


def closed_port() -> int:
    """A port of 127.0.0.1 that this process holds without listening on it:
    a connection to it is refused at once, and no other program can take it
    while the test runs."""
    global _closed_port
    if _closed_port is None:
        _closed_port = socket.socket()
        _closed_port.bind(("127.0.0.1", 0))
    return _closed_port.getsockname()[1]


def loopback_address(default: str, kind: str) -> str:
    """The closed loopback port in the shape of a built-in address: the same
    scheme and path, or host:port."""
    port = closed_port()
    if kind == "host_port":
        return f"127.0.0.1:{port}"
    scheme, _, rest = default.partition("://")
    path = rest[len(rest.split("/", 1)[0]):]
    return f"{scheme}://127.0.0.1:{port}{path}"


def loopback_settings() -> dict:
    """Every service address of the settings registry on the closed loopback port."""
    return {key: loopback_address(default, kind) for key, default, kind in setting_registry() if kind in ADDRESS_KINDS}


class Xvfb:
    """A virtual screen; the server picks a free display number itself. It
    never resets: by default an X server resets when its last client leaves,
    refusing connections meanwhile and dropping the root window's properties
    (the accessibility bus's address among them), and the first client of a
    test is often gone just as the application connects. It writes no lock
    file (-nolock): the number it takes is free by its sockets alone, and in
    the stage's box (loopback-only) those live in a /tmp/.X11-unix of the
    box's own."""

    def __init__(self, size: str = "1280x800x24"):
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", size, "-nolisten", "tcp", "-nolock", "-noreset"],
            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        deadline = time.monotonic() + 15
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.strip():
            self.proc.kill()
            raise Failure("Xvfb did not start")
        self.display = ":" + number.decode().strip()

    def close(self) -> None:
        self.proc.terminate()
        with contextlib.suppress(subprocess.TimeoutExpired):
            self.proc.wait(5)


class Desktop:
    """The display, the bus and the folders the application sees."""

    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="tavelund-e2e-")
        self.data_home = os.path.join(self.tmp, "data")
        self.config_home = os.path.join(self.tmp, "config")
        self.cache_home = os.path.join(self.tmp, "cache")
        self.runtime_dir = os.path.join(self.tmp, "runtime")
        # The temporary folder of every program started here (xvfb-run's, for one): it goes with the desktop.
        self.tmpdir = os.path.join(self.tmp, "tmp")
        for d in (self.data_home, self.config_home, self.cache_home, self.runtime_dir, self.tmpdir):
            os.makedirs(d, mode=0o700, exist_ok=True)
        # What the pictures and notes of a failed test are named by (TestCase sets the test's id).
        self.name = "e2e"
        self._failures = 0
        self.xvfb = self.open_screen()
        self._procs: list[subprocess.Popen] = []
        self._logs: list = []
        self._a11y: subprocess.Popen | None = None

    def open_screen(self):
        """The screen the application shows its windows on; `.display` is its X display (None: none)."""
        return Xvfb()

    def env(self, settings: dict | None = None, extra: dict | None = None) -> dict:
        env = {k: v for k, v in os.environ.items() if not k.startswith("WEBKIT_")}
        env.update({
            "DISPLAY": self.xvfb.display,
            "NO_AT_BRIDGE": "1",
            "XDG_DATA_HOME": self.data_home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_CACHE_HOME": self.cache_home,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "TMPDIR": self.tmpdir,
            "GTK_A11Y": "none",
        })
        env.pop("WAYLAND_DISPLAY", None)
        path = os.path.join(self.tmp, "settings.json")
        # Only a start writes the file (tools asking for the display's
        # environment leave it alone), whole and renamed into place: an
        # application that is still starting must never read a half-written
        # or a later test step's file.
        if settings is not None or not os.path.exists(path):
            partial = path + ".partial"
            with open(partial, "w") as f:
                json.dump({**loopback_settings(), **(settings or {})}, f)
            os.replace(partial, path)
        env["TAVELUND_SETTINGS"] = path
        env.update(extra or {})
        # An extra value of None takes the variable away.
        return {key: value for key, value in env.items() if value is not None}

    def launch(self, *args: str, settings: dict | None = None, extra_env: dict | None = None) -> "Process":
        """Starts the executable itself (no driver)."""
        log = open(os.path.join(self.tmp, f"app-{len(self._procs)}.log"), "w+")
        self._logs.append(log)
        proc = subprocess.Popen([EXE, *args], env=self.env(settings or {}, extra_env), stdout=log, stderr=subprocess.STDOUT)
        self._procs.append(proc)
        return Process(proc, log, self)

    @contextlib.contextmanager
    def driver(self, settings: dict | None = None, window_labels: list[str] | None = None, args: list[str] | None = None,
               app_env: dict | None = None, binary: str | None = None):
        """A WebDriver session on a fresh start of the application; yields a Page.

        `app_env` is set for the application alone, not for the driver (a
        driver whose session bus goes away ends itself). `binary` starts the
        application through another program (a script that runs it).

        A session that does not come up within its time limit, or whose page
        does not answer its first command, is tried once more (what the first
        try showed is printed): on a loaded machine the driver's first
        connection is sometimes lost, and now and then a start's page never
        answers."""
        extra = {}
        if window_labels:
            extra["TAVELUND_AUTOMATION_WINDOW_LABELS"] = ",".join(window_labels)
        binary = binary or (self._app_launcher(app_env) if app_env else EXE)

        def start() -> Session:
            session = Session(self, self.env(settings or {}, extra), args or [], binary)
            try:
                session.page.execute("return document.readyState;")
            except Failure:
                self.keep_failure_evidence(session.page)
                processes = subprocess.run(["ps", "-e", "-o", "pid,ppid,stat,wchan:24,etimes,args"], capture_output=True,
                                           text=True).stdout.splitlines()
                sys.stderr.write("---- a start whose page did not answer: its processes and output ----\n" +
                                 "\n".join(line for line in processes[1:] if "tavelund" in line or "WebKit" in line) +
                                 "\n" + session.output() + "\n")
                session.close()
                raise
            return session

        try:
            session = start()
        except Failure as first:
            sys.stderr.write(f"session did not start ({first}); trying once more\n")
            session = start()
        try:
            yield session.page
        except BaseException as error:
            if isinstance(error, Exception):  # a failure, not an interruption
                self.keep_failure_evidence(session.page)
            sys.stderr.write("---- driver and application output ----\n" + session.output() + "\n")
            raise
        finally:
            session.close()

    def keep_failure_evidence(self, page: "Page | None" = None) -> None:
        """Keeps what a failed test saw: a picture of the screen under
        build/artifacts/ and, with a page, what the page showed (its address,
        its view and its text), written to standard error. Best effort: a
        display or page that no longer answers leaves the failure as it was."""
        self._failures += 1
        name = "failed-" + re.sub(r"[^A-Za-z0-9_.-]+", "_", self.name) + (f"-{self._failures}" if self._failures > 1 else "")
        notes = []
        try:
            notes.append("screen: " + self.screenshot(name))
        except Exception as error:  # noqa: BLE001 - the test's own failure is the one to report
            notes.append(f"no picture of the screen: {error}")
        if page is not None:
            try:
                state = page.session.request("POST", page.session.session_path("/execute/sync"), {"script": (
                    "return {url: location.href, title: document.title, size: [innerWidth, innerHeight],"
                    " view: [...document.querySelectorAll('[class*=\"-view\"], [class*=\"-panel\"], [role=dialog]')]"
                    ".slice(0, 12).map((e) => e.className),"
                    " text: (document.body?.innerText ?? '').replace(/\\s+/g, ' ').slice(0, 1500)};"), "args": []},
                    timeout=10)
                notes.append("page: " + json.dumps(state, ensure_ascii=False))
            except Exception as error:  # noqa: BLE001
                notes.append(f"the page did not answer: {error}")
        sys.stderr.write("---- what the failed test saw ----\n" + "\n".join(notes) + "\n")

    def _app_launcher(self, app_env: dict) -> str:
        """A script that starts the executable (in its own place, so the
        driver's process is the application's) with `app_env` added."""
        path = os.path.join(self.tmp, f"launch-{len(os.listdir(self.tmp))}.sh")
        with open(path, "w") as f:
            f.write("#!/bin/sh\n")
            for key, value in app_env.items():
                f.write(f"export {key}={shlex.quote(value)}\n")
            f.write(f'exec {shlex.quote(EXE)} "$@"\n')
        os.chmod(path, 0o755)
        return path

    # X11 views of what a person sees.
    def windows(self, name: str = "Tavelund") -> list[dict]:
        """Top-level windows with this exact name: id, geometry, viewable."""
        out = subprocess.run(["xdotool", "search", "--name", f"^{name}$"], env=self.env(), capture_output=True,
                             text=True).stdout.split()
        found = []
        for wid in out:
            info = subprocess.run(["xwininfo", "-id", wid], env=self.env(), capture_output=True, text=True).stdout
            fields = {}
            for line in info.splitlines():
                if ":" in line:
                    key, _, value = line.strip().partition(":")
                    fields[key.strip()] = value.strip()
            found.append({
                "id": wid,
                "width": int(fields.get("Width", 0)),
                "height": int(fields.get("Height", 0)),
                "viewable": fields.get("Map State") == "IsViewable",
            })
        return found

    def clipboard_text(self) -> str | None:
        """The desktop's clipboard as another program reads it (page scripts
        cannot read it)."""
        read = subprocess.run(
            ["/usr/bin/python3", "-c",
             "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk, Gdk;"
             "text = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text();"
             "print('' if text is None else text, end='')"],
            env=self.env(), capture_output=True, text=True, timeout=30)
        return read.stdout if read.returncode == 0 else None

    def pointer_press(self, x: int, y: int, button: int = 1) -> None:
        """A whole press of a mouse button at a point of the screen, through
        the X server. The pointer is moved, then read back until it is there
        (`mousemove --sync` can wait past any limit on a busy machine)."""
        def xdotool(*args: str) -> str:
            return subprocess.run(["xdotool", *args], env=self.env(), check=True, capture_output=True,
                                  text=True, timeout=30).stdout

        xdotool("mousemove", str(x), str(y))
        wait_until(lambda: xdotool("getmouselocation").startswith(f"x:{x} y:{y} "), timeout=30,
                   what=f"the pointer at {x},{y}")
        xdotool("click", str(button))

    def accessibility_env(self) -> dict:
        """Starts this desktop's accessibility bus (once) and returns what an
        application needs added to its environment to show itself on it:
        GTK's bridge on, which the other tests keep off."""
        if self._a11y is None:
            # A process group of its own: the bus it starts and the registry
            # that bus starts end with it (close()).
            self._a11y = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                          env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                          start_new_session=True)
            wait_until(lambda: bus_has_owner(self.env(), "org.a11y.Bus"), what="the accessibility bus")
        return {"NO_AT_BRIDGE": None, "GTK_A11Y": None}

    def accessible_windows(self) -> list[dict]:
        """Every application's windows as assistive technology reads them:
        the application's name, the window's role and name, the texts of its
        labels and its push buttons with names and screen rectangles
        (Debian's AT-SPI bindings)."""
        script = r"""
import json
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi

def walk(node, texts, buttons):
    role = node.get_role_name()
    if role == "label":
        texts.append(node.get_name())
    elif role == "push button":
        box = node.get_extents(Atspi.CoordType.SCREEN)
        buttons.append({"name": node.get_name(), "x": box.x, "y": box.y, "width": box.width, "height": box.height})
    for i in range(node.get_child_count()):
        walk(node.get_child_at_index(i), texts, buttons)

found = []
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    for j in range(app.get_child_count() if app else 0):
        window = app.get_child_at_index(j)
        if window is not None:
            texts, buttons = [], []
            walk(window, texts, buttons)
            found.append({"application": app.get_name(), "role": window.get_role_name(), "name": window.get_name(),
                          "texts": texts, "buttons": buttons})
print(json.dumps(found))
"""
        read = subprocess.run(["/usr/bin/python3", "-c", script], env=self.env(), capture_output=True, text=True,
                              timeout=30)
        if read.returncode != 0:
            raise Failure("reading the accessible windows failed: " + read.stderr)
        return json.loads(read.stdout)

    def failure_window(self) -> dict:
        """The window of a start that failed (started with
        `accessibility_env()`): the application's one alert, once it shows
        its button."""
        def shown():
            windows = [w for w in self.accessible_windows() if w["application"] == "tavelund"]
            if len(windows) == 1 and windows[0]["role"] == "alert" and windows[0]["buttons"] and \
                    windows[0]["buttons"][0]["width"] > 0:
                return windows[0]
            return None
        return wait_until(shown, what="the failed start's window")

    def press_button(self, button: dict) -> None:
        """A whole pointer press in the middle of an accessible button."""
        self.pointer_press(button["x"] + button["width"] // 2, button["y"] + button["height"] // 2)

    def viewable_windows(self, name: str = "Tavelund") -> list[dict]:
        return [w for w in self.windows(name) if w["viewable"]]

    def window_origin(self, name: str = "Tavelund") -> tuple[int, int, str]:
        """Where the client area of the viewable window with this name starts
        on the screen, and the window's id."""
        wins = self.viewable_windows(name)
        if not wins:
            raise Failure(f"no window named {name!r} is on screen")
        info = subprocess.run(["xwininfo", "-id", wins[0]["id"]], env=self.env(), capture_output=True, text=True).stdout
        fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
        return int(fields["Absolute upper-left X"].strip()), int(fields["Absolute upper-left Y"].strip()), wins[0]["id"]

    def press_element(self, page, selector: str, button: int = 1) -> None:
        """A whole press in the middle of the page's element, through the X server."""
        box = page.execute("const e = document.querySelector(arguments[0]); if (!e) return null;"
                           "const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];",
                           selector)
        if box is None:
            raise Failure(f"nothing matches {selector}")
        x, y, _ = self.window_origin()
        self.pointer_press(x + round(box[0]), y + round(box[1]), button)

    def xprop(self, wid: str, prop: str) -> str:
        return subprocess.run(["xprop", "-id", wid, prop], env=self.env(), capture_output=True, text=True).stdout

    def screenshot(self, name: str) -> str:
        """Keeps a picture of the whole screen under build/artifacts/."""
        os.makedirs(ARTIFACTS, exist_ok=True)
        path = os.path.join(ARTIFACTS, name + ".png")
        subprocess.run(["import", "-window", "root", path], env=self.env(), check=True, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def close(self) -> None:
        if self._a11y is not None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self._a11y.pid, signal.SIGTERM)
            self._a11y.wait(10)
        for proc in self._procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait(5)
        for log in self._logs:
            log.close()
        self.xvfb.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


class Process:
    """A start of the executable without the driver."""

    def __init__(self, proc: subprocess.Popen, log, desktop: Desktop):
        self.proc, self.log, self.desktop = proc, log, desktop

    def output(self) -> str:
        return read_log(self.log)

    def wait(self, timeout: float = 60) -> int:
        return self.proc.wait(timeout)

    def alive(self) -> bool:
        return self.proc.poll() is None

    def page_loads(self) -> int:
        """How many loads of the page have been drawn (started with
        TAVELUND_PAGE_CONSOLE=1)."""
        return self.output().count(PAGE_LOADED_LINE)

    def stop(self) -> None:
        if self.alive():
            self.proc.send_signal(signal.SIGTERM)
            with contextlib.suppress(subprocess.TimeoutExpired):
                self.proc.wait(5)
        if self.alive():
            self.proc.kill()
            self.proc.wait(30)


def read_log(log) -> str:
    """What a process that writes to `log` has written so far. Read through a
    file of its own: seeking the one the process writes through would move
    the process's own position and let its next lines overwrite earlier ones."""
    with open(log.name, errors="replace") as f:
        return f.read()


def bus_has_owner(env: dict, name: str) -> bool:
    """Whether `name` is owned on the session bus that `env` names."""
    out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                         env=env, capture_output=True, text=True).stdout
    return "boolean true" in out


def status_item_title(env: dict, pid: int) -> str:
    """The title of the status item of process `pid`, asked of the item
    itself (no panel needed). The application's main loop answers, so what
    that loop had been given to do before is done by then: the marker for a
    check that something did not happen."""
    def send(*args: str) -> str:
        return subprocess.run(["dbus-send", "--session", "--print-reply", *args], env=env, capture_output=True,
                              text=True, timeout=30).stdout

    def item_name():
        names = send("--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames")
        prefix = f'"org.kde.StatusNotifierItem-{pid}-'
        return next((line.strip().split(" ", 1)[1].strip('"') for line in names.splitlines()
                     if line.strip().startswith("string " + prefix)), None)

    reply = send("--dest=" + wait_until(item_name, what="the status item's bus name"), "/StatusNotifierItem",
                 "org.freedesktop.DBus.Properties.Get", "string:org.kde.StatusNotifierItem", "string:XAyatanaLabel")
    if "variant" not in reply:
        raise Failure(f"the status item of {pid} did not answer")
    return reply.split("variant", 1)[1].strip().split(" ", 1)[1].strip('"')


class StatusItemLabels:
    """Every label the status items on this process's session bus announce
    (XAyatanaNewLabel), in order, as a panel hears them (Debian's GObject
    bindings). A title a test set stays heard whatever the page's own title
    rotation sends after it."""

    def __init__(self):
        from gi.repository import Gio, GLib
        self._context = GLib.MainContext.default()
        self._bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self._heard: list[str] = []
        self._bus.signal_subscribe(None, "org.kde.StatusNotifierItem", "XAyatanaNewLabel", "/StatusNotifierItem", None,
                                   Gio.DBusSignalFlags.NONE,
                                   lambda _c, _s, _p, _i, _n, params: self._heard.append(params.unpack()[0]))

    def heard(self, item: str | None = None) -> list[str]:
        """The labels heard so far. With an item's bus name, asked after that
        item's main loop answers a call: every label it had been given
        before is in."""
        if item:
            from gi.repository import GLib
            self._bus.call_sync(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "XAyatanaLabel")), None, 0, 20000,
                                None)
        while self._context.pending():
            self._context.iteration(False)
        return list(self._heard)

    def wait_for(self, check, after: int = 0, timeout: float = 45, what: str = "a label") -> str:
        """The first label heard (from the `after`-th on) for which `check` holds."""
        # A tuple, so that an empty label counts as found.
        return wait_until(lambda: next(((text,) for text in self.heard()[after:] if check(text)), None),
                          timeout=timeout, what=what)[0]


class SessionBus:
    """A session bus of one test's own at a fixed address, which the test can
    take away and bring back at that address (as when the user's session bus
    restarts). The application is pointed at it by starting it with
    DBUS_SESSION_BUS_ADDRESS set to `address` (`Desktop.driver(app_env=...)`);
    `env()` is the environment of the services run on it."""

    def __init__(self, desktop: "Desktop"):
        self.desktop = desktop
        self.path = os.path.join(desktop.tmp, "session-bus")
        self.address = "unix:path=" + self.path
        self.proc: subprocess.Popen | None = None
        self._helpers: list[subprocess.Popen] = []

    def env(self) -> dict:
        return self.desktop.env(extra={"DBUS_SESSION_BUS_ADDRESS": self.address})

    def start(self) -> None:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(self.path)
        # Its output is read once (the address) and then left alone.
        self.proc = subprocess.Popen(
            ["dbus-daemon", "--config-file=" + os.path.join(HERE, "session.conf"), "--address=" + self.address,
             "--nofork", "--print-address"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        # The daemon prints its address once it listens.
        ready = self.proc.stdout.readline()
        self.proc.stdout.close()
        if not ready:
            raise Failure("the session bus did not start")

    def stop(self) -> None:
        """Ends the daemon and whatever ran on it."""
        for proc in [*self._helpers, self.proc]:
            if proc is None or proc.poll() is not None:
                continue
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(10)
        self._helpers.clear()
        self.proc = None

    def connect(self):
        """A connection of the test's own (Debian's GObject bindings)."""
        from gi.repository import Gio
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        return Gio.DBusConnection.new_for_address_sync(self.address, flags, None, None)

    def run(self, *command: str, ready_name: str) -> None:
        """Starts a service on this bus, stopped with it; waits for its name."""
        self._helpers.append(subprocess.Popen(list(command), env=self.env(), stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL))
        wait_until(lambda: bus_has_owner(self.env(), ready_name), what=ready_name)

    def start_panel_and_notifications(self, log: str) -> None:
        """A status-item watcher and Debian's mock notification daemon
        (logging its calls to `log`)."""
        self.run("status-notifier-watcher", ready_name="org.kde.StatusNotifierWatcher")
        self.run("/usr/bin/python3", "-m", "dbusmock", "--session", "--template", "notification_daemon", "-l", log,
                 ready_name="org.freedesktop.Notifications")


def wait_until(check, timeout: float = 45, interval: float = 0.1, what: str = "condition"):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = check()
        if last:
            return last
        time.sleep(interval)
    raise Failure(f"timed out waiting for {what} (last: {last!r})")


class Session:
    """A WebKitWebDriver process and one W3C session on the application."""

    def __init__(self, desktop: Desktop, env: dict, args: list[str], binary: str = EXE):
        self.desktop = desktop
        self.port = free_port()
        self.log = open(os.path.join(desktop.tmp, f"driver-{self.port}.log"), "w+")
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        self.base = f"http://127.0.0.1:{self.port}"
        wait_until(self._ready, what="WebKitWebDriver to listen")
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation", *args]}}}}
        try:
            reply = self.request("POST", "/session", caps, timeout=60)
        except BaseException:
            sys.stderr.write("---- driver and application output ----\n" + self.output() + "\n")
            self.close()
            raise
        self.id = reply["sessionId"]
        self.page = Page(self)

    def _ready(self) -> bool:
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                return True
        except OSError:
            if self.proc.poll() is not None:
                raise Failure("WebKitWebDriver exited: " + self.output())
            return False

    def output(self) -> str:
        return read_log(self.log)

    def request(self, method: str, path: str, body=None, timeout: float = COMMAND_TIMEOUT):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                payload = json.loads(resp.read() or b"{}")
        except urllib.error.HTTPError as error:
            payload = json.loads(error.read() or b"{}")
            raise Failure(f"{method} {path}: {payload.get('value', payload)}") from None
        except (TimeoutError, socket.timeout):
            raise Failure(f"{method} {path}: no answer within {timeout} s") from None
        value = payload.get("value", payload)
        if isinstance(value, dict) and "sessionId" in value and "capabilities" in value:
            return value
        return value

    def session_path(self, suffix: str) -> str:
        return f"/session/{self.id}{suffix}"

    def close(self) -> None:
        with contextlib.suppress(Exception):
            if getattr(self, "id", None):
                self.request("DELETE", self.session_path(""), timeout=10)
        if self.proc.poll() is None:
            self.proc.terminate()
            with contextlib.suppress(subprocess.TimeoutExpired):
                self.proc.wait(5)
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(30)
        self.log.close()


class Page:
    """WebDriver commands on the current window of a session."""

    def __init__(self, session: Session):
        self.session = session

    def _cmd(self, method: str, suffix: str, body=None, timeout: float = COMMAND_TIMEOUT):
        return self.session.request(method, self.session.session_path(suffix), body, timeout)

    def url(self) -> str:
        return self._cmd("GET", "/url")

    def navigate(self, url: str) -> None:
        self._cmd("POST", "/url", {"url": url}, timeout=60)

    def execute(self, script: str, *args):
        """Runs a function body synchronously; `arguments[i]` are the args."""
        return self._cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script: str, *args, timeout: float = COMMAND_TIMEOUT):
        """Runs a function body whose last argument is the callback."""
        return self._cmd("POST", "/execute/async", {"script": script, "args": list(args)}, timeout)

    def wait_for(self, expression: str, timeout: float = FIRST_RENDER_TIMEOUT):
        """Waits until a JavaScript expression is truthy; returns its value.
        By default for as long as a loaded machine may take to draw a start's
        first page.

        A value that is an element the page replaces while the driver reads
        it comes back as "stale element reference": that try counts as not
        yet, and the next one reads the page as it is then."""
        def check():
            try:
                return self.execute(f"return ({expression});")
            except Failure as error:
                if "stale element reference" in str(error):
                    return None
                raise
        return wait_until(check, timeout=timeout, what=expression)

    def reload(self, timeout: float = FIRST_RENDER_TIMEOUT) -> None:
        """Loads the page anew and waits for the new page's root, not the old one's."""
        self.execute("window.__tavelundOldPage = true; location.reload();")
        wait_until(lambda: self.execute("return window.__tavelundOldPage === undefined"
                                        " && document.querySelector('#root')?.childElementCount > 0;"),
                   timeout=timeout, what="the reloaded page")

    def stop_title_rotation(self) -> None:
        """Turns the status-item title rotation off as the user's setting does
        and loads the page anew with it. The new page sends one empty title
        from its first render's effects and then none; returns once those
        effects have run (two frames on), so a title set after this stays."""
        self.execute("""
            let stored = {};
            try { stored = JSON.parse(localStorage.getItem('tavelund_settings') || '{}') || {}; } catch (e) {}
            localStorage.setItem('tavelund_settings', JSON.stringify({...stored, tickerEnabled: false}));""")
        self.reload()
        self.execute_async("const done = arguments[0];"
                           "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 0)));")

    def invoke(self, cmd: str, args: dict | None = None):
        """Calls a command over the bridge as the page does; returns the value
        or raises Failure with the rejection."""
        envelope = self.raw_invoke(cmd, args)
        if not envelope.get("ok"):
            raise Failure(json.dumps(envelope.get("error"), ensure_ascii=False))
        return envelope.get("value")

    def raw_invoke(self, cmd: str, args: dict | None = None) -> dict:
        """The bridge's envelope as it arrives ({ok, value} or {ok, error}),
        or {"thrown": message} when the call itself failed."""
        return self.execute_async(
            """
            const [cmd, args, done] = arguments;
            const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavelund;
            if (!handler) { done({ thrown: "no bridge in this page" }); return; }
            handler.postMessage({ cmd, args }).then(done, (e) => done({ thrown: String(e && e.message || e) }));
            """, cmd, args or {})

    # Windows of the session.
    def handles(self) -> list[str]:
        return self._cmd("GET", "/window/handles")

    def new_window(self) -> str:
        return self._cmd("POST", "/window/new", {"type": "window"})["handle"]

    def switch_to(self, handle: str) -> None:
        self._cmd("POST", "/window", {"handle": handle})

    def screenshot(self, name: str) -> str:
        """Keeps a picture of the whole screen under build/artifacts/, after
        two animation frames so the page has painted. (The driver's own
        screenshot command hangs with hardware acceleration off, and crops of
        it come back black, so the screen is read from the X server.)"""
        self.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        return self.session.desktop.screenshot(name)


FAKETIME_LIBRARY = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"


class SteppedWallClock:
    """A wall clock that every process started with `env()` added shares
    (libfaketime, the timestamp file re-read each second), and that `set()`
    steps as a wake from sleep or a time sync does; the monotonic clock is left
    alone. The clock runs on from each setting at the real pace."""

    def __init__(self, folder: str, at: float):
        if not os.path.exists(FAKETIME_LIBRARY):
            raise Failure(f"no {FAKETIME_LIBRARY}; scripts/setup installs libfaketime")
        self.path = os.path.join(folder, "faketime.rc")
        self.offset = 0.0
        self._readers: list = []
        self.set(at)

    def also_seen_by(self, read_now) -> None:
        """Adds a process started with `env()` that `wait_seen()` waits for too:
        `read_now()` answers the time it reads (Unix seconds). Each process
        re-reads the timestamp file on its own, so after a step the page can
        see the new time while another still answers from the old one."""
        self._readers.append(read_now)

    def set(self, at: float) -> None:
        """Steps the clock to `at` (Unix seconds); the processes see it within about a second."""
        self.offset = at - time.time()
        partial = self.path + ".partial"
        with open(partial, "w") as f:
            f.write(f"{self.offset:+.3f}\n")
        os.replace(partial, self.path)

    def now(self) -> float:
        return time.time() + self.offset

    def env(self) -> dict:
        return {"LD_PRELOAD": FAKETIME_LIBRARY, "FAKETIME_TIMESTAMP_FILE": self.path,
                "FAKETIME_CACHE_DURATION": "1", "FAKETIME_DONT_FAKE_MONOTONIC": "1"}

    def wait_seen(self, page, timeout: float = 30) -> None:
        """Waits until the page's clock, and each process added with
        `also_seen_by()`, reads this clock (within two seconds)."""
        wait_until(lambda: abs(page.execute("return Date.now();") / 1000 - self.now()) < 2, timeout=timeout,
                   what=f"the page's clock at {self.now():.0f}")
        for read_now in self._readers:
            wait_until(lambda: abs(read_now() - self.now()) < 2, timeout=timeout,
                       what=f"{getattr(read_now, '__qualname__', 'a process')} to read {self.now():.0f}")


def notify_lines(log: str) -> list[str]:
    """The Notify calls the notification service has logged so far."""
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return [line for line in f.read().splitlines() if " Notify " in line]


class TestCase(unittest.TestCase):
    """Gives each test its own desktop (display, folders) as self.desktop."""

    def setUp(self):
        if not os.access(EXE, os.X_OK):
            self.fail(f"no executable at {EXE}; build first")
        self.desktop = Desktop()
        self.desktop.name = self.id().split(".", 1)[-1]
        self.addCleanup(self.desktop.close)

    def start_notification_service(self) -> str:
        """Debian's mock notification daemon on this desktop's session bus,
        stopped at the test's end; returns the log of the calls it gets."""
        log = os.path.join(self.desktop.tmp, "notifications.log")
        mock = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--session", "--template",
                                 "notification_daemon", "-l", log],
                                env=self.desktop.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(mock.wait, 5)
        self.addCleanup(mock.terminate)
        wait_until(lambda: bus_has_owner(self.desktop.env(), "org.freedesktop.Notifications"),
                   what="the notification service")
        return log


class Weston:
    """A headless Wayland desktop: Debian's weston, drawn in software, its
    socket in the desktop's own runtime folder. With `xwayland` it runs an
    X server for X11 clients too (started at the first one), whose display
    it picks itself; `--debug` lets weston-screenshooter take pictures."""

    SOCKET = "wayland-0"

    def __init__(self, runtime_dir: str, log: str, xwayland: bool, size: tuple[int, int] = (1280, 800)):
        self.runtime_dir, self.log = runtime_dir, log
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET")}
        env["XDG_RUNTIME_DIR"] = runtime_dir
        command = ["weston", "--backend=headless-backend.so", "--use-pixman", f"--width={size[0]}",
                   f"--height={size[1]}", f"--socket={self.SOCKET}", "--idle-time=0", "--debug", f"--log={log}"]
        if xwayland:
            command.append("--xwayland")
        # A session of its own: the shell and the X server it starts end with it.
        self.proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        self.display = None
        try:
            wait_until(lambda: self.proc.poll() is not None or "launching '" in self._log_text() and
                       os.path.exists(os.path.join(runtime_dir, self.SOCKET)), timeout=30, what="weston")
            if self.proc.poll() is not None:
                raise Failure("weston ended: " + self._log_text())
            if xwayland:
                self.display = wait_until(lambda: (re.findall(r"xserver listening on display (:\d+)", self._log_text())
                                                   or [None])[0], timeout=30, what="weston's X display")
        except BaseException:
            self.close()
            raise

    def _log_text(self) -> str:
        with contextlib.suppress(FileNotFoundError), open(self.log, errors="replace") as f:
            return f.read()
        return ""

    def env(self) -> dict:
        """What a client of this desktop needs (the Wayland socket)."""
        return {"XDG_RUNTIME_DIR": self.runtime_dir, "WAYLAND_DISPLAY": self.SOCKET}

    def screenshot(self, path: str) -> str:
        """The whole desktop as weston draws it, into `path`."""
        folder = tempfile.mkdtemp(prefix="shot-", dir=os.path.dirname(self.log))
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env.update(self.env())
        subprocess.run(["weston-screenshooter"], cwd=folder, env=env, check=True, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shots = [name for name in os.listdir(folder) if name.endswith(".png")]
        if len(shots) != 1:
            raise Failure(f"weston-screenshooter left {shots}")
        shutil.move(os.path.join(folder, shots[0]), path)
        shutil.rmtree(folder, ignore_errors=True)
        return path

    def close(self) -> None:
        if self.proc.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(10)


_WM_STATE_REQUESTS = r"""
import ctypes, json, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetAtomName.restype = ctypes.c_void_p
x.XGetAtomName.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XFree.argtypes = [ctypes.c_void_p]

class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("client", ClientMessage), ("pad", ctypes.c_long * 24)]

def name(atom):
    if not atom:
        return None
    text = x.XGetAtomName(display, atom)
    try:
        return ctypes.string_at(text).decode()
    finally:
        x.XFree(text)

display = x.XOpenDisplay(None)
if not display:
    sys.exit("no X display")
state = x.XInternAtom(display, b"_NET_WM_STATE", 0)
x.XSelectInput(display, x.XDefaultRootWindow(display), 1 << 19)  # SubstructureNotifyMask
print("ready", flush=True)
event = Event()
while True:
    x.XNextEvent(display, ctypes.byref(event))
    if event.type == 33 and event.client.message_type == state:  # ClientMessage
        data = event.client.data
        print(json.dumps([event.client.window, data[0], name(data[1]), name(data[2])]), flush=True)
"""


class WmStateRequests:
    """Every change of a window's state (_NET_WM_STATE) that X clients ask
    the window manager for, heard on the root window as a window manager
    hears it (libX11 through ctypes): what a window asked for, whether or
    not that manager carries it out. Weston's own X window manager, for one,
    has no keep-above and writes a window's state without it."""

    def __init__(self, desktop: Desktop):
        import threading
        self._heard: list[tuple[int, str, str]] = []
        self._lock = threading.Lock()
        self.proc = subprocess.Popen(["/usr/bin/python3", "-c", _WM_STATE_REQUESTS], env=desktop.env(),
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            self.close()
            raise Failure("the window-state listener did not start")
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self) -> None:
        actions = {0: "remove", 1: "add", 2: "toggle"}
        for line in self.proc.stdout:
            window, action, first, second = json.loads(line)
            with self._lock:
                self._heard += [(window, actions.get(action, str(action)), atom) for atom in (first, second) if atom]

    def asked(self, window: str, atom: str) -> str | None:
        """The last change the window asked for of one state ("add",
        "remove", "toggle"), or None when it asked for none."""
        with self._lock:
            changes = [action for wid, action, name in self._heard if wid == int(window) and name == atom]
        return changes[-1] if changes else None

    def close(self) -> None:
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        if hasattr(self, "_reader"):
            self._reader.join(10)
        self.proc.stdout.close()


class WaylandDesktop(Desktop):
    """A Desktop on a headless weston instead of Xvfb: the application sees
    WAYLAND_DISPLAY, and with `xwayland` the X display of weston's Xwayland
    beside it, as a GNOME session sets both. X11 views (windows(), xprop())
    read that X display; screenshot() takes weston's picture."""

    def __init__(self, xwayland: bool):
        self._xwayland = xwayland
        super().__init__()

    def open_screen(self) -> Weston:
        return Weston(self.runtime_dir, os.path.join(self.tmp, "weston.log"), self._xwayland)

    def env(self, settings: dict | None = None, extra: dict | None = None) -> dict:
        return super().env(settings, {**self.xvfb.env(), **(extra or {})})

    def screenshot(self, name: str) -> str:
        os.makedirs(ARTIFACTS, exist_ok=True)
        return self.xvfb.screenshot(os.path.join(ARTIFACTS, name + ".png"))


def main() -> None:
    ensure_private_bus()
    unittest.main(verbosity=2)
