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
ETF_510300 = {"market": "sh", "symbol": "510300", "instrumentType": "etf", "currency": "CNY",
              "providerIds": {"eastmoney": "1.510300", "tencent": {"quote": "sh510300", "kline": "sh510300"},
                              "sina": "sh510300"}}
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

BRAND = (255, 170, 67)

# How many details have painted their first candles since the page loaded.
FIRST_CANDLES = "performance.getEntriesByName('tavelund:detail-first-candles').length"
# Every animation that ends has ended (the shimmer runs on).
ANIMATIONS_ENDED = ("document.getAnimations().every((a) => a.playState !== 'running' || "
                    "a.effect?.getComputedTiming().iterations === Infinity)")

# The chart stage, the library's element and its panes and separators, top down, in page pixels.
CHART_LAYOUT = """
const stage = document.querySelector('.stock-detail-stage')?.getBoundingClientRect();
const root = document.querySelector('.stock-detail-chart > div');
if (!stage || !root) return null;
const box = root.getBoundingClientRect();
const axes = [...root.children[0].children].map((child) => child.getBoundingClientRect().right);
const row = document.querySelector('.stock-detail-sub-row')?.getBoundingClientRect();
return {
  compact: document.querySelector('.stock-detail.is-compact') !== null,
  stage: {width: stage.width, height: stage.height, right: stage.right},
  root: {width: box.width, height: box.height},
  axisRight: Math.max(...axes),
  panes: [...root.children].map((child) => ({
    top: child.getBoundingClientRect().top,
    height: Math.round(child.getBoundingClientRect().height),
    canvases: child.querySelectorAll('canvas').length,
  })),
  subRowTop: row ? row.top : null,
};
"""

# The wheel and legend of each row, and the right edge of the candles' drawing area.
WHEEL_ROWS = """
const box = (el) => { const r = el.getBoundingClientRect(); return {left: r.left, right: r.right, top: r.top, height: r.height}; };
const row = (selector, legend) => ({wheel: box(document.querySelector(selector + ' [role=spinbutton]')),
                                    legend: box(document.querySelector(legend))});
const plot = document.querySelector('.stock-detail-chart > div').children[0].children[0].getBoundingClientRect();
return {main: row('.stock-detail-main-row', '.stock-detail-main-legend'),
        sub: row('.stock-detail-sub-row', '.stock-detail-sub-legend'), plotRight: plot.right};
"""

# 2026-12-16, a Wednesday, in the demo market's session: 09:45 and 15:00 in Shanghai.
AT_0945 = 1797385500
AT_1100 = AT_0945 + 75 * 60
AT_1330 = AT_0945 + 225 * 60
AT_1500 = 1797404400
# The page's clock at the market's moment (the live last bar moves in the session only).
PAGE_CLOCK = ("const real = Date.now.bind(Date); const offset = arguments[0] - real();"
              "Date.now = () => real() + offset;")

# The minute line as the library painted it on the candle pane's plot: the
# plot's width and the first and last columns of solid pixels of the line's
# colour (arguments[0]), leaving out the rows of the dashed last-price line
# that crosses the whole plot, in page pixels from the plot's left edge.
MINUTE_LINE = """
const plot = document.querySelector('.stock-detail-chart > div').children[0].children[0];
const canvas = plot.querySelector('canvas');
const ratio = canvas.width / plot.getBoundingClientRect().width;
const {width, height, data} = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
const solid = (i) => data[i + 3] > 150 && arguments[0].some(([r, g, b]) =>
  Math.abs(data[i] - r) + Math.abs(data[i + 1] - g) + Math.abs(data[i + 2] - b) < 60);
let first = Infinity, last = -Infinity;
for (let y = 0; y < height; y++) {
  const xs = [];
  for (let x = 0; x < width; x++) if (solid((y * width + x) * 4)) xs.push(x);
  if (xs.length === 0 || xs.length > width * 0.3) continue;
  first = Math.min(first, xs[0]);
  last = Math.max(last, xs[xs.length - 1]);
}
return {plotWidth: width / ratio, first: first / ratio, last: last / ratio};
"""

