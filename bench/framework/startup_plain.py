"""Plain start-up of a signed-in user, side by side with a bare GTK + WebKitGTK
program (bench/framework/bare_webview.cpp) in the same run.

Every measured start is a plain launch (no driver, no automation mode) under
Xvfb on a private session bus, against fake-data-server's demo services. A
first, unmeasured start under the driver signs the demo user in; the measured
starts keep its data folders, so each restores that session and shows the
user's watchlist. The clock runs from just before the process is spawned:

- first background pixel: until the X server holds the page's background
  colour (#1e1e1e, the same in both pages) at a probe point inside the
  window; it comes right after the document is parsed, before the page's
  styles, fonts and first render;
- two frames after load: until the page's console line written in the second
  animation frame after its load event arrives ("[app] two frames after the
  load event", "[bare] ..." in the bare program): the page as loaded, drawn;
- first rows (Tavelund only): until the page's console line "[app] first
  watchlist rows painted" arrives, written in the frame that paints the rows.

TAVELUND_PAGE_CONSOLE=1 lets both web views print their console on standard
error, read from a terminal so each line arrives when it is written.

The two programs alternate, so both see the same machine; the load average is
printed with the figures.

    /usr/bin/python3 bench/framework/startup_plain.py [--starts N]
"""

import argparse
import ctypes
import ctypes.util
import os
import pty
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402
import signed_in  # noqa: E402

BARE = os.path.abspath(os.environ.get("BARE_WEBVIEW", os.path.join(harness.ROOT, "build", "bench", "bare_webview")))
PAGE_BACKGROUND = 0x1E1E1E
PROBE = (200, 150)  # inside a 400 x 300 window, away from any text and below the demo user's rows
ROWS_LINE = "[app] first watchlist rows painted"
APP_LOADED_LINE = "[app] two frames after the load event"
BARE_LOADED_LINE = "[bare] two frames after the load event"
LIMIT_S = 30


class X11:
    """Just enough Xlib to find a top-level window by name and read a pixel."""

    def __init__(self, display: str):
        lib = ctypes.CDLL(ctypes.util.find_library("X11"))
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        lib.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        lib.XFree.argtypes = [ctypes.c_void_p]
        lib.XGetImage.restype = ctypes.c_void_p
        lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        lib.XGetPixel.restype = ctypes.c_ulong
        lib.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        lib.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        self.lib = lib
        self.dpy = lib.XOpenDisplay(display.encode())
        if not self.dpy:
            raise SystemExit(f"cannot open display {display}")
        # A window that goes away between listing and reading is no error.
        self._handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        lib.XSetErrorHandler(self._handler)
        self.root = lib.XDefaultRootWindow(self.dpy)

    def top_level(self, name: bytes) -> int:
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        kids, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.lib.XQueryTree(self.dpy, self.root, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(kids),
                                   ctypes.byref(count)):
            return 0
        found = 0
        for i in range(count.value):
            title = ctypes.c_char_p()
            if self.lib.XFetchName(self.dpy, kids[i], ctypes.byref(title)) and title.value:
                if title.value == name:
                    found = kids[i]
                self.lib.XFree(title)
        if kids:
            self.lib.XFree(kids)
        return found

    def pixel(self, window: int, x: int, y: int) -> int | None:
        image = self.lib.XGetImage(self.dpy, window, x, y, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return None
        value = self.lib.XGetPixel(image, 0, 0) & 0xFFFFFF
        self.lib.XFree(image)  # the 1 x 1 data leaks; a few bytes per probe in a short run
        return value


def timed_start(desktop: harness.Desktop, x11: X11, argv: list[str], title: bytes, lines: list[str]) -> tuple:
    """Seconds to the first background pixel, then to each of the console
    `lines` in turn."""
    env = desktop.env(extra={"TAVELUND_PAGE_CONSOLE": "1"})
    # The console lines come on standard error; read from a terminal, each
    # arrives when it is written.
    console, terminal = pty.openpty()
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=terminal)
    os.close(terminal)
    seen = {}
    all_seen = threading.Event()
    longest = max(len(line) for line in lines)

    def read_console() -> None:
        with open(console, "rb", buffering=0) as stream:
            pending = b""
            while True:
                try:
                    chunk = stream.read(4096)
                except OSError:  # the terminal's other end closed
                    return
                if not chunk:
                    return
                pending += chunk
                for line in lines:
                    if line not in seen and line.encode() in pending:
                        seen[line] = time.monotonic() - start
                if len(seen) == len(lines):
                    all_seen.set()
                pending = pending[-longest:]

    reader = threading.Thread(target=read_console, daemon=True)
    reader.start()
    try:
        frame = None
        while frame is None:
            if proc.poll() is not None:
                raise SystemExit(f"{argv[0]} exited with {proc.returncode} before painting")
            window = x11.top_level(title)
            if window and x11.pixel(window, *PROBE) == PAGE_BACKGROUND:
                frame = time.monotonic() - start
            elif time.monotonic() - start > LIMIT_S:
                raise SystemExit(f"{argv[0]} painted nothing within {LIMIT_S} s")
            else:
                time.sleep(0.002)
        if not all_seen.wait(LIMIT_S):
            missing = [line for line in lines if line not in seen]
            raise SystemExit(f"{argv[0]} wrote no {missing} within {LIMIT_S} s (did the session restore?)")
        return (frame, *(seen[line] for line in lines))
    finally:
        proc.terminate()
        proc.wait(10)
        reader.join(5)


