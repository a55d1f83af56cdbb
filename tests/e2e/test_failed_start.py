"""A start that fails, as someone who started Tavelund from a menu sees it:
the reason in a window of its own (the same line as on standard error), one
button that closes it, and exit status 101; left alone, the window closes
itself after a minute. The line says only what is true: texts of the
settings file show quoted, with what would break or forge a line escaped
and a long one cut. Without a display, through scripts/launch, the start
ends right after its line."""

import os
import re
import signal
import subprocess
import time

import harness
import signed_in
from fake_services import FakeServices

# The settings refusal of a service address that would have widened the
# page's Content-Security-Policy.
WIDENING_ADDRESS = "https://a.invalid; connect-src *"
LAUNCH = os.path.join(harness.ROOT, "scripts", "launch")
# What may never reach a terminal or the window from a settings file: control
# characters (but the line's own end), line and paragraph separators and
# bidirectional controls.
UNSAFE = re.compile("[\x00-\x09\x0b-\x1f\x7f-\x9f\u2028\u2029\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]")
SCREEN_WIDTH, SCREEN_HEIGHT = 1280, 800


class FailedStartTest(harness.TestCase):
    def setUp(self):
        super().setUp()
        # Every address of a start on loopback, whatever the one that fails.
        services = FakeServices()
        self.loopback = dict(services.settings)
        services.close()

    def _launch(self, **kwargs) -> harness.Process:
        extra = {**self.desktop.accessibility_env(), **kwargs.pop("extra_env", {})}
        kwargs["settings"] = {**self.loopback, **kwargs.get("settings", {})}
        app = self.desktop.launch(extra_env=extra, **kwargs)
        self.addCleanup(app.stop)
        return app

    def _window(self, app: harness.Process) -> dict:
        """The failure's window, or a failure that tells what the start wrote."""
        try:
            return self.desktop.failure_window()
        except harness.Failure as failure:
            raise harness.Failure(f"{failure}; the start wrote: {app.output()!r}") from None

    def _line(self, app: harness.Process) -> str:
        """The one line the failure wrote (stderr and stdout share the log)."""
        lines = harness.wait_until(lambda: [l for l in app.output().splitlines() if l.startswith("tavelund: ")],
                                   what="the failure's line")
        self.assertEqual(len(lines), 1, app.output())
        return lines[0]

    def test_the_reason_shows_in_a_window_whose_button_ends_the_start_with_101(self):
        broken = os.path.join(self.desktop.tmp, "broken.json")
        with open(broken, "w") as f:
            f.write("{not json")
        cases = [
            ("settings-not-json", {"extra_env": {"TAVELUND_SETTINGS": broken}},
             f"tavelund: cannot start: settings file {broken} is not valid JSON"),
            ("widening-address", {"settings": {"account.base_url": WIDENING_ADDRESS}},
             "tavelund: cannot start: setting account.base_url is not a URL (scheme://host[:port][/path] without "
             'white space, quotes, semicolons or commas): "https://a.invalid; connect-src *"'),
        ]
        for name, launch, line in cases:
            with self.subTest(name):
                app = self._launch(**launch)
                window = self._window(app)
                self.assertEqual(self._line(app), line)
                self.assertIn(line, window["texts"])
                self.assertEqual(len(window["buttons"]), 1, window)
                # A dialog of its own, named for the application, and the only window.
                shown = self.desktop.viewable_windows()
                self.assertEqual(len(shown), 1, shown)
                self.assertIn("_NET_WM_WINDOW_TYPE_DIALOG", self.desktop.xprop(shown[0]["id"], "_NET_WM_WINDOW_TYPE"))
                self.assertTrue(app.alive())
                self.desktop.screenshot(f"e2e-failed-start-{name}")

                self.desktop.press_button(window["buttons"][0])
                self.assertEqual(app.wait(30), 101, app.output())
                self.assertEqual(self.desktop.windows(), [])
                self.assertEqual(self._line(app), line)

    def test_left_alone_the_window_closes_itself_after_a_minute(self):
        # Refused while the application context is built, on its own thread.
        # A critical from GLib would end it by SIGTRAP and add a line.
        started = time.monotonic()
        app = self._launch(extra_env={"TAVELUND_APP_ID": "not an id", "G_DEBUG": "fatal-criticals"})
        window = self._window(app)
        line = self._line(app)
        self.assertEqual(line, "tavelund: creating the generated application context panicked: "
                               "TAVELUND_APP_ID is not an application id: \"not an id\"")
        self.assertIn(line, window["texts"])
        self.assertEqual(app.wait(180), 101, app.output())
        self.assertGreaterEqual(time.monotonic() - started, 59)
        self.assertEqual(self.desktop.windows(), [])
        self.assertEqual(app.output(), line + "\n")

    def _refused(self, app: harness.Process, line: str, screenshot: str | None = None) -> dict:
        """Checks the window of a refused start against its line, then
        closes it: 101, and nothing unsafe on standard error."""
        window = self._window(app)
        self.assertEqual(self._line(app), line)
        # The line is the window's one text (beside the dialog's empty second one).
        self.assertEqual([text for text in window["texts"] if text], [line])
        self.assertIsNone(UNSAFE.search(app.output()), ascii(app.output()))
        # The whole window, its button included, on the screen.
        shown = self.desktop.viewable_windows()
        self.assertEqual(len(shown), 1, shown)
        self.assertLessEqual(shown[0]["width"], SCREEN_WIDTH, shown)
        self.assertLessEqual(shown[0]["height"], SCREEN_HEIGHT, shown)
        button = window["buttons"][0]
        self.assertGreaterEqual(min(button["x"], button["y"]), 0, button)
        self.assertLessEqual(button["x"] + button["width"], SCREEN_WIDTH, button)
        self.assertLessEqual(button["y"] + button["height"], SCREEN_HEIGHT, button)
        if screenshot:
            self.desktop.screenshot(screenshot)
        self.desktop.press_button(button)
        self.assertEqual(app.wait(30), 101, app.output())
        return shown[0]

    def test_texts_of_the_settings_file_show_quoted_on_one_line_that_reads_as_written(self):
        refusal = "tavelund: cannot start: setting "
        not_a_url = " is not a URL (scheme://host[:port][/path] without white space, quotes, semicolons or commas): "
        reversed_path = os.path.join(self.desktop.tmp, "\u202eexe.pem")
        cases = [
            # An IPv4 host, a NUL and a policy of its own.
            ("nul-after-host", {"account.base_url": "https://127.0.0.1\u0000; script-src * 'unsafe-inline'; x.5"},
             refusal + "account.base_url must not hold control characters: "
                       '"https://127.0.0.1\\u0000; script-src * \'unsafe-inline\'; x.5"'),
            # A forged second line in green.
            ("forged-line", {"tls.ca_file": "\n\u001b[32mtavelund: started fine"},
             refusal + 'tls.ca_file must not hold control characters: "\\n\\u001b[32mtavelund: started fine"'),
            # A file name that would read backwards.
            ("reversed-path", {"tls.ca_file": reversed_path},
             refusal + "tls.ca_file names no readable file: " +
             '"' + reversed_path.replace("\u202e", "\\u202e") + '"'),
            # A value that would break the window's line.
            ("separator", {"account.base_url": "https://a.invalid/\u2028x"},
             refusal + "account.base_url" + not_a_url + '"https://a.invalid/\\u2028x"'),
        ]
        for name, settings, line in cases:
            with self.subTest(name):
                self._refused(self._launch(settings=settings), line, screenshot=f"e2e-failed-start-{name}")

        # A key of the file that would clear the terminal: warned about,
        # quoted, before the failure that ends this start later.
        app = self._launch(settings={"\u001b[2J": "x"}, extra_env={"TAVELUND_APP_ID": "not an id"})
        self._refused(app, "tavelund: creating the generated application context panicked: "
                           "TAVELUND_APP_ID is not an application id: \"not an id\"")
        self.assertIn('[settings] unknown setting "\\u001b[2J" is ignored\n', app.output())

    def test_a_home_folder_that_cannot_hold_the_files_stops_the_start_with_its_name_quoted(self):
        # A file where the folder should be, named to read backwards.
        home = os.path.join(self.desktop.tmp, "\u202ehome")
        with open(home, "w") as f:
            f.write("not a folder")
        app = self._launch(extra_env={"TAVELUND_HOME": home})
        self._refused(app, 'tavelund: cannot start: TAVELUND_HOME "' + home.replace("\u202e", "\\u202e") +
                      '" is not a folder', screenshot="e2e-failed-start-home-not-a-folder")

    def test_a_home_others_may_write_or_a_store_that_is_a_link_stops_the_start(self):
        # Another user could plant the settings in a home they may write, or
        # read the store that a link leads to: neither start runs.
        open_home = os.path.join(self.desktop.tmp, "open home")
        os.mkdir(open_home)
        os.chmod(open_home, 0o1777)
        app = self._launch(extra_env={"TAVELUND_HOME": open_home})
        self._refused(app, f'tavelund: cannot start: TAVELUND_HOME "{open_home}" may be written by others '
                           "(mode 1777): only its owner may write it", screenshot="e2e-failed-start-home-others-write")

        home = os.path.join(self.desktop.tmp, "linked home")
        elsewhere = os.path.join(self.desktop.tmp, "elsewhere")
        os.makedirs(os.path.join(home, "data"), mode=0o700)
        os.mkdir(elsewhere, 0o755)
        store = os.path.join(home, "data", "cn.vantrelo.tavelund")
        os.symlink(elsewhere, store)
        app = self._launch(extra_env={"TAVELUND_HOME": home, "TAVELUND_APP_ID": None})
        self._refused(app, f"tavelund: cannot start: the page store cannot be made: the folder {store} is a link: "
                           "the store's files would live where it leads")
        self.assertEqual(os.listdir(elsewhere), [])
        self.assertEqual(os.stat(elsewhere).st_mode & 0o7777, 0o755)
        self.assertTrue(os.path.islink(store))

    def test_a_long_value_is_cut_and_its_window_stays_within_the_screen(self):
        value = "https://" + "a" * 20000
        line = ("tavelund: cannot start: setting account.base_url is not a URL (scheme://host[:port][/path] without "
                'white space, quotes, semicolons or commas): "https://' + "a" * 192 + '…" (20008 characters)')
        window = self._refused(self._launch(settings={"account.base_url": value}), line,
                               screenshot="e2e-failed-start-long-value")
        # Wrapped to a readable width rather than stretched along the line.
        self.assertLess(window["width"], SCREEN_WIDTH // 2, window)

    def test_an_upper_case_scheme_is_taken_in_its_lower_case_form(self):
        services = FakeServices()
        self.addCleanup(services.close)
        written = services.api.replace("http://", "HTTP://", 1)
        self.assertNotEqual(written, services.api)
        settings = {**services.settings, "account.base_url": written}
        origin = re.match(r"http://[^/]+", services.api).group(0)
        with self.desktop.driver(settings=settings) as page:
            page.wait_for("document.querySelector('#root')?.childElementCount > 0")
            self.assertEqual(page.execute("return window.__TAVELUND_SHELL__.accountBaseUrl;"), services.api)
            # The pages' policy names the service as used.
            policy = page.execute_async("""
                const done = arguments[0];
                document.addEventListener('securitypolicyviolation', (e) => done(e.originalPolicy), {once: true});
                fetch('http://127.0.0.2:9/').catch(() => {});""")
            self.assertIn(f"connect-src tavelund://localhost {origin}", policy)
            self.assertNotIn("HTTP", policy)
            # And the account service answers through it.
            signed_in.sign_in(page)

    def test_without_a_display_the_launch_script_ends_right_after_the_line(self):
        settings = {**self.loopback, "account.base_url": WIDENING_ADDRESS}
        env = self.desktop.env(settings, {"DISPLAY": None, "XAUTHORITY": None, "TAVELUND_EXE": harness.EXE})
        log = open(os.path.join(self.desktop.tmp, "launch.log"), "w+")
        self.addCleanup(log.close)
        # A process group of its own: the script, its virtual display and bus.
        proc = subprocess.Popen([LAUNCH], env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)

        def stop():
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait(15)
        self.addCleanup(stop)
        line = ("tavelund: cannot start: setting account.base_url is not a URL (scheme://host[:port][/path] without "
                'white space, quotes, semicolons or commas): "https://a.invalid; connect-src *"')
        harness.wait_until(lambda: line in harness.read_log(log), timeout=60, what="the failure's line")
        # The window it used to show there held the terminal for its minute.
        self.assertEqual(proc.wait(30), 101, harness.read_log(log))
        # The script's two lines about the display, then the failure's, last.
        lines = [l for l in harness.read_log(log).splitlines() if l.startswith("tavelund: ")]
        self.assertEqual(len(lines), 3, lines)
        self.assertTrue(lines[0].startswith("tavelund: no display found: the window is on the virtual display"), lines)
        self.assertEqual(lines[-1], line)
        self.assertEqual(harness.read_log(log).splitlines()[-1], line)


if __name__ == "__main__":
    harness.main()
