"""The stock detail of 600519 kept open in the demo while the wall clock steps,
as a laptop waking from sleep or a time sync steps it (libfaketime; the
monotonic clock left alone), in the real window at 900x650: no figure of the
day before shows as today's once the page has read the step (within the
seconds a step is given), nor comes back after it, and a step across the close
gives the minute chart its closing minute, with a screenshot of each under
build/artifacts/.

The demo market's clock steps first and the app's once the market answers
from the new time, as the real market does at once; only the tests of this
file run here."""

import os
import time
import unittest

import harness
from fake_services import FakeServices
from test_detail_live import DetailLiveTest
from test_stock_detail import AT_0945, AT_1500, MINUTE_LINE, DOWN, RECORD_TEXTS, UP

DAY = 86400
# Wednesday 2026-12-16 in Shanghai; Friday is two days on.
THU_0929 = AT_0945 + DAY - 16 * 60
FRI_1459 = AT_1500 + 2 * DAY - 60
MON_0931 = AT_0945 + 5 * DAY - 14 * 60
READ_FIGURES = """
const cells = Object.fromEntries([...document.querySelectorAll('.quote-metric')].map((cell) =>
  [cell.querySelector('.quote-metric-label').textContent, cell.querySelector('.quote-metric-value').textContent]));
return {价: document.querySelector('.stock-detail-price')?.textContent,
        幅: document.querySelector('.stock-detail-change')?.textContent,
        今开: cells['今开'], 最高: cells['最高'], 最低: cells['最低']};
"""
DETAIL_FIGURES = f"const read = () => {{ {READ_FIGURES} }}; return read();"
# Every state of the figures the page shows from now on, in order, as it paints them.
RECORD_FIGURES = f"""
const read = () => {{ {READ_FIGURES} }};
window.__figureStates = [read()];
new MutationObserver(() => {{
  const now = read(), last = window.__figureStates[window.__figureStates.length - 1];
  if (JSON.stringify(now) !== JSON.stringify(last)) window.__figureStates.push(now);
}}).observe(document.querySelector('.stock-detail'), {{subtree: true, childList: true, characterData: true}});
"""
# The seconds a step is given to reach what is shown (the page checks its clock several times a second).
STEP_SHOWN_S = 5


