"""The process as a person starts it: the window's size limits, "--hidden",
a second launch, and a settings file that does not load (its window: test_failed_start.py)."""

import json
import os
import subprocess

import harness


class ProcessTest(harness.TestCase):
    def _name_owned(self) -> bool:
        out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                              "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                              "cn.vantrelo.tavelund"], capture_output=True, text=True).stdout
        return "true" in out

    def test_one_window_named_tavelund_400_by_300_with_a_minimum_of_300_by_220(self):
        app = self.desktop.launch()
        self.addCleanup(app.stop)
        windows = harness.wait_until(self.desktop.viewable_windows, what="a viewable Tavelund window")
        self.assertEqual(len(windows), 1, windows)
        self.assertEqual((windows[0]["width"], windows[0]["height"]), (400, 300))
        hints = self.desktop.xprop(windows[0]["id"], "WM_NORMAL_HINTS")
        self.assertIn("program specified minimum size: 300 by 220", hints)
        self.assertNotIn("maximum size", hints)
        harness.time.sleep(1)
        self.desktop.screenshot("e2e-process-window")

    def test_hidden_shows_no_window_and_a_second_launch_shows_the_first(self):
        first = self.desktop.launch("--hidden")
        self.addCleanup(first.stop)
        # The window exists (created, then hidden) but is never left viewable.
        harness.wait_until(self.desktop.windows, what="the main window to exist")
        # Answered by the main loop after the set-up hook (which would have
        # shown the window) and whatever it left queued for the loop.
        harness.status_item_title(self.desktop.env(), first.proc.pid)
        self.assertTrue(first.alive(), first.output())
        self.assertEqual(self.desktop.viewable_windows(), [])

        second = self.desktop.launch()
        self.assertEqual(second.wait(60), 0, second.output())
        windows = harness.wait_until(self.desktop.viewable_windows, what="the first's window to show")
        self.assertEqual(len(windows), 1)
        self.assertTrue(first.alive())
        self.desktop.screenshot("e2e-second-launch")

    def test_a_settings_file_that_does_not_load_stops_start_up_with_101(self):
        path = os.path.join(self.desktop.tmp, "broken.json")
        with open(path, "w") as f:
            f.write("{not json")
        app = self.desktop.launch(extra_env={"TAVELUND_SETTINGS": path, **self.desktop.accessibility_env()})
        self.desktop.press_button(self.desktop.failure_window()["buttons"][0])
        self.assertEqual(app.wait(60), 101)
        self.assertIn("is not valid JSON", app.output())
        self.assertEqual(self.desktop.windows(), [])

    def test_a_provider_address_without_https_stops_start_up_and_an_unknown_key_is_only_warned_about(self):
        app = self.desktop.launch(settings={"market.sina.quote_base": "http://hq.example.test"},
                                  extra_env=self.desktop.accessibility_env())
        self.desktop.press_button(self.desktop.failure_window()["buttons"][0])
        self.assertEqual(app.wait(60), 101)
        self.assertIn("tavelund: cannot start: setting market.sina.quote_base must use https "
                      "(plain http only for loopback hosts): \"http://hq.example.test\"", app.output())
        self.assertEqual(self.desktop.windows(), [])

        # A file of its own: the desktop's settings file is rewritten whenever
        # the harness looks at the windows.
        path = os.path.join(self.desktop.tmp, "misspelt.json")
        with open(path, "w") as f:
            json.dump({**harness.loopback_settings(), "market.sina.quote_bsae": "https://hq.example.test"}, f)
        app = self.desktop.launch(extra_env={"TAVELUND_SETTINGS": path})
        self.addCleanup(app.stop)
        harness.wait_until(self.desktop.viewable_windows, what="a viewable window")
        self.assertEqual(app.output().count("[settings] unknown setting \"market.sina.quote_bsae\" is ignored"), 1, app.output())

    def test_without_a_display_start_up_fails_with_101(self):
        app = self.desktop.launch(extra_env={"DISPLAY": ""})
        self.assertEqual(app.wait(60), 101)
        # The line alone: no window to show it in, and nothing else said.
        self.assertEqual(app.output(), "tavelund: building the application failed: cannot open a display "
                                       "(is DISPLAY set?)\n")

    def test_automation_needs_both_the_option_and_the_drivers_server(self):
        # Asked for automation without a driver, the application still starts
        # as usual, unique and with automation off.
        app = self.desktop.launch("--automation")
        self.addCleanup(app.stop)
        harness.wait_until(self.desktop.viewable_windows, what="a viewable window")
        second = self.desktop.launch()
        self.assertEqual(second.wait(60), 0, second.output())

    def test_only_the_exact_hidden_hides_and_any_other_argument_starts_normally(self):
        for argument in ("--HIDDEN", "foo", "-hidden"):
            with self.subTest(argument=argument):
                # An instance of an earlier test may still hold the bus name,
                # and a start would hand its activation to it.
                harness.wait_until(lambda: not self._name_owned(), what="an earlier instance's bus name to go")
                app = self.desktop.launch(argument)
                try:
                    try:
                        windows = harness.wait_until(self.desktop.viewable_windows, timeout=30,
                                                     what=f"a viewable window after {argument}")
                    except harness.Failure as failure:
                        # Seen once on a loaded machine: say what the start said.
                        raise harness.Failure(f"{failure}; running: {app.alive()}; output:\n{app.output()}") from failure
                    self.assertEqual(len(windows), 1)
                    self.assertTrue(app.alive(), app.output())
                finally:
                    app.stop()
                harness.wait_until(lambda: not self.desktop.windows(), what="the window to go")
                # Let the bus drop the stopped instance's name, or the next
                # start would hand its activation to it.
                harness.wait_until(lambda: not self._name_owned(), what="the application's bus name to go")


if __name__ == "__main__":
    harness.main()
