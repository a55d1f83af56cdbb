"""The page at the window's default size, 400 x 300, tried as a new user would
with real pointer and keyboard input (xdotool through the X server):

- the alerts tab's "从自选添加" list spans its panel, names on one line and
  prices whole (also at 1200 x 800);
- the alert form keeps its header and its save button in the window while
  its body scrolls;
- signed out, the "我的" footer is whole at 400 x 300 and at 300 x 220;
- each tab of the legal texts opens at its top;
- a new search query reads "搜索中..." until its search has answered, never
  "未找到匹配的股票" first;
- an anomaly that arrives while the AI timeline is at its bottom is scrolled
  into view above the composer.

Screenshots of each are kept, cropped to the window."""

import subprocess

import harness
import signed_in
from fake_services import FakeServices

BOX = """
const r = arguments[0].getBoundingClientRect();
return {left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height};"""

# The topmost element at a point is the element itself or inside it.
ON_TOP = """
const el = arguments[0];
const r = el.getBoundingClientRect();
const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
return !!hit && (hit === el || el.contains(hit));"""

# Every text the search hint held, even for one render, from now on.
WATCH_HINTS = """
window.__hints = [];
const seen = (text) => { if (text && window.__hints.at(-1) !== text) window.__hints.push(text); };
const area = document.querySelector('.search-results');
seen(area.textContent);
window.__hintObserver?.disconnect();
window.__hintObserver = new MutationObserver(() => seen(area.textContent));
window.__hintObserver.observe(area, {subtree: true, childList: true, characterData: true});"""

# 2026-12-16, a Wednesday, 09:30 in Shanghai.
SESSION_OPEN = 1797384600
# The anomaly poll runs every minute; the page under test polls every second.
FAST_ANOMALY_POLL = """
const real = window.setInterval.bind(window);
window.setInterval = (fn, ms, ...rest) => real(fn, ms === 60000 ? 1000 : ms, ...rest);"""


