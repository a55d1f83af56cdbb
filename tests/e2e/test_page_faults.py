"""The page as a person uses it, in the real window with real pointer input
(xdotool through the X server), signed in to the fake account service:

- the skin button closes the skin picker it opened, and opening the skin
  picker or the opacity popover closes the other one;
- the price-alert modal and the support modal lie above the navigation bar
  and the icon rail, whole inside a 400 x 300 window;
- at the minimum size, 300 x 220, the settings footer keeps its line;
- when quotes fail on the first load, rows show "--" and the list says so;
- a pin undone while its save is still on its way (a delayed PUT on the
  stateful fake) ends with the cloud holding the unpinned list;
- the support image comes from the updater.host setting.

Screenshots of each are kept, cropped to the window."""

import http.server
import struct
import threading
import zlib

import harness
import signed_in
from fake_services import FakeServices

BOX = """
const r = arguments[0].getBoundingClientRect();
return {left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height};"""

# The topmost element painted at a point, named by its nearest classed
# ancestor-or-self. An open dialog turns pointer events off on the body,
# which hit testing would skip: they are on while it looks.
TOPMOST = """
const body = document.body;
const before = body.style.pointerEvents;
body.style.pointerEvents = 'auto';
let el = document.elementFromPoint(arguments[0], arguments[1]);
body.style.pointerEvents = before;
return el;"""
HIT = "let el = (() => {" + TOPMOST + "})(...arguments);" + """
while (el && !el.className) el = el.parentElement;
return el ? String(el.className) : null;"""
IN_MODAL = "const el = (() => {" + TOPMOST + "})(...arguments); return !!el && !!el.closest('.alert-form-modal');"

PICKER_OPEN = "document.querySelector('.motion-layer-popover:not(.is-exiting) .skin-picker') !== null"
PICKER_GONE = "document.querySelector('.skin-picker') === null"
PANEL_OPEN = "document.querySelector('.nav-opacity-panel') !== null"


def png(width: int, height: int) -> bytes:
    """A plain grey picture, enough for an image element to load."""
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\x00" + b"\x80" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class SupportImageHost:
    """An update host on 127.0.0.1 that serves only the support image."""

    def __init__(self):
        image = png(40, 40)

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path != "/releases/support-qr.png":
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "image/png")
                self.send_header("Content-Length", str(len(image)))
                self.end_headers()
                self.wfile.write(image)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self) -> None:
        self.server.shutdown()
        self.server.server_close()