# Every text the chart library paints, per canvas, since that canvas was last
# cleared (the library clears a canvas whole before each paint of it).
RECORD_TEXTS = """
if (!window.__paintedTexts) {
  window.__paintedTexts = new Map();
  const proto = CanvasRenderingContext2D.prototype;
  const fillText = proto.fillText, clearRect = proto.clearRect;
  proto.clearRect = function (x, y, w, h) {
    if (x <= 0 && y <= 0 && w >= this.canvas.width && h >= this.canvas.height) window.__paintedTexts.set(this.canvas, []);
    return clearRect.apply(this, arguments);
  };
  proto.fillText = function (text, x, y, maxWidth) {
    const list = window.__paintedTexts.get(this.canvas) ?? [];
    window.__paintedTexts.set(this.canvas, list);
    list.push({text: String(text), x, maxWidth: maxWidth ?? this.measureText(String(text)).width});
    return fillText.apply(this, arguments);
  };
}
"""

# The texts last painted on the time axis (the last pane of the library's
# element): each with where it starts and its width, and the canvas's width,
# in page pixels from the axis's left edge; and the plot's width.
AXIS_TEXTS = """
const root = document.querySelector('.stock-detail-chart > div');
const axis = root?.children[root.children.length - 1];
if (!axis || !window.__paintedTexts) return null;
const plot = root.children[0].children[0].getBoundingClientRect();
const out = [];
for (const canvas of axis.querySelectorAll('canvas')) {
  const width = canvas.getBoundingClientRect().width;
  for (const t of window.__paintedTexts.get(canvas) ?? []) out.push({...t, canvasWidth: width});
}
return {plotWidth: plot.width, texts: out};
"""

# The strip's 上证指数 (price, change) and the open detail's header and cells.
STRIP = ("const i = document.querySelector('.status-index.priority-1');"
         "return i && [i.title.split(' ')[1], i.querySelector('.status-index-value').textContent];")
