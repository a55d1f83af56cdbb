"""Every view of the page in the real window, with the page's console on
standard error (TAVELUND_PAGE_CONSOLE=1), signed in to the demo: the sign-in
form, the watchlist in each skin, search, a stock's detail and an ETF's
panel, the price-alert form from a row's menu and from the alerts tab, the
AI tab with an answer, messages, settings, the update view and support.
None of them has anything refused by the page's content policy: the alert
form's scroll lock applies its styles (the body stops scrolling) under the
nonce of that load of the page, and a reload has a nonce of its own."""

import harness
import signed_in
from signed_in import TYPE_INTO

NONCE = "document.querySelector('meta[property=\"csp-nonce\"]')?.nonce ?? null"
FORM_OPEN = "document.querySelector('.alert-form-price-input') !== null"
FORM_GONE = "document.querySelector('.alert-form-modal') === null"
LOCKED = ("(() => { const b = document.body; return b.hasAttribute('data-scroll-locked') && "
          "getComputedStyle(b).overflow === 'hidden'; })()")


def refusals(output: str) -> list:
    """The page console's lines about anything its content policy refused."""
    return [line for line in output.splitlines()
            if "Refused to" in line or "Content Security Policy" in line or "Content-Security-Policy" in line]


class PageConsoleTest(harness.TestCase):

    def click_text(self, page, selector: str, text: str) -> None:
        found = page.execute("const el = [...document.querySelectorAll(arguments[0])]"
                             ".find((e) => e.textContent.trim() === arguments[1]);"
                             "if (el) el.click(); return !!el;", selector, text)
        self.assertTrue(found, f"no {selector} reads {text!r}")

    def rail(self, page, label: str) -> None:
        page.execute("document.querySelector(`.icon-rail-item[aria-label=\"${arguments[0]}\"]`).click();", label)
        page.wait_for("document.querySelector('.app-view-shell')?.classList.contains('app-view-idle')")

    def frames(self, page) -> None:
        page.execute("return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));")

    def open_row_menu_item(self, page, row: str, item: str) -> None:
        signed_in.open_row_menu(page, row)
        page.execute("[...document.querySelectorAll('.context-menu [role=menuitem]')]"
                     ".find((b) => b.textContent.includes(arguments[0])).click();", item)

    def assert_form_locks_the_body(self, page, where: str) -> None:
        page.wait_for(FORM_OPEN)
        harness.wait_until(lambda: page.execute(f"return {LOCKED};") or refusals(page.session.output()),
                           timeout=10, what=f"the body locked by the alert form from {where}, or a refusal")
        self.assertEqual(refusals(page.session.output()), [], f"with the alert form from {where} open")
        self.assertTrue(page.execute(f"return {LOCKED};"), f"the alert form from {where} did not lock the body")

    def test_no_view_has_anything_refused_by_the_page_policy(self):
        fake = signed_in.FakeServices(demo=True, flags={"features.priceAlert.enabled": True})
        self.addCleanup(fake.close)
        fake.post("/_fake/ai", {"delta_delay_ms": 5})
        with self.desktop.driver(settings=fake.settings, app_env={"TAVELUND_PAGE_CONSOLE": "1"}) as page:
            page.invoke("plugin:window|set_size", {"width": 520, "height": 640, "unit": "logical"})
            page.wait_for("window.innerWidth === 520 && window.innerHeight === 640")
            first_nonce = page.execute(f"return {NONCE};")
            # The console does reach standard error: a sweep that sees none of it proves nothing.
            page.execute("console.log('[e2e] console shown');")
            harness.wait_until(lambda: "[e2e] console shown" in page.session.output(), what="the page's console line")

            # Sign-in, then the watchlist in every skin and back.
            signed_in.sign_in(page)
            page.wait_for("document.querySelectorAll('[data-watchlist-row] .quote-shimmer').length === 0", timeout=30)
            for label, view in (("记事本", ".notebook-skin"), ("Excel", ".excel-skin"), ("Python", ".python-skin"),
                                ("默认列表", "[data-watchlist-row]")):
                page.execute("document.querySelector('.nav-icon-btn[title=\"皮肤\"]').click();")
                page.wait_for("document.querySelector('.skin-picker')")
                page.execute("document.querySelector(`.skin-picker-item[aria-label=\"${arguments[0]}\"]`).click();",
                             label)
                page.wait_for(f"document.querySelector('{view}') && !document.querySelector('.skin-picker')")
                self.frames(page)

            # Search, adding an ETF; a stock's detail, then the ETF's panel.
            page.execute("document.querySelector('.nav-search').click();")
            page.wait_for("document.querySelector('.search-input')")
            page.execute(TYPE_INTO, ".search-input", "510300")
            page.wait_for("document.querySelector('.search-result-row .search-add-btn')", timeout=20)
            page.execute("document.querySelector('.search-result-row .search-add-btn').click();")
            page.execute("document.querySelector('.search-close-btn').click();")
            page.wait_for("!document.querySelector('.search-panel') && "
                          "document.querySelector('[data-watchlist-row=\"sh:510300\"]')")
            for row, ready in (("sh:600519", ".kline-period"), ("sh:510300", "section.stock-detail-etf:not(.is-status)")):
                page.execute(f"document.querySelector('[data-watchlist-row=\"{row}\"]').click();")
                page.wait_for(f"document.querySelector('{ready}') && !document.querySelector('.stock-detail-skeleton')",
                              timeout=30)
                self.frames(page)
                page.execute("document.querySelector('.stock-detail-back').click();")
                page.wait_for("!document.querySelector('.motion-layer-detail .stock-detail')", timeout=10)

            # The alert form from a row's menu: its scroll lock holds the body.
            page.wait_for("!document.querySelector('[data-watchlist-row=\"sh:600519\"] .quote-shimmer')", timeout=20)
            self.open_row_menu_item(page, "sh:600519", "价格提醒")
            self.assert_form_locks_the_body(page, "a row's menu")
            self.frames(page)
            signed_in.crop_to_window(self.desktop, page.screenshot("page-console-alert-form"), page)
            page.execute("document.querySelector('.alert-form-close').click();")
            page.wait_for(FORM_GONE)
            page.wait_for("!document.body.hasAttribute('data-scroll-locked')")

            # The alerts tab, and the form from its picker.
            self.rail(page, "预警")
            page.wait_for("document.querySelector('.alerts-picker-toggle') && !document.querySelector('.alerts-state')")
            page.execute("document.querySelector('.alerts-picker-toggle').click();")
            page.wait_for("document.querySelector('.alerts-picker-option:not(:disabled)')", timeout=20)
            page.execute("document.querySelector('.alerts-picker-option:not(:disabled)').click();")
            self.assert_form_locks_the_body(page, "the alerts tab")
            page.execute("document.querySelector('.alert-form-close').click();")
            page.wait_for(FORM_GONE)

            # The AI tab: its notice, then an answer.
            self.rail(page, "AI 助手")
            page.wait_for("document.querySelector('.ai-disclaimer-dialog')")
            self.click_text(page, ".ai-disclaimer-dialog button", "我知道了")
            page.wait_for("!document.querySelector('.ai-disclaimer-dialog')")
            page.wait_for("!document.querySelector('.ai-composer textarea').disabled", timeout=30)
            page.execute(TYPE_INTO, ".ai-composer textarea", "今天大盘怎么样")
            page.wait_for("document.querySelector('.ai-send.is-ready')")
            page.execute("document.querySelector('.ai-send.is-ready').click();")
            page.wait_for("[...document.querySelectorAll('.ai-message-assistant')].pop()?.dataset.status === 'done'",
                          timeout=60)
            self.frames(page)

            # "我的": settings, messages, the update view and support.
            self.rail(page, "我的")
            page.wait_for("document.querySelector('.user-panel-footer')")
            self.click_text(page, ".user-form-row .user-form-label", "消息中心")
            page.wait_for("document.querySelectorAll('.message-card').length > 0", timeout=10)
            self.frames(page)
            page.execute("document.querySelector('.user-panel-back').click();")
            page.wait_for("!document.querySelector('.message-card')")
            self.click_text(page, ".user-form-row .user-form-label", "检查更新")
            page.wait_for("document.querySelector('.update-toast, .app-toast')", timeout=20)
            self.frames(page)
            self.rail(page, "我的")
            page.wait_for("document.querySelector('.user-panel-footer')")
            self.click_text(page, ".user-form-row", "联系客服")
            page.wait_for("document.querySelector('.support-qr-image')?.complete || "
                          "document.querySelector('.support-qr-error')", timeout=20)
            self.frames(page)
            page.execute("document.querySelector('.support-qr-overlay').click();")
            page.wait_for("!document.querySelector('.support-qr-modal')")

            # Another load of the page has a nonce of its own, which its form's lock uses.
            page.reload()
            second_nonce = page.execute(f"return {NONCE};")
            self.assertNotIn(first_nonce, (None, "", "TAVELUND-PAGE-NONCE"))
            self.assertNotIn(second_nonce, (None, "", "TAVELUND-PAGE-NONCE", first_nonce))
            self.rail(page, "行情")
            page.wait_for("document.querySelector('[data-watchlist-row=\"sh:600519\"]') && "
                          "!document.querySelector('[data-watchlist-row=\"sh:600519\"] .quote-shimmer')", timeout=30)
            self.open_row_menu_item(page, "sh:600519", "价格提醒")
            self.assert_form_locks_the_body(page, "a row's menu after a reload")

            self.assertEqual(refusals(page.session.output()), [])


if __name__ == "__main__":
    harness.main()
