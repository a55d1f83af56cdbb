"""A main window whose web process stops answering (stopped with SIGSTOP, as
a hung page looks to WebKit): the status item's title stops showing its quote
within seconds, with no input to the window, and after 30 s of it the process is
ended and the page loaded again in a new one, which signs in from its stored
session and shows a title again."""

import os
import signal
import subprocess

import harness
import signed_in
from test_shell import ITEM_IFACE, ITEM_PATH, Panel


def children(parent: int, pattern: str) -> list[int]:
    out = subprocess.run(["pgrep", "-P", str(parent), "-f", pattern], capture_output=True, text=True)
    return [int(p) for p in out.stdout.split()]


WEB_PROCESS = "(^|/)WebKitWebProcess( |$)"


def alive(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ", 1)[1][0] != "Z"
    except OSError:
        return False


class SilentPageTest(harness.TestCase):
    def test_a_stopped_web_process_loses_its_title_and_is_replaced(self):
        fake = signed_in.FakeServices(demo=True)
        self.addCleanup(fake.close)
        panel = Panel(self.desktop)
        self.addCleanup(panel.close)
        # Signed in once through the form; the start under test (without a
        # driver, which would hold on to the old process) finds the session.
        with self.desktop.driver(settings=fake.settings) as page:
            signed_in.sign_in(page)
        app = self.desktop.launch(settings=fake.settings)
        self.addCleanup(app.stop)
        item = panel.item(app.proc.pid)
        label = lambda: panel.prop(item, ITEM_PATH, ITEM_IFACE, "XAyatanaLabel")  # noqa: E731
        shown = harness.wait_until(lambda: label() or None, timeout=60, what="a title from the signed-in page")
        before = harness.wait_until(lambda: children(app.proc.pid, WEB_PROCESS), what="a web process")
        for pid in before:
            os.kill(pid, signal.SIGSTOP)
        self.addCleanup(lambda: [os.kill(pid, signal.SIGCONT) for pid in before if alive(pid)])
        # Shown and given no input, as a page left on screen: the window's own
        # question to the page goes unanswered.
        harness.wait_until(lambda: label() == "", timeout=60, interval=1, what=f"the title {shown!r} taken away")
        self.assertIn("[framework] the web process of window main stopped answering", app.output())
        self.desktop.screenshot("e2e-silent-page-stopped")

        # 30 s later: that process ended, a new one in its place.
        harness.wait_until(lambda: set(children(app.proc.pid, WEB_PROCESS)) - set(before), timeout=120,
                           what="a new web process")
        harness.wait_until(lambda: not any(alive(pid) for pid in before), what="the stopped process gone")
        output = app.output()
        self.assertIn("[framework] the web process of window main has not answered for 30 s; ending it", output)
        self.assertIn("[framework] the web process of window main was ended; reloading its page", output)
        # The page loaded again signs in from its stored session and sends its title.
        harness.wait_until(lambda: label() != "", timeout=90, what="the reloaded page's title")
        self.assertTrue(app.alive())
        self.desktop.screenshot("e2e-silent-page-reloaded")


if __name__ == "__main__":
    harness.main()
