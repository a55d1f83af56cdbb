"""The demo (scripts/launch --demo) on a Wayland desktop, a headless weston
as a GNOME session is one. With weston's Xwayland display set beside the
Wayland one, the window is an X11 window there and asks to be kept above,
as on an X11 desktop; a GDK_BACKEND the user set stays theirs. With Wayland
alone the demo starts and signs in, and its always-on-top and opacity
controls say that the desktop does not allow them, saving nothing; its
status item and notifications work as on X11."""

import json
import os
import shlex
import subprocess

import harness
import signed_in

LAUNCH = os.path.join(harness.ROOT, "scripts", "launch")
FAKE = os.path.join(os.path.dirname(harness.EXE), "fake-data-server")
DEMO_TITLE = "Tavelund 演示"
MOUNTED = "document.querySelector('#root')?.childElementCount > 0"
FEATURES = "return window.__TAVELUND_SHELL__.windowFeatures;"
ALL = {"keepAbove": True, "position": True, "opacity": True}
NONE = {"keepAbove": False, "position": False, "opacity": False}
# The stored settings record and window position, as the page keeps them.
STORED = "return [localStorage.getItem('tavelund_settings'), localStorage.getItem('tavelund_window_position')];"
WATCHER = "org.kde.StatusNotifierWatcher"


def registered_items(env: dict) -> str:
    """The status items the panel's watcher holds, as dbus-send prints them."""
    return subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=" + WATCHER, "/StatusNotifierWatcher",
                           "org.freedesktop.DBus.Properties.Get", "string:" + WATCHER,
                           "string:RegisteredStatusNotifierItems"], env=env, capture_output=True, text=True,
                          timeout=30).stdout


class WaylandTest(harness.TestCase):

    def setUp(self):
        if not os.access(harness.EXE, os.X_OK):
            self.fail(f"no executable at {harness.EXE}; build first")

    def start_desktop(self, xwayland: bool) -> harness.WaylandDesktop:
        self.desktop = harness.WaylandDesktop(xwayland)
        self.addCleanup(self.desktop.close)
        return self.desktop

    def demo(self, **app_env: str):
        """A WebDriver session on the demo as scripts/launch starts it, with `app_env` added for it alone."""
        wrapper = os.path.join(self.desktop.tmp, f"demo-{len(os.listdir(self.desktop.tmp))}.sh")
        with open(wrapper, "w") as f:
            f.write(f"#!/bin/sh\nexport TAVELUND_EXE={shlex.quote(harness.EXE)} TAVELUND_FAKE_DATA_SERVER={shlex.quote(FAKE)}\n")
            for key, value in app_env.items():
                f.write(f"export {key}={shlex.quote(value)}\n")
            f.write(f'exec {shlex.quote(LAUNCH)} --demo "$@"\n')
        os.chmod(wrapper, 0o755)
        return self.desktop.driver(binary=wrapper)

    def test_beside_xwayland_the_window_is_an_x11_window_that_asks_to_stay_above(self):
        desktop = self.start_desktop(xwayland=True)
        requests = harness.WmStateRequests(desktop)
        self.addCleanup(requests.close)
        with self.demo() as page:
            page.wait_for(MOUNTED)
            windows = harness.wait_until(lambda: desktop.viewable_windows(DEMO_TITLE), timeout=30,
                                         what="the demo's window on Xwayland")
            harness.wait_until(lambda: requests.asked(windows[0]["id"], "_NET_WM_STATE_ABOVE") == "add",
                               what="the window asking to be kept above")
            self.assertEqual(page.execute(FEATURES), ALL)
            page.screenshot("wayland-xwayland-demo")

        # The user's own choice of backend is kept: Wayland, with what it cannot do said.
        with self.demo(GDK_BACKEND="wayland") as page:
            page.wait_for(MOUNTED)
            self.assertEqual(page.execute(FEATURES), NONE)
            self.assertEqual(desktop.windows(DEMO_TITLE), [])

    def test_with_wayland_alone_the_demo_signs_in_and_says_what_the_desktop_does_not_allow(self):
        desktop = self.start_desktop(xwayland=False)
        log = self.start_notification_service()
        watcher = subprocess.Popen(["status-notifier-watcher"], env=desktop.env(), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.addCleanup(watcher.wait, 5)
        self.addCleanup(watcher.terminate)
        harness.wait_until(lambda: harness.bus_has_owner(desktop.env(), WATCHER), what="the status-item watcher")
        with self.demo() as page:
            page.wait_for(MOUNTED)
            self.assertEqual(page.execute(FEATURES), NONE)
            signed_in.sign_in(page)
            harness.wait_until(lambda: "StatusNotifierItem" in registered_items(desktop.env()),
                               what="the status item on the panel")
            self.assertIsNone(page.invoke("send_alert_notification", {
                "title": "Tavelund 演示 · 600519", "body": "600519 现价 1701.00 已涨到 1700.00", "focusOnClick": False}))
            harness.wait_until(lambda: any("Tavelund 演示 · 600519" in line for line in harness.notify_lines(log)),
                               what="the notification")
            # What an X11 desktop left: on top, 60 % opaque, at 640,200.
            page.execute("""
                const stored = JSON.parse(localStorage.getItem('tavelund_settings') || '{}');
                localStorage.setItem('tavelund_settings', JSON.stringify({...stored, opacity: 60, alwaysOnTop: true}));
                localStorage.setItem('tavelund_window_position', JSON.stringify({x: 640, y: 200}));""")
            page.reload()
            page.wait_for(signed_in.ROWS_SHOWN, timeout=20)
            before = page.execute(STORED)

            page.execute("document.querySelector('.icon-rail-item[aria-label=\"我的\"]').click();")
            page.wait_for("document.querySelector('.user-form-list') && "
                          "document.querySelector('.app-view-shell').classList.contains('app-view-idle')")
            row = ("[...document.querySelectorAll('.user-form-row')]"
                   ".find((r) => r.querySelector('.user-form-label').textContent === '窗口置顶')")
            shown = page.execute(f"const row = {row}; return [row.querySelector('.user-form-hint')?.textContent,"
                                 "row.querySelector('.ui-switch').getAttribute('aria-checked'),"
                                 "row.getAttribute('aria-disabled')];")
            self.assertEqual(shown, ["当前桌面不允许窗口置顶，也不能恢复窗口位置", "false", "true"])
            page.execute(f"{row}.click();")
            page.screenshot("wayland-alone-settings")

            page.execute("document.querySelector('.icon-rail-item[aria-label=\"行情\"]').click();")
            page.wait_for("document.querySelector('.nav-opacity .nav-icon-btn')")
            page.execute("document.querySelector('.nav-opacity .nav-icon-btn').click();")
            panel = page.wait_for("document.querySelector('.nav-opacity-panel')?.textContent")
            self.assertEqual(panel, "当前桌面不允许调整窗口透明度")
            self.assertFalse(page.execute("return !!document.querySelector('.nav-opacity-slider');"))
            page.screenshot("wayland-alone-opacity")
            # Nothing was saved as if it had worked.
            self.assertEqual(page.execute(STORED), before)
            self.assertEqual(json.loads(before[0])["opacity"], 60)


if __name__ == "__main__":
    harness.main()
