"""The stock detail kept open while one wall clock runs and steps for the
app and the demo market alike (libfaketime; the monotonic clock left alone),
in the real window at 900x650: a minute chart that grows by the minute, a new
trading day on 分 and 日 for a stock and for 上证指数, and the crosshair after a
step, with a screenshot of each under build/artifacts/.

The steps of opening and reading the detail are the stock detail's tests'
own; only the tests of this file run here."""

import time
import unittest

import harness
from fake_services import FakeServices
from test_market_views import cloud_item
from test_stock_detail import (AT_0945, AT_1500, AXIS_TEXTS, CODE, DOWN, INDEX_DETAIL, MINUTE_LINE, RECORD_TEXTS, UP,
                               StockDetailTest)

AT_1029_40 = AT_0945 + 44 * 60 + 40
# Wednesday 14:59; the step from 14:59 to 09:31 of the next day.
WED_1459 = AT_1500 - 60
DAY_CHANGE = 86400 - (5 * 3600 + 28 * 60)
CHART_STATE = ("return {loading: !!document.querySelector('.stock-detail-loading'), error: document.querySelector('.stock-detail-error')?.textContent ?? null,"
               " skeleton: !!document.querySelector('.stock-detail-skeleton'), details: document.querySelectorAll('.stock-detail').length,"
               " name: document.querySelector('.stock-detail-name')?.textContent};")


