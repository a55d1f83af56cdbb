"""Live quotes in the real window with the demo market: after the page's wall
clock is set back two hours the rows still follow the market at their next
poll; with every quote host closed from the start no view shows a made-up
number (rows, detail, status-item title say "--"), and once the hosts answer
again the title takes the first quote within one step; a hidden window draws
no row while it polls, and shows the latest rows as soon as it is shown; an
index opened from the strip shows that index's own quote."""

import json
import re
import socket
import threading
import urllib.parse

import harness
import signed_in
from test_shell import ITEM_IFACE, ITEM_PATH, Panel

# 2026-12-16, a Wednesday, 10:30 in Shanghai; the demo market moves on from it.
MORNING = 1797388200
SATURDAY = 1797645600  # 2026-12-19 10:00 in Shanghai: the title holds on one row
TWO_HOURS_MS = 2 * 3600 * 1000

# The page's wall clock (Date.now) moved to an instant and running on from
# there; performance.now is left alone, as when the system clock is stepped.
SET_PAGE_CLOCK = """
const [target] = arguments;
const real = window.__realDateNow ??= Date.now.bind(Date);
const offset = target - real();
Date.now = () => real() + offset;
"""

ROW_PRICE = "return document.querySelector('[data-watchlist-row=\"' + arguments[0] + '\"] .stock-price')?.textContent;"
ROWS_QUOTED = ("document.querySelectorAll('[data-watchlist-row]').length > 0 && "
               "![...document.querySelectorAll('[data-watchlist-row]')].some((r) => r.textContent.includes('--') || "
               "r.querySelector('.quote-shimmer'))")
ROW_TITLES = """
return [...document.querySelectorAll('[data-watchlist-row]')].map((row) => {
  const name = row.querySelector('.stock-name').textContent.trim();
  const change = parseFloat(row.querySelector('.stock-badge').textContent);
  return [...name][0] + ' ' + change.toFixed(2) + '%';
});"""
CLOSED_HOST = "http://127.0.0.1:9"


class SwitchableProxy:
    """A TCP forwarder to one upstream that refuses (accepts and closes at
    once) while it is off: a quote host that goes down and comes back."""

    def __init__(self, upstream_port: int):
        self.upstream_port = upstream_port
        self.on = False
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(64)
        self.port = self.server.getsockname()[1]
        self.closed = False
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self) -> None:
        while not self.closed:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            if not self.on:
                client.close()
                continue
            threading.Thread(target=self.forward, args=(client,), daemon=True).start()

    def forward(self, client: socket.socket) -> None:
        try:
            upstream = socket.create_connection(("127.0.0.1", self.upstream_port), timeout=10)
        except OSError:
            client.close()
            return

        def pump(src: socket.socket, dst: socket.socket) -> None:
            try:
                while data := src.recv(65536):
                    dst.sendall(data)
            except OSError:
                pass
            finally:
                for s in (src, dst):
                    try:
                        s.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
                    s.close()

        threading.Thread(target=pump, args=(upstream, client), daemon=True).start()
        pump(client, upstream)

    def close(self) -> None:
        self.closed = True
        self.server.close()


def through(url: str, port: int) -> str:
    parts = urllib.parse.urlsplit(url)
    return urllib.parse.urlunsplit(parts._replace(netloc=f"{parts.hostname}:{port}"))


def secid_of(row: str) -> str:
    """The demo market's id of a watchlist row ("sh:600519" -> "1.600519")."""
    market, code = row.split(":")
    return ("1." if market == "sh" else "0.") + code