class DefaultSizeTest(harness.TestCase):
    # ---- the window and real input ------------------------------------------
    def window(self) -> tuple:
        return self.desktop.window_origin()

    def press(self, page, selector: str, button: int = 1) -> None:
        """A whole press in the middle of the element."""
        box = self.box(page, selector)
        ox, oy, _ = self.window()
        self.desktop.pointer_press(ox + round(box["left"] + box["width"] / 2),
                                   oy + round(box["top"] + box["height"] / 2), button)

    def type_keys(self, text: str) -> None:
        _, _, wid = self.window()
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=self.desktop.env(), check=True, timeout=30)
        subprocess.run(["xdotool", "type", "--delay", "60", text], env=self.desktop.env(), check=True, timeout=30)

    def box(self, page, selector: str) -> dict:
        element = page.execute("return document.querySelector(arguments[0]);", selector)
        self.assertIsNotNone(element, f"nothing matches {selector}")
        return page.execute(BOX, element)

    def boxes(self, page, selector: str) -> list:
        return [page.execute(BOX, el) for el in page.execute("return [...document.querySelectorAll(arguments[0])];",
                                                              selector)]

    def mark(self, page, selector: str, text: str, name: str) -> str:
        """Tags the element of `selector` whose text is `text`, for a press on it."""
        found = page.execute("const el = [...document.querySelectorAll(arguments[0])]"
                             ".find((e) => e.textContent.trim() === arguments[1]);"
                             "if (el) el.dataset.e2eTarget = arguments[2]; return !!el;", selector, text, name)
        self.assertTrue(found, f"no {selector} reads {text!r}")
        return f"[data-e2e-target={name}]"

    def settle(self, page, ms: int = 300) -> None:
        """Lets an opening animation finish before a picture or a measure."""
        page.execute_async("const done = arguments[1]; setTimeout(() => done(true), arguments[0]);", ms)

    def resize(self, page, width: int, height: int) -> None:
        page.invoke("plugin:window|set_size", {"width": width, "height": height, "unit": "logical"})
        page.wait_for(f"window.innerWidth === {width} && window.innerHeight === {height}")
        page.wait_for("!document.querySelector('.app').classList.contains('no-motion')")

    def shot(self, page, name: str) -> None:
        signed_in.crop_to_window(self.desktop, page.screenshot(name), page)

    def open_tab(self, page, label: str, ready: str) -> None:
        self.press(page, f'.icon-rail-item[aria-label="{label}"]')
        page.wait_for(f"document.querySelector({ready!r}) && "
                      "document.querySelector('.app-view-shell').classList.contains('app-view-idle')")

    def assert_inside(self, inner: dict, outer: dict, what: str) -> None:
        self.assertGreaterEqual(inner["left"], outer["left"] - 0.5, what)
        self.assertGreaterEqual(inner["top"], outer["top"] - 0.5, what)
        self.assertLessEqual(inner["right"], outer["right"] + 0.5, what)
        self.assertLessEqual(inner["bottom"], outer["bottom"] + 0.5, what)

    # ---- the checks ---------------------------------------------------------
    def assert_picker_spans_its_panel(self, page) -> None:
        panel = self.box(page, ".alerts-panel")
        listed = self.box(page, ".alerts-picker-list")
        self.assertGreaterEqual(listed["width"], panel["width"] - 24 - 1, (listed, panel))
        window = {"left": 0, "top": 0, "right": page.execute("return innerWidth;"),
                  "bottom": page.execute("return innerHeight;")}
        self.assert_inside(listed, window, "the list leaves the window")
        options = page.execute("""
            return [...document.querySelectorAll('.alerts-picker-option')].map((o) => {
              const part = (sel) => o.querySelector(sel);
              const name = part('.alerts-picker-option-name'), price = part('.alerts-picker-option-price');
              const line = parseFloat(getComputedStyle(name).lineHeight) || 18;
              return {name: name.textContent, nameHeight: name.getBoundingClientRect().height, line,
                      priceCut: price.scrollWidth > price.clientWidth + 0.5,
                      priceRight: price.getBoundingClientRect().right, right: o.getBoundingClientRect().right};
            });""")
        self.assertEqual(len(options), signed_in.DEMO_ROWS)
        for option in options:
            self.assertLessEqual(option["nameHeight"], option["line"] * 1.5, option)
            self.assertFalse(option["priceCut"], option)
            self.assertLessEqual(option["priceRight"], option["right"] + 0.5, option)

    def test_alerts_search_and_anomalies_signed_in_at_400x300(self):
        fake = FakeServices(demo=True, flags={"features.priceAlert.enabled": True})
        self.addCleanup(fake.close)
        # The session's first minute: the market has made no anomaly of its own yet, so the one posted below arrives alone.
        fake.demo_clock(SESSION_OPEN)
        for n in range(3):
            fake.post("/_fake/ai/messages", {"role": "user", "content": f"第 {n + 1} 个问题：今天的行情怎么样？"})
            fake.post("/_fake/ai/messages", {"content": "今天市场整体震荡。\n" * 4})
        with self.desktop.driver(settings=fake.settings) as page:
            page.execute(FAST_ANOMALY_POLL)
            signed_in.sign_in(page)
            page.execute("localStorage.setItem('tavelund_ai_disclaimer_ack_v1:u-demo', '1');")
            page.wait_for("document.querySelectorAll('[data-watchlist-row] .quote-shimmer').length === 0", timeout=30)
            self.resize(page, 400, 300)

            # The picker's list of watchlist stocks.
            self.open_tab(page, "预警", ".alerts-picker-toggle")
            self.press(page, ".alerts-picker-toggle")
            page.wait_for("document.querySelector('.alerts-picker-list')")
            self.settle(page)
            self.assert_picker_spans_its_panel(page)
            self.shot(page, "default-size-alert-picker-400x300")
            self.resize(page, 1200, 800)
            self.assert_picker_spans_its_panel(page)
            self.resize(page, 400, 300)

            # The form for one of them: header and save button in the window.
            self.press(page, ".alerts-picker-option:not(:disabled)")
            page.wait_for("document.querySelector('.alert-form-modal')")
            self.settle(page)
            window = {"left": 0, "top": 0, "right": 400, "bottom": 300}
            for selector in (".alert-form-close", ".alert-form-submit", ".alert-form-kicker"):
                self.assert_inside(self.box(page, selector), window, f"{selector} is out of the window")
                self.assertTrue(page.execute(ON_TOP, page.execute("return document.querySelector(arguments[0]);",
                                                                  selector)), f"{selector} is covered")
            # The wheel scrolls the body between the header and the buttons, down to the presets.
            preset = page.execute("return document.querySelector('.alert-form-presets .alert-form-preset-above');")
            for _ in range(8):
                if page.execute(ON_TOP, preset):
                    break
                self.press(page, ".alert-form-slider-head", button=5)
                self.settle(page, 100)
            self.assertTrue(page.execute(ON_TOP, preset), "the presets cannot be scrolled to")
            self.press(page, ".alert-form-presets .alert-form-preset-above")
            page.wait_for("document.querySelector('.alert-form-presets [aria-pressed=true]')")
            for selector in (".alert-form-close", ".alert-form-submit"):
                self.assert_inside(self.box(page, selector), window, f"{selector} scrolled away")
            self.assertTrue(page.execute("return document.querySelector('.alert-form-submit').textContent;")
                            .startswith("保存 · 涨到"))
            self.shot(page, "default-size-alert-form-400x300")
            self.press(page, ".alert-form-close")
            page.wait_for("!document.querySelector('.alert-form-modal')")

            # Search: the first frames of a new query read 搜索中..., not 未找到.
            self.open_tab(page, "行情", ".navbar")
            self.press(page, ".nav-search")
            page.wait_for("document.querySelector('.search-input') === document.activeElement")
            page.execute(WATCH_HINTS)
            self.type_keys("zqx")
            page.wait_for("document.querySelector('.search-hint')?.textContent === '未找到匹配的股票'", timeout=20)
            hints = page.execute("return window.__hints;")
            self.assertEqual(hints, ["输入代码、名称或拼音首字母搜索", "搜索中...", "未找到匹配的股票"])
            self.shot(page, "default-size-search-no-match-400x300")
            # The next key after an empty answer: searching again, then the answer.
            page.execute(WATCH_HINTS)
            self.type_keys("z")
            page.wait_for("window.__hints.length === 3", timeout=20)
            self.assertEqual(page.execute("return window.__hints;"), ["未找到匹配的股票", "搜索中...", "未找到匹配的股票"])
            self.press(page, ".search-close-btn")
            page.wait_for("!document.querySelector('.search-panel')")

            # The AI timeline at its bottom; an anomaly arrives.
            self.open_tab(page, "AI 助手", ".ai-chat-list")
            page.wait_for("document.querySelectorAll('.ai-message').length >= 6")
            page.wait_for("(() => { const l = document.querySelector('.ai-chat-list');"
                          " return l.scrollHeight > l.clientHeight && l.scrollHeight - l.scrollTop - l.clientHeight < 2; })()")
            self.assertIsNone(page.execute("return document.querySelector('.ai-anomaly-panel');"))
            fake.post("/_fake/anomaly", {"code": "600519", "summary": "贵州茅台 5 分钟内急涨 3%", "type": "limit_up"})
            page.wait_for("document.querySelector('.ai-anomaly-panel')", timeout=20)
            self.settle(page, 200)
            panel = self.box(page, ".ai-anomaly-panel")
            composer = self.box(page, ".ai-composer-pill")
            self.assertLessEqual(panel["bottom"], composer["top"], (panel, composer))
            self.assertGreaterEqual(panel["top"], self.box(page, ".ai-chat-list")["top"])
            self.shot(page, "default-size-ai-anomaly-400x300")

    def test_signed_out_footer_and_legal_tabs(self):
        with self.desktop.driver(settings={"account.base_url": "http://127.0.0.1:9/api"}) as page:
            page.wait_for("document.querySelector('.empty-state')")
            for width, height in ((400, 300), (300, 220)):
                self.resize(page, width, height)
                self.open_tab(page, "我的", ".user-panel-footer")
                footer = self.box(page, ".user-panel-footer")
                window = {"left": 0, "top": 0, "right": width, "bottom": height}
                self.assert_inside(footer, window, "the footer leaves the window")
                parts = page.execute("return [...document.querySelector('.user-panel-footer').children]"
                                     ".map((el) => [el.textContent, el.scrollWidth > el.clientWidth + 0.5]);")
                self.assertEqual([text for text, _ in parts][:1], ["Tavelund v1.8.6"])
                self.assertEqual([text for text, _ in parts if text != "·"],
                                 ["Tavelund v1.8.6", "检查更新", "用户协议", "隐私政策", "免责声明"])
                self.assertFalse(any(cut for _, cut in parts), parts)
                for item in self.boxes(page, ".user-panel-footer > *"):
                    self.assert_inside(item, footer, f"a footer item is cut at {width}x{height}")
                self.shot(page, f"default-size-user-footer-{width}x{height}")
                self.open_tab(page, "行情", ".empty-state")

            # The legal texts: each tab opens at its top.
            self.resize(page, 400, 300)
            self.open_tab(page, "我的", ".user-panel-footer")
            self.press(page, self.mark(page, ".legal-link", "用户协议", "terms"))
            page.wait_for("document.querySelector('.legal-body')")
            page.execute("document.querySelector('.legal-body').scrollTop = 1e6;")
            page.wait_for("document.querySelector('.legal-body').scrollTop > 100")
            self.press(page, self.mark(page, ".legal-tab", "隐私政策", "privacy-tab"))
            page.wait_for("document.querySelector('.legal-tab.active').textContent === '隐私政策'")
            self.settle(page, 100)
            body = self.box(page, ".legal-body")
            title = self.box(page, ".legal-title")
            self.assertEqual(page.execute("return document.querySelector('.legal-body').scrollTop;"), 0)
            self.assert_inside(title, body, "the privacy policy's title is out of view")
            self.assertEqual(page.execute("return document.querySelector('.legal-title').textContent;"), "隐私政策")
            self.shot(page, "default-size-legal-privacy-400x300")


if __name__ == "__main__":
    harness.main()
