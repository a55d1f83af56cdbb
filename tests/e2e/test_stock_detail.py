"""The stock detail's chart in the real window at 1200x800, for a signed-in
user, against the real back end on the fake data server's fixed routes
(600519: 40 daily bars, a rising quote): the crosshair over two bars, the
sub indicator switched by mouse twice (a click, a drag) and the main one by
the scroll wheel, the sign of the change flipped by the quote route, and the
minute chart of the falling day, with a screenshot of each step under
build/artifacts/.

What a user sees is read from the window: pixel colours of the screenshot,
the panes the chart library lays out, and the legends and wheels of the
page."""

import json
import subprocess
import urllib.request

import harness
from fake_services import FakeServices
from signed_in import DEMO_PASSWORD, DEMO_PHONE, crop_to_window
from test_market_views import AUTH_SESSION_KEY, DEVICE_WATCHLIST_KEY, ROWS, cloud_item

CODE = "600519"
QUOTE_ROUTE = "quotes.eastmoney.600519"
UP = (255, 82, 97)
DOWN = (54, 183, 181)
LIBRARY_UP = (45, 192, 142)
LIBRARY_DOWN = (249, 40, 85)
LIBRARY_BLUE = (22, 119, 255)

# The panes the chart library lays out (candle, sub, x axis), in page pixels.
PANES = """
const root = document.querySelector('.stock-detail-chart > div');
const stage = document.querySelector('.stock-detail-stage').getBoundingClientRect();
const boxes = [...root.children].map((child) => child.getBoundingClientRect()).filter((box) => box.height > 2);
// The candle pane's drawing area, left of its price axis.
const plot = root.children[0].children[0].getBoundingClientRect();
const row = document.querySelector('.stock-detail-sub-row')?.getBoundingClientRect();
return {
  stageTop: stage.top, stageLeft: stage.left,
  candle: {top: boxes[0].top, height: boxes[0].height, width: plot.width},
  sub: {top: boxes[1].top, height: boxes[1].height},
  axis: {top: boxes[2].top, height: boxes[2].height},
  subRowTop: row ? row.top : null,
};
"""

SUB_LEGEND = """
return {
  title: document.querySelector('.sub-legend-title')?.textContent ?? null,
  lines: [...document.querySelectorAll('.sub-legend-line')].map((line) => line.textContent),
};
"""


def falling_quote() -> str:
    """The route's own answer with the price below the previous close."""
    path = f"{harness.ROOT}/tests/fakes/fixtures/eastmoney/quote_ulist_600519.json"
    with open(path) as f:
        body = json.load(f)
    row = body["data"]["diff"][0]
    row.update({"f2": 1650.0, "f3": -1.2, "f4": -20.0, "f16": 1648.0})
    return json.dumps(body, ensure_ascii=False)


