"""What the app shows right after a step of the wall clock, as a laptop waking
from sleep or a time sync steps it (libfaketime; the monotonic clock left
alone), in the demo at 900x650: the 分 chart of 600519 stepped 5 s after each
load (within the loader's spacing of one series) to the next morning, to the
afternoon, across the close and back 10 minutes; 上证指数's header after a step
within one day; and the watchlist alone, then a detail opened after the step.
Each within STEP_SHOWN_S of the page reading the new time, with a screenshot
under build/artifacts/.

Where the market's clock steps first and the app's once the market answers
from the new time (as the real market does at once), the market cannot answer
a request of the new time from the old one; the watchlist's test shares one
clock, since a market ahead of the app would hand the rows the new day early.
Only the tests of this file run here."""

import time
import unittest

import harness
from test_detail_steps import STEP_SHOWN_S, DetailStepsTest
from test_market_views import cloud_item
from test_stock_detail import AT_0945, CODE

DAY = 86400
# Wednesday 2026-12-16 10:00 in Shanghai, and moments of Thursday.
WED_1000 = AT_0945 + 15 * 60
THU = AT_0945 + DAY - (9 * 3600 + 45 * 60)
ASSET = {key: value for key, value in cloud_item(CODE, 0).items() if key not in ("code", "pinned", "order")}
CHART_READY = ("!document.querySelector('.stock-detail-loading') && "
               "!document.querySelector('.stock-detail-stage.is-fading')")
ROW_PRICE = ("return [...document.querySelector('[data-watchlist-row]')?.querySelectorAll('*') ?? []]"
             ".filter((e) => e.children.length === 0).map((e) => e.textContent.trim());")
HEADER_PRICE = "return document.querySelector('.stock-detail-price')?.textContent ?? null;"


# Prices move between the page's rounds: the market's price now, within this share, is the one shown.
NEAR = 0.003


def near(shown: str | None, price: float) -> bool:
    try:
        return abs(float((shown or "").replace(",", "")) - price) <= NEAR * price
    except ValueError:
        return False


