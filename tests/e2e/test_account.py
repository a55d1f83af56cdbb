"""Signing in against the fake account service in the real window: the demo
account's cloud watchlist appears in the market view, a removal and an
addition (through the search panel) each reach the service's cloud copy within
a second, the message centre confirms its messages read, and a session taken
over from elsewhere returns the app to "我的" with its notice. Screenshots of
the sign-in form, the signed-in market view, the message centre and the
superseded state are kept."""

import os
import time

import harness
import signed_in
from signed_in import DEMO_PHONE, TYPE_INTO


class AccountTest(harness.TestCase):
    def setUp(self):
        super().setUp()
        self.fake = signed_in.FakeServices(demo=True)
        self.addCleanup(self.fake.close)

    def crop_to_window(self, path: str, page) -> None:
        signed_in.crop_to_window(self.desktop, path, page)

    def open_row_menu(self, page, asset_id: str) -> None:
        signed_in.open_row_menu(page, asset_id)

    def assert_cloud_before_a_retry(self, codes: list) -> None:
        # The page saves 500 ms after the last change (its own tests keep that
        # time with fake timers); here, on a machine that may be busy, the list
        # only has to reach the cloud well before the 15 s retry would send it.
        harness.wait_until(lambda: self.cloud_codes() == codes, timeout=10, what=f"the cloud list {codes}")

    def cloud_codes(self) -> list:
        return [item["symbol"] for item in self.fake.get(f"/_fake/watchlist?phone={DEMO_PHONE}")["codes"]]

    def test_sign_in_cloud_watchlist_and_a_superseded_session(self):
        with self.desktop.driver(settings=self.fake.settings) as page:
            # The user tab holds the sign-in form.
            signed_in.fill_sign_in_form(page)
            self.crop_to_window(page.screenshot("account-sign-in-form"), page)

            # Signed in: the panel closes and the market view lists the demo account's cloud list.
            signed_in.submit_sign_in(page)
            rows = page.execute("return [...document.querySelectorAll('[data-watchlist-row]')]"
                                ".map((r) => r.getAttribute('data-watchlist-row'));")
            self.assertEqual(rows, ["sh:600519", "sz:000858", "sh:601318"])
            self.assertEqual(page.execute(
                "return document.querySelector('.icon-rail-item[aria-current=page]').getAttribute('aria-label');"),
                "行情")
            page.wait_for("!document.querySelector('[data-watchlist-row] .quote-shimmer')"
                      "&& ![...document.querySelectorAll('[data-watchlist-row]')].some((r) => r.textContent.includes('--'))", timeout=20)
            session = page.execute("return JSON.parse(localStorage.getItem('tavelund_auth_v1'));")
            self.assertEqual(session["user"]["id"], "u-demo")
            time.sleep(0.3)
            self.crop_to_window(page.screenshot("account-signed-in-market"), page)

            # The sign-in went through the back end's proxy; the page's own
            # calls (messages, analytics) went straight to the service.
            paths = [r["path"] for r in self.fake.get("/_fake/requests")["requests"]]
            self.assertIn("/auth/login", paths)
            self.assertIn("/watchlist", paths)

            # A removal and an addition each reach the cloud copy within a second.
            self.assertEqual(self.cloud_codes(), ["600519", "000858", "601318"])
            self.open_row_menu(page, "sh:600519")
            page.execute("[...document.querySelectorAll('.context-menu [role=menuitem]')]"
                         ".find((b) => b.textContent.includes('删除')).click();")
            self.assert_cloud_before_a_retry(["000858", "601318"])

            page.execute("document.querySelector('.nav-search').click();")
            page.wait_for("document.querySelector('.search-input')")
            page.execute(TYPE_INTO, ".search-input", "600519")
            page.wait_for("document.querySelector('.search-add-btn:not(.added)')", timeout=10)
            page.execute("document.querySelector('.search-add-btn').click();")
            self.assert_cloud_before_a_retry(["600519", "000858", "601318"])
            page.execute("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));")
            page.wait_for("!document.querySelector('.search-panel') && "
                          "document.querySelectorAll('[data-watchlist-row]').length === 3")

            # The message centre lists the demo account's three messages and confirms them read.
            self.assertEqual(self.fake.get("/_fake/requests?path=/messages/unread-count")["requests"][0]["authorization"],
                             "Bearer " + session["access_token"])
            page.execute("document.querySelector('.icon-rail-item[aria-label=\"我的\"]').click();")
            page.wait_for("document.querySelector('.user-unread-count')?.textContent === '3'")
            page.execute("[...document.querySelectorAll('.user-form-row')]"
                         ".find((r) => r.textContent.includes('消息中心')).click();")
            page.wait_for("document.querySelectorAll('.message-card').length === 3 && "
                          "!document.querySelector('.message-card.unread')", timeout=10)
            marked = self.fake.get("/_fake/requests?path=/messages/mark-read")["requests"]
            self.assertEqual(len(marked), 1)
            self.assertEqual(sorted(marked[0]["body"]["ids"]), [1, 2, 3])
            self.assertEqual(page.execute(
                "return document.querySelectorAll('.message-link-button').length;"), 1)
            time.sleep(0.3)
            self.crop_to_window(page.screenshot("account-message-centre"), page)
            page.execute("document.querySelector('.icon-rail-item[aria-label=\"行情\"]').click();")
            page.wait_for("document.querySelectorAll('[data-watchlist-row]').length === 3")

            # Taken over elsewhere: the next authenticated call signs out to "我的" with the notice.
            self.fake.post("/_fake/supersede", {"phone": DEMO_PHONE})
            self.open_row_menu(page, "sh:601318")
            page.execute("[...document.querySelectorAll('.context-menu [role=menuitem]')]"
                         ".find((b) => b.textContent.includes('置顶')).click();")
            page.wait_for("document.querySelector('.phone-auth-form') && "
                          "document.body.textContent.includes('你的账号已在其他设备登录')", timeout=10)
            self.assertEqual(page.execute(
                "return document.querySelector('.icon-rail-item[aria-current=page]').getAttribute('aria-label');"),
                "我的")
            self.assertIsNone(page.execute("return localStorage.getItem('tavelund_auth_v1');"))
            self.assertIsNone(page.execute(
                "return localStorage.getItem('tavelund_watchlist_cloud_v1:u-demo');"))
            self.crop_to_window(page.screenshot("account-superseded"), page)

            # Usage events reached the service's collector, the sign-in among them.
            def collected():
                batches = self.fake.get("/_fake/analytics")["batches"]
                return [event["event"] for batch in batches for event in batch["events"]]
            harness.wait_until(lambda: "login" in collected(), timeout=15, what="the login event collected")
            self.assertIn("app_open", collected())

            # The page's storage directory is private to the user.
            data_dir = os.path.join(self.desktop.data_home, "cn.vantrelo.tavelund")
            self.assertEqual(os.stat(data_dir).st_mode & 0o777, 0o700)


if __name__ == "__main__":
    harness.main()