INDEX_DETAIL = STRIP.replace("return i && ", "const strip = i && ") + """
return {
  strip,
  header: [document.querySelector('.stock-detail-price')?.textContent,
           document.querySelector('.stock-detail-change')?.textContent],
  cells: Object.fromEntries([...document.querySelectorAll('.quote-metric')].map((cell) =>
    [cell.querySelector('.quote-metric-label').textContent, cell.querySelector('.quote-metric-value').textContent])),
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
    def sign_in(self, page, fake: FakeServices, item: dict | None = None) -> None:
        """Signs the demo user in with one row (600519 unless another is given) in the cloud list."""
        item = item or cloud_item(CODE, 0)
        answer = fake.call("POST", "/auth/login", {"phone": DEMO_PHONE, "password": DEMO_PASSWORD})
        record = dict(answer["session"], user=answer["user"])
        token = answer["session"]["access_token"]
        current = fake.call("GET", "/watchlist", token=token)
        fake.call("PUT", "/watchlist", {"codes": [item], "updated_at": current["updated_at"]}, token=token)
        # Room for a loaded machine: the first page of a start can take long there.
        page.wait_for("document.readyState === 'complete'", timeout=60)
        page.execute("localStorage.clear(); localStorage.setItem(arguments[0], arguments[1]);"
                     "localStorage.setItem(arguments[2], arguments[3]);",
                     AUTH_SESSION_KEY, json.dumps(record), DEVICE_WATCHLIST_KEY, json.dumps([item["code"]]))
        page.navigate(harness.MAIN_URL)
        page.wait_for(f"{ROWS}.length === 1", timeout=harness.FIRST_RENDER_TIMEOUT)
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
        page.wait_for(f"{ANIMATIONS_ENDED} && !document.querySelector('.stock-detail-stage.is-fading')", timeout=30)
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
        page.wait_for(f"document.querySelector('.sub-legend-title')?.textContent === {json.dumps(title)}", timeout=30)
        legend = harness.wait_until(
            lambda: (lambda l: l if l["lines"] and not any(v.endswith("--") for v in l["lines"]) else None)(
                page.execute(SUB_LEGEND)), timeout=30, what=f"{title} legend values")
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

    # ---- the window resized from outside, real pointer input ------------------
    def window_id(self) -> str:
        wins = self.desktop.viewable_windows()
        self.assertTrue(wins, "the main window is not on screen")
        return wins[0]["id"]

    def origin(self) -> tuple[int, int]:
        info = subprocess.run(["xwininfo", "-id", self.window_id()], env=self.desktop.env(),
                              capture_output=True, text=True).stdout
        fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
        return int(fields["Absolute upper-left X"].strip()), int(fields["Absolute upper-left Y"].strip())

    def resize_window(self, page, width: int, height: int) -> None:
        """The window resized by another program, as a window manager or a user's drag does it."""
        subprocess.run(["xdotool", "windowsize", self.window_id(), str(width), str(height)],
                       env=self.desktop.env(), check=True, timeout=30)
        page.wait_for(f"window.innerWidth === {width} && window.innerHeight === {height}", timeout=60)

    def press(self, page, selector: str) -> None:
        """A whole press of the mouse button in the middle of an element, through the X server."""
        x, y = self.centre(page, selector)
        ox, oy = self.origin()
        self.desktop.pointer_press(ox + x, oy + y)

    def move_pointer(self, x: int, y: int) -> None:
        ox, oy = self.origin()
        subprocess.run(["xdotool", "mousemove", str(ox + x), str(oy + y)], env=self.desktop.env(), check=True, timeout=30)

    def chart_whole(self, page, compact: bool) -> dict | None:
        """The chart as laid out, when it fills its stage and its panes are whole; else None."""
        seen = page.execute(CHART_LAYOUT)
        if seen is None or seen["compact"] != compact:
            return None
        # The library's element fills the stage, and the price axis ends inside it.
        if abs(seen["root"]["width"] - seen["stage"]["width"]) > 1 or abs(seen["root"]["height"] - seen["stage"]["height"]) > 1:
            return None
        if seen["axisRight"] > seen["stage"]["right"] + 1:
            return None
        panes = seen["panes"]
        if sum(p["height"] for p in panes) != round(seen["root"]["height"]):
            return None
        if any(p["height"] > 2 and p["canvases"] == 0 for p in panes):
            return None
        if compact:
            return seen if len(panes) == 2 else None
        if len(panes) != 4:
            return None
        candle, sub = panes[0]["height"], panes[2]["height"]
        if abs(sub - max(32, int((candle + sub) * 0.3))) > 1 or abs(seen["subRowTop"] - panes[2]["top"]) > 2:
            return None
        return seen

    def wait_whole(self, page, compact: bool, what: str) -> dict:
        try:
            return harness.wait_until(lambda: self.chart_whole(page, compact), timeout=60, what=what)
        except harness.Failure:
            self.shot(page, "e2e-detail-broken")
            raise harness.Failure(f"{what}: {page.execute(CHART_LAYOUT)}")

    def stage_colours(self, page, path: str) -> set[tuple[int, int, int]]:
        """The colours inside the chart stage of a window picture."""
        box = page.execute("const r = document.querySelector('.stock-detail-stage').getBoundingClientRect();"
                           "return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];")
        crop = path.replace(".png", "-stage.png")
        subprocess.run(["convert", path, "-crop", f"{box[2]}x{box[3]}+{box[0]}+{box[1]}", "+repage", crop], check=True)
        return self.colours(crop)

    def changed_pixels(self, page, before: str, after: str) -> int:
        """How many pixels of the candle pane's drawing area differ between two window pictures."""
        box = page.execute("const r = document.querySelector('.stock-detail-chart > div').children[0].children[0]"
                           ".getBoundingClientRect();"
                           "return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];")
        crops = []
        for path in (before, after):
            crop = path.replace(".png", "-candles.png")
            subprocess.run(["convert", path, "-crop", f"{box[2]}x{box[3]}+{box[0]}+{box[1]}", "+repage", crop], check=True)
            crops.append(crop)
        out = subprocess.run(["compare", "-metric", "AE", *crops, "null:"], capture_output=True, text=True)
        return int(float(out.stderr.split()[0]))

    def test_compact_size_and_back_keep_the_chart_whole(self):
        fake = FakeServices(demo=True)
        self.addCleanup(fake.close)
        with self.desktop.driver(settings=fake.settings) as page:
            self.sign_in(page, fake)
            self.resize_window(page, 800, 640)
            self.press(page, "[data-watchlist-row]")
            page.wait_for("performance.getEntriesByName('tavelund:detail-first-candles').length > 0", timeout=60)
            opened = self.wait_whole(page, False, "the chart on opening")

            # Down to the default window size: compact, without the main indicator, the chart resized.
            self.resize_window(page, 400, 300)
            self.wait_whole(page, True, "the compact chart")
            compact = self.shot(page, "e2e-detail-8-compact")
            self.assertNotIn(BRAND, self.stage_colours(page, compact), "MA lines or legend in compact size")

            # Back up: the sub pane with its canvas at its share, the MA lines, the wheels on their panes.
            self.resize_window(page, 800, 640)
            enlarged_layout = self.wait_whole(page, False, "the chart enlarged again")
            self.assertEqual([p["height"] for p in enlarged_layout["panes"]], [p["height"] for p in opened["panes"]])
            enlarged = self.shot(page, "e2e-detail-9-enlarged")

            # The pointer over a bar, then onto the price axis: both legends go back to the last bar.
            last = page.execute(SUB_LEGEND)
            panes = page.execute(PANES)
            y = int(panes["candle"]["top"] + panes["candle"]["height"] * 0.5)
            self.move_pointer(int(panes["stageLeft"] + panes["candle"]["width"] * 0.4), y)
            harness.wait_until(lambda: page.execute(SUB_LEGEND) != last, timeout=30, what="the legend of the hovered bar")
            self.move_pointer(int(panes["stageLeft"] + panes["candle"]["width"] + 10), y)
            harness.wait_until(lambda: page.execute(SUB_LEGEND) == last, timeout=30,
                               what="the last bar's legend over the price axis")
            self.move_pointer(*self.centre(page, ".stock-detail-header"))

            # 周: the weekly candles are drawn, the panes stay whole.
            self.press(page, ".kline-period:nth-child(4)")
            page.wait_for("document.querySelector('.kline-period.is-active')?.textContent === '周' && "
                          "!document.querySelector('.stock-detail-loading') && "
                          "!document.querySelector('.stock-detail-stage.is-fading')", timeout=60)
            week_layout = self.wait_whole(page, False, "the weekly chart")
            week = self.shot(page, "e2e-detail-10-week")
            self.assertGreater(self.changed_pixels(page, enlarged, week), 500, "the candles were drawn again for 周")

            # A sub indicator switch by a click on its wheel: the row stays on the sub pane's edge.
            self.press(page, ".stock-detail-sub-row [role=spinbutton]")
            self.switch_is_filled(page, "MACD(12,26,9)")
            page.wait_for("!document.querySelector('.stock-detail-stage.is-fading')", timeout=30)
            switched = self.wait_whole(page, False, "the chart after a sub switch")
            self.assertAlmostEqual(switched["subRowTop"], week_layout["subRowTop"], delta=1)
            self.shot(page, "e2e-detail-11-week-macd")

    def minute_line_held_whole(self, page, bars: int) -> dict | None:
        """The minute line when it runs from the plot's left edge to the last held bar's place, else None."""
        line = page.execute(MINUTE_LINE, [list(UP), list(DOWN)])
        slot = line["plotWidth"] / 242
        # The line starts at the first bar's middle and ends at the last one's, under its dot.
        if line["first"] > slot + 1 or abs(line["last"] - (bars - 0.5) * slot) > 6:
            return None
        return line

    def test_the_minute_chart_holds_the_session_from_its_first_minute(self):
        fake = FakeServices(demo=True)
        self.addCleanup(fake.close)
        asset = {key: value for key, value in cloud_item(CODE, 0).items() if key not in ("code", "pinned", "order")}
        with self.desktop.driver(settings=fake.settings) as page:
            for moment, clock in ((AT_0945, "0945"), (AT_1500, "1500")):
                fake.demo_clock(moment)
                self.sign_in(page, fake)
                page.execute(PAGE_CLOCK, moment * 1000)
                bars = len(page.invoke("fetch_asset_kline", {"asset": asset, "period": "minute"}))
                self.assertEqual(bars, 16 if clock == "0945" else 241)
                self.resize_window(page, 900, 650)
                self.open_minute_chart(page)
                # At each size, through compact size and back, every held bar is drawn from the plot's left edge.
                for width, height in ((900, 650), (400, 300), (900, 650)):
                    self.resize_window(page, width, height)
                    compact = width == 400
                    self.wait_whole(page, compact, f"the minute chart at {width}x{height}")
                    try:
                        harness.wait_until(lambda: self.minute_line_held_whole(page, bars), timeout=30,
                                           what=f"{bars} minute bars from the plot's left edge at {width}x{height}")
                    except harness.Failure:
                        self.shot(page, f"e2e-detail-15-minute-{clock}-broken")
                        raise harness.Failure(f"{width}x{height}: {page.execute(MINUTE_LINE, [list(UP), list(DOWN)])}")
                    self.shot(page, f"e2e-detail-15-minute-{clock}-{width}x{height}")

    @staticmethod
    def session_clock(slot: int) -> str | None:
        """The session minute of a minute-chart slot: 09:30 to 11:30, then 13:01 to 15:00."""
        if not 0 <= slot <= 240:
            return None
        minute = 570 + slot + (90 if slot > 120 else 0)
        return f"{minute // 60:02d}:{minute % 60:02d}"

    def axis_labels(self, page) -> list | None:
        """The time labels painted on the minute chart's axis, each with its slot, once there are some."""
        seen = page.execute(AXIS_TEXTS)
        if not seen:
            return None
        slot = max(1, seen["plotWidth"] / 242)
        labels = [dict(t, slot=round((t["x"] + t["maxWidth"] / 2) / slot - 0.5)) for t in seen["texts"]
                  if len(t["text"]) == 5 and t["text"][2] == ":"]
        return labels or None

    def crosshair_names_its_slot(self, page) -> None:
        """The pointer over slot 150, not drawn yet: the crosshair's time is its session minute, 13:30."""
        plot = page.execute("const r = document.querySelector('.stock-detail-chart > div').children[0].children[0]"
                            ".getBoundingClientRect(); return [r.left, r.top, r.width, r.height];")
        slot = max(1, plot[2] / 242)
        self.move_pointer(int(plot[0] + 150.5 * slot), int(plot[1] + plot[3] / 2))
        harness.wait_until(lambda: any(t["text"] == "2026-12-16 13:30" for t in page.execute(AXIS_TEXTS)["texts"]),
                           timeout=30, what=f"the crosshair's time over slot 150: {page.execute(AXIS_TEXTS)}")
        self.shot(page, "e2e-detail-18-minute-axis-crosshair-1330")
        self.move_pointer(*self.centre(page, ".stock-detail-header"))

    def test_the_minute_axis_names_the_session_minute_of_each_slot(self):
        fake = FakeServices(demo=True)
        self.addCleanup(fake.close)
        with self.desktop.driver(settings=fake.settings) as page:
            for moment, clock in ((AT_0945, "0945"), (AT_1100, "1100")):
                fake.demo_clock(moment)
                self.sign_in(page, fake)
                page.execute(PAGE_CLOCK, moment * 1000)
                page.execute(RECORD_TEXTS)
                self.resize_window(page, 900, 650)
                self.open_minute_chart(page)
                # Out of the way of the chart: no crosshair label among the axis's texts.
                self.move_pointer(*self.centre(page, ".stock-detail-header"))
                for width, height in ((900, 650), (400, 300)):
                    self.resize_window(page, width, height)
                    self.wait_whole(page, width == 400, f"the minute chart at {width}x{height}")
                    harness.wait_until(lambda: self.minute_line_held_whole(page, 16 if clock == "0945" else 91),
                                       timeout=30, what=f"the minute chart fitted at {width}x{height}")
                    labels = harness.wait_until(lambda: self.axis_labels(page), timeout=30,
                                                what=f"time labels at {width}x{height}")
                    path = self.shot(page, f"e2e-detail-18-minute-axis-{clock}-{width}x{height}")
                    where = f"{clock} at {width}x{height}: {labels}"
                    self.assertGreaterEqual(len(labels), 3, where)
                    for label in labels:
                        # The session minute of the slot under the label's middle, painted whole.
                        self.assertEqual(label["text"], self.session_clock(label["slot"]), where)
                        self.assertGreaterEqual(label["x"], 0, where)
                        self.assertLessEqual(label["x"] + label["maxWidth"], label["canvasWidth"] + 0.5, where)
                    self.assertTrue(path)
                    if (clock, width) == ("0945", 900):
                        self.crosshair_names_its_slot(page)

    def open_detail(self, page, selector: str) -> None:
        """Presses what opens a detail and waits until that detail has drawn its first candles
        (a detail opened before on the page has its own mark) and has slid in whole: until then
        its boxes are not where the pointer will find them."""
        marks = page.execute(f"return {FIRST_CANDLES};")
        self.press(page, selector)
        page.wait_for(f"{FIRST_CANDLES} > {marks} && {ANIMATIONS_ENDED}", timeout=60)

    def open_minute_chart(self, page) -> None:
        """Opens the first watchlist row's detail and its 分 chart, with whole presses, and waits until it is drawn."""
        self.open_detail(page, "[data-watchlist-row]")
        self.press(page, ".kline-period")
        page.wait_for("document.querySelector('.kline-period.is-active')?.textContent === '分' && "
                      "!document.querySelector('.stock-detail-loading') && "
                      "!document.querySelector('.stock-detail-stage.is-fading')", timeout=60)

    def open_index_from_strip_at_0945(self, page, fake) -> None:
        """Signed in at 09:45 (the demo market stands there already) at 900x650,
        opens 上证指数 from the strip once the strip has moved."""
        self.sign_in(page, fake)
        page.execute(PAGE_CLOCK, AT_0945 * 1000)
        self.resize_window(page, 900, 650)
        page.wait_for("document.querySelector('.status-index.priority-1')", timeout=30)
        # The quotes of the strip kept before the page's clock was set are from its future, so
        # count for nothing: the market moves on a minute for copies kept at the page's time.
        before = page.execute(STRIP)
        fake.demo_clock(AT_0945 + 60)
        harness.wait_until(lambda: page.execute(STRIP) != before, timeout=90, what="the strip's first move")
        self.press(page, ".status-index.priority-1")
        page.wait_for("document.querySelector('.stock-detail-name')?.textContent === '上证指数'", timeout=30)

    def test_the_open_index_detail_follows_the_strip(self):
        fake = FakeServices(demo=True)
        self.addCleanup(fake.close)
        fake.demo_clock(AT_0945)
        strip = STRIP
        header = ("return [document.querySelector('.stock-detail-price')?.textContent,"
                  " document.querySelector('.stock-detail-change')?.textContent];")
        with self.desktop.driver(settings=fake.settings) as page:
            self.open_index_from_strip_at_0945(page, fake)
            try:
                opened = harness.wait_until(lambda: (lambda s, h: s if s == h else None)(page.execute(strip), page.execute(header)),
                                            timeout=30, what="the index detail's header as the strip shows it")
            except harness.Failure:
                self.shot(page, "e2e-detail-16-index-broken")
                raise harness.Failure(f"strip {page.execute(strip)}, header {page.execute(header)}")
            self.shot(page, "e2e-detail-16-index-opened")

            # The market moves on two minutes with the detail open: the strip moves, and the header with it.
            fake.demo_clock(AT_0945 + 180)
            moved = harness.wait_until(lambda: (lambda s: s if s != opened else None)(page.execute(strip)),
                                       timeout=90, what="the strip to move")
            harness.wait_until(lambda: page.execute(header) == moved, timeout=10,
                               what=f"the header to follow the strip to {moved}: {page.execute(header)}")
            self.shot(page, "e2e-detail-17-index-followed")

    def test_the_index_detail_kept_open_into_the_afternoon_agrees_with_itself(self):
        fake = FakeServices(demo=True)
        self.addCleanup(fake.close)
        fake.demo_clock(AT_0945)
        with self.desktop.driver(settings=fake.settings) as page:
            self.open_index_from_strip_at_0945(page, fake)
            page.wait_for("document.querySelectorAll('.quote-metric').length === 7", timeout=30)
            morning = self.index_detail_agrees(page, "in the morning")
            self.shot(page, "e2e-detail-19-index-morning")

            # Into the afternoon with the detail open: header and cells move on together.
            fake.demo_clock(AT_1330)
            page.execute(PAGE_CLOCK, AT_1330 * 1000)
            harness.wait_until(lambda: page.execute(STRIP) != morning["strip"], timeout=90, what="the strip to move")
            afternoon = self.index_detail_agrees(page, "in the afternoon")
            self.shot(page, "e2e-detail-20-index-afternoon")
            self.assertEqual(afternoon["cells"]["今开"], morning["cells"]["今开"])
            self.assertGreater(self.hands(afternoon["cells"]["成交量"]), self.hands(morning["cells"]["成交量"]))
            self.assertGreater(self.amount(afternoon["cells"]["成交额"]), self.amount(morning["cells"]["成交额"]))

    def index_detail_agrees(self, page, when: str) -> dict:
        """The index detail once its header is the strip's: its cells hold the price in their range."""
        def agreeing():
            seen = page.execute(INDEX_DETAIL)
            filled = all(seen["cells"].get(name, "--") != "--" for name in ("今开", "最高", "最低", "成交量", "成交额"))
            return seen if seen["strip"] == seen["header"] and filled else None
        try:
            seen = harness.wait_until(agreeing, timeout=30, what=f"the index detail as the strip shows it {when}")
        except harness.Failure:
            self.shot(page, "e2e-detail-19-index-broken")
            raise harness.Failure(f"{when}: {page.execute(INDEX_DETAIL)}")
        price = float(seen["header"][0])
        cells = seen["cells"]
        self.assertLessEqual(float(cells["最低"]), price, f"{when}: {seen}")
        self.assertGreaterEqual(float(cells["最高"]), price, f"{when}: {seen}")
        return seen

    @staticmethod
    def hands(text: str) -> float:
        for unit, scale in (("亿手", 1e8), ("万手", 1e4), ("手", 1)):
            if text.endswith(unit):
                return float(text[: -len(unit)]) * scale
        raise AssertionError(f"not a volume: {text}")

    @staticmethod
    def amount(text: str) -> float:
        for unit, scale in (("亿", 1e8), ("万", 1e4)):
            if text.endswith(unit):
                return float(text[: -len(unit)]) * scale
        return float(text)

    def test_the_wheel_rows_keep_to_one_line_at_every_width(self):
        fake = FakeServices(demo=True)
        self.addCleanup(fake.close)
        with self.desktop.driver(settings=fake.settings) as page:
            self.sign_in(page, fake)
            self.resize_window(page, 800, 640)
            self.press(page, "[data-watchlist-row]")
            page.wait_for("performance.getEntriesByName('tavelund:detail-first-candles').length > 0", timeout=30)
            # Down to the narrowest width outside compact mode: a 380 px view beside the 36 px rail,
            # which stays out of compact mode since it came from wider.
            for width in (800, 640, 480, 416):
                self.resize_window(page, width, 640)
                self.wait_whole(page, False, f"the chart at {width} px")
                page.wait_for("document.querySelectorAll('.main-legend-line').length === 4", timeout=10)
                rows = page.execute(WHEEL_ROWS)
                for name in ("main", "sub"):
                    row = rows[name]
                    self.assertLessEqual(row["legend"]["height"], 22, f"{name} legend on one line at {width} px: {row}")
                    self.assertGreaterEqual(row["legend"]["left"], row["wheel"]["right"], f"{name} legend clear of its wheel: {row}")
                    self.assertLessEqual(row["legend"]["right"], rows["plotRight"] + 1, f"{name} legend left of the price axis: {rows}")
                self.shot(page, f"e2e-detail-14-rows-{width}")

    def test_a_failed_chart_says_so_in_chinese_over_an_empty_chart(self):
        closed = f"http://127.0.0.1:{harness.free_port()}"
        fake = FakeServices(settings={"market.eastmoney.history_base": f"{closed}/eastmoney/push2his",
                                      "market.tencent.kline_base": f"{closed}/tencent/kline"})
        self.addCleanup(fake.close)
        with self.desktop.driver(settings=fake.settings) as page:
            self.sign_in(page, fake)
            self.resize_window(page, 800, 640)
            self.press(page, "[data-watchlist-row]")
            page.wait_for("document.querySelector('.stock-detail-error')", timeout=30)
            error = page.execute("""
                const block = document.querySelector('.stock-detail-error');
                const detail = block.querySelector('.stock-detail-error-detail');
                return {headline: block.firstElementChild.textContent, detail: detail?.textContent ?? null,
                        sizes: [getComputedStyle(block.firstElementChild).fontSize, detail ? getComputedStyle(detail).fontSize : null],
                        retry: block.querySelector('button')?.textContent ?? null};""")
            self.assertEqual(error["headline"], "K线加载失败")
            self.assertIn("东财K线失败", error["detail"] or "")
            self.assertEqual(error["sizes"], ["12px", "10px"])
            self.assertEqual(error["retry"], "重试")
            path = self.shot(page, "e2e-detail-12-failed")
            # The price axis and the time axis draw nothing: each is one colour, the page's.
            for name, script in (("price axis", "root.children[0].children[1]"), ("time axis", "root.children[root.children.length - 1]")):
                box = page.execute("const root = document.querySelector('.stock-detail-chart > div');"
                                   f"const r = {script}.getBoundingClientRect();"
                                   "return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];")
                crop = path.replace(".png", f"-{name.replace(' ', '-')}.png")
                subprocess.run(["convert", path, "-crop", f"{box[2]}x{box[3]}+{box[0]}+{box[1]}", "+repage", crop], check=True)
                self.assertEqual(len(self.colours(crop)), 1, f"values drawn on the {name} of an empty chart")

    def test_the_etf_holdings_heading_shows_its_date_whole(self):
        fake = FakeServices(demo=True)
        self.addCleanup(fake.close)
        etf = dict(ETF_510300, code="510300", pinned=False, order=0)
        with self.desktop.driver(settings=fake.settings) as page:
            self.sign_in(page, fake, etf)
            self.resize_window(page, 800, 640)
            self.press(page, "[data-watchlist-row]")
            for width in (800, 420):
                self.resize_window(page, width, 640)
                page.wait_for("document.querySelector('section.stock-detail-etf:not(.is-status)')", timeout=30)
                label = page.execute("""
                    const label = document.querySelector('.stock-detail-etf-holdings-label');
                    const chips = document.querySelector('.stock-detail-etf-chips').getBoundingClientRect();
                    return {text: label.textContent, cut: label.scrollWidth > label.clientWidth,
                            right: label.getBoundingClientRect().right, chipsLeft: chips.left};""")
                self.assertRegex(label["text"], r"^前十大持仓 · \d{4}-\d{2}-\d{2}$")
                self.assertFalse(label["cut"], f"the heading is cut at {width} px: {label}")
                self.assertLessEqual(label["right"], label["chipsLeft"], label)
                self.shot(page, f"e2e-detail-13-etf-{width}")

    def sub_share_holds(self, page) -> bool:
        panes = page.execute(PANES)
        total = panes["candle"]["height"] + panes["sub"]["height"]
        return abs(panes["sub"]["height"] - max(32, int(total * 0.3))) <= 1


if __name__ == "__main__":
    harness.main()
