"""The page's desktop hooks in the real window: the title rotation drives the
status item's label as a panel reads it over D-Bus (signed out: cleared;
signed in: the watchlist rows in turn during the A-share session, one row held
outside it), and the main window comes back at the size and place it was left
after a restart."""

import json
import subprocess
import time
import urllib.request

import harness
import signed_in
from test_shell import ITEM_IFACE, ITEM_PATH, Panel

MOUNTED = "document.querySelector('[aria-label=\"主导航\"]') !== null"
SETTINGS = {"account.base_url": "http://127.0.0.1:9/api"}

# The page's clock, moved to an instant (ms since the epoch) and running on from there.
SET_PAGE_CLOCK = """
const [target] = arguments;
const real = window.__realDateNow ??= Date.now.bind(Date);
const offset = target - real();
Date.now = () => real() + offset;
"""
IN_SESSION = 1797386400000   # Wednesday 2026-12-16 10:00 in Shanghai
OUT_OF_SESSION = 1797645600000  # Saturday 2026-12-19 10:00 in Shanghai

# The title each watchlist row should give, in the list's order.
ROW_TITLES = """
return [...document.querySelectorAll('[data-watchlist-row]')].map((row) => {
  const name = row.querySelector('.stock-name').textContent.trim();
  const change = parseFloat(row.querySelector('.stock-badge').textContent);
  return [...name][0] + ' ' + change.toFixed(2) + '%';
});"""


def xwininfo(desktop: harness.Desktop, wid: str) -> dict:
    out = subprocess.run(["xwininfo", "-id", wid], env=desktop.env(), capture_output=True, text=True).stdout
    fields = {}
    for line in out.splitlines():
        key, sep, value = line.strip().partition(":")
        if sep:
            fields[key.strip()] = value.strip()
    return {"x": int(fields["Absolute upper-left X"]), "y": int(fields["Absolute upper-left Y"]),
            "width": int(fields["Width"]), "height": int(fields["Height"])}