class LiveQuotesTest(harness.TestCase):
    @staticmethod
    def roomy(page) -> None:
        """A window tall enough for the detail's quote metrics (a small one folds them away)."""
        page.invoke("plugin:window|set_size", {"width": 520, "height": 640, "unit": "logical"})
        page.wait_for("window.innerWidth === 520 && window.innerHeight === 640")

    def morning_market(self) -> signed_in.FakeServices:
        """The demo services, their market at MORNING."""
        fake = signed_in.FakeServices(demo=True)
        self.addCleanup(fake.close)
        fake.demo_clock(MORNING)
        return fake

    def shot(self, page, name: str) -> str:
        page.execute("return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));")
        path = page.screenshot(name)
        signed_in.crop_to_window(self.desktop, path, page)
        return path

    def test_rows_follow_the_market_after_the_page_clock_steps_back_two_hours(self):
        fake = self.morning_market()
        with self.desktop.driver(settings=fake.settings) as page:
            page.execute(SET_PAGE_CLOCK, MORNING * 1000)
            signed_in.sign_in(page)
            page.wait_for(ROWS_QUOTED, timeout=30)
            row = page.execute("return document.querySelector('[data-watchlist-row]').dataset.watchlistRow;")
            secid = secid_of(row)
            before = page.execute(ROW_PRICE, row)
            self.assertEqual(before, f"{fake.demo_quote(secid)['f2']:.2f}")

            # The wall clock is set back two hours (08:30: no session, one poll every 30 s),
            # then the market moves on.
            page.execute(SET_PAGE_CLOCK, MORNING * 1000 - TWO_HOURS_MS)
            moved = next(m for m in (MORNING + 3600 * k for k in (1, 2, 3, 4))
                         if (fake.demo_clock(m) or True) and f"{fake.demo_quote(secid)['f2']:.2f}" != before)
            expected = f"{fake.demo_quote(secid)['f2']:.2f}"
            self.assertNotEqual(expected, before, moved)
            # One idle poll (30 s) and the gateway's spacing, with room for a busy machine.
            page.wait_for(f"document.querySelector('[data-watchlist-row=\"{row}\"] .stock-price')?.textContent "
                          f"=== {expected!r}", timeout=60)

    def test_closed_quote_hosts_show_no_numbers_and_the_title_follows_their_return(self):
        fake = self.morning_market()
        push2 = fake.settings["market.eastmoney.push2_base"]
        proxy = SwitchableProxy(urllib.parse.urlsplit(push2).port)
        self.addCleanup(proxy.close)
        settings = dict(fake.settings)
        settings["market.eastmoney.push2_base"] = through(push2, proxy.port)
        for key in ("market.tencent.quote_base", "market.sina.quote_base", "market.yahoo.chart_base"):
            settings[key] = CLOSED_HOST + urllib.parse.urlsplit(settings[key]).path
        panel = Panel(self.desktop)
        self.addCleanup(panel.close)

        with self.desktop.driver(settings=settings) as page:
            # Outside the session the title holds on the first row: what it says is easy to follow.
            page.execute(SET_PAGE_CLOCK, SATURDAY * 1000)
            self.roomy(page)
            signed_in.sign_in(page)
            page.wait_for("document.querySelector('.quotes-unavailable')", timeout=30)
            item = panel.item()
            label = lambda: panel.prop(item, ITEM_PATH, ITEM_IFACE, "XAyatanaLabel")  # noqa: E731
            during = harness.wait_until(lambda: (lambda text: text if text else None)(label()),
                                        what="a title during the outage")
            self.assertRegex(during, r"^\S --$")
            prices = page.execute("return [...document.querySelectorAll('[data-watchlist-row] .stock-price')]"
                                  ".map((e) => e.textContent);")
            self.assertEqual(set(prices), {"--"}, prices)
            self.shot(page, "live-quotes-outage-list")

            # The never-quoted detail: no price, no change, no previous close.
            page.execute("document.querySelector('[data-watchlist-row] .stock-name').click();")
            page.wait_for("!!document.querySelector('.stock-detail-price') && !!document.querySelector('.quote-metric')")
            header = page.execute("return [document.querySelector('.stock-detail-price').textContent, "
                                  "document.querySelector('.stock-detail-change').textContent];")
            self.assertEqual(header, ["--", "--"])
            cells = page.execute("return [...document.querySelectorAll('.quote-metric-value')].map((e) => e.textContent);")
            self.assertEqual(set(cells), {"--"}, cells)
            self.shot(page, "live-quotes-never-quoted-detail")
            page.execute("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));")
            page.wait_for("!document.querySelector('.stock-detail-price')")

            # The host answers again: the rows take quotes at their next poll, and the held
            # title follows within one step (3 s here; room left for a busy machine).
            proxy.on = True
            page.wait_for(ROWS_QUOTED, timeout=90)
            titles = page.execute(ROW_TITLES)
            after = harness.wait_until(lambda: (lambda text: text if text in titles else None)(label()),
                                       timeout=15, what="the title to follow the first quote")
            self.assertEqual(after[0], during[0], (during, after))
            print(f"status-item title during the outage {during!r}, after it {after!r}")

    def test_a_hidden_window_draws_nothing_and_shows_the_latest_rows_at_once(self):
        fake = self.morning_market()
        with self.desktop.driver(settings=fake.settings) as page:
            page.execute(SET_PAGE_CLOCK, MORNING * 1000)
            signed_in.sign_in(page)
            page.wait_for(ROWS_QUOTED, timeout=30)
            rows = page.execute("return [...document.querySelectorAll('[data-watchlist-row]')]"
                                ".map((row) => row.dataset.watchlistRow);")
            secids = {row: secid_of(row) for row in rows}
            page.execute("window.__rowMutations = 0; new MutationObserver((records) => "
                         "{ window.__rowMutations += records.length; }).observe(document.querySelector('.stock-list'), "
                         "{ subtree: true, childList: true, characterData: true, attributes: true });")
            page.invoke("plugin:window|hide")
            page.wait_for("document.visibilityState === 'hidden'")

            # The market moves on while nobody sees the window; the page keeps polling.
            fake.demo_clock(MORNING + 3600)
            latest = {row: f"{fake.demo_quote(secid)['f2']:.2f}" for row, secid in secids.items()}
            # The rows' stored copy takes the new quotes (an idle poll is 30 s by the machine's own
            # clock, and quotes alone are stored at most every 30 s): the page polled while hidden.
            page.wait_for("(() => { const key = Object.keys(localStorage).find((k) => k.startsWith('tavelund_watchlist_cloud_v1:'));"
                          " const stored = key ? JSON.parse(localStorage.getItem(key)) : [];"
                          f" const latest = {json.dumps(latest)};"
                          " return stored.length === Object.keys(latest).length &&"
                          " stored.every((entry) => entry.price.toFixed(2) === latest[entry.assetId]); })()", timeout=120)
            self.assertEqual(page.execute("return window.__rowMutations;"), 0)

            page.invoke("plugin:window|show")
            page.wait_for("document.visibilityState === 'visible'")
            shown = page.execute("return Object.fromEntries([...document.querySelectorAll('[data-watchlist-row]')]"
                                 ".map((row) => [row.dataset.watchlistRow, row.querySelector('.stock-price').textContent]));")
            self.assertEqual(shown, latest)
            self.shot(page, "live-quotes-shown-after-hidden")

    def test_an_index_detail_shows_the_index_quote(self):
        fake = self.morning_market()
        with self.desktop.driver(settings=fake.settings) as page:
            page.execute(SET_PAGE_CLOCK, MORNING * 1000)
            self.roomy(page)
            signed_in.sign_in(page)
            page.wait_for("document.querySelector('.status-index.priority-1')", timeout=30)
            tip = page.execute("return document.querySelector('.status-index.priority-1').title;")
            name, strip_price = tip.rsplit(" ", 1)
            quote = fake.demo_quote("1.000001")
            page.execute("document.querySelector('.status-index.priority-1').click();")
            page.wait_for("!!document.querySelector('.quote-metric') && "
                          "document.querySelector('.stock-detail-price').textContent !== '--'", timeout=15)
            header = page.execute("return [document.querySelector('.stock-detail-name').textContent, "
                                  "document.querySelector('.stock-detail-price').textContent, "
                                  "document.querySelector('.stock-detail-change').textContent];")
            self.assertEqual(header[:2], [name, strip_price])
            self.assertTrue(re.fullmatch(r"[+-]?\d+\.\d\d%", header[2]), header)
            cells = dict(page.execute("return [...document.querySelectorAll('.quote-metric')].map((c) => "
                                      "[c.querySelector('.quote-metric-label').textContent, "
                                      "c.querySelector('.quote-metric-value').textContent]);"))
            # The previous close is the quote's own, never worked back from a rounded percentage.
            self.assertEqual(cells["昨收"], f"{quote['f18']:.2f}")
            for label in ("今开", "最高", "最低"):
                self.assertNotEqual(cells[label], "--", cells)
            self.shot(page, "live-quotes-index-detail")


if __name__ == "__main__":
    harness.main()
