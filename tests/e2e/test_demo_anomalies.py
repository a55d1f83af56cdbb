"""The demo market's own anomalies in the real window: nothing is posted to
the fake's control routes, yet within the first hour of a session the AI
tab's 异动盯梢 feed shows the market's moves of the watched stocks (their
funds, limits and announcements) under their Chinese labels, and with 异动系统通知
on, the moves that arrive while the page runs are announced once."""

import re

import harness
import signed_in

# 2026-12-16, a Wednesday, in Shanghai: five minutes into the session, then an hour into it.
EARLY = 1797384900   # 09:35
HOUR_IN = 1797388200  # 10:30
PAGE_CLOCK = ("const real = Date.now.bind(Date); const offset = arguments[0] - real();"
              "Date.now = () => real() + offset;")
# The feed polls every minute; the page under test polls every second.
FAST_ANOMALY_POLL = """
const real = window.setInterval.bind(window);
window.setInterval = (fn, ms, ...rest) => real(fn, ms === 60000 ? 1000 : ms, ...rest);"""
LABELS = {"资金流入", "资金流出", "涨停", "跌停", "龙虎榜", "重要公告"}
WATCHED = {"600519": "贵州茅台", "000858": "五粮液", "601318": "中国平安"}


class DemoAnomaliesTest(harness.TestCase):

    def shot(self, page, name: str) -> None:
        # The screenshot waits two frames itself.
        signed_in.crop_to_window(self.desktop, page.screenshot(name), page)

    def click_text(self, page, selector: str, text: str) -> None:
        page.execute("[...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]))"
                     ".click();", selector, text)

    def test_the_first_hour_of_a_session_fills_the_feed_and_announces_its_moves(self):
        log = self.start_notification_service()
        fake = signed_in.FakeServices(demo=True)
        self.addCleanup(fake.close)
        fake.demo_clock(EARLY)
        with self.desktop.driver(settings=fake.settings) as page:
            page.execute(PAGE_CLOCK, EARLY * 1000)
            page.execute(FAST_ANOMALY_POLL)
            page.invoke("plugin:window|set_size", {"width": 520, "height": 640, "unit": "logical"})
            page.wait_for("window.innerWidth === 520 && window.innerHeight === 640")
            signed_in.sign_in(page)

            # 异动系统通知 on, in the user panel.
            page.execute("document.querySelector('.icon-rail-item[aria-label=\"我的\"]').click();")
            # The signed-in rows come after the panel itself (its footer shows first).
            page.wait_for("[...document.querySelectorAll('.user-form-row')]"
                          ".some((e) => e.textContent.includes('异动系统通知'))")
            self.click_text(page, ".user-form-row", "异动系统通知")
            page.wait_for("JSON.parse(localStorage.getItem('tavelund_settings')).anomalyNotificationsEnabled === true")

            # Five minutes into the session nothing has moved yet: the AI tab shows no feed.
            page.execute("document.querySelector('.icon-rail-item[aria-label=\"AI 助手\"]').click();")
            page.wait_for("document.querySelector('.ai-disclaimer-dialog')")
            self.click_text(page, ".ai-disclaimer-dialog button", "我知道了")
            page.wait_for("!document.querySelector('.ai-disclaimer-dialog')")
            polled = len(fake.get("/_fake/requests?path=/anomaly/alerts")["requests"])
            harness.wait_until(lambda: len(fake.get("/_fake/requests?path=/anomaly/alerts")["requests"]) > polled + 1,
                               what="two polls of the feed at 09:35")
            self.assertIsNone(page.execute("return document.querySelector('.ai-anomaly-panel');"))

            # An hour in: each watched stock's funds have been told, and the next poll brings them.
            fake.demo_clock(HOUR_IN)
            page.execute(PAGE_CLOCK, HOUR_IN * 1000)
            page.wait_for("document.querySelector('.ai-anomaly-heading')?.textContent.startsWith('异动盯梢 · ')",
                          timeout=30)
            notify = harness.wait_until(lambda: harness.notify_lines(log), what="the feed's Notify call")
            self.assertEqual(len(notify), 1, notify)
            self.assertRegex(notify[0], r'"Tavelund · (600519|000858|601318) 异动"')
            self.assertRegex(notify[0], r"（另有 \d+ 条）")

            page.execute("document.querySelector('.ai-anomaly-heading').click();")
            page.wait_for("document.querySelector('.ai-anomaly-type')")
            items = page.execute("return [...document.querySelectorAll('.ai-anomaly-list li')].map((li) => ["
                                 "li.querySelector('.ai-anomaly-type').textContent,"
                                 "li.querySelector('time').textContent, li.querySelector('p').textContent]);")
            self.assertGreaterEqual(len(items), len(WATCHED), items)
            for label, at, summary in items:
                self.assertIn(label, LABELS, items)
                self.assertRegex(at, r"^12-16 (09:[3-5]\d|10:[0-2]\d)$", items)
                self.assertIn(summary.split(" ", 1)[0], WATCHED.values(), items)
            funds = [summary.split(" ", 1)[0] for label, _, summary in items if label in ("资金流入", "资金流出")]
            self.assertEqual(sorted(funds), sorted(WATCHED.values()), items)
            self.assertTrue(all(re.search(r"（[+-]\d+\.\d\d%）$", summary) for label, _, summary in items
                                if label in ("资金流入", "资金流出")), items)
            page.wait_for("!document.querySelector('.ai-anomaly-panel .ai-unread-dot')", timeout=30)
            self.shot(page, "demo-ai-anomaly-own-moves")

            # Read, they stay read and are announced no more at the next polls.
            polled = len(fake.get("/_fake/requests?path=/anomaly/alerts")["requests"])
            harness.wait_until(lambda: len(fake.get("/_fake/requests?path=/anomaly/alerts")["requests"]) > polled + 1,
                               what="two more polls")
            self.assertEqual(len(harness.notify_lines(log)), 1)


if __name__ == "__main__":
    harness.main()
