"""What a hostile page or a hostile service can send, on the real window: a
reply nested too deep to read, texts too long for the session bus, a message
too large for the bridge, clipboard reads, frames that reach up into the top
frame, navigations to blank documents, and a web process that keeps ending."""

import contextlib
import http.server
import os
import signal
import subprocess
import threading
import time

from gi.repository import Gio, GLib

import harness

MOUNTED = "document.querySelector('#root')?.childElementCount > 0"
ITEM_IFACE = "org.kde.StatusNotifierItem"
WATCHER = "org.kde.StatusNotifierWatcher"
TOO_LARGE = "invalid bridge message: larger than 4 MiB"
WINDOW_THREAD_TOO_LARGE = "invalid bridge message: larger than 256 KiB for a command that runs on the window's thread"
APP_ID = "cn.vantrelo.tavelund"

# Calls a command with one argument made of `repeat` copies of `unit` after
# `head`, built in the page (the driver need not carry the text).
POST_LONG = """
const [cmd, args, key, head, unit, repeat, done] = arguments;
const text = head + unit.repeat(repeat);
const message = { cmd, args: { ...args, [key]: text } };
window.webkit.messageHandlers.tavelund.postMessage(message).then(
  (reply) => done(reply), (e) => done({ thrown: String((e && e.message) || e) }));
"""


class DeepReply(http.server.BaseHTTPRequestHandler):
    body = b"[" * 100000 + b"]" * 100000

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(self.body)))
        self.end_headers()
        self.wfile.write(self.body)

    def log_message(self, *args):
        pass



def web_processes(parent: int) -> list[int]:
    out = subprocess.run(["pgrep", "-P", str(parent), "-f", "(^|/)WebKitWebProcess( |$)"], capture_output=True,
                         text=True)
    return [int(p) for p in out.stdout.split()]


def centre_colour(screenshot: str, desktop: harness.Desktop, window: dict) -> str:
    """The colour of the pixel a quarter down the middle of the window."""
    info = subprocess.run(["xwininfo", "-id", window["id"]], env=desktop.env(), capture_output=True, text=True).stdout
    left = int(info.split("Absolute upper-left X:")[1].split()[0])
    top = int(info.split("Absolute upper-left Y:")[1].split()[0])
    x = left + window["width"] // 2
    y = top + window["height"] // 4
    out = subprocess.run(["convert", screenshot, "-crop", f"1x1+{x}+{y}", "-format", "%[hex:p{0,0}]", "info:"],
                         capture_output=True, text=True, check=True).stdout.strip()
    return "#" + out[:6].lower()


class Bus:
    def __init__(self, connection=None):
        self.bus = connection or Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(self, dest, path, iface, method, args=None, signature=None):
        params = GLib.Variant(signature, args) if signature else None
        return self.bus.call_sync(dest, path, iface, method, params, None, 0, 20000, None).unpack()

    def status_item(self) -> str:
        names = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames")[0]
        return next(n for n in names if n.startswith(ITEM_IFACE + "-"))

    def label(self, item: str) -> str:
        return self.call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                         (ITEM_IFACE, "XAyatanaLabel"), "(ss)")[0]

    def registered_item(self) -> str | None:
        """The bus name of the one item the watcher lists."""
        items = self.call(WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                          (WATCHER, "RegisteredStatusNotifierItems"), "(ss)")[0]
        return items[0].split("/")[0] if len(items) == 1 else None

    def menu_labels(self, item: str) -> list[str]:
        _, (_, _, children) = self.call(item, "/StatusNotifierItem/Menu", "com.canonical.dbusmenu", "GetLayout",
                                        (0, -1, []), "(iias)")
        return [child[1].get("label") for child in children]

    def service_clicks(self, notification_id: int) -> None:
        self.call("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
                  "EmitSignal", ("org.freedesktop.Notifications", "ActionInvoked", "us",
                                 [GLib.Variant("u", notification_id), GLib.Variant("s", "default")]), "(sssav)")