class DetailWakeTest(DetailStepsTest):
    def step_market_first(self, page, market, app, fake, at: int) -> None:
        """Steps the market to `at`, waits until it reads it, steps the app and waits until the page reads it."""
        market.set(at)
        harness.wait_until(lambda: abs(fake.demo_now() - market.now()) < 2, timeout=30, interval=0.2,
                           what="the market at the new time")
        app.set(at)
        harness.wait_until(lambda: abs(page.execute("return Date.now();") / 1000 - app.now()) < 2, timeout=30,
                           interval=0.1, what="the page's clock at the new time")

    def test_the_minute_chart_stepped_5_s_after_each_load_holds_only_what_the_new_time_allows(self):
        market, app, fake = self.two_clocks(WED_1000)
        with self.desktop.driver(settings=fake.settings, app_env=app.env()) as page:
            app.wait_seen(page)
            self.sign_in(page, fake)
            self.resize_window(page, 900, 650)
            self.open_minute_chart(page)
            self.move_pointer(*self.centre(page, ".stock-detail-header"))
            for name, at in (("the next morning", THU + 9 * 3600 + 35 * 60), ("the afternoon", THU + 13 * 3600 + 5 * 60),
                             ("across the close", THU + 15 * 3600 + 5 * 60), ("back 10 minutes", THU + 14 * 3600 + 55 * 60)):
                with self.subTest(name):
                    page.wait_for(CHART_READY, timeout=60)
                    # The step comes 5 s after the load: well within the loader's 30 s spacing of the series.
                    loaded = time.monotonic()
                    harness.wait_until(lambda: time.monotonic() - loaded >= 5, timeout=10, interval=0.5,
                                       what="5 s after the load")
                    self.step_market_first(page, market, app, fake, at)
                    seen = []

                    def holds_the_market_minutes():
                        held = len(page.invoke("fetch_asset_kline", {"asset": ASSET, "period": "minute"}))
                        drawn = self.minute_bars_drawn(page)
                        seen.append((drawn, held))
                        # The minute under way may be one the page adds itself.
                        return abs(drawn - held) <= 1
                    try:
                        harness.wait_until(holds_the_market_minutes, timeout=STEP_SHOWN_S, interval=0.2,
                                           what=f"the minute chart after a step to {name}")
                    except harness.Failure:
                        self.shot(page, f"e2e-detail-36-minute-chart-after-a-step-broken")
                        raise harness.Failure(f"slots drawn and minutes by the market, {STEP_SHOWN_S} s after a step "
                                              f"to {name}: {seen[-3:]}") from None
            self.shot(page, "e2e-detail-36-minute-chart-after-a-step-back")

    def test_the_index_header_follows_a_step_within_one_day(self):
        market, app, fake = self.two_clocks(WED_1000)
        with self.desktop.driver(settings=fake.settings, app_env=app.env()) as page:
            app.wait_seen(page)
            self.sign_in(page, fake)
            self.resize_window(page, 900, 650)
            page.wait_for("document.querySelector('.status-index.priority-1')", timeout=30)
            self.open_detail(page, ".status-index.priority-1")
            page.wait_for("document.querySelector('.stock-detail-name')?.textContent === '上证指数'", timeout=60)
            self.move_pointer(*self.centre(page, ".stock-detail-header"))
            page.wait_for(CHART_READY, timeout=60)
            # Read before the step: a loaded machine may let the page turn before the next look.
            before = page.execute(HEADER_PRICE)
            self.step_market_first(page, market, app, fake, WED_1000 + 3 * 3600 + 5 * 60)
            seen = []

            def the_market_price():
                market_price = fake.demo_quote("1.000001")["f2"]
                shown = page.execute(HEADER_PRICE)
                seen.append((shown, market_price))
                return shown != before and near(shown, market_price)
            try:
                harness.wait_until(the_market_price, timeout=STEP_SHOWN_S, interval=0.2, what="上证指数 at 13:05")
            except harness.Failure:
                self.shot(page, "e2e-detail-37-index-after-a-step-broken")
                raise harness.Failure(f"the header and the market's price, {STEP_SHOWN_S} s after 10:00 to 13:05: "
                                      f"{seen[-3:]}") from None
            self.shot(page, "e2e-detail-37-index-after-a-step")

    def test_the_watchlist_alone_turns_to_the_new_day_and_a_detail_opened_then_shows_it(self):
        clock, fake = self.clocked(WED_1000)
        with self.desktop.driver(settings=fake.settings, app_env=clock.env()) as page:
            clock.wait_seen(page)
            self.sign_in(page, fake)
            self.resize_window(page, 900, 650)
            before = page.execute(ROW_PRICE)
            # A night in a moment, with no detail open.
            self.step(page, clock, THU + 9 * 3600 + 35 * 60)
            seen = []

            def the_market_price():
                market_price = fake.demo_quote("1.600519")["f2"]
                shown = page.execute(ROW_PRICE)
                seen.append((shown, market_price))
                return any(text not in before and near(text, market_price) for text in shown)
            try:
                harness.wait_until(the_market_price, timeout=STEP_SHOWN_S, interval=0.2, what="the row at Thursday 09:35")
            except harness.Failure:
                raise harness.Failure(f"the row before the step {before}, then beside the market's price, "
                                      f"{STEP_SHOWN_S} s after it: {seen[-3:]}") from None
            self.open_detail(page, "[data-watchlist-row]")
            # A fetch the market answered from the new time before the page read it (each process reads
            # the clock on its own) is the day before's to the page until its next round: within the step's seconds.
            shown = []
            try:
                harness.wait_until(lambda: shown.append(page.execute(HEADER_PRICE)) or shown[-1] not in ("--", None),
                                   timeout=STEP_SHOWN_S, interval=0.1, what="the detail's header")
            except harness.Failure:
                self.shot(page, "e2e-detail-38-detail-opened-after-a-step-broken")
                raise harness.Failure(f"the header of a detail opened after the rows took the new day: {shown[-3:]}") from None
            self.move_pointer(*self.centre(page, ".stock-detail-header"))
            self.shot(page, "e2e-detail-38-detail-opened-after-a-step")


def load_tests(loader, standard_tests, pattern):
    """This file's own tests, not those of the files it takes its steps from."""
    return unittest.TestSuite(DetailWakeTest(name) for name in sorted(vars(DetailWakeTest)) if name.startswith("test_"))


if __name__ == "__main__":
    harness.main()
