"""The window a person sees, driven through WebDriver: the page of "main",
the ticker view, permissions by window, foreign pages, storage."""

import http.server
import threading

import harness


# The page has mounted: its root holds a view, and bootstrap has named it.
MOUNTED = "document.querySelector('#root')?.childElementCount > 0 && document.documentElement.dataset.view"


class WindowTest(harness.TestCase):
    def test_main_loads_the_embedded_page_and_reaches_the_bridge(self):
        with self.desktop.driver(settings={"account.base_url": "http://127.0.0.1:9/api"}) as page:
            self.assertEqual(page.wait_for(MOUNTED), "main")
            self.assertEqual(page.url(), harness.MAIN_URL)
            shell = page.execute("return window.__TAVELUND_SHELL__;")
            self.assertEqual(shell, {"platform": "linux", "windowLabel": "main",
                                     "accountBaseUrl": "http://127.0.0.1:9/api",
                                     "updateHost": harness.loopback_settings()["updater.host"],
                                     "version": "1.8.6",
                                     "windowFeatures": {"keepAbove": True, "position": True, "opacity": True}})
            self.assertEqual(page.invoke("plugin:app|version"), "1.8.6")
            # The dispatcher answers application commands; an unknown one is refused by name.
            self.assertEqual(page.raw_invoke("no_such_command"),
                             {"ok": False, "error": "Command no_such_command not found"})
            self.assertTrue(page.execute("return window.isSecureContext && location.origin === 'tavelund://localhost';"))
            page.screenshot("e2e-main")
            windows = self.desktop.viewable_windows()
            self.assertEqual(len(windows), 1, windows)
            self.assertEqual((windows[0]["width"], windows[0]["height"]), (400, 300))

    def test_the_ticker_view_is_read_from_the_query(self):
        with self.desktop.driver() as page:
            page.wait_for(MOUNTED)
            page.navigate(harness.TICKER_URL)
            self.assertEqual(page.wait_for(MOUNTED + " === 'ticker' && 'ticker'"), "ticker")
            self.assertEqual(page.execute("return document.documentElement.dataset.view;"), "ticker")
            page.screenshot("e2e-ticker-view")

    def test_a_window_labelled_ticker_gets_only_its_grants(self):
        with self.desktop.driver(window_labels=["ticker", "other"]) as page:
            page.wait_for(MOUNTED)
            main = page.handles()[0]
            ticker = page.new_window()
            page.switch_to(ticker)
            page.navigate(harness.TICKER_URL)
            page.wait_for("window.__TAVELUND_SHELL__ && " + MOUNTED + " === 'ticker'")
            self.assertEqual(page.execute("return window.__TAVELUND_SHELL__.windowLabel;"), "ticker")
            for cmd in ("plugin:window|minimize", "plugin:window|center", "plugin:updater|check",
                        "plugin:autostart|is_enabled", "plugin:opener|open_url"):
                self.assertEqual(page.raw_invoke(cmd, {"url": "https://example.test"}),
                                 {"ok": False, "error": f"Command {cmd} not allowed by ACL"})
            self.assertEqual(page.invoke("plugin:window|is_visible"), True)
            self.assertEqual(page.invoke("plugin:app|version"), "1.8.6")
            page.screenshot("e2e-ticker-window")

            page.switch_to(main)
            self.assertEqual(page.raw_invoke("plugin:autostart|is_enabled"), {"ok": True, "value": False})
            self.assertEqual(page.raw_invoke("plugin:window|minimize"), {"ok": True, "value": None})

            # Any other label gets no framework command at all.
            other = page.new_window()
            page.switch_to(other)
            page.wait_for("window.__TAVELUND_SHELL__ !== undefined")
            self.assertEqual(page.raw_invoke("plugin:app|version"),
                             {"ok": False, "error": "Command plugin:app|version not allowed by ACL"})

    def test_a_page_from_another_origin_gets_nothing(self):
        hits = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                body = b"""<!doctype html><script>
                  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavelund;
                  const report = (r) => fetch('/result?' + encodeURIComponent(JSON.stringify(r)));
                  if (!h) report({none: true});
                  else h.postMessage({cmd: 'plugin:app|version', args: {}}).then(report, (e) => report({thrown: String(e)}));
                </script>"""
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.shutdown)
        foreign = f"http://127.0.0.1:{server.server_port}/probe.html"
        refused = "[framework] refused a navigation away from the application's pages"
        with self.desktop.driver() as page:
            page.wait_for(MOUNTED)
            # The main frame may not leave our pages, and no frame of another
            # origin may load inside them, so a foreign page never runs.
            page.execute("location.href = arguments[0];", foreign)
            # Refused, or gone: either ends the navigation.
            harness.wait_until(lambda: refused in page.session.output() or hits, what="the navigation's end")
            self.assertEqual(page.url(), harness.MAIN_URL)
            self.assertEqual(hits, [], "a page of another origin was loaded")
            # A frame is refused by the page's policy (a violation the page
            # hears of) or by the navigation check; a frame that loaded would
            # have asked the server first.
            page.execute("window.__violations = [];"
                         "document.addEventListener('securitypolicyviolation',"
                         " (e) => window.__violations.push(e.violatedDirective));"
                         "const f = document.createElement('iframe'); f.src = arguments[0]; document.body.append(f);",
                         foreign)
            harness.wait_until(lambda: page.execute("return window.__violations.length;")
                               or page.session.output().count(refused) > 1 or hits, what="the frame's end")
            self.assertEqual(hits, [], "a page of another origin was loaded")
            # The bridge serves no call once a frame has existed; it does again
            # when the page loads anew.
            page.reload()
            page.wait_for(MOUNTED)
            self.assertEqual(page.invoke("plugin:app|version"), "1.8.6")

    def test_local_storage_survives_a_restart_with_the_same_data_folder(self):
        with self.desktop.driver() as page:
            page.wait_for(MOUNTED)
            page.execute("localStorage.setItem('tavelund_e2e_probe', 'kept across runs');")
        with self.desktop.driver() as page:
            page.wait_for(MOUNTED)
            self.assertEqual(page.execute("return localStorage.getItem('tavelund_e2e_probe');"), "kept across runs")


if __name__ == "__main__":
    harness.main()
