"""The stock detail of 600519 kept open in the demo, on a wall clock that runs
for the app and the demo market alike (libfaketime; the monotonic clock left
alone), in the real window at 900x650: what the open 分 chart costs beside 日
(the app's process tree, read from /proc in the same run), and the volumes
of the minutes it adds itself beside the demo market's own minute bars once
they are whole, with a screenshot of each under build/artifacts/.

The steps of opening and reading the detail are the stock detail's tests'
own; only the tests of this file run here."""

import os
import re
import subprocess
import time
import unittest

import harness
from test_detail_clock import DetailClockTest
from test_market_views import cloud_item
from test_stock_detail import AT_0945, CODE, RECORD_TEXTS

AT_1000 = AT_0945 + 15 * 60
ASSET = {key: value for key, value in cloud_item(CODE, 0).items() if key not in ("code", "pinned", "order")}
# What the sub legend reads first: the volume of the bar under the pointer, or of the last bar.
VOLUME_LINE = "return document.querySelector('.sub-legend-line')?.textContent ?? null;"
COST_SPAN_S = 20


def volume_text(shares: float) -> str:
    """A volume as the VOL legend writes it."""
    if abs(shares) >= 1e8:
        return f"{shares / 1e8:.1f}亿"
    if abs(shares) >= 1e4:
        return f"{shares / 1e4:.1f}万"
    return f"{shares:.0f}" if abs(shares) >= 1000 else f"{shares:.2f}"


def legend_shares(line: str | None) -> float | None:
    """The shares a legend line such as "量 1.2万" stands for."""
    found = re.fullmatch(r"量 (-?[\d.]+)(亿|万)?", line or "")
    if not found:
        return None
    return float(found[1]) * {"亿": 1e8, "万": 1e4, None: 1}[found[2]]


def process_tree(root: int) -> list[int]:
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(child for child, parent in parents.items() if parent == pid)
    return found


def cpu_ns(pids: list[int]) -> int:
    """Nanoseconds the processes' threads have run so far, by the scheduler's own count."""
    total = 0
    for pid in pids:
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    total += int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
    return total


class DetailLiveTest(DetailClockTest):
    """The clock tests' steps (a shared clock, periods picked, the plot's box), with tests of its own."""

    def app_tree(self, page) -> list[int]:
        driver = page.session.proc.pid
        out = subprocess.run(["pgrep", "-P", str(driver), "-f", harness.EXE], capture_output=True, text=True).stdout
        return process_tree(int(out.split()[0]))

    def test_an_open_minute_chart_costs_what_a_day_chart_costs(self):
        clock, fake = self.clocked(AT_1000)
        with self.desktop.driver(settings=fake.settings, app_env=clock.env()) as page:
            clock.wait_seen(page)
            self.sign_in(page, fake)
            self.resize_window(page, 900, 650)
            self.open_detail(page, "[data-watchlist-row]")
            self.move_pointer(*self.centre(page, ".stock-detail-header"))
            # 日 and 分 in turn, twice, over spans of the same length in the same run.
            spent = {"日": 0, "分": 0}
            for label in ("日", "分", "日", "分"):
                if label == "分":
                    self.pick_period(page, 1, "分")
                else:
                    self.pick_period(page, 2, "日")
                self.move_pointer(*self.centre(page, ".stock-detail-header"))
                time.sleep(3)
                tree = self.app_tree(page)
                before = cpu_ns(tree)
                time.sleep(COST_SPAN_S)
                spent[label] += cpu_ns(tree) - before
            self.shot(page, "e2e-detail-31-minute-chart-kept-open")
            share = {label: ns / 1e9 * 100 / (2 * COST_SPAN_S) for label, ns in spent.items()}
            print(f"the app's process tree: {share['日']:.1f} % of a core on 日, {share['分']:.1f} % on 分", flush=True)
            self.assertLessEqual(spent["分"], 1.5 * spent["日"], f"% of a core on each period: {share}")

    def test_the_minutes_it_adds_itself_carry_their_volume(self):
        clock, fake = self.clocked(AT_1000 + 29 * 60 + 40)
        with self.desktop.driver(settings=fake.settings, app_env=clock.env()) as page:
            clock.wait_seen(page)
            self.sign_in(page, fake)
            page.execute(RECORD_TEXTS)
            self.resize_window(page, 900, 650)
            self.open_minute_chart(page)
            self.move_pointer(*self.centre(page, ".stock-detail-header"))
            # The minute under way when the chart loaded, and the one after it, both whole.
            opened = clock.now()
            whole = opened // 60 * 60 + 120
            harness.wait_until(lambda: clock.now() >= whole + 5, timeout=180, interval=1, what="two minutes to pass")
            market = page.invoke("fetch_asset_kline", {"asset": ASSET, "period": "minute"})
            plot = self.plot_box(page)
            slot = plot[2] / 242
            seen = {}
            for index in (len(market) - 3, len(market) - 2):
                minute = self.session_clock(index)

                def shown_volume():
                    self.move_pointer(*self.centre(page, ".stock-detail-header"))
                    self.move_pointer(int(plot[0] + (index + 0.5) * slot), int(plot[1] + plot[3] / 2))
                    time.sleep(0.3)
                    return legend_shares(page.execute(VOLUME_LINE))
                shares = harness.wait_until(shown_volume, timeout=20, interval=0.5, what=f"the VOL legend over {minute}")
                seen[minute] = (page.execute(VOLUME_LINE), volume_text(market[index]["volume"]))
                self.assertGreater(shares, 0, f"the volume of {minute}, the market's own: {seen}")
                # Quotes come every few seconds: what traded between the last quote of a minute and
                # its end is counted in the next one.
                self.assertAlmostEqual(shares, market[index]["volume"], delta=0.25 * market[index]["volume"],
                                       msg=f"the VOL legend and the market's own volume: {seen}")
            self.shot(page, "e2e-detail-32-volumes-of-live-minutes")
            print(f"VOL legend beside the market's minutes: {seen}", flush=True)


def load_tests(loader, standard_tests, pattern):
    """This file's own tests, not the stock detail's it takes its steps from."""
    return unittest.TestSuite(DetailLiveTest(name) for name in sorted(vars(DetailLiveTest)) if name.startswith("test_"))


if __name__ == "__main__":
    harness.main()
