"""Plain start-up to the first painted frame, side by side with a bare
GTK + WebKitGTK program (bench/framework/bare_webview.cpp) in the same run.

Each start is a plain launch (no driver, no automation mode) under Xvfb on a
private session bus. The clock runs from just before the process is spawned
until the X server holds the page's background colour (#1e1e1e, the same in
both pages) at a probe point inside the window: the first frame the page
painted. The two programs alternate, so both see the same machine.

    /usr/bin/python3 bench/framework/startup_plain.py [--starts N]
"""

import argparse
import ctypes
import ctypes.util
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

BARE = os.path.abspath(os.environ.get("BARE_WEBVIEW", os.path.join(harness.ROOT, "build", "bench", "bare_webview")))
PAGE_BACKGROUND = 0x1E1E1E
PROBE = (200, 150)  # inside a 400 x 300 window, away from any text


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


def first_paint(desktop: harness.Desktop, x11: X11, argv: list[str], title: bytes) -> float:
    env = desktop.env()
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while True:
            if proc.poll() is not None:
                raise SystemExit(f"{argv[0]} exited with {proc.returncode} before painting")
            window = x11.top_level(title)
            if window and x11.pixel(window, *PROBE) == PAGE_BACKGROUND:
                return time.monotonic() - start
            if time.monotonic() - start > 30:
                raise SystemExit(f"{argv[0]} painted nothing within 30 s")
            time.sleep(0.002)
    finally:
        proc.terminate()
        proc.wait(10)


def name_released() -> bool:
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                          "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                          "cn.vantrelo.tavelund"], capture_output=True, text=True).stdout
    return "true" not in out


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--starts", type=int, default=9)
    opts = parser.parse_args()
    for exe in (harness.EXE, BARE):
        if not os.access(exe, os.X_OK):
            raise SystemExit(f"no executable at {exe}; build first")
    harness.ensure_private_bus()
    desktop = harness.Desktop()
    try:
        x11 = X11(desktop.xvfb.display)
        # One start of each first: caches warm, not counted.
        first_paint(desktop, x11, [BARE], b"bare-webview")
        first_paint(desktop, x11, [harness.EXE], b"Tavelund")
        app, bare = [], []
        for _ in range(opts.starts):
            harness.wait_until(name_released, what="the previous instance's bus name to go")
            app.append(first_paint(desktop, x11, [harness.EXE], b"Tavelund"))
            bare.append(first_paint(desktop, x11, [BARE], b"bare-webview"))
    finally:
        desktop.close()
    app_ms, bare_ms = statistics.median(app) * 1000, statistics.median(bare) * 1000
    print(f"plain start-up to the first painted frame ({opts.starts} starts each, alternating):")
    print(f"  tavelund      median {app_ms:.0f} ms (min {min(app) * 1000:.0f}, max {max(app) * 1000:.0f})")
    print(f"  bare webview  median {bare_ms:.0f} ms (min {min(bare) * 1000:.0f}, max {max(bare) * 1000:.0f})")
    print(f"  ratio tavelund / bare: {app_ms / bare_ms:.2f}")


if __name__ == "__main__":
    main()
