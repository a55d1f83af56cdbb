"""Alert notifications on the real notification service: a triggered alert's
notification carries the "default" action; clicking it queues the stock for
the page and brings the main window back; a click signal from anyone but the
service, or for a notification the app never showed, changes nothing.
Signed in, a rule that a live quote meets notifies, and the click opens the
stock's detail in the window, after which the page has acknowledged the
intent."""

import os
import subprocess
import time

import harness
import signed_in

PATH = "/org/freedesktop/Notifications"
IFACE = "org.freedesktop.Notifications"

# What the price-alert service sends for an "above 1700" rule on 600519.
ALERT = {
    "title": "Tavelund · 600519",
    "body": "600519 现价 1701.00 已涨到 1700.00",
    "focusOnClick": True,
    "navigation": {
        "ownerUserId": "u-demo",
        "code": "600519",
        "name": "贵州茅台",
        "market": "sh",
        "price": 1701,
        "changePercent": 1.25,
        "triggeredAt": "2024-05-06T02:00:00.000Z",
    },
}


def notify_line(log: str) -> str:
    return next(iter(harness.notify_lines(log)), "")


class AlertNotificationTest(harness.TestCase):

    def run_gdbus(self, *args: str) -> None:
        subprocess.run(["gdbus", *args], env=self.desktop.env(), check=True, capture_output=True, timeout=10)

    def service_clicks(self, notification_id: int) -> None:
        """The click as the notification service reports it (from its own name)."""
        self.run_gdbus("call", "--session", "--dest", IFACE, "--object-path", PATH, "--method",
                       "org.freedesktop.DBus.Mock.EmitSignal", IFACE, "ActionInvoked", "us",
                       f"[<uint32 {notification_id}>, <'default'>]")

    def stranger_clicks(self, notification_id: int) -> None:
        """The same signal sent by another client of the bus."""
        self.run_gdbus("emit", "--session", "--object-path", PATH, "--signal", IFACE + ".ActionInvoked",
                       f"uint32 {notification_id}", "'default'")

    def main_window_viewable(self) -> bool:
        return any(w["width"] > 200 for w in self.desktop.viewable_windows())

    def test_a_clicked_alert_queues_its_stock_and_brings_the_window_back(self):
        log = self.start_notification_service()
        with self.desktop.driver() as page:
            page.wait_for("document.querySelector('#root')?.childElementCount > 0")
            harness.wait_until(self.main_window_viewable, what="the main window")

            self.assertIsNone(page.invoke("send_alert_notification", ALERT))
            notify = harness.wait_until(lambda: notify_line(log), what="the Notify call")
            self.assertIn('"Tavelund · 600519"', notify)
            self.assertRegex(notify, r'\["default", "[^"]+"\]')
            # The mock numbers its notifications from 1.
            shown_id = 1

            # Clicks the service did not send, or for ids the app never
            # showed, change nothing.
            page.invoke("plugin:window|hide")
            harness.wait_until(lambda: not self.main_window_viewable(), what="the hidden main window")
            self.stranger_clicks(shown_id)
            self.service_clicks(shown_id + 41)
            # Give both a fair chance to be (wrongly) handled.
            page.execute_async("const done = arguments[0]; setTimeout(() => done(true), 700);")
            self.assertEqual(page.invoke("list_pending_notification_navigations"), [])
            self.assertFalse(self.main_window_viewable())

            self.service_clicks(shown_id)
            harness.wait_until(self.main_window_viewable, what="the main window brought back")
            pending = harness.wait_until(lambda: page.invoke("list_pending_notification_navigations"),
                                         what="the queued intent")
            self.assertEqual(len(pending), 1)
            intent = pending[0]
            self.assertRegex(intent["notificationId"], r"^tavelund-alert-\d+-\d+-\d+$")
            self.assertEqual({k: v for k, v in intent.items() if k != "notificationId"}, ALERT["navigation"])
            page.screenshot("e2e-alerts-after-click")

            # The page acknowledges the intent once it has opened it.
            self.assertIsNone(page.invoke("ack_pending_notification_navigation",
                                          {"notificationId": intent["notificationId"]}))
            self.assertEqual(page.invoke("list_pending_notification_navigations"), [])

    def test_a_notification_that_cannot_be_shown_is_one_line_and_the_command_still_answers(self):
        # No notification service on this bus.
        with self.desktop.driver() as page:
            page.wait_for("window.__TAVELUND_SHELL__ !== undefined")
            self.assertIsNone(page.invoke("send_alert_notification", ALERT))
            refused = page.raw_invoke("send_alert_notification", {**ALERT, "focusOnClick": False})
            self.assertEqual(refused, {"ok": False, "error": "notification navigation requires focusOnClick"})
            harness.wait_until(lambda: "[notification] show failed" in page.session.output(),
                               what="the failure line")
            lines = [l for l in page.session.output().splitlines() if l.startswith("[notification] show failed")]
            self.assertEqual(len(lines), 1, lines)

    def test_signed_in_a_triggered_alert_notifies_and_its_click_opens_the_detail(self):
        log = self.start_notification_service()
        fake = signed_in.FakeServices(demo=True, flags={"features.priceAlert.enabled": True})
        self.addCleanup(fake.close)
        # The generated quote of 600519 is far above 10.
        fake.post("/_fake/alerts", {"code": "600519", "condition": "above", "target_price": 10})
        with self.desktop.driver(settings=fake.settings) as page:
            # Quotes are checked against rules only during the A-share session:
            # the page's clock is set to a weekday morning in Shanghai.
            page.execute("const real = Date.now.bind(Date); const offset = arguments[0] - real();"
                         "Date.now = () => real() + offset;", 1797386400000)
            signed_in.sign_in(page)
            notify = harness.wait_until(lambda: notify_line(log), timeout=30, what="the alert's Notify call")
            self.assertIn('"Tavelund · 600519"', notify)
            self.assertRegex(notify, r'\["default", "[^"]+"\]')
            rule = fake.get(f"/_fake/alerts?phone={signed_in.DEMO_PHONE}")["rules"][0]
            self.assertNotEqual(rule["status"], "enabled")
            self.assertEqual(page.invoke("list_pending_notification_navigations"), [])

            self.service_clicks(1)
            page.wait_for("document.querySelector('.motion-layer-detail:not(.is-exiting) .stock-detail')", timeout=10)
            detail = page.execute("const d = document.querySelector('.motion-layer-detail .stock-detail');"
                                  "return [d.querySelector('.stock-detail-name')?.textContent,"
                                  " d.querySelector('.stock-detail-code')?.textContent];")
            self.assertEqual(detail, ["贵州茅台", "600519"])
            # Acknowledged once the detail is on screen with nothing over it.
            harness.wait_until(lambda: page.invoke("list_pending_notification_navigations") == [], timeout=15,
                               what="the acknowledged intent")
            time.sleep(0.3)
            signed_in.crop_to_window(self.desktop, page.screenshot("e2e-alerts-detail-from-notification"), page)


if __name__ == "__main__":
    harness.main()
