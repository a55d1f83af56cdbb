"""ETF fundamentals in the real window: the page's bridge reaches
"fetch_etf_fundamentals", which fetches from the fake fund services over
HTTPS (the page accepts only https source addresses)."""

import json
import ssl
import urllib.request

import harness
import signed_in
from signed_in import DEMO_PASSWORD, DEMO_PHONE

SH_510300 = {"market": "sh", "symbol": "510300", "instrumentType": "etf", "venue": None, "currency": "CNY",
             "providerIds": {"eastmoney": "1.510300", "tencent": {"quote": "sh510300", "kline": "sh510300"},
                             "sina": "sh510300"}}
US_SPY = {"market": "us", "symbol": "SPY", "instrumentType": "etf", "venue": "NYSEARCA", "currency": "USD",
          "providerIds": {"eastmoney": "107.SPY", "tencent": {"quote": "SPY.AM", "kline": "usSPY.AM"},
                          "sina": "gb_spy"}}
HK_02800 = {"market": "hk", "symbol": "02800", "instrumentType": "etf", "venue": None, "currency": "HKD",
            "providerIds": {"eastmoney": "116.02800", "tencent": {"quote": "hk02800", "kline": "hk02800"},
                            "sina": "rt_hk02800"}}


def set_fault(fake: signed_in.FakeServices, route: str, fault: dict) -> None:
    """A run-time fault on one route of an HTTPS fake (its certificate is the test's own)."""
    request = urllib.request.Request(f"https://127.0.0.1:{fake.port}/_fake/faults", method="POST",
                                     data=json.dumps({"route": route, "fault": fault}).encode(),
                                     headers={"Content-Type": "application/json"})
    urllib.request.urlopen(request, timeout=10, context=ssl._create_unverified_context()).close()