class PageFaultsTest(harness.TestCase):
    # ---- the window and real input ------------------------------------------
    def origin(self) -> tuple:
        x, y, _ = self.desktop.window_origin()
        return x, y

    def press_at(self, x: float, y: float, button: int = 1) -> None:
        """A whole press of a mouse button at a point of the page, through the X server."""
        ox, oy = self.origin()
        self.desktop.pointer_press(ox + round(x), oy + round(y), button)

    def press(self, page, selector: str, button: int = 1) -> None:
        box = self.box(page, selector)
        self.press_at(box["left"] + box["width"] / 2, box["top"] + box["height"] / 2, button)

    def box(self, page, selector: str) -> dict:
        element = page.execute("return document.querySelector(arguments[0]);", selector)
        self.assertIsNotNone(element, f"nothing matches {selector}")
        return page.execute(BOX, element)

    def mark(self, page, selector: str, text: str, name: str) -> str:
        """Tags the element of `selector` whose text is `text`, for a press on it."""
        found = page.execute("const el = [...document.querySelectorAll(arguments[0])]"
                             ".find((e) => e.textContent.trim() === arguments[1]);"
                             "if (el) el.dataset.e2eTarget = arguments[2]; return !!el;", selector, text, name)
        self.assertTrue(found, f"no {selector} reads {text!r}")
        return f"[data-e2e-target={name}]"

    def pause(self, page, ms: int) -> None:
        """Lets the page run its timers and paint (a press that wrongly closes something has done so by then)."""
        page.execute_async("const done = arguments[1]; setTimeout(() => done(true), arguments[0]);", ms)

    def resize(self, page, width: int, height: int) -> None:
        page.invoke("plugin:window|set_size", {"width": width, "height": height, "unit": "logical"})
        page.wait_for(f"window.innerWidth === {width} && window.innerHeight === {height}")
        page.wait_for("!document.querySelector('.app').classList.contains('no-motion')")

    def shot(self, page, name: str) -> None:
        signed_in.crop_to_window(self.desktop, page.screenshot(name), page)

    def open_user_tab(self, page) -> None:
        self.press(page, '.icon-rail-item[aria-label="我的"]')
        page.wait_for("document.querySelector('.user-panel-footer') && "
                      "document.querySelector('.app-view-shell').classList.contains('app-view-idle')")

    # ---- the checks ---------------------------------------------------------
    def test_popovers_and_modals_over_the_chrome(self):
        fake = FakeServices(demo=True, flags={"features.priceAlert.enabled": True})
        self.addCleanup(fake.close)
        with self.desktop.driver(settings=fake.settings) as page:
            signed_in.sign_in(page)
            page.wait_for("document.querySelectorAll('[data-watchlist-row] .quote-shimmer').length === 0", timeout=30)
            self.resize(page, 400, 300)

            # The skin button opens the picker and closes it again.
            self.press(page, '.nav-icon-btn[title="皮肤"]')
            page.wait_for(PICKER_OPEN)
            self.pause(page, 150)
            self.press(page, '.nav-icon-btn[title="皮肤"]')
            page.wait_for(PICKER_GONE, timeout=5)
            self.pause(page, 150)
            self.assertTrue(page.execute(f"return {PICKER_GONE};"), "the picker opened again")

            # One popover at a time: the skin button closes the opacity popover,
            # the opacity button the picker; a press on the slider keeps its popover.
            self.press(page, ".nav-opacity .nav-icon-btn")
            page.wait_for(PANEL_OPEN)
            self.pause(page, 150)
            self.press(page, '.nav-icon-btn[title="皮肤"]')
            page.wait_for(f"{PICKER_OPEN} && !({PANEL_OPEN})", timeout=5)
            self.pause(page, 150)
            self.assertTrue(page.execute(f"return {PICKER_OPEN} && !({PANEL_OPEN});"),
                            "the opacity popover stayed open behind the picker")
            self.shot(page, "page-faults-skin-picker-alone-400x300")
            self.press(page, ".nav-opacity .nav-icon-btn")
            page.wait_for(f"{PANEL_OPEN} && {PICKER_GONE}", timeout=5)
            self.pause(page, 150)
            self.shot(page, "page-faults-opacity-popover-alone-400x300")
            self.press(page, ".nav-opacity-slider")
            self.pause(page, 300)
            self.assertTrue(page.execute(f"return {PANEL_OPEN} && {PICKER_GONE};"),
                            "a press on the slider closed its popover or opened the picker")
            self.press(page, ".market-view")
            page.wait_for(f"{PICKER_GONE} && !({PANEL_OPEN})", timeout=5)

            # The alert modal from a row's menu: above the bar and the rail, whole in the window.
            self.press(page, "[data-watchlist-row]", button=3)
            page.wait_for("document.querySelector('.context-menu')")
            self.pause(page, 100)
            self.press(page, self.mark(page, ".context-menu-item", "价格提醒", "alert-item"))
            page.wait_for("document.querySelector('.alert-form-modal')")
            self.pause(page, 300)
            modal = self.box(page, ".alert-form-modal")
            self.assertGreaterEqual(modal["top"], 0)
            self.assertLessEqual(modal["bottom"], 300)
            for selector, text in ((".alert-form-kicker", "设置提醒"), (".alert-form-close", "取消")):
                box = self.box(page, selector)
                self.assertEqual(page.execute("return document.querySelector(arguments[0]).textContent.trim();",
                                              selector), text)
                hit = page.execute(HIT, box["left"] + box["width"] / 2, box["top"] + box["height"] / 2)
                self.assertIsNotNone(hit)
                self.assertTrue(page.execute(IN_MODAL, box["left"] + box["width"] / 2, box["top"] + box["height"] / 2),
                                f"{text} is covered by {hit}")
            # The backdrop dims the rail and the bar too.
            rail = self.box(page, ".icon-rail")
            nav = self.box(page, ".navbar")
            for x, y in ((rail["left"] + rail["width"] / 2, rail["bottom"] - 4), (nav["left"] + 4, nav["top"] + 4)):
                self.assertEqual(page.execute(HIT, x, y), "alert-form-overlay", f"at {x},{y}")
            self.shot(page, "page-faults-alert-modal-400x300")
            self.press(page, ".alert-form-close")
            page.wait_for("!document.querySelector('.alert-form-modal')")

            # The support modal from "我的": above the rail as well.
            self.open_user_tab(page)
            self.press(page, self.mark(page, ".user-form-row", "联系客服", "support"))
            page.wait_for("document.querySelector('.support-qr-modal')")
            self.pause(page, 300)
            rail = self.box(page, ".icon-rail")
            self.assertEqual(page.execute(HIT, rail["left"] + rail["width"] / 2, rail["bottom"] - 4),
                             "support-qr-overlay")
            self.shot(page, "page-faults-support-modal-400x300")

    def test_the_settings_footer_keeps_its_line_at_the_minimum_size(self):
        with self.desktop.driver(settings={"account.base_url": "http://127.0.0.1:9/api"}) as page:
            page.wait_for("document.querySelector('.empty-state')")
            self.resize(page, 300, 220)
            self.open_user_tab(page)
            footer = page.execute("""
                const f = document.querySelector('.user-panel-footer');
                const b = document.querySelector('.user-panel-body').getBoundingClientRect();
                const r = f.getBoundingClientRect();
                const link = f.querySelector('.legal-link').getBoundingClientRect();
                return {height: r.height, needed: f.scrollHeight, top: r.top, bottom: r.bottom,
                        bodyBottom: b.bottom, linkTop: link.top, linkBottom: link.bottom};""")
            self.assertGreaterEqual(footer["height"] + 0.5, footer["needed"], footer)
            self.assertLessEqual(footer["bodyBottom"], footer["top"] + 0.5, footer)
            self.assertLessEqual(footer["bottom"], 220.5, footer)
            # Its links are wholly inside it.
            self.assertGreaterEqual(footer["linkTop"], footer["top"] - 0.5, footer)
            self.assertLessEqual(footer["linkBottom"], footer["bottom"] + 0.5, footer)
            self.shot(page, "page-faults-user-footer-300x220")

    def test_rows_without_any_quote_say_so_instead_of_showing_placeholder_prices(self):
        dead = "http://127.0.0.1:9"
        fake = FakeServices(demo=True, settings={"market.eastmoney.push2_base": dead,
                                                 "market.tencent.quote_base": dead,
                                                 "market.sina.quote_base": dead})
        self.addCleanup(fake.close)
        with self.desktop.driver(settings=fake.settings) as page:
            signed_in.sign_in(page)
            page.wait_for("document.querySelector('.quotes-unavailable') !== null", timeout=30)
            seen = page.execute("""
                return {notice: document.querySelector('.quotes-unavailable').textContent,
                        prices: [...document.querySelectorAll('[data-watchlist-row] .stock-price')].map((p) => p.textContent),
                        badges: [...document.querySelectorAll('[data-watchlist-row] .stock-badge')].map((p) => p.textContent),
                        dot: document.querySelector('.status-mock-dot') !== null};""")
            self.assertEqual(seen["notice"], "行情获取失败，暂无报价")
            self.assertEqual(seen["prices"], ["--"] * signed_in.DEMO_ROWS)
            self.assertEqual(seen["badges"], ["--"] * signed_in.DEMO_ROWS)
            self.assertFalse(seen["dot"], "the cached-data dot is shown for rows that never had a quote")
            self.shot(page, "page-faults-no-quotes")

    def test_a_pin_undone_while_its_save_is_on_its_way_reaches_the_cloud(self):
        fake = FakeServices(demo=True)
        self.addCleanup(fake.close)
        before = fake.get("/_fake/watchlist")["codes"]
        with self.desktop.driver(settings=fake.settings) as page:
            signed_in.sign_in(page)
            page.wait_for("document.querySelectorAll('[data-watchlist-row] .quote-shimmer').length === 0", timeout=30)
            fake.call("DELETE", "/_fake/requests")
            # The next save takes its time.
            fake.post("/_fake/script", {"path": "/watchlist", "method": "PUT", "delay_ms": 4000, "times": 1})

            def puts() -> list:
                return [r for r in fake.get("/_fake/requests?path=/watchlist")["requests"] if r["method"] == "PUT"]

            first = "[data-watchlist-row]"
            self.press(page, first, button=3)
            page.wait_for("document.querySelector('.context-menu')")
            self.pause(page, 100)
            self.press(page, self.mark(page, ".context-menu-item", "置顶", "pin"))
            harness.wait_until(lambda: len(puts()) == 1, timeout=10, what="the pin's save on its way")
            self.press(page, first, button=3)
            page.wait_for("document.querySelector('.context-menu')")
            self.pause(page, 100)
            self.press(page, self.mark(page, ".context-menu-item", "取消置顶", "unpin"))
            # The rows (kept in the cloud copy) are back to the list the service held before the pin.
            page.wait_for("(() => { const key = Object.keys(localStorage)"
                          ".find((k) => k.startsWith('tavelund_watchlist_cloud_v1:'));"
                          " return key && JSON.parse(localStorage.getItem(key)).every((e) => e.pinned === false); })()")
            self.shot(page, "page-faults-unpinned-during-save")

            def cloud_pins() -> list:
                return [item["pinned"] for item in fake.get("/_fake/watchlist")["codes"]]

            harness.wait_until(lambda: len(puts()) >= 2 and not any(cloud_pins()), timeout=20,
                               what="the unpinned list in the cloud")
            after = fake.get("/_fake/watchlist")["codes"]
            self.assertEqual([(i["symbol"], i["pinned"], i["order"]) for i in after],
                             [(i["symbol"], i["pinned"], i["order"]) for i in before])
            self.assertEqual(len(puts()), 2)
            self.assertFalse(any(key.startswith("tavelund_watchlist_pending_v1:") for key in
                                 page.execute("return Object.keys(localStorage);")))

    def test_the_support_image_comes_from_the_update_host_setting(self):
        host = SupportImageHost()
        self.addCleanup(host.close)
        fake = FakeServices(demo=True, settings={"updater.host": host.url})
        self.addCleanup(fake.close)
        with self.desktop.driver(settings=fake.settings) as page:
            signed_in.sign_in(page)
            page.execute("window.__violations = [];"
                         "document.addEventListener('securitypolicyviolation', (e) => __violations.push(e.blockedURI));")
            self.open_user_tab(page)
            self.press(page, self.mark(page, ".user-form-row", "联系客服", "support"))
            page.wait_for("document.querySelector('.support-qr-image')?.complete || document.querySelector('.support-qr-error')",
                          timeout=10)
            image = page.execute("const i = document.querySelector('.support-qr-image');"
                                 "return i && {src: i.src, width: i.naturalWidth, violations: window.__violations};")
            self.assertIsNotNone(image, "the modal says the image failed to load")
            self.assertEqual(image["src"], host.url + "/releases/support-qr.png")
            self.assertEqual(image["width"], 40)
            self.assertEqual(image["violations"], [])
            self.shot(page, "page-faults-support-image-from-update-host")


if __name__ == "__main__":
    harness.main()
