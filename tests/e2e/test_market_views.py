"""The market views in the real window, against the real back end on the
fake data server, for a signed-in user: dragging a watchlist row with
WebDriver pointer actions reorders the stored list and opens nothing; opening
a row shows the detail with candles, MA and VOL drawn by the chart library;
typing a code in search lists the security with its sparkline. Screenshots of
the detail and of the search panel are kept.

The user is signed in as the page's account client restores a session: the
demo user signs in to the fake account service, and its session record is
put where the client keeps it before the page is loaded again."""

import json
import subprocess

import harness
from fake_services import FakeServices
from signed_in import DEMO_PASSWORD, DEMO_PHONE

AUTH_SESSION_KEY = "tavelund_auth_v1"
DEVICE_WATCHLIST_KEY = "tavelund_watchlist"
CODES = ["600000", "600007", "600014", "600021", "600028"]

ROWS = "[...document.querySelectorAll('[data-watchlist-row]')].map((row) => row.getAttribute('data-watchlist-row'))"


def cloud_item(code: str, order: int) -> dict:
    """A row of the cloud watchlist, as the page uploads it."""
    market = "sh" if code.startswith("6") else "sz"
    local = market + code
    return {"market": market, "symbol": code, "instrumentType": "stock", "currency": "CNY",
            "providerIds": {"eastmoney": ("1." if market == "sh" else "0.") + code,
                            "tencent": {"quote": local, "kline": local}, "sina": local},
            "code": code, "pinned": False, "order": order}