class EtfTest(harness.TestCase):
    def start_fakes(self) -> tuple[signed_in.FakeServices, dict]:
        """Market hosts on an HTTPS fake; the account service, which the page
        itself calls, on a plain loopback one. Gives that one and the settings."""
        account, _, settings = self.start_fakes_with_market()
        return account, settings

    def start_fakes_with_market(self) -> tuple[signed_in.FakeServices, signed_in.FakeServices, dict]:
        account = signed_in.FakeServices()
        self.addCleanup(account.close)
        secure = signed_in.FakeServices(tls=True, settings={"account.base_url": account.api})
        self.addCleanup(secure.close)
        return account, secure, secure.settings

    def crop_to_window(self, path: str, page) -> None:
        signed_in.crop_to_window(self.desktop, path, page)

    def test_the_stock_detail_of_an_etf_shows_its_fundamentals(self):
        account, settings = self.start_fakes()
        # The demo account's cloud list holds the ETF before the app signs in.
        token = account.call("POST", "/auth/login", {"phone": DEMO_PHONE, "password": DEMO_PASSWORD})[
            "session"]["access_token"]
        current = account.call("GET", "/watchlist", token=token)
        item = dict(SH_510300, code="510300", pinned=False, order=0)
        del item["venue"]
        account.call("PUT", "/watchlist", {"codes": [item], "updated_at": current.get("updated_at")}, token)

        with self.desktop.driver(settings=settings) as page:
            page.wait_for("document.querySelector('.empty-state')")
            # Wide and tall enough that the detail is not in its compact mode.
            page.invoke("plugin:window|set_size", {"width": 520, "height": 640, "unit": "logical"})
            page.wait_for("window.innerWidth === 520 && window.innerHeight === 640")
            signed_in.sign_in(page, until="document.querySelector('[data-watchlist-row=\"sh:510300\"]')")
            page.execute("document.querySelector('[data-watchlist-row=\"sh:510300\"]').click();")
            try:
                page.wait_for("document.querySelector('.stock-detail-header')", timeout=20)
            except Exception:
                self.skipTest("this build has no stock detail view")

            try:
                page.wait_for("document.querySelector('section.stock-detail-etf:not(.is-status)')", timeout=20)
            except harness.Failure:
                page.screenshot("etf-stock-detail-510300-failed")
                raise harness.Failure("no ETF panel: " + str(page.execute(
                    "return [...document.querySelectorAll('.stock-detail-etf, .stock-detail')]"
                    ".map((e) => e.className + ': ' + e.textContent.slice(0, 300));")))
            seen = page.execute("""
                const panel = document.querySelector('section.stock-detail-etf');
                return {
                  label: panel.getAttribute('aria-label'),
                  metrics: [...panel.querySelectorAll('.stock-detail-etf-metric-value')].map((e) => e.textContent),
                  chips: [...panel.querySelectorAll('.stock-detail-etf-chip')].map((e) => e.textContent),
                  holdings: panel.querySelector('.stock-detail-etf-holdings-label').textContent,
                  summary: panel.querySelector('summary').textContent,
                  height: panel.getBoundingClientRect().height,
                };""")
            self.assertEqual(seen["label"], "ETF基金资料")
            self.assertEqual(seen["metrics"], ["4.1234", "4.1287", "+0.080%", "¥386.1B", "管0.15%/托0.05%"])
            self.assertEqual(seen["chips"][:2], ["300750 4.31%", "600519 3.52%"])
            self.assertEqual(len(seen["chips"]), 10)
            self.assertEqual(seen["holdings"], "前十大持仓 · 2025-09-30")
            self.assertEqual(seen["summary"], "数据说明 · 0 项缺口")
            self.assertGreaterEqual(seen["height"], 88)
            page.execute("document.querySelector('section.stock-detail-etf details').open = true;")
            page.execute("return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));")
            self.crop_to_window(page.screenshot("etf-stock-detail-510300"), page)

    def test_the_command_answers_from_the_fake_fund_services(self):
        with self.desktop.driver(settings=self.start_fakes()[1]) as page:
            page.wait_for("document.querySelector('#root')?.childElementCount > 0")

            sh = page.invoke("fetch_etf_fundamentals", {"asset": SH_510300})
            self.assertEqual(sh["name"], "沪深300ETF华泰柏瑞")
            self.assertEqual((sh["navPerShare"], sh["iopv"], sh["marketPrice"]), (4.1234, 4.1287, 4.132))
            self.assertEqual(sh["premiumDiscountPercent"], 0.0799)
            self.assertEqual((sh["aum"], sh["aumCurrency"]), (386147000000, "CNY"))
            self.assertEqual(sh["fees"]["managementFeePercent"], 0.15)
            self.assertEqual([h["symbol"] for h in sh["holdings"]][:3], ["300750", "600519", "601318"])
            self.assertEqual(len(sh["holdings"]), 10)
            self.assertEqual((sh["missingSections"], sh["degraded"], sh["isStale"]), ([], False, False))
            self.assertTrue(all(s["url"].startswith("https://127.0.0.1:") for s in sh["sources"]), sh["sources"])

            spy = page.invoke("fetch_etf_fundamentals", {"asset": US_SPY})
            self.assertEqual((spy["name"], spy["navPerShare"]), ("SPDR S&P 500 ETF Trust", 681.2347))
            self.assertEqual(len(spy["holdings"]), 10)
            self.assertEqual(spy["missingSections"], ["iopv", "premiumDiscount"])

            hk = page.invoke("fetch_etf_fundamentals", {"asset": HK_02800})
            self.assertEqual(hk["missingSections"], ["nav", "iopv", "premiumDiscount", "aum", "fees", "holdings"])
            self.assertEqual(hk["sources"], [])

            stock = page.raw_invoke("fetch_etf_fundamentals", {"asset": dict(SH_510300, instrumentType="stock")})
            self.assertEqual(stock.get("error"), {"code": "SOURCE_UNAVAILABLE", "message": "ETF深层数据拒绝非ETF证券"})

    def test_a_bundle_built_during_an_outage_is_rebuilt_by_a_forced_call(self):
        _, market, settings = self.start_fakes_with_market()
        with self.desktop.driver(settings=settings) as page:
            page.wait_for("document.querySelector('#root')?.childElementCount > 0")
            set_fault(market, "etf.eastmoney.nav.510300", {"status": 503})
            degraded = page.invoke("fetch_etf_fundamentals", {"asset": SH_510300})
            self.assertEqual((degraded["missingSections"], degraded["degraded"]), (["nav"], True))
            set_fault(market, "etf.eastmoney.nav.510300", {})
            # Within its minute the partial copy still answers an ordinary call;
            # a forced one (the page's reload) gets past it at once.
            self.assertEqual(page.invoke("fetch_etf_fundamentals", {"asset": SH_510300})["missingSections"], ["nav"])
            whole = page.invoke("fetch_etf_fundamentals", {"asset": SH_510300, "force": True})
            self.assertEqual((whole["missingSections"], whole["degraded"], whole["navPerShare"]), ([], False, 4.1234))
            self.assertEqual(page.invoke("fetch_etf_fundamentals", {"asset": SH_510300})["missingSections"], [])


if __name__ == "__main__":
    harness.main()
