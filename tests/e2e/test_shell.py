"""The shell a person touches, on the real executable: the bridge's argument
refusals as the page receives them, the status item as a panel sees it, the
window-shell commands, and closing the main window."""

import ctypes
import ctypes.util
import os
import re
import subprocess

import harness

# Run with Debian's python3, which has the GObject bindings.
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM_PATH = "/StatusNotifierItem"
ITEM_IFACE = "org.kde.StatusNotifierItem"


def send_close_request(display: str, wid: str) -> None:
    """Asks a window to close the way a window manager does (WM_DELETE_WINDOW)."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class XEvent(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise harness.Failure(f"cannot open display {display}")
    try:
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(wid)
        event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        x11.XSendEvent(dpy, int(wid), 0, 0, ctypes.byref(event))
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


class Panel:
    """What a panel does with status items: a watcher, and calls to the items
    registered with it."""

    def __init__(self, desktop: harness.Desktop):
        self.proc = subprocess.Popen(["status-notifier-watcher"], env=desktop.env(), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        harness.wait_until(lambda: self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner",
                                                      GLib.Variant("(s)", (WATCHER,)), None, 0, -1,
                                                      None).unpack()[0],
                           what="the status-notifier watcher")

    def close(self) -> None:
        self.proc.terminate()
        self.proc.wait(5)

    def call(self, dest, path, iface, method, args=None, signature=None):
        params = GLib.Variant(signature, args) if signature else None
        return self.bus.call_sync(dest, path, iface, method, params, None, 0, 5000, None).unpack()

    def prop(self, dest, path, iface, name):
        return self.call(dest, path, "org.freedesktop.DBus.Properties", "Get", (iface, name), "(ss)")[0]

    def item(self, pid: int | None = None) -> str:
        """The bus name of the one registered item, or of the item of process
        `pid` (an application that has just quit may still be registered)."""
        def owner(name: str) -> int | None:
            try:
                return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "GetConnectionUnixProcessID", (name,), "(s)")[0]
            except GLib.Error:
                return None  # gone meanwhile

        def registered():
            items = self.prop(WATCHER, "/StatusNotifierWatcher", WATCHER, "RegisteredStatusNotifierItems")
            names = [re.match(r"[^/]+", found).group(0) for found in items]
            if pid is not None:
                names = [name for name in names if owner(name) == pid]
            return names[0] if len(names) == 1 else None
        return harness.wait_until(registered, what="a registered status item")

    def menu(self, item: str):
        """[(id, label)] of the item's menu, in order."""
        path = self.prop(item, ITEM_PATH, ITEM_IFACE, "Menu")
        _, (_, _, children) = self.call(item, path, "com.canonical.dbusmenu", "GetLayout", (0, -1, []), "(iias)")
        return path, [(child[0], child[1].get("label")) for child in children]

    def click(self, item: str, path: str, entry: int) -> None:
        self.call(item, path, "com.canonical.dbusmenu", "Event", (entry, "clicked", GLib.Variant("i", 0), 0),
                  "(isvu)")


