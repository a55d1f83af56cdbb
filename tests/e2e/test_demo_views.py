"""Views of the demo market that need more than quotes, in the real window:
the support QR from the demo's update host (over the demo's own
certificate), the AI's deep analysis of 000001 carrying the app's own
financial reports, and a question on its results, fund flows and the
dragon-tiger list carrying those; the anomaly feed's items (the market's
own moves) under their Chinese labels; and the minute chart during a minute under way, whose last
bar is not stamped after the market's moment."""

import json

import harness
import signed_in
from signed_in import TYPE_INTO

# 2026-12-16, a Wednesday, 10:30:20 in Shanghai: twenty seconds into a minute.
UNDER_WAY = 1797388200 + 20
PAGE_CLOCK = ("const real = Date.now.bind(Date); const offset = arguments[0] - real();"
              "Date.now = () => real() + offset;")
SZ_000001 = {"market": "sz", "symbol": "000001", "instrumentType": "stock", "venue": None, "currency": "CNY",
             "providerIds": {"eastmoney": "0.000001", "tencent": {"quote": "sz000001", "kline": "sz000001"},
                             "sina": "sz000001"}}


class DemoViewsTest(harness.TestCase):

    def shot(self, page, name: str) -> None:
        page.execute("return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));")
        signed_in.crop_to_window(self.desktop, page.screenshot(name), page)

    def click_text(self, page, selector: str, text: str) -> None:
        """Clicks the element of `selector` whose text is `text`, once the page has drawn it."""
        found = "[...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1])"
        harness.wait_until(lambda: page.execute(f"return !!{found};", selector, text), timeout=60,
                           what=f"{selector} reading {text}")
        page.execute(f"{found}.click();", selector, text)

    def ask(self, page, question: str) -> dict:
        """Sends a question and answers the body the service got for it."""
        asked = len(self.fake.get("/_fake/requests?path=/ai/chat")["requests"])
        page.wait_for("!document.querySelector('.ai-composer textarea').disabled", timeout=30)
        page.execute(TYPE_INTO, ".ai-composer textarea", question)
        page.wait_for("document.querySelector('.ai-send.is-ready')")
        page.execute("document.querySelector('.ai-send.is-ready').click();")
        return harness.wait_until(lambda: self.fake.get("/_fake/requests?path=/ai/chat")["requests"][asked:],
                                  timeout=60, what="the question at the service")[0]["body"]

    def test_the_support_qr_the_ai_market_data_the_anomaly_labels_and_the_minute_under_way(self):
        self.fake = signed_in.FakeServices(demo=True)
        self.addCleanup(self.fake.close)
        self.fake.demo_clock(UNDER_WAY)
        self.fake.post("/_fake/ai", {"delta_delay_ms": 5})
        with self.desktop.driver(settings=self.fake.settings) as page:
            page.execute(PAGE_CLOCK, UNDER_WAY * 1000)
            page.invoke("plugin:window|set_size", {"width": 520, "height": 640, "unit": "logical"})
            page.wait_for("window.innerWidth === 520 && window.innerHeight === 640")
            signed_in.sign_in(page)

            # The support QR: the demo update host's image, over the demo's certificate.
            page.execute("document.querySelector('.icon-rail-item[aria-label=\"我的\"]').click();")
            # The panel's footer is drawn in every state of the panel; 联系客服 once the user is loaded.
            self.click_text(page, ".user-form-row", "联系客服")
            page.wait_for("document.querySelector('.support-qr-image')?.complete || "
                          "document.querySelector('.support-qr-error')", timeout=20)
            image = page.execute("const i = document.querySelector('.support-qr-image');"
                                 "return i && {src: i.src, width: i.naturalWidth};")
            self.assertIsNotNone(image, "the modal says the image failed to load")
            self.assertEqual(image["src"], self.fake.settings["updater.host"] + "/releases/support-qr.png")
            self.assertEqual(image["width"], 444)
            self.shot(page, "demo-support-qr")
            page.execute("document.querySelector('.support-qr-overlay').click();")
            page.wait_for("!document.querySelector('.support-qr-modal')")

            # The AI tab: the anomaly feed under its label, then questions carrying the app's data.
            page.execute("document.querySelector('.icon-rail-item[aria-label=\"AI 助手\"]').click();")
            page.wait_for("document.querySelector('.ai-disclaimer-dialog')")
            self.click_text(page, ".ai-disclaimer-dialog button", "我知道了")
            page.wait_for("!document.querySelector('.ai-disclaimer-dialog')")
            page.wait_for("document.querySelector('.ai-anomaly-heading')", timeout=20)
            if page.execute("return document.querySelector('.ai-anomaly-heading').getAttribute('aria-expanded');") != "true":
                page.execute("document.querySelector('.ai-anomaly-heading').click();")
            page.wait_for("document.querySelector('.ai-anomaly-type')", timeout=20)
            # The market's own moves of the watched stocks, none posted: each stock's funds at least.
            labels = page.execute("return [...document.querySelectorAll('.ai-anomaly-type')].map((e) => e.textContent);")
            self.assertLessEqual(set(labels), {"资金流入", "资金流出", "涨停", "跌停", "龙虎榜", "重要公告"}, labels)
            self.assertEqual(len([label for label in labels if label.startswith("资金")]), 3, labels)
            self.shot(page, "demo-ai-anomaly-feed")

            body = self.ask(page, "深度分析 000001")
            bundles = body.get("market_data", [])
            self.assertEqual([(b["kind"], b["code"], b["market"]) for b in bundles], [("deepFinancials", "000001", "sz")])
            self.assertEqual(len(bundles[0]["periods"]), 12)
            self.assertEqual(bundles[0]["name"], "平安银行")
            page.wait_for("document.querySelector('.deep-analysis-card')", timeout=60)
            card = page.execute("return document.querySelector('.deep-analysis-card').textContent;")
            self.assertIn("平安银行", card)
            self.assertIn(bundles[0]["dataDate"], card)
            page.execute("document.querySelector('.deep-analysis-card').scrollIntoView({block: 'start'});")
            self.shot(page, "demo-ai-deep-analysis-000001")

            # Results and fund flows of 000001 (the dragon-tiger list of a stock that moved enough).
            body = self.ask(page, "000001 最近的财报和主力资金怎么样")
            kinds = {b["kind"]: b for b in body.get("market_data", [])}
            self.assertEqual(set(kinds), {"financials", "fund_flow"}, json.dumps(body, ensure_ascii=False)[:400])
            self.assertTrue(kinds["financials"]["records"] and kinds["fund_flow"]["records"])
            body = self.ask(page, "000858 上过龙虎榜吗")
            kinds = {b["kind"]: b for b in body.get("market_data", [])}
            self.assertEqual(set(kinds), {"dragon_tiger"})
            self.assertTrue(kinds["dragon_tiger"]["records"])
            page.wait_for("(() => { const a = [...document.querySelectorAll('.ai-message-assistant')].pop();"
                          " return a && a.dataset.status === 'done'; })()", timeout=60)
            self.shot(page, "demo-ai-market-data-answer")

            # The minute chart twenty seconds into a minute: its last bar is that moment, not the minute's end.
            minutes = page.invoke("fetch_asset_kline", {"asset": SZ_000001, "period": "minute"})
            self.assertEqual(minutes[-1]["ts"], UNDER_WAY * 1000)
            self.assertEqual(minutes[-1]["close"], self.fake.demo_quote("0.000001")["f2"])
            page.execute("document.querySelector('.icon-rail-item[aria-label=\"自选\"], .icon-rail-item').click();")
            page.wait_for("document.querySelector('[data-watchlist-row=\"sh:600519\"]')", timeout=20)
            page.execute("document.querySelector('[data-watchlist-row=\"sh:600519\"]').click();")
            page.wait_for("document.querySelector('.kline-period')", timeout=20)
            page.wait_for("!document.querySelector('.stock-detail-skeleton') && !document.querySelector('.stock-detail-loading')",
                          timeout=30)
            self.click_text(page, ".kline-period", "分")
            page.wait_for("document.querySelector('.kline-period.is-active')?.textContent === '分' && "
                          "!document.querySelector('.stock-detail-loading') && "
                          "!document.querySelector('.stock-detail-skeleton')", timeout=30)
            self.shot(page, "demo-minute-chart-under-way")


if __name__ == "__main__":
    harness.main()