class DetailStepsTest(DetailLiveTest):
    def two_clocks(self, at: int):
        """The market's clock and the app's, both at `at`, stepped apart by `step`."""
        clocks = []
        for name in ("market", "app"):
            folder = os.path.join(self.desktop.tmp, f"{name}-clock")
            os.makedirs(folder, exist_ok=True)
            clocks.append(harness.SteppedWallClock(folder, at))
        fake = FakeServices(demo=True, env=clocks[0].env())
        self.addCleanup(fake.close)
        return clocks[0], clocks[1], fake

    def step_market_then_app(self, page, market, app, fake, at: int, trade_time: int) -> None:
        """Steps the market to `at`, waits until its quotes are of `trade_time` or later, then steps the app."""
        market.set(at)
        harness.wait_until(lambda: fake.demo_quote("1.600519")["f124"] >= trade_time, timeout=30, interval=0.2,
                           what="the market at the new time")
        app.set(at)

    def assert_no_figure_of_the_day_before(self, start: int, to: int, shot: str) -> None:
        market, app, fake = self.two_clocks(start)
        with self.desktop.driver(settings=fake.settings, app_env=app.env()) as page:
            app.wait_seen(page)
            self.sign_in(page, fake)
            self.resize_window(page, 900, 650)
            self.open_detail(page, "[data-watchlist-row]")
            self.move_pointer(*self.centre(page, ".stock-detail-header"))
            before = page.execute(DETAIL_FIGURES)
            self.assertNotIn("--", before.values(), f"the figures before the step: {before}")
            page.execute(RECORD_FIGURES)

            def stale(figures: dict) -> dict:
                return {name: value for name, value in figures.items() if value != "--" and value == before[name]}
            self.step_market_then_app(page, market, app, fake, to, to - 5)
            # libfaketime hands the page the new time within about a second; from then on the
            # page has STEP_SHOWN_S to stop showing the day before's figures.
            harness.wait_until(lambda: abs(page.execute("return Date.now();") / 1000 - app.now()) < 2, timeout=30,
                               interval=0.1, what="the app's clock at the new time")
            try:
                harness.wait_until(lambda: not stale(page.execute(DETAIL_FIGURES)), timeout=STEP_SHOWN_S, interval=0.1,
                                   what="no figure of the day before")
            except harness.Failure:
                self.shot(page, shot + "-broken")
                raise harness.Failure(f"figures of the day before {STEP_SHOWN_S} s after the page read the step: "
                                      f"{before} then {page.execute(DETAIL_FIGURES)}") from None
            self.shot(page, shot)
            harness.wait_until(lambda: "--" not in page.execute(DETAIL_FIGURES).values(), timeout=60,
                               what="the new day's figures")
            # Once gone, the day before's figures never come back (a quote of the older time painted late).
            states = page.execute("return window.__figureStates;")
            turned = next(i for i, state in enumerate(states) if not stale(state))
            back = [state for state in states[turned:] if stale(state)]
            self.assertEqual(back, [], f"figures of the day before painted after they had gone: {states}")

    def test_a_step_from_0929_to_0931_shows_no_figure_of_the_day_before(self):
        self.assert_no_figure_of_the_day_before(THU_0929, THU_0929 + 120, "e2e-detail-33-header-after-0929-to-0931")

    def test_a_step_from_friday_1459_to_monday_0931_shows_no_figure_of_friday(self):
        self.assert_no_figure_of_the_day_before(FRI_1459, MON_0931, "e2e-detail-34-header-after-friday-to-monday")

    def test_a_step_across_the_close_gives_the_minute_chart_its_closing_minute(self):
        market, app, fake = self.two_clocks(AT_1500 - 120)
        with self.desktop.driver(settings=fake.settings, app_env=app.env()) as page:
            app.wait_seen(page)
            self.sign_in(page, fake)
            page.execute(RECORD_TEXTS)
            self.resize_window(page, 900, 650)
            self.open_minute_chart(page)
            self.move_pointer(*self.centre(page, ".stock-detail-header"))
            self.step_market_then_app(page, market, app, fake, AT_1500 + 5 * 60, AT_1500)
            close = f"{fake.demo_quote('1.600519')['f2']:.2f}"
            plot = self.plot_box(page)
            last_slot = plot[0] + 240.5 * plot[2] / 242
            seen = []

            def closing_minute():
                line = page.execute(MINUTE_LINE, [list(UP), list(DOWN)])
                drawn = round(line["last"] / (line["plotWidth"] / 242) + 0.5) if line["last"] is not None and line["last"] >= 0 else 0
                self.move_pointer(*self.centre(page, ".stock-detail-header"))
                page.execute("window.__paintedTexts?.clear();")
                self.move_pointer(int(last_slot), int(plot[1] + plot[3] / 2))
                time.sleep(0.5)
                texts = [t["text"] for canvas in page.execute(
                    "return [...(window.__paintedTexts?.values() ?? [])];") for t in canvas]
                # The tooltip's lines: its title (the bar's time) before "开 ", and the value after "收 ".
                title = texts[texts.index("开 ") - 1] if "开 " in texts[1:] else None
                shown = texts[texts.index("收 ") + 1].replace(",", "") if "收 " in texts[:-1] else None
                tooltip = (title, shown)
                seen.append((drawn, tooltip, page.execute("return document.querySelector('.stock-detail-price')?.textContent;")))
                return drawn >= 241 and tooltip == ("2026-12-16 15:00", close)
            try:
                # The series is asked again at once, past the loader's spacing; the deadline allows a loaded machine.
                harness.wait_until(closing_minute, timeout=75, interval=0.5, what="the 15:00 bar with the close")
            except harness.Failure:
                self.shot(page, "e2e-detail-35-minute-chart-after-the-close-broken")
                raise harness.Failure(f"slots drawn, the last slot's tooltip and the header, close {close}: {seen[-3:]}") from None
            self.move_pointer(*self.centre(page, ".stock-detail-header"))
            self.shot(page, "e2e-detail-35-minute-chart-after-the-close")


def load_tests(loader, standard_tests, pattern):
    """This file's own tests, not those of the files it takes its steps from."""
    return unittest.TestSuite(DetailStepsTest(name) for name in sorted(vars(DetailStepsTest)) if name.startswith("test_"))


if __name__ == "__main__":
    harness.main()