class DetailClockTest(StockDetailTest):
    def clocked(self, at: int) -> tuple[harness.SteppedWallClock, FakeServices]:
        """A wall clock at `at` that the demo market and the app (started with
        `app_env=clock.env()`) share, stepped by the test, running meanwhile."""
        clock = harness.SteppedWallClock(self.desktop.tmp, at)
        fake = FakeServices(demo=True, env=clock.env())
        self.addCleanup(fake.close)
        clock.also_seen_by(fake.demo_now)
        self.market = fake
        return clock, fake

    def step(self, page, clock: harness.SteppedWallClock, at: int) -> None:
        """Steps the clock and waits until the page and the demo market both read it: a
        series asked of a market that still reads the old time is that time's."""
        clock.set(at)
        clock.wait_seen(page)

    def plot_box(self, page) -> list:
        return page.execute("const r = document.querySelector('.stock-detail-chart > div').children[0].children[0]"
                            ".getBoundingClientRect(); return [r.left, r.top, r.width, r.height];")

    def painted_when_pointing(self, page, x: float, read, what: str):
        """Points at x on the candle plot (coming from the header) until `read`
        finds what it wants among the texts painted since; returns that."""
        plot = self.plot_box(page)
        seen = []

        def found():
            self.move_pointer(*self.centre(page, ".stock-detail-header"))
            page.execute("window.__paintedTexts?.clear();")
            self.move_pointer(int(x), int(plot[1] + plot[3] / 2))
            deadline = time.monotonic() + 3
            while time.monotonic() < deadline:
                value = read()
                if value:
                    return value
                time.sleep(0.2)
            seen.append(page.execute(AXIS_TEXTS))
            return None

        try:
            return harness.wait_until(found, timeout=45, interval=0.5, what=what)
        except harness.Failure:
            raise harness.Failure(f"{what}: the time axis painted {seen[-2:]}") from None

    def crosshair_text(self, page, x: float, wanted) -> str:
        """The crosshair's time label over x (a dated text of the time axis) that `wanted` accepts."""
        def label():
            painted = page.execute(AXIS_TEXTS) or {"texts": []}
            return next((t["text"] for t in painted["texts"] if t["text"][:2] == "20" and wanted(t["text"])), None)
        return self.painted_when_pointing(page, x, label, "the crosshair's label")

    def tooltip_title(self, page, x: float) -> str:
        """The title of the candle tooltip (the time of the bar it shows) with the pointer over x."""
        script = ("for (const list of window.__paintedTexts?.values() ?? []) {"
                  " const at = list.findIndex((t) => t.text === '开 '); if (at > 0) return list[at - 1].text; }"
                  " return null;")
        return self.painted_when_pointing(page, x, lambda: page.execute(script), "the tooltip")

    def minute_bars_drawn(self, page) -> int:
        """How many slots the minute line spans, from the plot's left edge (none while the chart is reloading)."""
        line = page.execute(MINUTE_LINE, [list(UP), list(DOWN)])
        return round(line["last"] / (line["plotWidth"] / 242) + 0.5) if line["last"] is not None and line["last"] >= 0 else 0

    def test_a_minute_chart_kept_open_has_a_bar_in_every_minute(self):
        clock, fake = self.clocked(AT_1029_40)
        asset = {key: value for key, value in cloud_item(CODE, 0).items() if key not in ("code", "pinned", "order")}
        with self.desktop.driver(settings=fake.settings, app_env=clock.env()) as page:
            clock.wait_seen(page)
            self.sign_in(page, fake)
            page.execute(RECORD_TEXTS)
            self.resize_window(page, 900, 650)
            self.open_minute_chart(page)
            self.move_pointer(*self.centre(page, ".stock-detail-header"))
            opened = clock.now()
            # Ten seconds before the next minute; then two minute boundaries pass with the detail open.
            self.step(page, clock, int(opened // 60 * 60 + 50))
            crossed = clock.now() // 60 * 60 + 120
            harness.wait_until(lambda: clock.now() >= crossed + 5, timeout=150, interval=1, what="two minutes to pass")

            # The tooltip shows the bar under the pointer, or past the bars the last one: over the
            # market's last minute and over the slot after it, both show the bar of that minute.
            plot = self.plot_box(page)
            slot = plot[2] / 242
            seen = []

            def every_slot():
                held = len(page.invoke("fetch_asset_kline", {"asset": asset, "period": "minute"}))
                wanted = f"2026-12-16 {self.session_clock(held - 1)}"
                titles = [self.tooltip_title(page, plot[0] + (held + d) * slot) for d in (-0.5, 0.5)]
                seen.append((held, titles))
                return titles == [wanted, wanted] and self.minute_line_held_whole(page, held)
            try:
                harness.wait_until(every_slot, timeout=60, interval=0.5, what="a bar in every minute's slot")
            except harness.Failure:
                self.shot(page, "e2e-detail-21-minutes-kept-open-broken")
                raise harness.Failure(f"minutes by the market and the tooltips over the last and the next slot: {seen[-2:]}") from None
            self.move_pointer(*self.centre(page, ".stock-detail-header"))
            self.shot(page, "e2e-detail-21-minutes-kept-open")

    def test_a_detail_kept_open_into_the_next_trading_day_shows_that_day(self):
        clock, fake = self.clocked(WED_1459)
        with self.desktop.driver(settings=fake.settings, app_env=clock.env()) as page:
            clock.wait_seen(page)
            self.sign_in(page, fake)
            page.execute(RECORD_TEXTS)
            self.resize_window(page, 900, 650)

            # 600519 on 分 from Wednesday 14:59 to Thursday 09:31.
            self.open_minute_chart(page)
            with self.subTest("600519 on 分"):
                self.assert_minute_day_change(page, clock, WED_1459 + DAY_CHANGE, "2026-12-17", "e2e-detail-22-stock-minute-next-day")
            # ... and on 日 from Thursday 14:59 to Friday 09:31.
            self.step(page, clock, WED_1459 + 86400)
            self.pick_period(page, 2, "日")
            with self.subTest("600519 on 日"):
                self.assert_day_bar_change(page, clock, WED_1459 + 86400 + DAY_CHANGE, "2026-12-17", "2026-12-18",
                                           "e2e-detail-23-stock-day-next-day")

            # 上证指数 on 日 from Friday 14:59 to Monday 09:31, then on 分 from Monday 14:59 to Tuesday 09:31.
            self.press(page, ".stock-detail-back")
            page.wait_for("document.querySelector('.stock-detail') === null", timeout=30)
            self.step(page, clock, WED_1459 + 2 * 86400)
            page.wait_for("document.querySelector('.status-index.priority-1')", timeout=30)
            self.open_detail(page, ".status-index.priority-1")
            page.wait_for("document.querySelector('.stock-detail-name')?.textContent === '上证指数' && "
                          "!document.querySelector('.stock-detail-loading')", timeout=60)
            with self.subTest("上证指数 on 日"):
                self.assert_day_bar_change(page, clock, WED_1459 + 4 * 86400 + DAY_CHANGE, "2026-12-18", "2026-12-21",
                                           "e2e-detail-24-index-day-next-day")
            self.step(page, clock, WED_1459 + 5 * 86400)
            self.pick_period(page, 1, "分")
            with self.subTest("上证指数 on 分"):
                self.assert_minute_day_change(page, clock, WED_1459 + 5 * 86400 + DAY_CHANGE, "2026-12-22",
                                              "e2e-detail-25-index-minute-next-day")
            cells = page.execute(INDEX_DETAIL)
            self.assertNotEqual(cells["header"][0], "--", cells)

    def pick_period(self, page, nth: int, label: str) -> None:
        self.press(page, f".kline-period:nth-child({nth + 1})")
        page.wait_for(f"document.querySelector('.kline-period.is-active')?.textContent === '{label}' && "
                      "!document.querySelector('.stock-detail-loading') && "
                      "!document.querySelector('.stock-detail-stage.is-fading')", timeout=60)

    def assert_minute_day_change(self, page, clock, at: int, day: str, shot: str) -> None:
        """The minute chart, open across a step to 09:31 of the next day, holds that day's first minutes only."""
        plot = self.plot_box(page)
        slot = plot[2] / 242
        try:
            # The series is the whole session's once loaded; the wait is for its paint.
            harness.wait_until(lambda: self.minute_bars_drawn(page) > 200, timeout=15, interval=0.5,
                               what="the session's minute line")
        except harness.Failure:
            self.shot(page, shot + "-before-broken")
            raise harness.Failure(f"{self.minute_bars_drawn(page)} slots drawn before the change of day; "
                                  f"the clock at {clock.now():.0f}, the market at {self.market.demo_now()}; "
                                  f"chart state: {page.execute(CHART_STATE)}") from None
        self.move_pointer(*self.centre(page, ".stock-detail-header"))
        self.step(page, clock, at)
        try:
            harness.wait_until(lambda: 0 < self.minute_bars_drawn(page) <= 4, timeout=45, interval=0.5,
                               what=f"the minute chart of {day}")
        except harness.Failure:
            self.shot(page, shot + "-broken")
            raise harness.Failure(f"{self.minute_bars_drawn(page)} slots drawn after the change of day; the clock at "
                                  f"{clock.now():.0f}, the market at {self.market.demo_now()}; "
                                  f"chart state: {page.execute(CHART_STATE)}") from None
        first = self.crosshair_text(page, plot[0] + 0.5 * slot, lambda t: " " in t)
        self.assertEqual(first, f"{day} 09:30")
        self.move_pointer(*self.centre(page, ".stock-detail-header"))
        self.shot(page, shot)

    def assert_day_bar_change(self, page, clock, at: int, before: str, after: str, shot: str) -> None:
        """The day chart, open across a step to 09:31 of the next day, ends on that day's bar:
        the crosshair over the last slot names that day (a bar's date, never one without a bar)."""
        plot = self.plot_box(page)
        last_x = plot[0] + plot[2] - 2
        try:
            self.crosshair_text(page, last_x, lambda t: t == before)
        except harness.Failure as failure:
            self.shot(page, shot + "-before-broken")
            raise harness.Failure(f"{failure}; chart state: {page.execute(CHART_STATE)}") from None
        self.move_pointer(*self.centre(page, ".stock-detail-header"))
        self.step(page, clock, at)
        try:
            self.crosshair_text(page, last_x, lambda t: t == after)
        except harness.Failure as failure:
            self.shot(page, shot + "-broken")
            raise harness.Failure(f"no bar of {after} at the end: {failure}") from None
        self.shot(page, shot)
        self.move_pointer(*self.centre(page, ".stock-detail-header"))

    def test_the_crosshair_paints_its_label_after_a_forward_step_of_the_clock(self):
        clock, fake = self.clocked(AT_1029_40 + 20)
        with self.desktop.driver(settings=fake.settings, app_env=clock.env()) as page:
            clock.wait_seen(page)
            self.sign_in(page, fake)
            page.execute(RECORD_TEXTS)
            self.resize_window(page, 900, 650)
            self.open_minute_chart(page)
            plot = self.plot_box(page)
            over_0950 = plot[0] + 20.5 * plot[2] / 242
            self.assertEqual(self.crosshair_text(page, over_0950, lambda t: " " in t), "2026-12-16 09:50")

            # Thirty minutes on at once, as after a sleep, with the detail open, then reopened.
            self.move_pointer(*self.centre(page, ".stock-detail-header"))
            self.step(page, clock, int(clock.now()) + 30 * 60)
            self.assertEqual(self.crosshair_text(page, over_0950, lambda t: " " in t), "2026-12-16 09:50")
            self.press(page, ".stock-detail-back")
            page.wait_for("document.querySelector('.stock-detail') === null", timeout=30)
            self.open_minute_chart(page)
            self.assertEqual(self.crosshair_text(page, over_0950, lambda t: " " in t), "2026-12-16 09:50")
            self.shot(page, "e2e-detail-26-crosshair-after-a-step")
            tooltip = page.execute("return [...window.__paintedTexts.values()].flat().map((t) => t.text);")
            self.assertIn("开 ", tooltip, "the tooltip beside the crosshair")


def load_tests(loader, standard_tests, pattern):
    """This file's own tests, not the stock detail's it takes its steps from."""
    return unittest.TestSuite(DetailClockTest(name) for name in sorted(vars(DetailClockTest)) if name.startswith("test_"))


if __name__ == "__main__":
    harness.main()