class StockDetailTest(harness.TestCase):
    def sign_in(self, page, fake: FakeServices) -> None:
        answer = fake.call("POST", "/auth/login", {"phone": DEMO_PHONE, "password": DEMO_PASSWORD})
        record = dict(answer["session"], user=answer["user"])
        token = answer["session"]["access_token"]
        current = fake.call("GET", "/watchlist", token=token)
        fake.call("PUT", "/watchlist", {"codes": [cloud_item(CODE, 0)], "updated_at": current["updated_at"]}, token=token)
        page.wait_for("document.readyState === 'complete'")
        page.execute("localStorage.clear(); localStorage.setItem(arguments[0], arguments[1]);"
                     "localStorage.setItem(arguments[2], arguments[3]);",
                     AUTH_SESSION_KEY, json.dumps(record), DEVICE_WATCHLIST_KEY, json.dumps([CODE]))
        page.navigate(harness.MAIN_URL)
        page.wait_for(f"{ROWS}.length === 1", timeout=30)
        page.wait_for("document.querySelectorAll('[data-watchlist-row] .quote-shimmer').length === 0"
                      "&& ![...document.querySelectorAll('[data-watchlist-row]')].some((r) => r.textContent.includes('--'))", timeout=30)

    def pointer(self, page, actions: list) -> None:
        page._cmd("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse",
                                                    "parameters": {"pointerType": "mouse"}, "actions": actions}]})
        page._cmd("DELETE", "/actions")

    def click(self, page, x: int, y: int) -> None:
        self.pointer(page, [{"type": "pointerMove", "duration": 0, "x": x, "y": y},
                            {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}])

    def centre(self, page, selector: str) -> tuple[int, int]:
        return tuple(page.execute(
            "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
            "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];", selector))

    def shot(self, page, name: str) -> str:
        """A picture of the window after the stage's fades have ended."""
        page.wait_for("document.getAnimations().every((a) => a.playState !== 'running' || "
                      "a.effect?.getComputedTiming().iterations === Infinity) && "
                      "!document.querySelector('.stock-detail-stage.is-fading')", timeout=10)
        path = page.screenshot(name)
        crop_to_window(self.desktop, path, page)
        return path

    def colours(self, path: str) -> set[tuple[int, int, int]]:
        """Every colour of a picture, as ImageMagick counts them."""
        out = subprocess.run(["convert", path, "-alpha", "off", "-format", "%c", "histogram:info:-"],
                             capture_output=True, text=True, check=True).stdout
        found = set()
        for line in out.splitlines():
            head = line.split(":", 1)[1].strip() if ":" in line else ""
            if head.startswith("("):
                found.add(tuple(int(float(v)) for v in head[1:head.index(")")].split(",")[:3]))
        return found

    def assert_sub_pane_share(self, page, what: str) -> None:
        """The sub pane keeps max(32, floor(total x 0.3)) and its row sits on its top edge."""
        panes = page.execute(PANES)
        total = panes["candle"]["height"] + panes["sub"]["height"]
        self.assertAlmostEqual(panes["sub"]["height"], max(32, int(total * 0.3)), delta=1, msg=f"{what}: {panes}")
        self.assertAlmostEqual(panes["subRowTop"], panes["sub"]["top"], delta=2, msg=f"{what}: {panes}")

    def switch_is_filled(self, page, title: str) -> None:
        page.wait_for(f"document.querySelector('.sub-legend-title')?.textContent === {json.dumps(title)}", timeout=10)
        legend = harness.wait_until(
            lambda: (lambda l: l if l["lines"] and not any(v.endswith("--") for v in l["lines"]) else None)(
                page.execute(SUB_LEGEND)), timeout=10, what=f"{title} legend values")
        self.assertEqual(legend["title"], title)

    def test_crosshair_wheels_and_a_change_of_sign(self):
        fake = FakeServices()
        self.addCleanup(fake.close)
        with self.desktop.driver(settings=fake.settings) as page:
            page.invoke("plugin:window|set_size", {"width": 1200, "height": 800, "unit": "logical"})
            self.sign_in(page, fake)
            self.click(page, *self.centre(page, "[data-watchlist-row]"))
            page.wait_for("performance.getEntriesByName('tavelund:detail-first-candles').length > 0", timeout=30)
            page.wait_for("document.querySelector('.stock-detail-quote.is-up') !== null", timeout=10)
            page.wait_for("(() => { const r = document.querySelector('.stock-detail-sub-row')?.getBoundingClientRect();"
                          " return r && r.top > 0; })()", timeout=10)
            last_legend = page.execute(SUB_LEGEND)
            self.assertEqual(last_legend["title"], "VOL(5,10)")
            self.assert_sub_pane_share(page, "on opening")
            opened = self.colours(self.shot(page, "e2e-detail-1-opened"))
            # Rising and falling candles; the last-price mark of the rising last bar in the up colour.
            self.assertTrue(UP in opened and DOWN in opened, "palette colours on the chart")
            self.assertEqual({LIBRARY_UP, LIBRARY_DOWN} & opened, set(), "the library's own up/down colours")

            # The crosshair over an early bar, then over one near the end: the sub legend follows.
            panes = page.execute(PANES)
            y = int(panes["candle"]["top"] + panes["candle"]["height"] * 0.5)
            right = panes["stageLeft"] + panes["candle"]["width"]
            legends = []
            for n, x in enumerate([int(right - 240), int(right - 40)], start=2):
                self.pointer(page, [{"type": "pointerMove", "duration": 0, "x": x - 4, "y": y},
                                    {"type": "pointerMove", "duration": 16, "x": x, "y": y}])
                harness.wait_until(lambda: page.execute(SUB_LEGEND) != (legends[-1] if legends else last_legend),
                                   timeout=10, what="the sub legend to follow the crosshair")
                legends.append(page.execute(SUB_LEGEND))
                hovered = self.colours(self.shot(page, f"e2e-detail-{n}-crosshair"))
                self.assertEqual({LIBRARY_UP, LIBRARY_DOWN} & hovered, set(), "the library's own up/down colours")
            self.assertNotEqual(legends[0], legends[1])
            # Off the chart (onto the toolbar) the legend is the last bar's again.
            self.pointer(page, [{"type": "pointerMove", "duration": 16, "x": self.centre(page, ".kline-periods")[0],
                                 "y": self.centre(page, ".kline-periods")[1]}])
            harness.wait_until(lambda: page.execute(SUB_LEGEND) == last_legend, timeout=10, what="the last bar's legend")

            # The sub wheel by mouse: a click steps one forward, a drag of one row up another.
            wheel = ".stock-detail-sub-row [role=spinbutton]"
            self.click(page, *self.centre(page, wheel))
            self.switch_is_filled(page, "MACD(12,26,9)")
            self.assertEqual(page.execute(f"return document.querySelector('{wheel}').getAttribute('aria-valuetext');"), "MACD")
            page.wait_for("!document.querySelector('.stock-detail-stage.is-fading')", timeout=10)
            harness.wait_until(lambda: self.sub_share_holds(page), timeout=10, what="the sub pane's share after MACD")
            self.assert_sub_pane_share(page, "after MACD")
            self.shot(page, "e2e-detail-4-macd")

            x, y = self.centre(page, wheel)
            self.pointer(page, [{"type": "pointerMove", "duration": 0, "x": x, "y": y},
                                {"type": "pointerDown", "button": 0},
                                *[{"type": "pointerMove", "duration": 16, "x": x, "y": y - dy} for dy in range(4, 25, 4)],
                                {"type": "pointerUp", "button": 0}])
            self.switch_is_filled(page, "KDJ(9,3,3)")
            page.wait_for("!document.querySelector('.stock-detail-stage.is-fading')", timeout=10)
            harness.wait_until(lambda: self.sub_share_holds(page), timeout=10, what="the sub pane's share after KDJ")
            self.assert_sub_pane_share(page, "after KDJ")
            self.shot(page, "e2e-detail-5-kdj")

            # The main wheel by the mouse's scroll wheel: one notch steps MA to BOLL.
            main = ".stock-detail-main-wheel [role=spinbutton]"
            x, y = self.centre(page, main)
            page._cmd("POST", "/actions", {"actions": [{"type": "wheel", "id": "wheel", "actions": [
                {"type": "scroll", "x": x, "y": y, "deltaX": 0, "deltaY": 40, "duration": 0}]}]})
            page._cmd("DELETE", "/actions")
            page.wait_for(f"document.querySelector('{main}').getAttribute('aria-valuetext') === 'BOLL'", timeout=10)

            # The quote turns negative: the header follows and the chart keeps its bars.
            request = urllib.request.Request(
                f"http://127.0.0.1:{fake.port}/_fake/faults", method="POST",
                data=json.dumps({"route": QUOTE_ROUTE, "fault": {"body": falling_quote()}}).encode(),
                headers={"Content-Type": "application/json"})
            urllib.request.urlopen(request, timeout=10).close()
            page.wait_for("document.querySelector('.stock-detail-quote.is-down') !== null", timeout=90)
            self.assertEqual(page.execute("return document.querySelector('.stock-detail-change').textContent;"), "-1.20%")
            self.click(page, *self.centre(page, ".similar-history-toggle"))
            page.wait_for("document.querySelector('.similar-history-panel') !== null", timeout=10)
            page.wait_for("document.querySelector('.similar-history-overlay path') !== null || "
                          "document.querySelector('.similar-history-panel').textContent.includes('历史K线不足')", timeout=10)
            self.assertNotIn("历史K线不足", page.execute("return document.querySelector('.similar-history-panel').textContent;"))
            flipped = self.colours(self.shot(page, "e2e-detail-6-sign-flipped"))
            self.assertEqual({LIBRARY_UP, LIBRARY_DOWN} & flipped, set(), "the library's own up/down colours")

            # The minute chart of a falling day: its area and last point in the down colour.
            self.click(page, *self.centre(page, ".similar-history-toggle"))
            page.wait_for("document.querySelector('.similar-history-panel') === null", timeout=10)
            self.assertEqual(page.execute("return document.querySelector('.kline-period').textContent;"), "分")
            self.click(page, *self.centre(page, ".kline-period"))
            page.wait_for("document.querySelector('.kline-period.is-active')?.textContent === '分' && "
                          "!document.querySelector('.stock-detail-loading') && "
                          "!document.querySelector('.stock-detail-stage.is-fading')", timeout=15)
            minute = self.colours(self.shot(page, "e2e-detail-7-minute"))
            self.assertIn(DOWN, minute)
            self.assertEqual({LIBRARY_UP, LIBRARY_DOWN, LIBRARY_BLUE} & minute, set(), "the library's own colours")

    def sub_share_holds(self, page) -> bool:
        panes = page.execute(PANES)
        total = panes["candle"]["height"] + panes["sub"]["height"]
        return abs(panes["sub"]["height"] - max(32, int(total * 0.3))) <= 1


if __name__ == "__main__":
    harness.main()