class DesktopHooksTest(harness.TestCase):
    def main_window(self) -> str:
        return harness.wait_until(lambda: (self.desktop.viewable_windows() or [None])[0], what="the main window")["id"]

    def test_the_title_rotation_writes_the_status_items_label(self):
        panel = Panel(self.desktop)
        self.addCleanup(panel.close)
        labels = harness.StatusItemLabels()
        with self.desktop.driver(settings=SETTINGS) as page:
            page.wait_for(MOUNTED)
            item = panel.item()
            label = lambda: panel.prop(item, ITEM_PATH, ITEM_IFACE, "XAyatanaLabel")  # noqa: E731
            # A title left by someone else is replaced at the rotation's next
            # tick: signed out there are no rows, so every interval (3 s by
            # default) sends the empty title. Heard in order, as a panel
            # hears them: the tick cannot come between setting and reading.
            self.assertIsNone(page.invoke("set_tray_title", {"title": "茅 +1.20%"}))
            heard = labels.heard(item)
            self.assertIn("茅 +1.20%", heard)
            labels.wait_for(lambda text: text == "", after=len(heard) - heard[::-1].index("茅 +1.20%"), timeout=20,
                            what="the rotation to clear the label")
            harness.wait_until(lambda: label() == "", timeout=20, what="the label a panel reads cleared")

    def test_signed_in_the_label_steps_through_the_rows_in_session_and_holds_outside(self):
        # The fixed quote routes, answering fixed quotes of the demo user's
        # rows, so every row's change stays what it was.
        fake = signed_in.FakeServices(demo=False)
        self.addCleanup(fake.close)
        fake_root = fake.api.rsplit("/api", 1)[0]
        rows = [("600519", 1, "贵州茅台", 1.08), ("000858", 0, "五粮液", -0.52), ("601318", 1, "中国平安", 0.31)]
        body = {"rc": 0, "data": {"total": len(rows), "diff": [
            {"f2": 100.0, "f3": change, "f4": change, "f5": 1, "f6": 1.0, "f12": code, "f13": market, "f14": name,
             "f15": 101.0, "f16": 99.0, "f17": 100.0, "f18": 100.0 - change, "f124": 1704439800}
            for code, market, name, change in rows]}}
        request = urllib.request.Request(fake_root + "/_fake/faults", method="POST", data=json.dumps(
            {"route": "quotes.eastmoney.any", "fault": {"body": json.dumps(body, ensure_ascii=False)}}).encode(),
            headers={"Content-Type": "application/json"})
        urllib.request.urlopen(request, timeout=10).close()
        panel = Panel(self.desktop)
        self.addCleanup(panel.close)
        with self.desktop.driver(settings=fake.settings) as page:
            signed_in.sign_in(page)
            page.wait_for("[...document.querySelectorAll('.stock-badge')].every((c) => /\\d/.test(c.textContent))")
            titles = page.execute(ROW_TITLES)
            self.assertEqual(len(titles), signed_in.DEMO_ROWS)
            self.assertEqual(len(set(titles)), len(titles), titles)
            item = panel.item()
            label = lambda: panel.prop(item, ITEM_PATH, ITEM_IFACE, "XAyatanaLabel")  # noqa: E731

            def labels_for(seconds: float, enough: int = 0) -> list:
                """The labels seen in turn over this long (or until `enough`
                of them), repeats folded."""
                seen = []
                deadline = time.monotonic() + seconds
                while time.monotonic() < deadline and not (enough and len(seen) >= enough):
                    current = label()
                    if not seen or seen[-1] != current:
                        seen.append(current)
                    time.sleep(0.1)
                return seen

            # In session each tick (3 s by default) shows the next row. The
            # page's timers run late on a busy machine: wait for the steps,
            # not for a number of them within a set time.
            page.execute(SET_PAGE_CLOCK, IN_SESSION)
            seen = [text for text in labels_for(40, enough=4) if text != ""]
            self.assertGreaterEqual(len(seen), 3, seen)
            self.assertTrue(set(seen) <= set(titles), (seen, titles))
            for before, after in zip(seen, seen[1:]):
                self.assertEqual(titles.index(after), (titles.index(before) + 1) % len(titles), seen)

            # Out of session the next tick shows a row and the label then
            # holds: over three ticks' time it changes once at most, where
            # a rotation that went on would step at every tick.
            page.execute(SET_PAGE_CLOCK, OUT_OF_SESSION)
            held = labels_for(10)
            self.assertLessEqual(len(held), 2, held)
            self.assertIn(held[-1], titles)

    def test_a_resized_and_moved_window_comes_back_at_its_size_and_place(self):
        with self.desktop.driver(settings=SETTINGS) as page:
            page.wait_for(MOUNTED)
            wid = self.main_window()
            env = self.desktop.env()
            subprocess.run(["xdotool", "windowsize", wid, "520", "380"], env=env, check=True)
            subprocess.run(["xdotool", "windowmove", wid, "230", "170"], env=env, check=True)
            harness.wait_until(lambda: xwininfo(self.desktop, wid)["width"] == 520, what="the resize")
            before = xwininfo(self.desktop, wid)
            page.wait_for("localStorage.getItem('tavelund_window_size') === JSON.stringify({width: 520, height: 380})")
            page.wait_for("localStorage.getItem('tavelund_window_position') !== null")
            saved_position = page.execute("return JSON.parse(localStorage.getItem('tavelund_window_position'));")
            self.assertEqual((saved_position["x"], saved_position["y"]), (before["x"], before["y"]))

        with self.desktop.driver(settings=SETTINGS) as page:
            page.wait_for(MOUNTED)
            wid = self.main_window()
            harness.wait_until(lambda: xwininfo(self.desktop, wid) == before, timeout=10,
                               what=f"the window at {before}")
            time.sleep(0.5)
            self.assertEqual(xwininfo(self.desktop, wid), before)
            page.screenshot("e2e-window-geometry-restored")

    def test_a_window_left_partly_off_the_screen_comes_back_where_it_was_left(self):
        # 1280 x 800 at scale 1: a 400 x 300 window at (1100, 650) hangs over
        # the right and bottom edges, with more than 120 px of it on the screen.
        with self.desktop.driver(settings=SETTINGS) as page:
            page.wait_for(MOUNTED)
            wid = self.main_window()
            subprocess.run(["xdotool", "windowmove", wid, "1100", "650"], env=self.desktop.env(), check=True)
            page.wait_for("localStorage.getItem('tavelund_window_position') === JSON.stringify({x: 1100, y: 650})")

        with self.desktop.driver(settings=SETTINGS) as page:
            page.wait_for(MOUNTED)
            wid = self.main_window()
            harness.wait_until(lambda: (lambda g: (g["x"], g["y"]))(xwininfo(self.desktop, wid)) == (1100, 650),
                               timeout=10, what=f"the window at (1100, 650), seen {xwininfo(self.desktop, wid)}")
            time.sleep(0.5)
            self.assertEqual((lambda g: (g["x"], g["y"]))(xwininfo(self.desktop, wid)), (1100, 650))
            self.desktop.screenshot("e2e-window-geometry-partly-off-screen")

    def test_the_ticker_window_command_opens_places_and_closes_the_strip(self):
        # On Linux the page never opens the ticker; the command itself works.
        with self.desktop.driver(settings=SETTINGS) as page:
            page.wait_for(MOUNTED)
            strips = lambda: self.desktop.viewable_windows("Tavelund行情条")  # noqa: E731
            self.assertEqual(strips(), [])
            # 1280 x 800 at scale 1: x up to 1160 and y up to 776 are kept.
            for args, place in [({"visible": True, "x": 300, "y": 40}, (300, 40)),
                                ({"visible": True, "x": 1161, "y": 40}, (580, 728)),
                                ({"visible": True, "x": None, "y": None}, (580, 728))]:
                self.assertIsNone(page.invoke("set_ticker_window", args))
                wid = harness.wait_until(lambda: (strips() or [None])[0], what="the ticker window")["id"]
                harness.wait_until(lambda: (lambda g: (g["x"], g["y"]))(xwininfo(self.desktop, wid)) == place,
                                   timeout=10, what=f"the ticker at {place}")
                geometry = xwininfo(self.desktop, wid)
                self.assertEqual((geometry["width"], geometry["height"]), (120, 24))
                self.assertIn("_NET_WM_STATE_ABOVE", self.desktop.xprop(wid, "_NET_WM_STATE"))
                if place == (300, 40):
                    # The ticker page shows the rows it is sent and fits its
                    # window to the chip, 24 points high.
                    rows = [{"code": "600519", "name": "贵州茅台", "changePercent": 1.2},
                            {"code": "000001", "name": "平安银行", "changePercent": -10.25}]
                    # Sent again until the ticker page, which listens once
                    # it has loaded, has fitted its window to them.
                    def fitted() -> bool:
                        page.invoke("plugin:event|emit", {"event": "ticker:data",
                                                          "payload": {"stocks": rows, "intervalMs": 3000}})
                        return xwininfo(self.desktop, wid)["width"] != 120
                    harness.wait_until(fitted, timeout=30, interval=0.5, what="the ticker to fit its chip")
                    self.assertEqual(xwininfo(self.desktop, wid)["height"], 24)
                    harness.time.sleep(0.5)
                    self.desktop.screenshot("e2e-ticker-window")
                self.assertIsNone(page.invoke("set_ticker_window", {"visible": False}))
                harness.wait_until(lambda: strips() == [], what="the ticker window to close")


if __name__ == "__main__":
    harness.main()
