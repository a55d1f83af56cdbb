"""A start that fails, as someone who started Tavelund from a menu sees it:
the reason in a window of its own (the same line as on standard error), one
button that closes it, and exit status 101; left alone, the window closes
itself after a minute."""

import os
import time

import harness

# The settings refusal of a service address that would have widened the
# page's Content-Security-Policy.
WIDENING_ADDRESS = "https://a.invalid; connect-src *"


class FailedStartTest(harness.TestCase):
    def _launch(self, **kwargs) -> harness.Process:
        extra = {**self.desktop.accessibility_env(), **kwargs.pop("extra_env", {})}
        app = self.desktop.launch(extra_env=extra, **kwargs)
        self.addCleanup(app.stop)
        return app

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
                window = self.desktop.failure_window()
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
        started = time.monotonic()
        app = self._launch(extra_env={"TAVELUND_APP_ID": "not an id"})
        window = self.desktop.failure_window()
        line = self._line(app)
        self.assertEqual(line, "tavelund: creating the generated application context panicked: "
                               "TAVELUND_APP_ID is not an application id: not an id")
        self.assertIn(line, window["texts"])
        self.assertEqual(app.wait(180), 101, app.output())
        self.assertGreaterEqual(time.monotonic() - started, 59)
        self.assertEqual(self.desktop.windows(), [])


if __name__ == "__main__":
    harness.main()