class MarketViewsTest(harness.TestCase):
    def sign_in(self, page, fake: FakeServices) -> None:
        answer = fake.call("POST", "/auth/login", {"phone": DEMO_PHONE, "password": DEMO_PASSWORD})
        record = dict(answer["session"], user=answer["user"])
        # The account's cloud list becomes the five test rows, so the list is the same
        # whether the page takes the cloud copy or the device's own.
        token = answer["session"]["access_token"]
        current = fake.call("GET", "/watchlist", token=token)
        fake.call("PUT", "/watchlist", {"codes": [cloud_item(code, i) for i, code in enumerate(CODES)],
                                       "updated_at": current["updated_at"]}, token=token)
        page.wait_for("document.readyState === 'complete'")
        page.execute(
            "localStorage.clear();"
            "localStorage.setItem(arguments[0], arguments[1]);"
            "localStorage.setItem(arguments[2], arguments[3]);",
            AUTH_SESSION_KEY, json.dumps(record), DEVICE_WATCHLIST_KEY, json.dumps(CODES))
        page.navigate(harness.MAIN_URL)
        page.wait_for(f"{ROWS}.length === {len(CODES)} || document.querySelector('.empty-state') !== null",
                      timeout=harness.FIRST_RENDER_TIMEOUT)
        if page.execute(f"return {ROWS}.length;") == 0:
            self.fail("the stored session was not restored: the page shows the sign-in prompt (is the account client in this build?)")
        page.wait_for(f"{ROWS}.length === {len(CODES)}", timeout=30)
        # Quotes have landed: no row is still shimmering.
        page.wait_for("document.querySelectorAll('[data-watchlist-row] .quote-shimmer').length === 0"
                      "&& ![...document.querySelectorAll('[data-watchlist-row]')].some((r) => r.textContent.includes('--'))", timeout=30)

    def pointer(self, page, actions: list) -> None:
        page._cmd("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse",
                                                    "parameters": {"pointerType": "mouse"}, "actions": actions}]})
        page._cmd("DELETE", "/actions")

    def row_centre(self, page, index: int) -> tuple[int, int]:
        x, y = page.execute(
            "const r = document.querySelectorAll('[data-watchlist-row]')[arguments[0]].getBoundingClientRect();"
            "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];", index)
        return x, y

    def stored_order(self, page) -> list:
        text = page.execute(
            "const key = Object.keys(localStorage).find((k) => k.startsWith('tavelund_watchlist_cloud_v1:'));"
            "return key ? localStorage.getItem(key) : null;")
        self.assertIsNotNone(text, "the signed-in list was never stored")
        # The archive: one entry per row with its order.
        entries = sorted(json.loads(text), key=lambda entry: entry["order"])
        return [entry["code"] for entry in entries]

    def crop(self, path: str, page, selector: str | None = None) -> None:
        """Cuts the screen picture down to the window (or one element of it)."""
        wins = self.desktop.viewable_windows()
        info = subprocess.run(["xwininfo", "-id", wins[0]["id"]], env=self.desktop.env(), capture_output=True,
                              text=True).stdout
        fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
        x0 = int(fields["Absolute upper-left X"].strip())
        y0 = int(fields["Absolute upper-left Y"].strip())
        if selector is None:
            w, h = page.execute("return [window.innerWidth, window.innerHeight];")
            x, y = 0, 0
        else:
            x, y, w, h = page.execute(
                "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                "return [Math.floor(r.left), Math.floor(r.top), Math.ceil(r.width), Math.ceil(r.height)];", selector)
        subprocess.run(["convert", path, "-crop", f"{w}x{h}+{x0 + x}+{y0 + y}", "+repage", path], check=True)

    def test_drag_reorders_then_detail_and_search(self):
        fake = FakeServices()
        self.addCleanup(fake.close)
        with self.desktop.driver(settings=fake.settings) as page:
            page.invoke("plugin:window|set_size", {"width": 420, "height": 640, "unit": "logical"})
            self.sign_in(page, fake)
            self.assertEqual(page.execute(f"return {ROWS};"), [f"sh:{code}" for code in CODES])

            # Row 2 dragged past the centres of rows 3 and 4, in small steps, then released.
            x, y2 = self.row_centre(page, 1)
            _, y4 = self.row_centre(page, 3)
            target = y4 + 4
            moves = [{"type": "pointerMove", "duration": 16, "x": x, "y": y2 + dy}
                     for dy in range(0, target - y2 + 1, 6)]
            self.pointer(page, [{"type": "pointerMove", "duration": 0, "x": x, "y": y2},
                                {"type": "pointerDown", "button": 0},
                                *moves,
                                {"type": "pointerMove", "duration": 16, "x": x, "y": target},
                                {"type": "pointerUp", "button": 0}])
            page.wait_for(f"{ROWS}[3] === 'sh:{CODES[1]}'")
            expected = [CODES[0], CODES[2], CODES[3], CODES[1], CODES[4]]
            self.assertEqual(page.execute(f"return {ROWS};"), [f"sh:{code}" for code in expected])
            # The rows sit in their new places at once: none slides in from where it was shifted.
            tops = page.execute_async(
                "const done = arguments[0]; requestAnimationFrame(() => done("
                "[...document.querySelectorAll('[data-watchlist-row]')].map((r) => r.getBoundingClientRect().top)));")
            gaps = {round(b - a, 1) for a, b in zip(tops, tops[1:])}
            self.assertEqual(len(gaps), 1, tops)
            state = page.execute(
                "return {reordering: document.documentElement.hasAttribute('data-stock-reordering'),"
                " bodyClass: document.body.classList.contains('stock-reordering'),"
                " detail: document.querySelector('.stock-detail') !== null};")
            self.assertEqual(state, {"reordering": False, "bodyClass": False, "detail": False})
            harness.wait_until(lambda: self.stored_order(page) == expected, timeout=10, what="stored order")

            # A click on a row opens the detail: candles, MA and VOL drawn by the chart library.
            x, y = self.row_centre(page, 0)
            self.pointer(page, [{"type": "pointerMove", "duration": 0, "x": x, "y": y},
                                {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}])
            page.wait_for("document.querySelector('.stock-detail canvas') !== null", timeout=30)
            page.wait_for("performance.getEntriesByName('tavelund:detail-first-candles').length > 0", timeout=30)
            drawn = page.execute_async("""
                const done = arguments[0];
                requestAnimationFrame(() => requestAnimationFrame(() => {
                  const canvases = [...document.querySelectorAll('.stock-detail-chart canvas')];
                  // Colours painted on the chart: candle up/down and the indicator lines.
                  const seen = new Set();
                  for (const canvas of canvases) {
                    const ctx = canvas.getContext('2d');
                    if (!ctx || canvas.width === 0 || canvas.height === 0) continue;
                    const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
                    for (let i = 0; i < data.length; i += 16) {
                      if (data[i + 3] < 200) continue;
                      seen.add([data[i], data[i + 1], data[i + 2]].join(','));
                    }
                  }
                  done({
                    name: document.querySelector('.stock-detail-name')?.textContent,
                    legend: document.querySelector('.sub-legend-title')?.textContent,
                    wheel: document.querySelector('.stock-detail-main-wheel [role=spinbutton]')?.getAttribute('aria-valuetext'),
                    up: seen.has('255,82,97'),
                    down: seen.has('54,183,181'),
                    brand: seen.has('255,170,67'),
                    error: document.querySelector('.stock-detail-error')?.textContent ?? null,
                  });
                }));""")
            self.assertEqual(drawn["error"], None)
            self.assertEqual(drawn["name"], "证券600000")
            self.assertEqual((drawn["legend"], drawn["wheel"]), ("VOL(5,10)", "MA"))
            # Rising and falling candles, and the first MA line in the brand colour.
            self.assertTrue(drawn["up"] and drawn["down"] and drawn["brand"], drawn)
            self.settle(page)
            path = page.screenshot("e2e-market-detail")
            self.crop(path, page)

            # Back to the list, then search.
            page.execute("document.querySelector('.stock-detail-back').click();")
            page.wait_for("document.querySelector('.stock-detail') === null", timeout=10)
            page.execute("document.querySelector('.nav-search, [aria-label=\"搜索\"]').click();")
            page.wait_for("document.querySelector('.search-input') !== null", timeout=10)
            page._cmd("POST", "/element/" + self.element_id(page, ".search-input") + "/value", {"text": "600519"})
            page.wait_for("[...document.querySelectorAll('.search-result-name')].some((n) => n.textContent === '贵州茅台')",
                          timeout=20)
            page.wait_for("document.querySelector('.search-result-sparkline-svg polyline') !== null", timeout=20)
            row = page.execute(
                "const row = [...document.querySelectorAll('.search-result-row')]"
                ".find((r) => r.querySelector('.search-result-name').textContent === '贵州茅台');"
                "return {code: row.querySelector('.search-result-code').textContent,"
                " points: row.querySelector('polyline').getAttribute('points').split(' ').length,"
                " price: row.querySelector('.search-result-price').textContent};")
            self.assertEqual(row["code"], "SH 600519")
            self.assertGreaterEqual(row["points"], 2)
            self.settle(page)
            path = page.screenshot("e2e-market-search")
            self.crop(path, page)

    def settle(self, page) -> None:
        """Waits for the overlay's opening transition, so the picture shows the view at rest."""
        page.wait_for("document.getAnimations().every((a) => a.playState !== 'running' || "
                      "a.effect?.getComputedTiming().iterations === Infinity)", timeout=10)

    def element_id(self, page, selector: str) -> str:
        found = page._cmd("POST", "/element", {"using": "css selector", "value": selector})
        return next(iter(found.values()))


if __name__ == "__main__":
    harness.main()