class ShellTest(harness.TestCase):
    def panel(self) -> Panel:
        panel = Panel(self.desktop)
        self.addCleanup(panel.close)
        return panel

    def main_window(self):
        return harness.wait_until(lambda: (self.desktop.viewable_windows() or [None])[0], what="a viewable main window")

    def test_argument_refusals_reach_the_page_with_their_texts(self):
        cases = [
            ("set_window_alpha", {},
             "invalid args `alpha` for command `set_window_alpha`: command set_window_alpha missing required key alpha"),
            ("set_close_to_tray", {"enabled": "true"},
             'invalid args `enabled` for command `set_close_to_tray`: invalid type: string "true", expected a boolean'),
            ("set_close_to_tray", {"enabled": None},
             "invalid args `enabled` for command `set_close_to_tray`: invalid type: null, expected a boolean"),
            ("ack_pending_notification_navigation", {"notificationId": ""}, "notificationId is required"),
            ("send_alert_notification", {"title": "t", "body": "b"},
             "invalid args `focusOnClick` for command `send_alert_notification`: command send_alert_notification "
             "missing required key focusOnClick"),
            # Task commands: the refusal comes from the task, after the
            # dispatcher has returned.
            ("fetch_kline", {"market": 5},
             "invalid args `code` for command `fetch_kline`: command fetch_kline missing required key code"),
            ("fetch_financial_reports", {"code": "600519", "market": "sh", "periods": -1},
             "invalid args `periods` for command `fetch_financial_reports`: invalid value: integer `-1`, expected a "
             "non-negative whole number"),
            ("search_stocks", {"q": "maotai"},
             "invalid args `args` for command `search_stocks`: command search_stocks missing required key args"),
            ("auth_request", {"path": "/auth/me"},
             "invalid args `args` for command `auth_request`: command auth_request missing required key args"),
            ("Set_tray_title", {"title": "x"}, "Command Set_tray_title not found"),
            ("set_tray_title ", {"title": "x"}, "Command set_tray_title  not found"),
        ]
        with self.desktop.driver() as page:
            page.wait_for("window.__TAVELUND_SHELL__ !== undefined")
            for cmd, args, text in cases:
                self.assertEqual(page.raw_invoke(cmd, args), {"ok": False, "error": text}, cmd)
            self.assertEqual(page.raw_invoke("list_pending_notification_navigations", {"x": 1}),
                             {"ok": True, "value": []})
            self.assertEqual(page.raw_invoke("set_close_to_tray", {"enabled": True, "more": 1}),
                             {"ok": True, "value": None})
            # Several task calls at once are each answered.
            replies = page.execute_async("""
                const done = arguments[0];
                const h = window.webkit.messageHandlers.tavelund;
                Promise.all([1, 2, 3].map((n) => h.postMessage({cmd: 'fetch_stock_news', args: {code: String(n)}})))
                  .then(done, (e) => done(String(e)));
            """)
            self.assertEqual([r["error"] for r in replies], [
                "invalid args `startDate` for command `fetch_stock_news`: command fetch_stock_news missing required "
                "key startDate"] * 3)

    def opacity(self, wid: str) -> float:
        """_NET_WM_WINDOW_OPACITY as a fraction; 1.0 when the property is gone."""
        text = self.desktop.xprop(wid, "_NET_WM_WINDOW_OPACITY")
        found = re.search(r"= (\d+)", text)
        return int(found.group(1)) / 0xFFFFFFFF if found else 1.0

    def test_window_alpha_is_clamped_on_the_window(self):
        with self.desktop.driver() as page:
            # The app root applies the window's own opacity when it mounts; the
            # checks below start once it has shown its market content.
            page.wait_for("document.querySelector('.app .content-sunken > *:not(.loading)')")
            wid = self.main_window()["id"]
            # GTK keeps opacity in steps of 1/255.
            for alpha, expected in ((0.1, 0.2), (0.55, 0.55), (-3, 0.2), (1.5, 1.0)):
                self.assertIsNone(page.invoke("set_window_alpha", {"alpha": alpha}))
                self.assertAlmostEqual(self.opacity(wid), expected, delta=1 / 255, msg=alpha)
            self.assertIsNone(page.invoke("set_window_alpha", {"alpha": 0.1}))
            self.assertEqual(self.desktop.xprop(wid, "_NET_WM_WINDOW_OPACITY").split("=")[1].strip(),
                             str(int(0.2 * 0xFFFFFFFF)))
            self.assertIsNone(page.invoke("set_background_drag", {"enabled": False}))
            self.assertIsNone(page.invoke("set_background_drag", {"enabled": True}))

    def test_status_item_shows_the_window_and_carries_the_title(self):
        panel = self.panel()
        with self.desktop.driver() as page:
            page.wait_for("window.__TAVELUND_SHELL__ !== undefined")
            item = panel.item()
            self.assertEqual(panel.prop(item, ITEM_PATH, ITEM_IFACE, "ToolTip")[2], "Tavelund - 股票小浮窗")
            self.assertFalse(panel.prop(item, ITEM_PATH, ITEM_IFACE, "ItemIsMenu"))
            (width, height, pixels), = panel.prop(item, ITEM_PATH, ITEM_IFACE, "IconPixmap")
            self.assertEqual((width, height, len(pixels)), (44, 44, 44 * 44 * 4))
            _, entries = panel.menu(item)
            self.assertEqual([label for _, label in entries], ["显示窗口", "退出"])

            # Closing hides the window; the page lives on; a click brings it back.
            wid = self.main_window()["id"]
            page.execute("window.__kept = 'still here';")
            send_close_request(self.desktop.xvfb.display, wid)
            harness.wait_until(lambda: not self.desktop.viewable_windows(), what="the main window to hide")
            panel.call(item, ITEM_PATH, ITEM_IFACE, "Activate", (0, 0), "(ii)")
            self.assertEqual(self.main_window()["id"], wid)
            self.assertEqual(page.execute("return window.__kept;"), "still here")

            # The page's own rotation off (it would clear the title every few
            # seconds); the title set is the label a panel reads.
            page.stop_title_rotation()
            for title in ("茅 +1.20%", ""):
                self.assertIsNone(page.invoke("set_tray_title", {"title": title}))
                self.assertEqual(panel.prop(item, ITEM_PATH, ITEM_IFACE, "XAyatanaLabel"), title)

    def test_quit_from_the_menu_ends_with_zero_also_while_hidden(self):
        panel = self.panel()
        app = self.desktop.launch("--hidden")
        item = panel.item()
        self.assertEqual(self.desktop.viewable_windows(), [])
        path, entries = panel.menu(item)
        panel.click(item, path, entries[0][0])  # 显示窗口
        self.main_window()
        self.assertTrue(app.alive())
        panel.click(item, path, entries[1][0])  # 退出
        self.assertEqual(app.wait(), 0, app.output())

    def test_without_a_panel_the_application_runs_and_says_so_once(self):
        app = self.desktop.launch()
        self.main_window()
        harness.wait_until(lambda: "[tray] no status-item host" in app.output(), timeout=45, what="the line")
        # Answered after whatever the start gave the main loop to do: a second
        # line from the start would have been written by then.
        harness.status_item_title(self.desktop.env(), app.proc.pid)
        self.assertTrue(app.alive())
        app.stop()
        self.assertEqual(app.output().count("[tray] no status-item host on the session bus"), 1, app.output())

    def test_closing_hides_and_a_second_launch_shows_again(self):
        first = self.desktop.launch()
        wid = self.main_window()["id"]
        send_close_request(self.desktop.xvfb.display, wid)
        harness.wait_until(lambda: not self.desktop.viewable_windows(), what="the main window to hide")
        harness.status_item_title(self.desktop.env(), first.proc.pid)  # answered after the close was handled
        self.assertTrue(first.alive())
        self.assertEqual(self.desktop.viewable_windows(), [])
        second = self.desktop.launch()
        self.assertEqual(second.wait(), 0, second.output())
        self.assertEqual(self.main_window()["id"], wid)
        self.assertTrue(first.alive())
        first.stop()


if __name__ == "__main__":
    harness.main()
