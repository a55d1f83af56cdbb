"""The demo market (fake-data-server --demo) in the real window, as a person
trying Tavelund would use it: signed in, "pa" finds both 平安 stocks and one
is added; 510300 is added and its detail shows the same price in the header,
the last day and minute bars and the quote, with NAV, IOPV, premium and
holdings from the fund sources over https; the similar-history review lists
announcements; a price alert set through the row's menu fires when the market
reaches it. The market stands at one fixed session moment, so every run sees
the same numbers."""

import os
import subprocess

import harness
import signed_in
from signed_in import DEMO_PHONE, TYPE_INTO

# 2026-12-16, a Wednesday, 10:30 in Shanghai; later moments of that session.
MORNING = 1797388200
LATER = [MORNING + 30 * 60, MORNING + 60 * 60, MORNING + 3 * 3600, MORNING + 4 * 3600, MORNING + 4 * 3600 + 1800]

SH_510300 = {"market": "sh", "symbol": "510300", "instrumentType": "etf", "venue": None, "currency": "CNY",
             "providerIds": {"eastmoney": "1.510300", "tencent": {"quote": "sh510300", "kline": "sh510300"},
                             "sina": "sh510300"}}

# The page's clock at the market's moment (alerts are checked in the session only).
PAGE_CLOCK = ("const real = Date.now.bind(Date); const offset = arguments[0] - real();"
              "Date.now = () => real() + offset;")



def notify_line(log: str) -> str:
    return next(iter(harness.notify_lines(log)), "")


