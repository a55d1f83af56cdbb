"""The page's own ground in the real window: the main view mounts the app root with its
trace id and reads its flags from the fake account service over real HTTP,
the ticker view is told apart by its query, an uncaught failure replaces the
page with the launch-failure page, and a screenshot keeps the dark theme with
the embedded mono font."""

import json
import os
import subprocess

import harness

# Built beside the executable.
FAKE_SERVER = os.path.abspath(os.environ.get(
    "TAVELUND_FAKE_DATA_SERVER", os.path.join(os.path.dirname(harness.EXE), "fake-data-server")))

UUID_PATTERN = "/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/"


class FakeDataServer:
    """The shared fake services as a process; settings point every host at it."""

    def __init__(self, tmp: str):
        if not os.access(FAKE_SERVER, os.X_OK):
            raise harness.Failure(f"no fake-data-server at {FAKE_SERVER}; build first")
        self.settings_path = os.path.join(tmp, "fake-settings.json")
        self.proc = subprocess.Popen([FAKE_SERVER, "--port", "0", "--settings-out", self.settings_path],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline().strip()
        if not line.isdigit():
            self.close()
            raise harness.Failure(f"fake-data-server did not print its port (got {line!r})")
        self.port = int(line)
        with open(self.settings_path) as f:
            self.settings = json.load(f)

    def close(self) -> None:
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        self.proc.stdout.close()


class PageShellTest(harness.TestCase):
    def fake_services(self) -> FakeDataServer:
        server = FakeDataServer(self.desktop.tmp)
        self.addCleanup(server.close)
        return server

    def test_main_view_mounts_with_its_trace_id_and_fetches_flags_over_http(self):
        fake = self.fake_services()
        self.assertEqual(fake.settings["account.base_url"], f"http://127.0.0.1:{fake.port}/api")
        with self.desktop.driver(settings=fake.settings) as page:
            trace = page.wait_for("document.querySelector('.app') && window.__TAVELUND_TRACE_ID__")
            self.assertTrue(page.execute(f"return {UUID_PATTERN}.test(arguments[0]);", trace), trace)
            self.assertEqual(page.execute("return document.documentElement.dataset.view;"), "main")

            # The one fetch at start went to the fake over HTTP from our scheme's
            # origin, passed CORS and became the current snapshot and the cache.
            cache = json.loads(page.wait_for("localStorage.getItem('tavelund:feature-flag:cache')"))
            self.assertEqual(cache["version"], 1)
            self.assertIn(["features.priceAlert.enabled", False], cache["entries"])

            # Dark theme tokens and the embedded font face are in use.
            style = page.execute("""
                const css = getComputedStyle(document.documentElement);
                const mono = document.createElement('span');
                mono.style.fontFamily = 'var(--font-mono)';
                document.body.append(mono);
                return {
                  up: css.getPropertyValue('--color-up').trim(),
                  down: css.getPropertyValue('--color-down').trim(),
                  background: getComputedStyle(document.body).backgroundColor,
                  htmlBackground: css.backgroundColor,
                  monoFamily: getComputedStyle(mono).fontFamily,
                };""")
            self.assertEqual(style["up"].lower(), "#ff5261")
            self.assertEqual(style["down"].lower(), "#36b7b5")
            self.assertEqual(style["htmlBackground"], "rgb(30, 30, 30)")
            self.assertIn("JetBrains Mono", style["monoFamily"])
            loaded = page.execute_async("""
                const done = arguments[0];
                document.fonts.load('500 12px "JetBrains Mono"').then(
                  (faces) => done(faces.map((f) => f.family + ' ' + f.weight + ' ' + f.status)),
                  (e) => done(['failed: ' + e]));""")
            self.assertTrue(any("JetBrains Mono" in f and "loaded" in f for f in loaded), loaded)
            page.screenshot("page-shell-main-dark")

    def test_the_ticker_view_sets_data_view_and_no_trace_id(self):
        with self.desktop.driver(settings={"account.base_url": "http://127.0.0.1:9/api"}) as page:
            page.wait_for("document.querySelector('.app')")
            page.navigate(harness.TICKER_URL)
            self.assertEqual(page.wait_for(
                "document.querySelector('.ticker-root') && document.documentElement.dataset.view"),
                "ticker")
            self.assertIsNone(page.execute("return window.__TAVELUND_TRACE_ID__ ?? null;"))
            self.assertEqual(page.execute("return getComputedStyle(document.documentElement).backgroundColor;"),
                             "rgba(0, 0, 0, 0)")

    def test_an_uncaught_failure_shows_the_launch_failure_page_with_the_text_literally(self):
        with self.desktop.driver(settings={"account.base_url": "http://127.0.0.1:9/api"}) as page:
            page.wait_for("document.querySelector('.app')")
            message = "<b>broken</b> & gone"
            page.execute("setTimeout(() => { throw new Error(arguments[0]); }, 0);", message)
            self.assertEqual(page.wait_for("document.querySelector('#root h1')?.textContent"), "Tavelund启动失败")
            self.assertEqual(page.execute("return document.querySelector('#root p').textContent;"), message)
            self.assertIsNone(page.execute("return document.querySelector('#root b');"))
            self.assertIsNone(page.execute("return document.querySelector('.app');"))
            page.screenshot("page-shell-launch-failure")

            # A later failure overwrites the page with its own message.
            page.execute("Promise.reject(undefined);")
            page.wait_for("document.querySelector('#root p')?.textContent === 'undefined'")
            self.assertEqual(page.execute("return document.querySelectorAll('#root h1').length;"), 1)


if __name__ == "__main__":
    harness.main()
