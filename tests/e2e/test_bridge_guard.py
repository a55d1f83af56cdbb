"""What a hostile or careless page can do through the bridge, on the real
window: arguments that are not an object, frames inside the page, an injected
script from outside, messages too deep to read, window sizes beyond the
screen, and a web process that ends."""

import http.server
import os
import signal
import subprocess
import threading

import harness

POST = """
const [message, done] = arguments;
window.webkit.messageHandlers.tavelund.postMessage(message).then(
  (reply) => done(reply), (e) => done({ thrown: String((e && e.message) || e) }));
"""


class Recorder(http.server.BaseHTTPRequestHandler):
    hits: list = []

    def do_GET(self):
        Recorder.hits.append(self.path)
        body = b"window.__injected = true;"
        self.send_response(200)
        self.send_header("Content-Type", "text/javascript")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def children(parent: int, name: str) -> list[int]:
    """Children of `parent` whose executable is `name`."""
    out = subprocess.run(["pgrep", "-P", str(parent), "-f", f"(^|/){name}( |$)"], capture_output=True, text=True)
    return [int(p) for p in out.stdout.split()]




class BridgeGuardTest(harness.TestCase):
    def test_arguments_that_are_not_an_object_count_as_absent_keys(self):
        with self.desktop.driver() as page:
            page.wait_for("document.querySelector('#root')?.childElementCount > 0")
            self.assertEqual(page.execute_async(POST, {"cmd": "set_tray_title", "args": []}),
                             {"ok": False, "error": "invalid args `title` for command `set_tray_title`: "
                                                    "command set_tray_title missing required key title"})
            self.assertEqual(page.execute_async(POST, {"cmd": "list_pending_notification_navigations", "args": "x"}),
                             {"ok": True, "value": []})
            # Too deep to read: refused with a clear message, and the page lives on.
            self.assertEqual(page.execute_async(
                "const [depth, done] = arguments; let v = 1; for (let i = 0; i < depth; i++) v = [v];"
                "window.webkit.messageHandlers.tavelund.postMessage({cmd: 'set_tray_title', args: {title: v}})"
                ".then(done, (e) => done({thrown: String(e.message || e)}));", 30000),
                {"ok": False, "error": "invalid bridge message: nested deeper than 256 levels"})
            self.assertEqual(page.invoke("plugin:app|version"), "1.8.6")

    def test_frames_inside_the_page_never_reach_the_bridge(self):
        with self.desktop.driver() as page:
            page.wait_for("document.querySelector('#root')?.childElementCount > 0")
            page.execute("""
                for (const sandbox of ['allow-scripts', null]) {
                  const frame = document.createElement('iframe');
                  if (sandbox) frame.setAttribute('sandbox', sandbox);
                  frame.srcdoc = '<p>child</p>';
                  document.body.appendChild(frame);
                }""")
            page.wait_for("[...document.querySelectorAll('iframe')].every((f) => f.contentDocument === null"
                          " || f.contentDocument.readyState === 'complete')")
            for index in (0, 1):
                page._cmd("POST", "/frame", {"id": index})
                self.assertEqual(page.execute(
                    "return typeof (window.webkit && window.webkit.messageHandlers"
                    " && window.webkit.messageHandlers.tavelund);"), "undefined", f"frame {index}")
                page._cmd("POST", "/frame/parent", {})
            # The top frame still has it (serving calls again once the page
            # has loaded anew without frames), and start at login stayed off.
            page.reload()
            self.assertEqual(page.invoke("plugin:autostart|is_enabled"), False)

    def test_an_injected_outside_script_does_not_load_but_configured_services_are_reachable(self):
        Recorder.hits = []
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.shutdown)
        origin = f"http://127.0.0.1:{server.server_address[1]}"
        with self.desktop.driver(settings={"account.base_url": origin + "/api"}) as page:
            page.wait_for("document.querySelector('#root')?.childElementCount > 0")
            blocked = page.execute_async("""
                const [origin, done] = arguments;
                const violations = [];
                document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
                const script = document.createElement('script');
                script.src = origin + '/injected.js';
                script.onload = () => done({loaded: true, violations});
                script.onerror = () => setTimeout(() => done({loaded: false, violations}), 100);
                document.head.appendChild(script);""", origin)
            self.assertFalse(blocked["loaded"])
            self.assertIn("script-src", " ".join(blocked["violations"]))
            self.assertIsNone(page.execute("return window.__injected ?? null;"))
            # The account service's origin is a configured peer.
            page.execute_async("const [origin, done] = arguments;"
                               "fetch(origin + '/api/ping', {mode: 'no-cors'}).then(() => done(1), () => done(0));",
                               origin)
            self.assertIn("/api/ping", Recorder.hits)
            self.assertNotIn("/injected.js", Recorder.hits)

    def test_window_sizes_and_positions_stay_on_the_screen(self):
        with self.desktop.driver() as page:
            page.wait_for("document.querySelector('#root')?.childElementCount > 0")
            page.invoke("plugin:window|set_size", {"width": 32767, "height": 32767})
            page.invoke("plugin:window|set_position", {"x": -50000, "y": 99999})
            def placement():
                """The main window's size and place once both are where they go."""
                windows = self.desktop.viewable_windows()
                if not windows:
                    return None
                info = subprocess.run(["xwininfo", "-id", windows[0]["id"]], env=self.desktop.env(),
                                      capture_output=True, text=True).stdout
                top = int(info.split("Absolute upper-left Y:")[1].split()[0])
                left = int(info.split("Absolute upper-left X:")[1].split()[0])
                width, height = windows[0]["width"], windows[0]["height"]
                # The size fits the screen; the top-left corner stays on it with 120 px of the window.
                fits = width <= 1280 and height <= 800 and (left, top) == (0, 800 - 120)
                return (width, height, left, top) if fits else None

            # The window system applies a move and a resize when it gets to
            # them: wait for both rather than for a set time.
            harness.wait_until(placement, timeout=15, what="the main window clamped with 120 px on the 1280 x 800 screen")
            self.assertEqual(page.invoke("plugin:app|version"), "1.8.6")
            page.screenshot("e2e-bridge-guard-clamped")


    def test_a_web_process_that_ends_is_answered_by_reloading_the_page(self):
        app = self.desktop.launch(extra_env={"TAVELUND_PAGE_CONSOLE": "1"})
        self.addCleanup(app.stop)
        harness.wait_until(self.desktop.viewable_windows, what="the main window")
        # Ended only once it has finished starting (its page drawn): one that
        # dies before that ends the whole application inside the web engine.
        harness.wait_until(lambda: app.page_loads() == 1, timeout=60, what="the page drawn")
        before = children(app.proc.pid, "WebKitWebProcess")
        self.assertTrue(before, "no web process")
        for pid in before:
            os.kill(pid, signal.SIGKILL)
        harness.wait_until(lambda: set(children(app.proc.pid, "WebKitWebProcess")) - set(before),
                           what="a new web process")
        harness.wait_until(lambda: "reloading its page" in app.output(), timeout=15, what="the reload line")
        # Answered by the window's main loop after the process's end was
        # handled: a second reload for it would have been written by then.
        harness.status_item_title(self.desktop.env(), app.proc.pid)
        self.assertTrue(app.alive())
        self.assertEqual(app.output().count("reloading its page"), 1, app.output())
        self.assertTrue(self.desktop.viewable_windows())
        self.desktop.screenshot("e2e-bridge-guard-reloaded")

if __name__ == "__main__":
    harness.main()