class HostilePageTest(harness.TestCase):

    def test_an_account_reply_nested_too_deep_is_no_usable_json(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), DeepReply)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        base = f"http://127.0.0.1:{server.server_address[1]}/api"
        with self.desktop.driver(settings={"account.base_url": base}) as page:
            page.wait_for(MOUNTED)
            self.assertEqual(page.invoke("auth_request", {"args": {"path": "/auth/me", "method": "GET"}}),
                             {"status": 200, "body": {"error": "SERVICE_UNREACHABLE", "message": "网络繁忙，请稍后重试"}})
            self.assertEqual(page.invoke("plugin:app|version"), "1.8.6")

    def test_texts_for_the_session_bus_are_cut_and_the_commands_answer_null(self):
        log = self.start_notification_service()
        bus = Bus()
        # Labels as a panel hears them: the page's own title rotation (an
        # empty title every few seconds, signed out) cannot take one back.
        labels = harness.StatusItemLabels()
        with self.desktop.driver() as page:
            page.wait_for(MOUNTED)
            # Near the longest message the bridge lets through to a command
            # on the window's thread: what reaches the bus is one short line.
            near_limit = 250_000
            reply = page.execute_async(POST_LONG, "set_tray_title", {}, "title", "标题", "x", near_limit,
                                       timeout=120)
            self.assertEqual(reply, {"ok": True, "value": None})
            label = labels.wait_for(lambda text: text.startswith("标题"), what="the title set")
            self.assertTrue(label.startswith("标题x"), label[:20])
            self.assertLessEqual(len(label.encode()), 256)
            for cmd, args in (("send_alert_notification", {"body": "正文", "focusOnClick": False}),
                              ("plugin:notification|notify", {"body": "正文"})):
                reply = page.execute_async(POST_LONG, cmd, args, "title", "提醒", "y", near_limit, timeout=120)
                self.assertEqual(reply, {"ok": True, "value": None}, cmd)
            harness.wait_until(lambda: len(harness.notify_lines(log)) == 2, what="two Notify calls")
            for line in harness.notify_lines(log):
                self.assertIn("提醒yyy", line)
                self.assertLess(len(line.encode()), 8000)
            # Longer titles never reach the bus at all: refused by length, as
            # a message for the window's thread or as any message.
            for length, refusal in ((4_000_000, WINDOW_THREAD_TOO_LARGE), (40_000_000, TOO_LARGE)):
                reply = page.execute_async(POST_LONG, "set_tray_title", {}, "title", "", "z", length, timeout=120)
                self.assertEqual(reply, {"thrown": refusal}, length)
            heard = labels.heard(bus.status_item())
            self.assertEqual([text[:20] for text in heard if text.startswith("z")], [])
            self.assertEqual(page.invoke("plugin:app|version"), "1.8.6")

    def test_the_status_item_and_notifications_come_back_with_the_session_bus(self):
        session = harness.SessionBus(self.desktop)
        session.start()
        self.addCleanup(session.stop)
        first_log = os.path.join(self.desktop.tmp, "notifications-1.log")
        session.start_panel_and_notifications(first_log)
        alert = {"title": "Tavelund · 600519", "body": "600519 现价 1701.00 已涨到 1700.00", "focusOnClick": True,
                 "navigation": {"ownerUserId": "u-demo", "code": "600519", "name": "贵州茅台", "market": "sh",
                                "price": 1701, "changePercent": 1.25, "triggeredAt": "2024-05-06T02:00:00.000Z"}}
        # The web engine's network process reads the desktop's settings
        # through a bus connection that ends that process when the bus goes
        # (and the driver's session with it); in this test it reads none.
        app_env = {"DBUS_SESSION_BUS_ADDRESS": session.address, "GSETTINGS_BACKEND": "memory"}
        with self.desktop.driver(app_env=app_env) as page:
            page.wait_for(MOUNTED)
            # What the status item is given while the bus is away is its own title, not the rotation's.
            page.stop_title_rotation()
            bus = Bus(session.connect())
            first_item = harness.wait_until(bus.registered_item, what="the registered status item")
            self.assertIsNone(page.invoke("plugin:notification|notify", {"title": "一", "body": "正文"}))
            harness.wait_until(lambda: len(harness.notify_lines(first_log)) == 1, what="the first Notify call")

            # The bus goes, and the watcher and the notification service with it.
            session.stop()
            for line in ("[tray] the session bus connection closed: ", "[notification] the session bus connection "
                         "closed: "):
                harness.wait_until(lambda: line in page.session.output(), what=line)
            # While it is away every command still answers, and what the
            # status item is given meanwhile is kept.
            self.assertIsNone(page.invoke("set_tray_title", {"title": "茅 +2.00%"}))
            self.assertIsNone(page.invoke("send_alert_notification", {**alert, "focusOnClick": False,
                                                                      "navigation": None}))
            harness.wait_until(lambda: "[notification] show failed: " in page.session.output(),
                               what="the failed show's line")
            self.assertEqual(page.invoke("plugin:app|version"), "1.8.6")

            # Back at the same address, with a new panel and service.
            session.start()
            second_log = os.path.join(self.desktop.tmp, "notifications-2.log")
            session.start_panel_and_notifications(second_log)
            bus = Bus(session.connect())
            item = harness.wait_until(bus.registered_item, timeout=30, what="the status item registered again")
            self.assertNotEqual(item, first_item)
            self.assertEqual(bus.label(item), "茅 +2.00%")
            self.assertEqual(bus.menu_labels(item), ["显示窗口", "退出"])
            for line in ("[tray] back on the session bus", "[notification] back on the session bus"):
                harness.wait_until(lambda: line in page.session.output(), what=line)

            # Notifications reach the new service, and its click comes through.
            self.assertIsNone(page.invoke("send_alert_notification", alert))
            self.assertIsNone(page.invoke("plugin:notification|notify", {"title": "二", "body": "正文"}))
            harness.wait_until(lambda: len(harness.notify_lines(second_log)) == 2, what="two Notify calls")
            self.assertIn('"Tavelund · 600519"', harness.notify_lines(second_log)[0])
            bus.service_clicks(1)
            pending = harness.wait_until(lambda: page.invoke("list_pending_notification_navigations"),
                                         what="the clicked alert's intent")
            self.assertEqual(pending[0]["code"], "600519")

    def test_after_the_session_bus_returns_a_second_start_shows_the_running_window(self):
        session = harness.SessionBus(self.desktop)
        session.start()
        self.addCleanup(session.stop)
        app_env = {"DBUS_SESSION_BUS_ADDRESS": session.address, "GSETTINGS_BACKEND": "memory"}
        first = self.desktop.launch("--hidden", extra_env=app_env)
        self.addCleanup(first.stop)
        harness.wait_until(lambda: harness.bus_has_owner(session.env(), APP_ID), what="the application's name")
        harness.wait_until(self.desktop.windows, what="the hidden main window")

        session.stop()
        session.start()
        harness.wait_until(lambda: harness.bus_has_owner(session.env(), APP_ID), timeout=30,
                           what="the application's name held again on the new bus")
        self.assertTrue(first.alive(), first.output())
        self.assertEqual(self.desktop.viewable_windows(), [])

        second = self.desktop.launch(extra_env=app_env)
        self.assertEqual(second.wait(60), 0, second.output())
        windows = harness.wait_until(self.desktop.viewable_windows, what="the running window to show")
        self.assertEqual(len(windows), 1, windows)
        self.assertTrue(first.alive(), first.output())
        harness.time.sleep(1)
        self.desktop.screenshot("e2e-second-start-after-the-bus-returned")

    def test_a_long_document_title_is_cut_before_the_window_copies_it(self):
        with self.desktop.driver() as page:
            page.wait_for(MOUNTED)
            lengths = page.execute("""
                const long = '标'.repeat(8 << 20);
                const title = document.querySelector('title');
                const seen = [];
                for (const set of [() => { document.title = long; }, () => { title.text = long; },
                                   () => { title.textContent = long; }, () => { title.innerText = long; },
                                   () => { document.title = 'a' + '😀'.repeat(200); }]) {
                  set();
                  seen.push(document.title.length);
                }
                document.title = 'Tavelund';
                return seen;""")
            # 256 UTF-16 units; a surrogate pair is never split.
            self.assertEqual(lengths, [256, 256, 256, 256, 255])
            self.assertEqual(page.execute("return document.title"), "Tavelund")

    def test_a_message_past_the_size_limit_is_refused_while_the_window_answers(self):
        bus = Bus()
        with self.desktop.driver() as page:
            page.wait_for(MOUNTED)
            item = harness.wait_until(bus.status_item, what="the status item")
            answers: list[float] = []
            stop = threading.Event()

            def read_the_status_item():
                while not stop.is_set():
                    started = time.monotonic()
                    bus.label(item)
                    answers.append(time.monotonic() - started)
                    time.sleep(0.02)

            reader = threading.Thread(target=read_the_status_item, daemon=True)
            reader.start()
            reply = page.execute_async(POST_LONG, "set_tray_title", {}, "title", "", "w", 200 * 2**20, timeout=120)
            stop.set()
            reader.join(30)
            self.assertEqual(reply, {"thrown": TOO_LARGE})
            # A window that parsed the message on its own thread would not
            # answer for many seconds; a loaded machine stays far below this.
            slowest = max(answers)
            print(f"status item answered {len(answers)} reads, the slowest in {slowest * 1000:.0f} ms")
            self.assertLess(slowest, 2.0)
            self.assertEqual(page.invoke("plugin:app|version"), "1.8.6")

    def test_page_scripts_may_write_the_clipboard_from_a_click_but_never_read_it(self):
        with self.desktop.driver() as page:
            page.wait_for(MOUNTED)
            page.execute("""
                const button = document.createElement('button');
                button.id = 'copy';
                button.textContent = 'copy';
                button.style = 'position:fixed;left:10px;top:10px;z-index:99999';
                button.onclick = () => navigator.clipboard.writeText('kefu@example.test').then(
                  () => { window.__copied = 'yes'; }, (e) => { window.__copied = String(e); });
                document.body.appendChild(button);""")
            element = page._cmd("POST", "/element", {"using": "css selector", "value": "#copy"})
            page._cmd("POST", f"/element/{next(iter(element.values()))}/click", {})
            self.assertEqual(page.wait_for("window.__copied"), "yes")
            # What the click wrote is on the desktop's clipboard...
            self.assertEqual(self.desktop.clipboard_text(), "kefu@example.test")
            # ...but a script cannot read it back.
            self.assertEqual(page.execute_async("""
                const done = arguments[0];
                const pasted = document.execCommand('paste');
                navigator.clipboard.readText().then((text) => done({pasted, text}),
                                                    (e) => done({pasted, text: null}));"""),
                {"pasted": False, "text": None})

    def test_child_frames_cannot_reach_commands_through_the_top_frame(self):
        with self.desktop.driver() as page:
            page.wait_for(MOUNTED)
            # The policy forbids frames: one with an address never loads it.
            violations = page.execute_async("""
                const done = arguments[0];
                const seen = [];
                document.addEventListener('securitypolicyviolation', (e) => seen.push(e.violatedDirective));
                const frame = document.createElement('iframe');
                frame.src = 'index.html';
                document.body.appendChild(frame);
                setTimeout(() => done(seen), 1000);""")
            self.assertIn("frame-src", " ".join(violations))
            # A frame the page's own script makes is still a document of our
            # origin; from inside it, neither road reaches a command.
            page.execute("""
                const frame = document.createElement('iframe');
                frame.srcdoc = '<p>child</p>';
                document.body.appendChild(frame);""")
            page._cmd("POST", "/frame", {"id": 1})
            through_the_handler = page.execute_async("""
                const done = arguments[0];
                parent.webkit.messageHandlers.tavelund.postMessage({cmd: 'plugin:autostart|enable', args: {}})
                  .then((reply) => done(reply), (e) => done({thrown: String(e.message || e)}));""")
            self.assertEqual(through_the_handler, {"thrown": "the desktop bridge serves only the page's own top frame"})
            through_the_event = page.execute_async("""
                const done = arguments[0];
                const answers = [];
                top.addEventListener('tavelund:answer', (e) => answers.push(e.detail));
                top.dispatchEvent(new top.CustomEvent('tavelund:call',
                  {detail: '1:' + JSON.stringify({cmd: 'plugin:autostart|enable', args: {}})}));
                setTimeout(() => done(answers), 1500);""")
            self.assertEqual(through_the_event, [])
            # Nor does taking the top frame's handler and objects and calling
            # once the frame has detached itself (the driver then reports
            # the frame gone).
            with contextlib.suppress(harness.Failure):
                page.execute("""
                    const top_ = parent, O = parent.Object, handler = parent.webkit.messageHandlers.tavelund;
                    frameElement.remove();
                    const message = new O(); message.cmd = 'plugin:autostart|enable'; message.args = new O();
                    handler.postMessage(message).then((reply) => { top_.__detached = reply; },
                                                      (e) => { top_.__detached = {thrown: e.message}; });""")
            page._cmd("POST", "/frame", {"id": None})
            self.assertEqual(page.wait_for("window.__detached"),
                             {"thrown": "the desktop bridge serves only the page's own top frame"})
            # The same event from the top frame's own world carries nothing either.
            page.execute("window.dispatchEvent(new CustomEvent('tavelund:call',"
                         " {detail: '7:' + JSON.stringify({cmd: 'plugin:autostart|enable', args: {}})}));")
            # A frame that took the handler could detach itself and call: once
            # that has happened, nothing is served until the page loads again.
            page.execute("document.querySelectorAll('iframe').forEach((f) => f.remove());")
            self.assertEqual(page.raw_invoke("plugin:app|version"),
                             {"thrown": "the desktop bridge serves only the page's own top frame"})
            page.reload()
            # The window answers the page's calls in order: this answer comes
            # after any of the calls above that had reached a command.
            self.assertEqual(page.invoke("plugin:autostart|is_enabled"), False)
            self.assertFalse(os.path.exists(os.path.join(self.desktop.config_home, "autostart")))

    def test_the_main_frame_never_leaves_our_scheme(self):
        with self.desktop.driver() as page:
            page.wait_for(MOUNTED)
            start = page.url()
            refused = "[framework] refused a navigation away from the application's pages"
            for count, target in enumerate(("about:blank", "about:srcdoc"), start=1):
                page.execute("location.href = arguments[0];", target)
                # The refusal is the navigation's end: a page that left would have gone by then.
                harness.wait_until(lambda: page.session.output().count(refused) == count, what=f"{target} refused")
                self.assertEqual(page.url(), start, target)
                self.assertTrue(page.execute(f"return {MOUNTED};"), target)
            self.assertEqual(page.invoke("plugin:app|version"), "1.8.6")

    def test_past_the_reload_limit_the_launch_failure_page_leads_back(self):
        app = self.desktop.launch(extra_env={"TAVELUND_PAGE_CONSOLE": "1"})
        self.addCleanup(app.stop)
        window = harness.wait_until(self.desktop.viewable_windows, what="the main window")[0]
        for death in range(4):
            # Each web process is ended only once it has drawn its page: one
            # that dies while starting ends the whole application inside the
            # web engine.
            harness.wait_until(lambda: app.page_loads() == death + 1, timeout=60, what=f"load {death + 1} drawn")
            before = web_processes(app.proc.pid)
            self.assertTrue(before, f"no web process before death {death + 1}")
            for process in before:
                os.kill(process, signal.SIGKILL)
            harness.wait_until(lambda: set(web_processes(app.proc.pid)) - set(before),
                               what=f"a web process after death {death + 1}")
        harness.wait_until(lambda: "showing the launch-failure page" in app.output(), what="the failure page")
        # Drawn, the failure page has taken the place of the page: a fourth
        # reload would have been asked for before it.
        harness.wait_until(lambda: centre_colour(self.desktop.screenshot("e2e-hostile-page-launch-failure"),
                                                 self.desktop, window) == "#111827", what="the failure page drawn")
        self.assertEqual(app.output().count("reloading its page"), 3, app.output())
        self.assertTrue(app.alive())
        # Its one action (the link, reached by the keyboard) loads the page again.
        subprocess.run(["xdotool", "windowfocus", "--sync", window["id"]], env=self.desktop.env(), timeout=30)
        subprocess.run(["xdotool", "key", "--window", window["id"], "Tab", "Return"], env=self.desktop.env(),
                       timeout=30)
        harness.wait_until(lambda: centre_colour(self.desktop.screenshot("e2e-hostile-page-reloaded"), self.desktop, window)
                           != "#111827", what="the page again")
        self.assertTrue(app.alive())


if __name__ == "__main__":
    harness.main()
