"""The app root in the real window, signed out: the icon rail, the market
view's sign-in call to action and the index strip at the two narrow sizes the
layout has to hold, and the user tab opened from the rail and left with
Escape. Signed in: the settings panel, whose feedback row copies the address
through the real clipboard. Screenshots of each are kept (cropped to the
window)."""

import json
import subprocess

import harness
import signed_in

SETTINGS = {"account.base_url": "http://127.0.0.1:9/api"}

VISIBLE = """
const box = (sel) => {
  const el = document.querySelector(sel);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return {left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height};
};
return {
  inner: [window.innerWidth, window.innerHeight],
  rail: box('.icon-rail'),
  railItems: [...document.querySelectorAll('.icon-rail-item')].map((b) => b.getAttribute('aria-label')),
  current: document.querySelector('.icon-rail-item[aria-current=page]')?.getAttribute('aria-label') ?? null,
  cta: box('.empty-state'),
  ctaText: document.querySelector('.empty-state')?.textContent ?? null,
  statusBar: box('.status-bar'),
  navbar: box('.navbar'),
  search: box('.nav-search'),
  winControls: document.querySelectorAll('.win-controls').length,
  spacer: document.querySelectorAll('.window-controls-spacer').length,
};"""


class AppRootTest(harness.TestCase):
    def window_origin(self) -> tuple:
        """The main window's client area on the screen."""
        return self.desktop.window_origin()

    def crop_to_window(self, path: str, page) -> None:
        """Cuts the full-screen picture down to the window's client area."""
        width, height = page.execute("return [window.innerWidth, window.innerHeight];")
        x, y, _ = self.window_origin()
        subprocess.run(["convert", path, "-crop", f"{width}x{height}+{x}+{y}", "+repage", path], check=True)

    def xdotool(self, *args: str) -> None:
        subprocess.run(["xdotool", *args], env=self.desktop.env(), check=True, timeout=30)

    def click(self, page, selector: str) -> None:
        """A real pointer click in the middle of the element, through the X server."""
        cx, cy = page.execute(
            "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
            "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];", selector)
        x, y, _ = self.window_origin()
        self.desktop.pointer_press(x + cx, y + cy)

    def press_escape(self) -> None:
        _, _, wid = self.window_origin()
        self.xdotool("windowfocus", "--sync", wid)
        self.xdotool("key", "--window", wid, "Escape")

    def resize(self, page, width: int, height: int) -> None:
        page.invoke("plugin:window|set_size", {"width": width, "height": height, "unit": "logical"})
        page.wait_for(f"window.innerWidth === {width} && window.innerHeight === {height}")
        # The resize class and the tab transition have settled.
        page.wait_for("!document.querySelector('.app').classList.contains('no-motion')")

    def assert_signed_out_frame(self, seen: dict, width: int, height: int) -> None:
        self.assertEqual(seen["inner"], [width, height])
        self.assertEqual(seen["railItems"], ["行情", "AI 助手", "我的"])
        self.assertEqual(seen["current"], "行情")
        rail = seen["rail"]
        self.assertEqual((rail["left"], rail["width"], rail["height"]), (0, 36, height))
        self.assertIn("登录 / 注册", seen["ctaText"])
        cta, bar, nav = seen["cta"], seen["statusBar"], seen["navbar"]
        # Bar on top, call to action in the middle, index strip at the bottom, all in view.
        self.assertEqual(nav["top"], 0)
        self.assertGreaterEqual(cta["top"], nav["bottom"])
        self.assertGreater(cta["height"], 40)
        self.assertLessEqual(cta["bottom"], bar["top"] + 0.5)
        self.assertAlmostEqual(bar["bottom"], height, delta=0.5)
        self.assertGreater(bar["height"], 0)
        self.assertLessEqual(seen["search"]["right"], width)
        # Linux is neither macOS nor Windows.
        self.assertEqual((seen["winControls"], seen["spacer"]), (0, 0))

    def test_signed_out_main_view_at_narrow_sizes_and_the_user_tab(self):
        with self.desktop.driver(settings=SETTINGS) as page:
            page.wait_for("document.querySelector('.empty-state')")
            for width, height in ((400, 300), (340, 300)):
                self.resize(page, width, height)
                seen = page.execute(VISIBLE)
                self.assert_signed_out_frame(seen, width, height)
                if width <= 340:
                    # The search button folds to its icon.
                    self.assertEqual(seen["search"]["width"], 24)
                self.crop_to_window(page.screenshot(f"app-root-signed-out-{width}x{height}"), page)

            # The user tab from the rail: the sign-in form and the legal links.
            self.click(page, '.icon-rail-item[aria-label="我的"]')
            page.wait_for("document.querySelector('.user-panel-footer') && "
                          "document.querySelector('.app-view-shell').classList.contains('app-view-idle')")
            self.assertEqual(page.execute("return document.querySelector('.user-panel-title').textContent;"), "我的")
            footer = page.execute("return document.querySelector('.user-panel-footer').textContent;")
            self.assertIn("检查更新", footer)
            self.assertIn("用户协议", footer)
            self.assertIsNone(page.execute("return document.querySelector('.navbar');"))
            self.crop_to_window(page.screenshot("app-root-user-tab-340x300"), page)

            # The privacy policy from the footer, in its tabbed modal, fits the narrow window.
            page.execute("[...document.querySelectorAll('.legal-link')].find((a) => a.textContent === '隐私政策')"
                         ".dataset.e2eTarget = 'privacy';")
            self.click(page, "[data-e2e-target=privacy]")
            page.wait_for("document.querySelector('.legal-modal')")
            modal = page.execute("""
                const r = document.querySelector('.legal-modal').getBoundingClientRect();
                return {active: document.querySelector('.legal-tab.active').textContent,
                        version: document.querySelector('.legal-version').textContent,
                        sections: document.querySelectorAll('.legal-markdown h2').length,
                        left: r.left, right: r.right, top: r.top, bottom: r.bottom};""")
            self.assertEqual((modal["active"], modal["version"], modal["sections"]), ("隐私政策", "V1.3 · 2026-07-26", 7))
            self.assertGreaterEqual(modal["left"], 8)
            self.assertLessEqual(modal["right"], 340 - 8)
            self.assertLessEqual(modal["bottom"], 300 - 8)
            self.crop_to_window(page.screenshot("app-root-legal-modal-340x300"), page)
            self.click(page, ".legal-modal .modal-close-btn")
            page.wait_for("!document.querySelector('.legal-modal')")

            # Escape leaves the panel for the market tab.
            self.press_escape()
            page.wait_for("document.querySelector('.empty-state') && !document.querySelector('.user-panel')")
            self.assertEqual(page.execute(
                "return document.querySelector('.icon-rail-item[aria-current=page]').getAttribute('aria-label');"),
                "行情")

    def test_signed_in_settings_panel_copies_the_feedback_address(self):
        fake = signed_in.FakeServices(demo=True)
        self.addCleanup(fake.close)
        with self.desktop.driver(settings=fake.settings) as page:
            signed_in.sign_in(page)
            self.click(page, '.icon-rail-item[aria-label="我的"]')
            page.wait_for("document.querySelector('.user-feedback-value') && "
                          "document.querySelector('.app-view-shell').classList.contains('app-view-idle')")
            labels = page.execute("return [...document.querySelectorAll('.user-form-row .user-form-label')]"
                                  ".map((l) => l.textContent);")
            self.assertEqual(labels[:2], ["手机号", "消息中心"])
            self.assertIn("意见反馈", labels)
            self.crop_to_window(page.screenshot("app-root-settings-signed-in"), page)

            address = page.execute("return document.querySelector('.user-feedback-value').textContent;")
            self.assertRegex(address, r"^[^@\s]+@[^@\s]+$")
            # When the row shows which text, on the page's clock from the click.
            page.execute("""
                window.__feedbackTexts = [];
                const value = document.querySelector('.user-feedback-value');
                document.addEventListener('click', () => { window.__feedbackClickAt = performance.now(); },
                                          {capture: true, once: true});
                new MutationObserver(() => window.__feedbackTexts.push([performance.now(), value.textContent]))
                  .observe(value, {childList: true, characterData: true, subtree: true});""")
            page.execute("[...document.querySelectorAll('.user-form-row')]"
                         ".find((r) => r.textContent.startsWith('意见反馈')).dataset.e2eTarget = 'feedback';"
                         "document.querySelector('[data-e2e-target=feedback]').scrollIntoView({block: 'center'});")
            self.click(page, "[data-e2e-target=feedback]")
            page.wait_for("document.querySelector('.user-feedback-value').textContent === '已复制邮箱'")
            self.crop_to_window(page.screenshot("app-root-settings-feedback-copied"), page)
            self.assertEqual(self.desktop.clipboard_text(), address)
            page.wait_for(f"document.querySelector('.user-feedback-value').textContent === {json.dumps(address)}",
                          timeout=15)
            click_at, texts = page.execute("return [window.__feedbackClickAt, window.__feedbackTexts];")
            self.assertEqual([text for _, text in texts], ["已复制邮箱", address])
            # Shown from the click for two seconds. A busy machine runs the
            # page's timers late, never early; the exact time is the page
            # tests' to check, with fake timers.
            shown = texts[1][0] - click_at
            self.assertGreaterEqual(shown, 1990)
            self.assertLess(shown, 4000)


if __name__ == "__main__":
    harness.main()