def name_released() -> bool:
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                          "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                          "cn.vantrelo.tavelund"], capture_output=True, text=True).stdout
    return "true" not in out


def ms(seconds: float) -> float:
    return seconds * 1000


def spread(values: list) -> str:
    return f"median {ms(statistics.median(values)):.0f} ms (min {ms(min(values)):.0f}, max {ms(max(values)):.0f})"


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--starts", type=int, default=11)
    opts = parser.parse_args()
    for exe in (harness.EXE, BARE):
        if not os.access(exe, os.X_OK):
            raise SystemExit(f"no executable at {exe}; build first")
    harness.ensure_private_bus()
    fake = signed_in.FakeServices(demo=True)
    desktop = harness.Desktop()
    load_before = os.getloadavg()
    try:
        with desktop.driver(settings=fake.settings) as page:
            signed_in.sign_in(page)
        desktop.env(settings=fake.settings)  # the plain starts read the same settings file
        x11 = X11(desktop.xvfb.display)
        # One start of each first: caches warm, not counted.
        timed_start(desktop, x11, [BARE], b"bare-webview", [BARE_LOADED_LINE])
        harness.wait_until(name_released, what="the driver's instance's bus name to go")
        timed_start(desktop, x11, [harness.EXE], b"Tavelund", [APP_LOADED_LINE, ROWS_LINE])
        app_pixel, app_loaded, app_rows, bare_pixel, bare_loaded = [], [], [], [], []
        for _ in range(opts.starts):
            harness.wait_until(name_released, what="the previous instance's bus name to go")
            pixel, loaded, rows = timed_start(desktop, x11, [harness.EXE], b"Tavelund", [APP_LOADED_LINE, ROWS_LINE])
            app_pixel.append(pixel)
            app_loaded.append(loaded)
            app_rows.append(rows)
            pixel, loaded = timed_start(desktop, x11, [BARE], b"bare-webview", [BARE_LOADED_LINE])
            bare_pixel.append(pixel)
            bare_loaded.append(loaded)
    finally:
        desktop.close()
        fake.close()
    load_after = os.getloadavg()

    def med(values: list) -> float:
        return ms(statistics.median(values))

    print(f"plain launch, signed in ({opts.starts} starts each, alternating; "
          f"load average {load_before[0]:.1f} before, {load_after[0]:.1f} after, {os.cpu_count()} cores):")
    print(f"  bare webview  first background pixel   {spread(bare_pixel)}")
    print(f"  tavelund      first background pixel   {spread(app_pixel)}")
    print(f"  bare webview  two frames after load    {spread(bare_loaded)}")
    print(f"  tavelund      two frames after load    {spread(app_loaded)}")
    print(f"  tavelund      first rows painted       {spread(app_rows)}")
    print(f"  first background pixel, tavelund / bare: {med(app_pixel) / med(bare_pixel):.2f}x")
    print(f"  two frames after load, tavelund / bare:  {med(app_loaded) / med(bare_loaded):.2f}x")
    print(f"  first rows - bare two frames after load: {med(app_rows) - med(bare_loaded):+.0f} ms "
          f"(- bare first background pixel: {med(app_rows) - med(bare_pixel):+.0f} ms)")

if __name__ == "__main__":
    main()