class DemoTest(harness.TestCase):

    @staticmethod
    def wait_for(page, expression: str, timeout: float = 15):
        """As page.wait_for, answering a boolean: an element handed back goes stale when React redraws it."""
        return page.wait_for(f"!!({expression})", timeout=timeout)

    def shot(self, page, name: str) -> None:
        page.execute("return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));")
        signed_in.crop_to_window(self.desktop, page.screenshot(name), page)

    def search_and_add(self, page, query: str, name: str) -> list:
        page.execute("document.querySelector('.nav-search').click();")
        self.wait_for(page, "document.querySelector('.search-input')")
        page.execute(TYPE_INTO, ".search-input", query)
        self.wait_for(page, "document.querySelector('.search-result-row') && "
                      "[...document.querySelectorAll('.search-result-price')].every((e) => e.textContent !== '—')",
                      timeout=20)
        results = page.execute("""
            return [...document.querySelectorAll('.search-result-row')].map((r) => [
              r.querySelector('.search-result-name').textContent, r.querySelector('.search-result-code').textContent,
              r.querySelector('.search-result-price').textContent]);""")
        if query == "pa":
            self.shot(page, "demo-search-pa")
        page.execute("[...document.querySelectorAll('.search-result-row')]"
                     ".find((r) => r.querySelector('.search-result-name').textContent === arguments[0])"
                     ".querySelector('.search-add-btn').click();", name)
        page.execute("document.querySelector('.search-close-btn').click();")
        self.wait_for(page, "!document.querySelector('.search-panel')")
        return results

    def test_a_signed_in_tour_of_the_demo_market(self):
        log = self.start_notification_service()
        fake = signed_in.FakeServices(demo=True)
        self.addCleanup(fake.close)
        # Where 平安银行 goes later in the session: the alert waits for the farthest of those prices.
        fake.demo_clock(MORNING)
        start = fake.demo_quote("0.000001")["f2"]
        later = {}
        for moment in LATER:
            fake.demo_clock(moment)
            later[moment] = fake.demo_quote("0.000001")["f2"]
        goal = max(LATER, key=lambda m: abs(later[m] - start))
        self.assertGreaterEqual(abs(later[goal] - start), 0.02, later)
        fake.demo_clock(MORNING)

        with self.desktop.driver(settings=fake.settings) as page:
            page.execute(PAGE_CLOCK, MORNING * 1000)
            page.invoke("plugin:window|set_size", {"width": 520, "height": 640, "unit": "logical"})
            self.wait_for(page, "window.innerWidth === 520 && window.innerHeight === 640")
            signed_in.sign_in(page)
            # The demo's settings are all known: the start said nothing about them.
            self.assertNotIn("[settings]", page.session.output())

            # "pa" finds both 平安 by their initials; the shown price is the demo market's.
            results = self.search_and_add(page, "pa", "平安银行")
            self.assertEqual([r[0] for r in results], ["中国平安", "平安银行"])
            self.assertEqual(results[1][1], "SZ 000001")
            self.assertEqual(results[1][2], f"{start:.2f}")
            self.search_and_add(page, "510300", "沪深300ETF")
            self.wait_for(page, "document.querySelector('[data-watchlist-row=\"sz:000001\"]') && "
                          "document.querySelector('[data-watchlist-row=\"sh:510300\"]') && "
                          "!document.querySelector('[data-watchlist-row] .quote-shimmer') && "
                          "![...document.querySelectorAll('[data-watchlist-row]')].some((r) => r.textContent.includes('--'))",
                          timeout=30)
            rows = page.execute("return [...document.querySelectorAll('[data-watchlist-row]')].map((r) => r.textContent);")
            self.assertEqual(len(rows), 5, rows)
            self.assertFalse([r for r in rows if "演示" in r], rows)
            self.shot(page, "demo-watchlist")

            # 510300: header, bars and quote agree; the fund panel is complete.
            quote = fake.demo_quote("1.510300")
            page.execute("document.querySelector('[data-watchlist-row=\"sh:510300\"]').click();")
            self.wait_for(page, "document.querySelector('.stock-detail-header')")
            try:
                self.wait_for(page, "document.querySelector('section.stock-detail-etf:not(.is-status)')", timeout=30)
            except harness.Failure:
                self.shot(page, "demo-etf-510300-failed")
                raise
            header = page.execute("const h = document.querySelector('.stock-detail-header');"
                                  "return ['name', 'code', 'price'].map((k) => "
                                  "h.querySelector('.stock-detail-' + k).textContent);")
            self.assertEqual(header[:2], ["沪深300ETF", "510300"])
            # The header writes two decimals of the fund's three.
            self.assertLessEqual(abs(float(header[2]) - quote["f2"]), 0.005 + 1e-9, header)
            days = page.invoke("fetch_asset_kline", {"asset": SH_510300, "period": "day"})
            self.assertEqual((days[-1]["close"], days[-2]["close"]), (quote["f2"], quote["f18"]))
            minutes = page.invoke("fetch_asset_kline", {"asset": SH_510300, "period": "minute"})
            self.assertEqual(minutes[-1]["close"], quote["f2"])
            self.assertLessEqual(minutes[-1]["ts"], MORNING * 1000)
            bundle = page.invoke("fetch_etf_fundamentals", {"asset": SH_510300})
            self.assertEqual((bundle["name"], bundle["marketPrice"], bundle["missingSections"]),
                             ("沪深300ETF", quote["f2"], []))
            self.assertLess(abs(bundle["navPerShare"] / quote["f18"] - 1), 0.005, bundle)
            self.assertLess(abs(bundle["iopv"] / quote["f2"] - 1), 0.002, bundle)
            self.assertTrue(all(s["url"].startswith("https://127.0.0.1:") for s in bundle["sources"]))
            panel = page.execute("""
                const panel = document.querySelector('section.stock-detail-etf');
                return {
                  metrics: [...panel.querySelectorAll('.stock-detail-etf-metric-value')].map((e) => e.textContent),
                  chips: [...panel.querySelectorAll('.stock-detail-etf-chip')].map((e) => e.textContent),
                  summary: panel.querySelector('summary').textContent,
                };""")
            self.assertEqual(panel["metrics"][:3], [f"{bundle['navPerShare']:.4f}", f"{bundle['iopv']:.4f}",
                                                    f"{bundle['premiumDiscountPercent']:+.3f}%"])
            self.assertEqual(len(panel["chips"]), 10)
            self.assertEqual(panel["summary"], "数据说明 · 0 项缺口")
            self.shot(page, "demo-etf-510300")

            # The similar-history review lists what was announced back then.
            page.execute("document.querySelector('.similar-history-toggle').click();")
            # A status line also shows while the announcements load: wait for their answer.
            self.wait_for(page, "document.querySelector('.similar-history-news-item') || "
                          "(document.querySelector('.similar-history-status') && "
                          "!document.querySelector('.similar-history-status').textContent.includes('正在检索'))",
                          timeout=30)
            news = page.execute("return [...document.querySelectorAll('.similar-history-news-title')]"
                                ".map((e) => e.textContent);")
            self.assertTrue(news, page.execute("return document.querySelector('.similar-history-panel').textContent;"))
            self.shot(page, "demo-etf-510300-similar-history")
            page.execute("document.querySelector('.stock-detail-back').click();")
            self.wait_for(page, "!document.querySelector('.motion-layer-detail .stock-detail')", timeout=10)

            # An alert set through the row's menu fires once the market reaches it.
            target = round((start + later[goal]) / 2, 2)
            page.execute("""
                const row = document.querySelector('[data-watchlist-row="sz:000001"]');
                const box = row.getBoundingClientRect();
                row.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,
                                                                 clientX: box.left + 40, clientY: box.top + 8}));""")
            self.wait_for(page, "document.querySelector('.context-menu')")
            page.execute("[...document.querySelectorAll('.context-menu [role=menuitem]')]"
                         ".find((b) => b.textContent.includes('价格提醒')).click();")
            self.wait_for(page, "document.querySelector('.alert-form-price-input')")
            page.execute(TYPE_INTO, ".alert-form-price-input", f"{target:.2f}")
            self.wait_for(page, "!document.querySelector('.alert-form-submit').disabled")
            self.shot(page, "demo-alert-form")
            page.execute("document.querySelector('.alert-form-submit').click();")
            self.wait_for(page, "!document.querySelector('.alert-form-price-input')", timeout=10)
            rules = fake.get(f"/_fake/alerts?phone={DEMO_PHONE}")["rules"]
            self.assertEqual([(r["code"], r["condition"]) for r in rules],
                             [("000001", "above" if later[goal] > start else "below")])

            fake.demo_clock(goal)
            notify = harness.wait_until(lambda: notify_line(log), timeout=30, what="the alert's Notify call")
            self.assertIn('"Tavelund · 000001"', notify)
            self.assertNotEqual(fake.get(f"/_fake/alerts?phone={DEMO_PHONE}")["rules"][0]["status"], "enabled")
            self.wait_for(page, f"document.querySelector('[data-watchlist-row=\"sz:000001\"]').textContent"
                          f".includes('{later[goal]:.2f}')", timeout=10)
            self.shot(page, "demo-alert-fired")


if __name__ == "__main__":
    harness.main()
